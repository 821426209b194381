#pragma once
// RichTextView: one run of inline Markdown text (bold, italic, code, links, inline formulas). The
// text is parsed once: without an inline formula it is drawn natively (RichTextNativeView, no web
// engine); with one, as a KaTeX page (RichTextWebView). Main thread only.
#include <QWidget>

namespace orvelle::ui::markdown {

class RichTextView : public QWidget
{
    Q_OBJECT
public:
    RichTextView(const QString &text, bool isTransparentBackground, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    bool isTransparentBackground() const { return m_transparent; }
    // The renderer in use.
    QWidget *renderer() const { return m_renderer; }

private:
    QString m_text;
    bool m_transparent;
    QWidget *m_renderer = nullptr;
};

} // namespace orvelle::ui::markdown
