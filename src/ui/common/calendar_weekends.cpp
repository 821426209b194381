#include "ui/common/calendar_weekends.h"

#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"

#include <QCalendarWidget>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace orvelle::ui {

QColor weekendColor(const SkinColors &colors, const QList<QColor> &grounds)
{
    if (grounds.isEmpty())
        return colors.secondaryAccent;
    const QColor base = grounds.first();
    QColor best;
    double bestContrast = 0;
    for (const QColor &candidate : {colors.secondaryAccent, colors.accent}) {
        const QColor c = composited(candidate, base);
        const double contrast = leastContrast(c, grounds);
        if (contrast > bestContrast) {
            best = c;
            bestContrast = contrast;
        }
    }
    const QColor toward =
        contrastRatio(Qt::white, base) > contrastRatio(Qt::black, base) ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 1; step <= 10 && leastContrast(best, grounds) < minimumWeekendContrast; ++step)
        best = mixedColor(best, toward, 0.15f);
    return leastContrast(best, grounds) < minimumWeekendContrast ? toward : best;
}

namespace {
void applyWeekendColors(QCalendarWidget *calendar)
{
    const QPalette p = calendar->palette();
    // Day cells sit on Base, the weekday names on AlternateBase.
    const QColor color =
        weekendColor(SkinColors::current(),
                     {p.color(QPalette::Active, QPalette::Base), p.color(QPalette::Active, QPalette::AlternateBase)});
    for (const Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
        QTextCharFormat format = calendar->weekdayTextFormat(day);
        format.setForeground(color);
        calendar->setWeekdayTextFormat(day, format);
    }
}
} // namespace

void useSkinWeekendColors(QCalendarWidget *calendar)
{
    applyWeekendColors(calendar);
    if (SkinApplier *applier = SkinApplier::installed())
        QObject::connect(applier, &SkinApplier::skinApplied, calendar, [calendar] { applyWeekendColors(calendar); });
}

} // namespace orvelle::ui
