#pragma once
// The question field of the chat panels: plain text that grows from one line up to maxLines
// lines, then scrolls. Return submits (returnPressed); Shift+Return breaks the line; Tab moves
// the focus on. The signals and text accessors follow QLineEdit's, so a
// panel reads it like a one-line field. Main thread.
#include <QPlainTextEdit>

namespace orvelle::ui {

class ChatInputField : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int maxLines = 4;

    explicit ChatInputField(QWidget *parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text without textEdited; the cursor goes to the end.
    void setText(const QString &text);
    // Visual lines the text takes at the current width (at least one).
    int visibleLineCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Only edits by the user, as QLineEdit::textEdited.
    void textEdited(const QString &text);
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int heightForLines(int lines) const;
    int textHeight(int lines) const;
    void fitHeight();

    bool m_settingText = false;
};

} // namespace orvelle::ui
