#pragma once
// The home and dashboard cards open on a left click released inside the card, or on
// Space/Return/Enter while it has focus.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace orvelle::ui::dashboard {

class ActivatableCard : public QWidget
{
public:
    using QWidget::QWidget;

    virtual void click() = 0;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            click();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace orvelle::ui::dashboard
