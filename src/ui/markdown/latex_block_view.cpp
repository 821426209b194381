/*
 * Shows one formula block from layers that share a single grid cell: the web page, a loading panel
 * over it, or an error panel in their place. showEvent() leads to appear(), which starts a render
 * only for a formula not tried yet. The page's answer goes through handleLatexRenderComplete(),
 * which stores the outcome on a later turn and calls rebuild() to bring the layers in line with
 * it.
 */
#include "ui/markdown/latex_block_view.h"

#include "markdown/markdown_pages.h"
#include "ui/common/ui_text.h"
#include "ui/markdown/markdown_style.h"
#include "ui/markdown/warm_pages.h"
#include "ui/markdown/web_block_panels.h"
#include "ui/markdown/web_libs.h"

#include <QEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QWebEngineView>
#include <cmath>

namespace orvelle::ui::markdown {

namespace {
constexpr int minimumBlockHeight = 120;

QColor fillColor(const QWidget *w, bool transparent)
{
    if (transparent)
        return QColor(0, 0, 0, 26);
    return markdownColors(w).textBackground;
}

QColor textColor(const QWidget *w, bool transparent)
{
    return transparent ? QColor(Qt::white) : markdownColors(w).primary;
}

QString cssColor(const QColor &c)
{
    // QString::number() writes a decimal point in every locale, as CSS needs; alpha 26 becomes
    // 0.102.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}
} // namespace

LatexBlockView::LatexBlockView(const QString &latexCode, bool isTransparentBackground, QWidget *parent)
    : QWidget(parent), m_latexCode(latexCode), m_transparent(isTransparentBackground)
{
    setObjectName(QStringLiteral("latexBlock"));
    m_stack = new QGridLayout(this);
    m_stack->setContentsMargins(8, 8, 8, 8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The 16 are the layout's top and bottom margins of 8, so the block starts 316 high until a
    // height is reported.
    setFixedHeight(m_webViewHeight + 16);
}

void LatexBlockView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    appear();
}

// A formula already rendered only has its layers rebuilt, and a new one starts a render. One that
// is still rendering or has failed matches neither case, so showing the block again does not retry
// it.
void LatexBlockView::appear()
{
    if (m_latexCode == m_lastRenderedCode && m_isSuccessfullyRendered) {
        m_isLoading = false;
        rebuild();
        return;
    }
    if (m_latexCode != m_lastRenderedCode) {
        // Stored before the result is known, so being shown again during the render starts no
        // second one.
        m_lastRenderedCode = m_latexCode;
        m_isSuccessfullyRendered = false;
        m_isLoading = true;
        m_renderError.reset();
        // The QPointer becomes null here, which makes rebuild() take a new page. That has to
        // happen before the two calls below, as they write to it.
        delete m_web;
        rebuild();
        paintPage();
        // A waiting page typesets it: no page load for the block itself once a spare is ready.
        m_web->runWhenLoaded(
            warmPageRenderScript(WarmPageKind::latex, orvelle::markdown::wrapLatex(m_latexCode, false)));
    }
}

void LatexBlockView::rebuild()
{
    delete m_loading;
    delete m_error;
    if (m_renderError) {
        // A failed formula keeps no page; the next changed formula takes another.
        delete m_web;
        m_error = errorPanel(text(QStringLiteral("LaTeX 渲染失败")), *m_renderError, text(QStringLiteral("原始代码")),
                             m_latexCode, textColor(this, m_transparent), fillColor(this, m_transparent), this);
        m_stack->addWidget(m_error, 0, 0);
        // Undoes the fixed height, so that the panel can grow with its message and source.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    // After a successful render the page is still there and is kept, so its drawing is not lost.
    if (!m_web) {
        ensureWebLibs();
        m_web = takeWarmPage(WarmPageKind::latex, m_transparent, this);
        connect(m_web, &MarkdownWebView::rendered, this, [this](const MarkdownRenderResult &r) {
            handleLatexRenderComplete(r.success, r.success ? std::nullopt : std::optional(r.message), r.height);
        });
        m_stack->addWidget(m_web, 0, 0);
    }
    if (m_isLoading) {
        QColor fill = fillColor(this, m_transparent);
        fill.setAlphaF(fill.alphaF() * 0.8f);
        QColor caption = textColor(this, m_transparent);
        caption.setAlphaF(0.7f);
        m_loading = loadingPanel(text(QStringLiteral("正在渲染 LaTeX...")), fill, caption, this);
        m_stack->addWidget(m_loading, 0, 0);
        // Page and panel lie in the same cell, so the panel has to be on top to cover the page.
        m_loading->raise();
    }
    setFixedHeight(m_webViewHeight + 16);
}

void LatexBlockView::handleLatexRenderComplete(bool success, std::optional<QString> message,
                                               std::optional<double> height)
{
    // Queued because the call comes from a signal of m_web, and rebuild() may delete that view.
    QMetaObject::invokeMethod(
        this,
        [this, success, message = std::move(message), height] {
            m_isLoading = false;
            // Success without a height counts as a failure and, having no message, gets the fixed
            // text below.
            if (success && height) {
                // A reported 85.2 is raised to 120, making the block 136 high; 250.3 becomes 251
                // and the block 267.
                m_webViewHeight = std::max(minimumBlockHeight, int(std::ceil(*height)));
                m_renderError.reset();
                m_isSuccessfullyRendered = true;
            } else {
                m_renderError = message.value_or(QStringLiteral("Unknown rendering error"));
                m_isSuccessfullyRendered = false;
            }
            rebuild();
            Q_EMIT renderFinished(m_isSuccessfullyRendered);
        },
        Qt::QueuedConnection);
}

void LatexBlockView::paintPage()
{
    // The shared spare pages are written in light colours; a block in the normal mode takes the
    // skin's, as the card around it and the inline formulas do.
    if (!m_web || m_transparent)
        return;
    // Both colours are set by script on the loaded page, so a palette change recolours the formula
    // without typesetting it again.
    m_web->runWhenLoaded(QStringLiteral("document.body.style.backgroundColor = '%1'; document.body.style.color = '%2';")
                             .arg(cssColor(fillColor(this, false)), cssColor(textColor(this, false))));
}

void LatexBlockView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintPage();
}

void LatexBlockView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    // Drawn beneath the layers, this fill stays visible in the 8-pixel margin around them.
    p.fillPath(path, fillColor(this, m_transparent));
}

} // namespace orvelle::ui::markdown
