/*
 * Turns a date into short display text whose wording depends on whether it falls on the local day
 * of now, on the next day or on another one. Both text functions classify the date first and then
 * let ICU format it; the inbox joins a translated label to a time, while the card hands ICU a
 * whole translated pattern. ICU errors are not reported to the caller: a day that cannot be
 * computed gets the full date form, and text that cannot be formatted comes back empty.
 */
#include "followup/action_item_dates.h"

#include "model/localized_text.h"
#include "platform/clock.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <memory>

namespace orvelle {

namespace {

// ICU handles must be released by their own close functions, not by delete; unique_ptr does not
// call the closer for a null handle.
struct CalendarCloser {
    void operator()(UCalendar *calendar) const { ucal_close(calendar); }
};
struct FormatCloser {
    void operator()(UDateFormat *format) const { udat_close(format); }
};

// The month is ICU's, counted from 0 for January. That does no harm because days are just compared
// with each other, never printed.
struct Day {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const Day &) const = default;
};

// The local calendar day of at, plus offset days.
std::optional<Day> localDay(const QDateTime &at, int offset = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCalendar, CalendarCloser> calendar(ucal_open(nullptr, -1, nullptr, UCAL_GREGORIAN, &status));
    if (U_FAILURE(status) || !calendar)
        return std::nullopt;
    ucal_setMillis(calendar.get(), UDate(at.toMSecsSinceEpoch()), &status);
    // Adding to the date field carries into month and year: 31 December 2024 plus 1 gives 1
    // January 2025.
    if (offset != 0)
        ucal_add(calendar.get(), UCAL_DATE, offset, &status);
    Day d{ucal_get(calendar.get(), UCAL_YEAR, &status), ucal_get(calendar.get(), UCAL_MONTH, &status),
          ucal_get(calendar.get(), UCAL_DATE, &status)};
    // ICU calls do nothing once status holds a failure, so this one check covers the set, add and
    // get calls above.
    if (U_FAILURE(status))
        return std::nullopt;
    return d;
}

enum class Relative { today, tomorrow, other };

Relative relativeDay(const QDateTime &date, const QDateTime &now)
{
    const auto day = localDay(date);
    // Without this exit, two failed conversions would compare as equal empty optionals and the
    // date would pass for today.
    if (!day)
        return Relative::other;
    if (day == localDay(now))
        return Relative::today;
    if (day == localDay(now, 1))
        return Relative::tomorrow;
    return Relative::other;
}

} // namespace

QString formatIcuPattern(const QDateTime &date, const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    // The pattern is used only because UDAT_PATTERN is given as the style.
    std::unique_ptr<UDateFormat, FormatCloser> format(udat_open(UDAT_PATTERN, UDAT_PATTERN, nullptr, nullptr, -1,
                                                                reinterpret_cast<const UChar *>(pattern.utf16()),
                                                                int32_t(pattern.size()), &status));
    if (U_FAILURE(status) || !format)
        return QString();
    const UDate millis = UDate(date.toMSecsSinceEpoch());
    UChar buffer[256];
    // A result longer than 256 UTF-16 units sets an overflow error and so gives an empty string,
    // not a cut one. One of exactly 256 units has no terminator, which is why the string is built
    // from the returned length.
    const int32_t length = udat_format(format.get(), millis, buffer, 256, nullptr, &status);
    if (U_FAILURE(status))
        return QString();
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}

QString inboxShortDateText(const QDateTime &date, const QDateTime &now)
{
    const QString time = formatIcuPattern(date, QStringLiteral("HH:mm"));
    switch (relativeDay(date, now)) {
    case Relative::today:
        // The label is joined outside the ICU pattern, so letters in a translation are not read as
        // date fields.
        return localized::text(QStringLiteral("date.today"), QStringLiteral("今天")) + QLatin1Char(' ') + time;
    case Relative::tomorrow:
        return localized::text(QStringLiteral("date.tomorrow"), QStringLiteral("明天")) + QLatin1Char(' ') + time;
    case Relative::other:
        break;
    }
    // No year is shown: 5 March at 09:07 reads "3/5 09:07" in any year.
    return formatIcuPattern(date, QStringLiteral("M/d HH:mm"));
}

QString inboxShortDateText(const QDateTime &date)
{
    return inboxShortDateText(date, clock::now());
}

QString actionCardDateText(const QDateTime &date, const QDateTime &now)
{
    QString pattern;
    switch (relativeDay(date, now)) {
    case Relative::today:
        // The translation itself is the ICU pattern, so Latin letters meant as text need single
        // quotes, as in "'Today' HH:mm".
        pattern = localized::text(QStringLiteral("action.date.today.format"), QStringLiteral("今天 HH:mm"));
        break;
    case Relative::tomorrow:
        pattern = localized::text(QStringLiteral("action.date.tomorrow.format"), QStringLiteral("明天 HH:mm"));
        break;
    case Relative::other:
        pattern = localized::text(QStringLiteral("action.date.full.format"), QStringLiteral("M月d日 HH:mm"));
        break;
    }
    return formatIcuPattern(date, pattern);
}

QString actionCardDateText(const QDateTime &date)
{
    return actionCardDateText(date, clock::now());
}

} // namespace orvelle
