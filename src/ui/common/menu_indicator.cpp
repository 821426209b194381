#include "ui/common/menu_indicator.h"

#include <QToolButton>

namespace orvelle::ui {

void hideMenuIndicator(QToolButton *button)
{
    // Only the indicator sub-control is styled; the button keeps the style's own look.
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // The application style leaves room for the arrow it draws unless told there is none.
    button->setProperty("orvelleNoMenuIndicator", true);
}

} // namespace orvelle::ui
