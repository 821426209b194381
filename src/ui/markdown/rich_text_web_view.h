#pragma once
// RichTextWebView: a run of inline Markdown holding at least one inline formula, drawn as a small
// KaTeX page in a non-scrolling web view that grows to the page's reported height (at least 30).
// The page is built once for the view's text; links open through the link policy (also those
// with target="_blank"). Failures keep the height. Main thread only.
#include "markdown/inline_format_parser.h"
#include "ui/markdown/markdown_web_view.h"

#include <QWidget>

namespace orvelle::ui::markdown {

class RichTextWebView : public QWidget
{
    Q_OBJECT
public:
    RichTextWebView(const QString &text, const QList<orvelle::markdown::InlineFormatSegment> &segments,
                    bool isTransparentBackground, QWidget *parent = nullptr);

    int webViewHeight() const { return m_height; }
    MarkdownWebView *webView() const { return m_web; }
    // The height handler: the larger of 30 and the reported height, on the next turn.
    void onHeightChange(double height);

Q_SIGNALS:
    void heightChanged(int height);

private:
    MarkdownWebView *m_web = nullptr;
    int m_height = 30;
};

} // namespace orvelle::ui::markdown
