#include "ui/app/non_scrolling_web_view.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChildEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace orvelle::ui {

NonScrollingWebView::NonScrollingWebView(QWidget *parent) : QWebEngineView(parent)
{
    setFocusPolicy(Qt::NoFocus);
    for (QObject *child : children())
        adopt(child);
    // Qt moves the focus for a click before the press is delivered, to the first parent that takes
    // click focus (the enclosing scroll area) or to the engine's widget: remember where it was.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *) {
        m_focusBeforeChange = old;
        m_focusChangePending = true;
        QMetaObject::invokeMethod(
            this, [this] { m_focusChangePending = false; }, Qt::QueuedConnection);
    });
}

void NonScrollingWebView::adopt(QObject *child)
{
    auto *widget = qobject_cast<QWidget *>(child);
    if (!widget)
        return;
    widget->setFocusPolicy(Qt::NoFocus);
    widget->removeEventFilter(this);
    widget->installEventFilter(this);
}

bool NonScrollingWebView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // The engine creates its drawing widget only with the first page.
        adopt(static_cast<QChildEvent *>(event)->child());
        break;
    case QEvent::Wheel:
        if (forwardWheel(static_cast<QWheelEvent *>(event)))
            return true;
        break;
    default:
        break;
    }
    return QWebEngineView::event(event);
}

bool NonScrollingWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this && watched->parent() == this) {
        switch (event->type()) {
        case QEvent::Wheel:
            if (forwardWheel(static_cast<QWheelEvent *>(event)))
                return true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            keepFocus();
            break;
        case QEvent::Polish:
        case QEvent::Show:
            // The engine may set its own policy on the widget it created.
            if (auto *widget = qobject_cast<QWidget *>(watched))
                widget->setFocusPolicy(Qt::NoFocus);
            break;
        default:
            break;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

void NonScrollingWebView::keepFocus()
{
    // Only a focus move made for this very press is undone.
    if (!m_focusChangePending)
        return;
    const QPointer<QWidget> before = m_focusBeforeChange;
    QMetaObject::invokeMethod(
        this,
        [before] {
            if (before && QApplication::focusWidget() != before)
                before->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

bool NonScrollingWebView::forwardWheel(QWheelEvent *event)
{
    QAbstractScrollArea *area = nullptr;
    for (QWidget *w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(w);
    if (!area)
        return false;
    QWidget *target = area->viewport();
    const QPointF local = target->mapFromGlobal(event->globalPosition());
    QWheelEvent copy(local, event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                     event->modifiers(), event->phase(), event->inverted(), event->source(), event->pointingDevice());
    QCoreApplication::sendEvent(target, &copy);
    return true;
}

} // namespace orvelle::ui
