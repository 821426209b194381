#include "ui/markdown/mermaid_block_view.h"

#include "markdown/cdn_manager.h"
#include "markdown/markdown_pages.h"
#include "platform/timing.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/common/web_view_host.h"
#include "ui/markdown/markdown_style.h"
#include "ui/markdown/warm_pages.h"
#include "ui/markdown/web_block_panels.h"
#include "ui/markdown/web_libs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <cmath>

namespace orvelle::ui::markdown {

namespace {
constexpr int minimumBlockHeight = 120;
// How often the view is looked at while its diagram is not shown yet, and for how long at most
// (past that the block shows what the engine has).
constexpr int frameMs = 16;
constexpr qint64 revealLimitMs = 5000;
const QColor purple(0xAF, 0x52, 0xDE);

QColor fillColor(const QWidget *w, bool transparent)
{
    return transparent ? QColor(0, 0, 0, 26) : markdownColors(w).textBackground;
}

// One colour everywhere: the engine has not drawn a page there (a diagram never is).
bool isUniform(const QImage &image)
{
    if (image.isNull())
        return true;
    const QRgb first = reinterpret_cast<const QRgb *>(image.constScanLine(0))[0];
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}
} // namespace

MermaidBlockView::MermaidBlockView(const QString &source, bool isTransparentBackground, QWidget *parent)
    : QWidget(parent), m_source(source), m_transparent(isTransparentBackground)
{
    setObjectName(QStringLiteral("mermaidBlock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("mermaidHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    QLabel *symbol = plainLabel(QString(), header);
    symbol->setPixmap(tintedSymbol(QStringLiteral("scribble.variable"), purple, 12).pixmap(12, 12));
    row->addWidget(symbol);
    QLabel *title = plainLabel(text(QStringLiteral("Mermaid 图")), header);
    QFont f = textStyleFont(TextStyle::caption);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    setTextColor(title, purple);
    row->addWidget(title);
    row->addStretch(1);
    m_copy = new QToolButton(header);
    m_copy->setObjectName(QStringLiteral("copyMermaidSource"));
    m_copy->setAutoRaise(true);
    m_copy->setIcon(
        tintedSymbol(QStringLiteral("doc.on.doc"), m_transparent ? white(0.7) : markdownColors(this).secondary, 12));
    m_copy->setToolTip(text(QStringLiteral("复制源码")));
    m_copy->setAccessibleName(text(QStringLiteral("复制源码")));
    connect(m_copy, &QToolButton::clicked, this, [this] { copyPlainText(m_source); });
    row->addWidget(m_copy);
    layout->addWidget(header);

    m_content = new QWidget(this);
    m_stack = new QGridLayout(m_content);
    m_stack->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    ensureWebLibs();
    rebuild();
    // A waiting page renders it: no page load for the block itself once a spare is ready.
    m_web->runWhenLoaded(warmPageRenderScript(WarmPageKind::mermaid, m_source));
}

void MermaidBlockView::rebuild()
{
    delete m_loading;
    delete m_error;
    if (m_renderError) {
        delete m_web;
        m_error = errorPanel(text(QStringLiteral("Mermaid 渲染失败")), *m_renderError, QString(), m_source,
                             m_transparent ? QColor(Qt::white) : markdownColors(this).primary,
                             fillColor(this, m_transparent), m_content);
        m_stack->addWidget(m_error, 0, 0);
        m_content->setMinimumHeight(0);
        m_content->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    if (!m_web) {
        m_web = takeWarmPage(WarmPageKind::mermaid, m_transparent, m_content);
        connect(m_web, &MarkdownWebView::rendered, this, [this](const MarkdownRenderResult &r) {
            handleMermaidRenderComplete(r.success, r.success ? std::nullopt : std::optional(r.message), r.height);
        });
        m_stack->addWidget(m_web, 0, 0);
    }
    if (m_isLoading) {
        QColor fill = fillColor(this, m_transparent);
        fill.setAlphaF(fill.alphaF() * 0.85f);
        m_loading =
            loadingPanel(text(QStringLiteral("正在渲染 Mermaid…")), fill, markdownColors(this).secondary, m_content);
        m_stack->addWidget(m_loading, 0, 0);
        m_loading->raise();
    }
    m_content->setFixedHeight(m_contentHeight);
}

void MermaidBlockView::handleMermaidRenderComplete(bool success, std::optional<QString> message,
                                                   std::optional<double> height)
{
    QMetaObject::invokeMethod(
        this,
        [this, success, message = std::move(message), height] {
            // Once failed, the block stays failed (a second report of the same page is dropped).
            if (m_renderError)
                return;
            if (success && height) {
                m_contentHeight = std::max(minimumBlockHeight, int(std::ceil(*height)));
                m_renderError.reset();
                // The page says it is done before the engine has shown it: the loading panel
                // stays over the view, at its final height, until a picture of it shows the
                // diagram.
                m_content->setFixedHeight(m_contentHeight);
                ++m_reveal;
                m_lastPicture = QImage();
                m_revealClock.start();
                revealWhenDrawn(m_reveal);
                return;
            }
            ++m_reveal;
            m_isLoading = false;
            m_renderError = message.value_or(QStringLiteral("未知错误"));
            rebuild();
            Q_EMIT renderFinished(false);
        },
        Qt::QueuedConnection);
}

void MermaidBlockView::revealWhenDrawn(quint64 reveal)
{
    if (reveal != m_reveal || !m_web || m_renderError)
        return;
    QWebEngineView *view = m_web->view();
    // A view that is not on screen shows nothing to wait for.
    bool drawn = !view->isVisible();
    if (!drawn) {
        // The engine keeps showing its last frame (a blank one for a page that loaded out of
        // sight) until it has drawn the new one; two pictures in a row must agree as well.
        const QImage picture = viewPicture(view);
        const bool inked = !isUniform(picture);
        drawn = inked && picture == m_lastPicture;
        m_lastPicture = inked ? picture : QImage();
    }
    if (!drawn && m_revealClock.elapsed() < revealLimitMs) {
        timing::Timer::singleShot(timing::Milliseconds(frameMs), this, [this, reveal] { revealWhenDrawn(reveal); });
        return;
    }
    m_lastPicture = QImage();
    m_isLoading = false;
    rebuild();
    Q_EMIT renderFinished(true);
}

void MermaidBlockView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, fillColor(this, m_transparent));
    p.save();
    p.setClipPath(path);
    QColor wash = purple;
    wash.setAlphaF(0.08f);
    if (auto *header = findChild<QWidget *>(QStringLiteral("mermaidHeader")))
        p.fillRect(header->geometry(), wash);
    p.restore();
    QColor outline = purple;
    outline.setAlphaF(0.25f);
    p.setPen(QPen(outline, 1));
    p.drawPath(path);
}

} // namespace orvelle::ui::markdown
