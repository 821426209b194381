#pragma once
// RichTextNativeView: one run of inline Markdown drawn natively as selectable styled text. The
// runs are built with QTextCursor formats from the parsed segments (never parsed from the text as
// markup): plain, bold, italic, code ("⌜code⌝", monospaced, purple) and links (blue, underlined;
// an anchor only for http, https and mailto, opened through the link policy). It never scrolls:
// its height follows its text at the width it is given. The "复制" menu item (Ctrl+C) copies the
// whole source text, markers included. Main thread only.
#include "markdown/inline_format_parser.h"

#include <QTextBrowser>
#include <array>

namespace orvelle::ui::markdown {

class RichTextNativeView : public QTextBrowser
{
    Q_OBJECT
public:
    RichTextNativeView(const QString &text, const QList<orvelle::markdown::InlineFormatSegment> &segments,
                       bool isTransparentBackground, QWidget *parent = nullptr);

    const QString &sourceText() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build(const QList<orvelle::markdown::InlineFormatSegment> &segments);

    QString m_text;
    bool m_transparent;
    // Layouts ask for a few widths many times (the hint's, the row's, the minimum's); the answers
    // change only with the text.
    struct Measured {
        int width;
        int height;
    };
    mutable std::array<Measured, 4> m_measured{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    mutable int m_nextMeasured = 0;
    mutable int m_measuredRevision = -1;
};

} // namespace orvelle::ui::markdown
