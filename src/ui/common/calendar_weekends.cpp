/*
 * Colours a calendar's weekend days and month arrows to suit the current skin. weekendColor() does
 * the choosing, applySkin() writes the results into the widget's formats and icons, and
 * useSkinWeekendColors() runs that once and again on each skinApplied signal. Skin and palette are
 * read afresh each time, so nothing is kept between skins.
 */
#include "ui/common/calendar_weekends.h"

#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"

#include <QCalendarWidget>
#include <QPainter>
#include <QTextCharFormat>
#include <QToolButton>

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
    // A tie goes to secondaryAccent, since a later candidate has to be strictly better.
    for (const QColor &candidate : {colors.secondaryAccent, colors.accent}) {
        const QColor c = composited(candidate, base);
        const double contrast = leastContrast(c, grounds);
        if (contrast > bestContrast) {
            best = c;
            bestContrast = contrast;
        }
    }
    // Black or white is chosen against the first ground alone; the loop below measures against all
    // of them.
    const QColor toward =
        contrastRatio(Qt::white, base) > contrastRatio(Qt::black, base) ? QColor(Qt::white) : QColor(Qt::black);
    // Stops as soon as 4.5 is reached, so the accent is altered no more than needed; if ten steps
    // still fall short, plain black or white is returned.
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
        // Starts from the existing format so that its other properties survive.
        QTextCharFormat format = calendar->weekdayTextFormat(day);
        format.setForeground(color);
        calendar->setWeekdayTextFormat(day, format);
    }
}
// The month arrows sit on the title bar's highlight: drawn in its text colour, as the month and
// year beside them, the disabled one (no earlier month to go to) faded but still there. The
// icon theme's arrows take the window's text colour, which fades into some skins' highlight.
void applyMonthArrows(QCalendarWidget *calendar)
{
    const QColor ink = calendar->palette().color(QPalette::Active, QPalette::HighlightedText);
    const std::pair<const char *, const char *> arrows[] = {{"qt_calendar_prevmonth", "chevron.left"},
                                                            {"qt_calendar_nextmonth", "chevron.right"}};
    for (const auto &[name, symbol] : arrows) {
        auto *button = calendar->findChild<QToolButton *>(QLatin1String(name));
        // The names belong to buttons inside QCalendarWidget, so one that is not found is skipped
        // and keeps no other code waiting on it.
        if (!button)
            continue;
        const qreal ratio = button->devicePixelRatioF();
        QIcon icon;
        for (const auto &[mode, opacity] : {std::pair{QIcon::Normal, 1.0}, std::pair{QIcon::Disabled, 0.55}}) {
            QPixmap pixmap = symbolIcon(QLatin1String(symbol)).pixmap(button->iconSize(), ratio);
            {
                // SourceIn keeps the symbol's shape and replaces its colour, scaling its alpha by
                // 0.55 for the disabled icon. The block ends the painter before the pixmap is
                // handed on.
                QPainter tint(&pixmap);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                QColor c = ink;
                c.setAlphaF(float(opacity));
                tint.fillRect(pixmap.rect(), c);
            }
            icon.addPixmap(pixmap, mode);
        }
        button->setIcon(icon);
    }
}

void applySkin(QCalendarWidget *calendar)
{
    applyWeekendColors(calendar);
    applyMonthArrows(calendar);
}
} // namespace

void useSkinWeekendColors(QCalendarWidget *calendar)
{
    applySkin(calendar);
    // The calendar is the connection's context, so the connection ends with it.
    if (SkinApplier *applier = SkinApplier::installed())
        QObject::connect(applier, &SkinApplier::skinApplied, calendar, [calendar] { applySkin(calendar); });
}

} // namespace orvelle::ui
