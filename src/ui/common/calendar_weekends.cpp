#include "ui/common/calendar_weekends.h"

#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"

#include <QCalendarWidget>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace orvelle::ui {

namespace {
QColor over(const QColor &top, const QColor &ground)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + ground.redF() * (1 - a), top.greenF() * a + ground.greenF() * (1 - a),
                            top.blueF() * a + ground.blueF() * (1 - a));
}

QColor mixed(const QColor &from, const QColor &to, float t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

double leastContrast(const QColor &c, const QList<QColor> &grounds)
{
    double least = 21;
    for (const QColor &g : grounds)
        least = std::min(least, contrastRatio(c, g));
    return least;
}
} // namespace

QColor weekendColor(const SkinColors &colors, const QList<QColor> &grounds)
{
    if (grounds.isEmpty())
        return colors.secondaryAccent;
    const QColor base = grounds.first();
    QColor best;
    double bestContrast = 0;
    for (const QColor &candidate : {colors.secondaryAccent, colors.accent}) {
        const QColor c = over(candidate, base);
        const double contrast = leastContrast(c, grounds);
        if (contrast > bestContrast) {
            best = c;
            bestContrast = contrast;
        }
    }
    const QColor toward = contrastRatio(Qt::white, base) > contrastRatio(Qt::black, base) ? QColor(Qt::white)
                                                                                          : QColor(Qt::black);
    for (int step = 1; step <= 10 && leastContrast(best, grounds) < minimumWeekendContrast; ++step)
        best = mixed(best, toward, 0.15f);
    return leastContrast(best, grounds) < minimumWeekendContrast ? toward : best;
}

namespace {
void applyWeekendColors(QCalendarWidget *calendar)
{
    const QPalette p = calendar->palette();
    // Day cells sit on Base, the weekday names on AlternateBase.
    const QColor color = weekendColor(SkinColors::current(), {p.color(QPalette::Active, QPalette::Base),
                                                              p.color(QPalette::Active, QPalette::AlternateBase)});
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
