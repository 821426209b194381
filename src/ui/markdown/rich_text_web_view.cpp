/*
 * Shows a paragraph with formulas as a picture typeset by the shared FormulaSheet, with the links
 * kept as rectangles over it. Showing, resizing and palette changes lead to request(), which keeps
 * at most one ticket open and asks once per width. The result replaces picture and links together
 * and then sets the height through the event queue. Painting and mouse handling only read that
 * last result.
 */
#include "ui/markdown/rich_text_web_view.h"

#include "markdown/markdown_pages.h"
#include "ui/common/mail_web_page.h"
#include "ui/markdown/markdown_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace orvelle::ui::markdown {

RichTextWebView::RichTextWebView(const QString &text, const QList<orvelle::markdown::InlineFormatSegment> &segments,
                                 bool isTransparentBackground, QWidget *parent)
    : QWidget(parent), m_text(text), m_content(orvelle::markdown::richTextContentHTML(text, segments)),
      m_transparent(isTransparentBackground)
{
    setObjectName(QStringLiteral("richTextWeb"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(m_height);
    // Move events must arrive without a pressed button for the hand cursor over links.
    setMouseTracking(true);
    addMenuAction(this, QStringLiteral("复制"), QKeySequence::Copy, [this] { copyPlainText(m_text); });
}

RichTextWebView::~RichTextWebView()
{
    // The pending callback captures this widget, so it is cancelled here; exists() is asked first
    // so that shared() is not called without a sheet.
    if (m_ticket && FormulaSheet::exists())
        FormulaSheet::shared().cancel(m_ticket);
}

void RichTextWebView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    request();
}

void RichTextWebView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Another skin: typeset again in its colours.
    if (event->type() == QEvent::PaletteChange && isVisible()) {
        // Zero never equals a usable width, so request() gets past its same-width check.
        m_requestedWidth = 0;
        request();
    }
}

void RichTextWebView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Widths passed through while hidden are not typeset; showEvent() asks for the final one.
    if (isVisible())
        request();
}

void RichTextWebView::request()
{
    if (width() <= 0 || width() == m_requestedWidth)
        return;
    // Recorded before the result arrives, so a further resize at this width does not cancel and
    // restart the pending work.
    m_requestedWidth = width();
    FormulaSheet &sheet = FormulaSheet::shared();
    if (m_ticket)
        sheet.cancel(m_ticket);
    // The paragraph's text colour: white in the transparent mode, otherwise the skin's text, as
    // the text around the formulas has it. No background in either mode: the surface behind
    // shows, as behind a paragraph without formulas.
    const QColor ink = m_transparent ? QColor(Qt::white) : markdownColors(this).primary;
    m_ticket = sheet.typeset(m_content, m_requestedWidth, m_transparent, ink, QColor(Qt::transparent), this,
                             [this](const FormulaSheetResult &r) {
                                 // Marks the ticket as finished, which relies on the callback
                                 // running after typeset() has returned. On failure the previous
                                 // picture, links and height stay.
                                 m_ticket = 0;
                                 if (!r.success)
                                     return;
                                 m_picture = r.image;
                                 m_formulas = r.formulas;
                                 m_links = r.links;
                                 update();
                                 onHeightChange(r.height);
                             });
}

// Queued, so the resize happens outside the sheet's callback. The fixed height triggers
// resizeEvent(), where the unchanged width ends the cycle. A height of 41.2 gives 42, and 12 gives
// the minimum of 30.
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

void RichTextWebView::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    // Drawn at the origin, because linkAt() compares mouse positions with the link rectangles
    // without any offset.
    p.drawImage(QPointF(0, 0), m_picture);
}

// The pointer leads into m_links and is valid only until the next result replaces the list.
const FormulaSheetLink *RichTextWebView::linkAt(const QPointF &pos) const
{
    for (const FormulaSheetLink &link : m_links)
        if (link.rect.contains(pos))
            return &link;
    return nullptr;
}

void RichTextWebView::mouseMoveEvent(QMouseEvent *event)
{
    if (linkAt(event->position()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void RichTextWebView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        if (const FormulaSheetLink *link = linkAt(event->position())) {
            // As a click in the page would: only an address the page may open reaches the policy.
            const QUrl url(link->address);
            if (MailWebPage::isOpenableLink(url))
                openMarkdownLink(this, url.toString());
            // A left release on a link is consumed even if its address was refused.
            event->accept();
            return;
        }
    QWidget::mouseReleaseEvent(event);
}

} // namespace orvelle::ui::markdown
