#pragma once
// Weekend days of a calendar in a colour of the current skin that reads on the calendar's ground:
// the toolkit's default red is faint on the dark skins and weak on the light ones.
#include "ui/common/skin_colors.h"

#include <QColor>
#include <QList>

class QCalendarWidget;

namespace orvelle::ui {

// The least contrast weekend names and days keep against their ground (normal text).
inline constexpr double minimumWeekendContrast = 4.5;

// The skin's accent or secondary accent, whichever reads better on all grounds, moved toward
// black or white when neither reads well enough. Opaque.
QColor weekendColor(const SkinColors &colors, const QList<QColor> &grounds);

// Sets the calendar's Saturday and Sunday formats, and its month arrows in the title bar's text
// colour, now and again whenever a skin is applied.
void useSkinWeekendColors(QCalendarWidget *calendar);

} // namespace orvelle::ui
