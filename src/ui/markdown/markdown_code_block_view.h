#pragma once
// MarkdownCodeBlockView: one fenced code block: a header strip (language, copy button) shown only
// for a named language in normal mode, and the code in a monospaced, selectable text that grows
// to its full height. The copy button shows a green check for 1.5 s after each click; every click
// schedules its own reset on the timing seam, and the first one due ends the feedback.
// Main thread only.
#include <QColor>
#include <QWidget>
#include <optional>

class QLabel;
class QToolButton;

namespace orvelle::ui::markdown {

class MarkdownCodeBlockView : public QWidget
{
    Q_OBJECT
public:
    MarkdownCodeBlockView(const QString &code, std::optional<QString> language, bool isTransparentBackground,
                          QColor elementBackground, QColor secondaryTextColor, QColor codeTextColor,
                          QWidget *parent = nullptr);

    const QString &code() const { return m_code; }
    bool showCopySuccess() const { return m_showCopySuccess; }
    // The header's label ("Shell" for shell); empty without a header.
    QString headerTitle() const;
    void copyCode();

    // Each word's first letter upper case, the rest lower case ("JSON" gives "Json").
    static QString capitalized(const QString &language);

Q_SIGNALS:
    void copySuccessChanged(bool shown);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setShowCopySuccess(bool shown);

    QString m_code;
    std::optional<QString> m_language;
    bool m_transparent;
    QColor m_background;
    QColor m_secondary;
    QColor m_codeColor;
    bool m_showCopySuccess = false;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_copyButton = nullptr;
    QLabel *m_codeLabel = nullptr;
};

} // namespace orvelle::ui::markdown
