#include "ui/markdown/rich_text_web_view.h"

#include "markdown/markdown_pages.h"
#include "ui/markdown/web_libs.h"

#include <QVBoxLayout>
#include <cmath>

namespace orvelle::ui::markdown {

RichTextWebView::RichTextWebView(const QString &text, const QList<orvelle::markdown::InlineFormatSegment> &segments,
                                 bool isTransparentBackground, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("richTextWeb"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ensureWebLibs();
    m_web = new MarkdownWebView(QStringLiteral("renderComplete"), MarkdownWebView::Scrolling::passesToSurroundings,
                                isTransparentBackground, this);
    layout->addWidget(m_web);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(m_height);
    connect(m_web, &MarkdownWebView::rendered, this, [this](const MarkdownRenderResult &r) {
        if (r.success && r.height)
            onHeightChange(*r.height);
    });
    const auto assets = orvelle::markdown::KatexAssets::from(orvelle::markdown::CDNManager::shared());
    QStringList remote;
    if (!assets.css.text)
        remote += assets.cssSources;
    if (!assets.js.text)
        remote += assets.jsSources;
    if (!assets.autoRender.text)
        remote += assets.autoRenderSources;
    m_web->load(orvelle::markdown::buildRichTextHTML(text, segments, isTransparentBackground, assets,
                                                     orvelle::markdown::pageNonce()),
                katexBaseUrl(), remote);
}

void RichTextWebView::onHeightChange(double height)
{
    QMetaObject::invokeMethod(
        this,
        [this, height] {
            m_height = std::max(30, int(std::ceil(height)));
            setFixedHeight(m_height);
            Q_EMIT heightChanged(m_height);
        },
        Qt::QueuedConnection);
}

} // namespace orvelle::ui::markdown
