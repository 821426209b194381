/*
 * Turns a snooze choice into a label key, an icon name and a wake-up instant. One hour is plain
 * addition; tonight, tomorrow and next week open an ICU calendar at now, move it by whole days and
 * set the hour, so they follow local wall time, and return the instant in UTC. An ICU failure
 * comes out as nullopt. atHour leaves the calendar at the time it built, and the tonight case
 * depends on that.
 */
#include "receive/snooze_duration.h"

#include "model/localized_text.h"
#include "platform/clock.h"

#include <unicode/ucal.h>

#include <memory>

namespace orvelle {

namespace {

// Lets unique_ptr close the ICU handle on every return path.
struct CalendarCloser {
    void operator()(UCalendar *calendar) const { ucal_close(calendar); }
};
using Calendar = std::unique_ptr<UCalendar, CalendarCloser>;

// The Gregorian calendar of the default zone, set to `at`.
Calendar calendarAt(const QDateTime &at)
{
    UErrorCode status = U_ZERO_ERROR;
    Calendar calendar(ucal_open(nullptr, -1, nullptr, UCAL_GREGORIAN, &status));
    if (U_FAILURE(status) || !calendar)
        return nullptr;
    // With clocks going from 02:00 to 03:00, a wall time of 02:30 resolves to 03:00.
    ucal_setAttribute(calendar.get(), UCAL_SKIPPED_WALL_TIME, UCAL_WALLTIME_NEXT_VALID);
    ucal_setAttribute(calendar.get(), UCAL_REPEATED_WALL_TIME, UCAL_WALLTIME_FIRST);
    ucal_setMillis(calendar.get(), UDate(at.toMSecsSinceEpoch()), &status);
    if (U_FAILURE(status))
        return nullptr;
    return calendar;
}

// Moves by calendar days, not by 24 hours, and rolls over month ends: 31 January plus 1 gives 1
// February.
bool addDays(UCalendar *calendar, int days)
{
    UErrorCode status = U_ZERO_ERROR;
    ucal_add(calendar, UCAL_DATE, days, &status);
    return U_SUCCESS(status);
}

// The calendar's day (year, month, day) at hour:00:00.000 local time.
std::optional<QDateTime> atHour(UCalendar *calendar, int hour)
{
    // ICU calls do nothing once status holds a failure, so one test after the three reads is
    // enough.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t year = ucal_get(calendar, UCAL_YEAR, &status);
    const int32_t month = ucal_get(calendar, UCAL_MONTH, &status);
    const int32_t day = ucal_get(calendar, UCAL_DATE, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // The date must be read before this call, which wipes every field. The month is zero-based in
    // both ucal_get and ucal_setDateTime, so it passes through unchanged.
    ucal_clear(calendar);
    ucal_setDateTime(calendar, year, month, day, hour, 0, 0, &status);
    ucal_set(calendar, UCAL_MILLISECOND, 0);
    const UDate millis = ucal_getMillis(calendar, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(millis), Qt::UTC);
}

} // namespace

QList<SnoozeDuration> SnoozeDuration::allCases()
{
    return {oneHour, tonight, tomorrow, nextWeek, custom};
}

QString SnoozeDuration::titleKey() const
{
    switch (m_value) {
    case oneHour:
        return QStringLiteral("snooze.duration.one_hour");
    case tonight:
        return QStringLiteral("snooze.duration.tonight");
    case tomorrow:
        return QStringLiteral("snooze.duration.tomorrow");
    case nextWeek:
        return QStringLiteral("snooze.duration.next_week");
    case custom:
        return QStringLiteral("snooze.duration.custom");
    }
    return {};
}

QString SnoozeDuration::title() const
{
    return localized::text(titleKey());
}

QString SnoozeDuration::icon() const
{
    switch (m_value) {
    case oneHour:
        return QStringLiteral("clock");
    case tonight:
        return QStringLiteral("moon.stars");
    case tomorrow:
        return QStringLiteral("sunrise");
    case nextWeek:
        return QStringLiteral("calendar");
    case custom:
        return QStringLiteral("calendar.badge.clock");
    }
    return {};
}

std::optional<QDateTime> SnoozeDuration::date() const
{
    return date(clock::now());
}

std::optional<QDateTime> SnoozeDuration::date(const QDateTime &now) const
{
    if (m_value == custom)
        return std::nullopt;
    // Elapsed time, so it stays 3600 seconds even across a clock change.
    if (m_value == oneHour)
        return now.addSecs(3600);
    Calendar calendar = calendarAt(now);
    if (!calendar)
        return std::nullopt;
    switch (m_value) {
    case tonight: {
        const auto today = atHour(calendar.get(), 20);
        if (!today)
            return std::nullopt;
        // The comparison is strict: at 19:59 the result is 20:00 today, at exactly 20:00 it is
        // 20:00 tomorrow.
        if (*today > now)
            return today;
        // The calendar's day addition keeps the wall time 20:00.
        if (!addDays(calendar.get(), 1))
            return std::nullopt;
        // atHour left the calendar at 20:00, so after the day is added its instant can be read
        // directly.
        UErrorCode status = U_ZERO_ERROR;
        const UDate millis = ucal_getMillis(calendar.get(), &status);
        if (U_FAILURE(status))
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(qint64(millis), Qt::UTC);
    }
    case tomorrow:
        // Tomorrow means the next calendar date: both 00:30 and 23:30 on a Monday give Tuesday
        // 08:00.
        if (!addDays(calendar.get(), 1))
            return std::nullopt;
        return atHour(calendar.get(), 8);
    case nextWeek: {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t weekday = ucal_get(calendar.get(), UCAL_DAY_OF_WEEK, &status); // Sunday = 1
        if (U_FAILURE(status))
            return std::nullopt;
        // Monday is 2, so Wednesday (4) gives (2 - 4 + 7) % 7 = 5 and Sunday (1) gives 1. Adding 7
        // keeps the dividend from going negative, as on Saturday, where 2 - 7 is -5.
        int ahead = (UCAL_MONDAY - weekday + 7) % 7;
        if (ahead == 0)
            ahead = 7; // strictly after now: on a Monday, the Monday a week later
        if (!addDays(calendar.get(), ahead))
            return std::nullopt;
        return atHour(calendar.get(), 8);
    }
    // Both returned above; they are listed so that the switch names every value.
    case oneHour:
    case custom:
        break;
    }
    return std::nullopt;
}

} // namespace orvelle
