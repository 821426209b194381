/*
 * Parses the text once, picks one of two child renderers by whether an inline formula occurs, and
 * lets that child fill the widget.
 */
#include "ui/markdown/rich_text_view.h"

#include "markdown/inline_format_parser.h"
#include "ui/markdown/rich_text_native_view.h"
#include "ui/markdown/rich_text_web_view.h"

#include <algorithm>

#include <QVBoxLayout>

namespace orvelle::ui::markdown {

RichTextView::RichTextView(const QString &text, bool isTransparentBackground, QWidget *parent)
    : QWidget(parent), m_text(text), m_transparent(isTransparentBackground)
{
    setObjectName(QStringLiteral("richText"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto segments = orvelle::markdown::parseInlineFormats(text);
    // A single formula sends the whole text to the web renderer, not just that segment; an empty
    // segment list gives false and so the native one.
    const bool hasFormula = std::any_of(segments.begin(), segments.end(), [](const auto &s) {
        return s.type.kind == orvelle::markdown::InlineFormatType::Kind::inlineLatex;
    });
    if (hasFormula)
        m_renderer = new RichTextWebView(text, segments, isTransparentBackground, this);
    else
        m_renderer = new RichTextNativeView(text, segments, isTransparentBackground, this);
    layout->addWidget(m_renderer);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The wrapper must pass this on, or an outer layout would not ask for the child's height at a
    // given width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

} // namespace orvelle::ui::markdown
