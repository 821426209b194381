/*
 * Keeps at most one overlay panel on a dimmed layer over its parent, and apart from that a toast
 * that does not depend on the layer. present() swaps the panel; a click outside it, Escape and the
 * panel's own dismissal only emit closeRequested, so the layer stays up until present() is called
 * with none. m_presented drives the dimming, the placement and the overlay each request names.
 */
#include "ui/mainwindow/main_view_overlay_host.h"

#include "ui/mainwindow/email_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace orvelle::ui {

MainViewOverlayHost::MainViewOverlayHost(EmailView &view, QWidget *parent) : QWidget(parent), m_view(view)
{
    setObjectName(QStringLiteral("overlayHost"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
    // The toast is parented to the host's parent, not to the host, so it stays visible while the
    // host is hidden. It may be null.
    m_toast = createOverlay(MainViewOverlay::undoToast, view, parent);
    if (m_toast) {
        m_toast->setObjectName(QStringLiteral("undoToast"));
        m_toast->raise();
    }
}

double MainViewOverlayHost::dimOpacity() const
{
    if (!m_presented)
        return 0;
    return *m_presented == MainViewOverlay::quickSearch ? 0.3 : 0.18;
}

void MainViewOverlayHost::present(std::optional<MainViewOverlay> overlay)
{
    if (overlay == m_presented)
        return;
    if (m_panel) {
        // The call can come from a signal of this very panel, so it is hidden at once but deleted
        // later.
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    m_presented = overlay;
    if (!overlay) {
        hide();
        return;
    }
    m_panel = createOverlay(*overlay, m_view, this);
    if (m_panel) {
        // The panel's own close control asks the same as the dimmed layer.
        if (m_panel->metaObject()->indexOfSignal("dismissRequested()") >= 0)
            connect(m_panel, SIGNAL(dismissRequested()), this, SLOT(onPanelDismissed()));
        m_panel->show();
    }
    setGeometry(parentWidget()->rect());
    show();
    raise();
    if (m_toast)
        m_toast->raise();
    // Placed explicitly, because a host whose size has not changed gets no resize event.
    placePanel();
    if (m_panel)
        m_panel->setFocus();
    else
        setFocus();
}

void MainViewOverlayHost::onPanelDismissed()
{
    // A replaced panel can still emit before its deferred deletion; that must not close the new
    // overlay.
    if (m_presented && sender() == m_panel)
        Q_EMIT closeRequested(*m_presented);
}

void MainViewOverlayHost::placePanel()
{
    if (!m_panel)
        return;
    QSize size = m_panel->size();
    if (size.isEmpty())
        size = m_panel->sizeHint();
    size = size.boundedTo(this->size());
    // A 1000x800 host has its centre at (499, 399), so a 560x360 quick-search panel lands at (219,
    // 169).
    QPoint centre = rect().center();
    if (m_presented == MainViewOverlay::quickSearch)
        centre.ry() -= 50; // 100 px of padding below the panel lifts its centre by half of it
    m_panel->setGeometry(QRect(QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2), size));
}

void MainViewOverlayHost::placeToast()
{
    if (!m_toast || !parentWidget())
        return;
    const QSize size = m_toast->sizeHint().boundedTo(parentWidget()->size());
    const QRect area = parentWidget()->rect();
    m_toast->setGeometry(area.center().x() - size.width() / 2, area.bottom() - size.height() - 16, size.width(),
                         size.height());
    m_toast->raise();
}

void MainViewOverlayHost::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(dimOpacity() * 255 + 0.5)));
}

void MainViewOverlayHost::mousePressEvent(QMouseEvent *event)
{
    // A press the panel ignores arrives here too, so the panel's area is excluded.
    if (m_presented && (!m_panel || !m_panel->geometry().contains(event->position().toPoint())))
        Q_EMIT closeRequested(*m_presented);
    // Accepted in every case, or the press would go on to the parent.
    event->accept();
}

void MainViewOverlayHost::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_presented) {
        Q_EMIT closeRequested(*m_presented);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainViewOverlayHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePanel();
}

} // namespace orvelle::ui
