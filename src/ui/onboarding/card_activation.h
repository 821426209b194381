#pragma once
// How the home and dashboard cards are opened: a left click released inside the card, or
// Space/Return/Enter while it has focus.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace orvelle::ui::dashboard {

inline bool isCardClick(const QWidget &card, const QMouseEvent &event)
{
    return event.button() == Qt::LeftButton && card.rect().contains(event.position().toPoint());
}

inline bool isCardActivationKey(const QKeyEvent &event)
{
    return event.key() == Qt::Key_Space || event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

} // namespace orvelle::ui::dashboard
