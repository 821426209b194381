#include "viewmodel/message_date_label.h"

#include "model/localized_text.h"
#include "platform/clock.h"

#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unicode/calendar.h>
#include <unicode/locid.h>

namespace orvelle {

namespace {

// The four formatters of the relative label, made once per process: the locale's short time and
// three fixed patterns, all in the current locale and time zone.
struct RelativeFormatters {
    QString shortTime;
    QString weekdayTime = QStringLiteral("ddd HH:mm");
    QString monthDay = QStringLiteral("MM/dd");
    QString fullDate = QStringLiteral("yyyy/MM/dd");
};

const RelativeFormatters &relativeFormatters(const QLocale &locale = QLocale())
{
    // Per thread and locale: the interface language can change while the program runs.
    thread_local RelativeFormatters formatters;
    thread_local QLocale formattersLocale;
    thread_local bool made = false;
    if (!made || !(formattersLocale == locale)) {
        formatters = RelativeFormatters();
        // Some locales' short time carries seconds (the C locale's "HH:mm:ss"); a list label never does.
        formatters.shortTime = locale.timeFormat(QLocale::ShortFormat);
        formatters.shortTime.remove(QRegularExpression(QStringLiteral("[:.]ss?(?![a-zA-Z])")));
        formattersLocale = locale;
        made = true;
    }
    return formatters;
}

// The fixed numeric patterns, written directly: the list formats thousands of labels per pass.
// Locales whose digits are not ASCII go through QLocale.
bool asciiDigits(const QLocale &locale)
{
    return locale.zeroDigit() == QLatin1String("0");
}

void appendTwo(QString &out, int n)
{
    out += QLatin1Char(char('0' + n / 10 % 10));
    out += QLatin1Char(char('0' + n % 10));
}

// The two date patterns name no time field: the day alone gives the text.
QString monthDayText(const QDate &d, const QLocale &locale, const QString &pattern)
{
    if (!asciiDigits(locale))
        return locale.toString(d, pattern);
    QString out;
    out.reserve(10);
    appendTwo(out, d.month());
    out += QLatin1Char('/');
    appendTwo(out, d.day());
    return out;
}

QString fullDateText(const QDate &d, const QLocale &locale, const QString &pattern)
{
    if (!asciiDigits(locale) || d.year() < 1000 || d.year() > 9999)
        return locale.toString(d, pattern);
    QString out = QString::number(d.year());
    out += QLatin1Char('/');
    appendTwo(out, d.month());
    out += QLatin1Char('/');
    appendTwo(out, d.day());
    return out;
}

QString weekdayTimeText(const QDateTime &local, const QLocale &locale, const QString &pattern)
{
    if (!asciiDigits(locale))
        return locale.toString(local, pattern);
    QString out = locale.dayName(local.date().dayOfWeek(), QLocale::ShortFormat);
    out += QLatin1Char(' ');
    const QTime t = local.time();
    appendTwo(out, t.hour());
    out += QLatin1Char(':');
    appendTwo(out, t.minute());
    return out;
}

// ICU week fields under the default locale's calendar rules (first weekday, minimal days).
struct WeekOfYear {
    int week = 0;
    int year = 0;
    bool operator==(const WeekOfYear &) const = default;
};

WeekOfYear weekOfYear(const QDateTime &moment)
{
    // One calendar per thread and locale: creating one costs far more than using it.
    thread_local std::unique_ptr<icu::Calendar> calendar;
    thread_local QString calendarLocale;
    const QString localeName = QLocale().name();
    UErrorCode status = U_ZERO_ERROR;
    if (!calendar || calendarLocale != localeName) {
        calendar.reset(icu::Calendar::createInstance(icu::Locale(localeName.toUtf8().constData()), status));
        calendarLocale = localeName;
        if (U_FAILURE(status) || !calendar) {
            calendar.reset();
            const QDate d = moment.toLocalTime().date();
            int isoYear = 0;
            return {d.weekNumber(&isoYear), isoYear};
        }
    }
    // The calendar works in its default zone; give it the local wall time's day so it agrees
    // with QDateTime's notion of the local day.
    const QDate d = moment.toLocalTime().date();
    calendar->clear();
    calendar->set(d.year(), d.month() - 1, d.day(), 12, 0, 0);
    const int week = calendar->get(UCAL_WEEK_OF_YEAR, status);
    const int year = calendar->get(UCAL_YEAR_WOY, status);
    return {week, year};
}

} // namespace

QString formatRelativeMessageDate(const QDateTime &date)
{
    return formatRelativeMessageDate(date, clock::now());
}

namespace {
// The label the long way, from the local date-time (days with a clock change, unusual formats).
QString relativeLabelDirect(const QDateTime &local, const QDate &today, const QDateTime &weekBoundary)
{
    const RelativeFormatters &f = relativeFormatters();
    const QLocale locale;
    const QDate day = local.date();
    if (day == today)
        return locale.toString(local, f.shortTime);
    if (day == today.addDays(-1))
        return localized::text(QStringLiteral("昨天 "), QStringLiteral("昨天 ")) + locale.toString(local, f.shortTime);
    // Calendar days, so a week across a DST change is still seven days of clock time.
    if (local > weekBoundary)
        return weekdayTimeText(local, locale, f.weekdayTime);
    if (day.year() == today.year())
        return monthDayText(day, locale, f.monthDay);
    return fullDateText(day, locale, f.fullDate);
}

// One local calendar day as an interval of UTC milliseconds, with what its labels share.
struct DaySpan {
    qint64 start = 0;
    qint64 end = 0;
    QDate day;
    bool steady = false; // one UTC offset all day, starting at midnight: clock time is start + elapsed
    QString dateLabel;   // "MM/dd" or "yyyy/MM/dd", for days before the week
    QString weekday;     // the short day name
};

// The days seen so far, per thread, for one time zone, locale and now: a list labels thousands
// of rows of a few hundred days against one now, and a conversion to local time costs far more
// than a lookup.
struct LabelCache {
    bool hasZone = false;
    std::string zone;
    QLocale locale;
    bool asciiDigits = true;
    // now, its local day and the instant seven calendar days before it
    qint64 nowMs = std::numeric_limits<qint64>::min();
    QDate today;
    QDateTime weekBoundary;
    qint64 weekBoundaryMs = 0;
    QMap<qint64, DaySpan> spans; // by start
    const DaySpan *last = nullptr;
};

// The cache for now in the current zone and locale (emptied when one of them changes).
LabelCache &labelCache(const QDateTime &now, const QLocale &locale)
{
    thread_local LabelCache cache;
    const char *tz = std::getenv("TZ");
    const bool zoneChanged = (tz != nullptr) != cache.hasZone || (tz && cache.zone != tz);
    const qint64 nowMs = now.toMSecsSinceEpoch();
    if (zoneChanged || !(cache.locale == locale)) {
        cache.hasZone = tz != nullptr;
        cache.zone = tz ? tz : "";
        cache.locale = locale;
        cache.asciiDigits = asciiDigits(locale);
        cache.nowMs = std::numeric_limits<qint64>::min();
        cache.spans.clear();
        cache.last = nullptr;
    }
    if (cache.nowMs != nowMs) {
        const QDateTime localNow = now.toLocalTime();
        cache.nowMs = nowMs;
        cache.weekBoundary = localNow.addDays(-7);
        cache.weekBoundaryMs = cache.weekBoundary.toMSecsSinceEpoch();
        // The date labels of older days name the year only when it is not this one.
        if (cache.today != localNow.date()) {
            cache.today = localNow.date();
            cache.spans.clear();
            cache.last = nullptr;
        }
    }
    return cache;
}

const DaySpan &daySpan(LabelCache &cache, qint64 msecs)
{
    if (cache.last && msecs >= cache.last->start && msecs < cache.last->end)
        return *cache.last;
    auto it = cache.spans.upperBound(msecs);
    if (it != cache.spans.begin() && msecs < std::prev(it)->end) {
        cache.last = &*std::prev(it);
        return *cache.last;
    }
    if (cache.spans.size() >= 4096)
        cache.spans.clear();
    const QDate day = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).date();
    const QDateTime start = day.startOfDay(Qt::LocalTime);
    const QDateTime end = day.addDays(1).startOfDay(Qt::LocalTime);
    DaySpan span;
    span.start = start.toMSecsSinceEpoch();
    span.end = end.toMSecsSinceEpoch();
    span.day = day;
    span.steady = start.time() == QTime(0, 0) && start.offsetFromUtc() == end.addMSecs(-1).offsetFromUtc() &&
        span.end - span.start == qint64(86400000);
    const RelativeFormatters &f = relativeFormatters();
    span.dateLabel = day.year() == cache.today.year() ? monthDayText(day, cache.locale, f.monthDay)
                                                      : fullDateText(day, cache.locale, f.fullDate);
    span.weekday = cache.locale.dayName(day.dayOfWeek(), QLocale::ShortFormat);
    cache.last = &*cache.spans.insert(span.start, span);
    return *cache.last;
}

// "HH:mm" of a clock time given as milliseconds since midnight (ASCII digits).
void appendClock(QString &out, qint64 sinceMidnightMs)
{
    const int minutes = int(sinceMidnightMs / 60000);
    appendTwo(out, minutes / 60);
    out += QLatin1Char(':');
    appendTwo(out, minutes % 60);
}
} // namespace

QString formatRelativeMessageDate(const QDateTime &date, const QDateTime &now)
{
    // The default locale once per label: making one costs more than the rest of a cached label.
    const QLocale locale;
    LabelCache &cache = labelCache(now, locale);
    if (!date.isValid())
        return relativeLabelDirect(date.toLocalTime(), cache.today, cache.weekBoundary);
    const RelativeFormatters &f = relativeFormatters(locale);
    const qint64 msecs = date.toMSecsSinceEpoch();
    const DaySpan &span = daySpan(cache, msecs);
    // A day with a clock change, other digits or a short time naming the zone: the long way.
    if (!span.steady ||
        (msecs > cache.weekBoundaryMs && (!cache.asciiDigits || f.shortTime.contains(QLatin1Char('t')))))
        return relativeLabelDirect(date.toLocalTime(), cache.today, cache.weekBoundary);
    const qint64 sinceMidnight = msecs - span.start;
    const QDate &today = cache.today;
    if (span.day == today || span.day == today.addDays(-1)) {
        QString out = span.day == today ? QString() : localized::text(QStringLiteral("昨天 "), QStringLiteral("昨天 "));
        if (f.shortTime == QLatin1String("HH:mm"))
            appendClock(out, sinceMidnight);
        else
            out += cache.locale.toString(QTime::fromMSecsSinceStartOfDay(int(sinceMidnight)), f.shortTime);
        return out;
    }
    if (msecs > cache.weekBoundaryMs) {
        QString out = span.weekday;
        out += QLatin1Char(' ');
        appendClock(out, sinceMidnight);
        return out;
    }
    return span.dateLabel;
}

QString conversationDateText(const QDateTime &date)
{
    return conversationDateText(date, clock::now());
}

QString conversationDateText(const QDateTime &date, const QDateTime &now)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return locale.toString(local, QStringLiteral("HH:mm"));
    if (day == today.addDays(-1))
        return localized::text(QStringLiteral("date.yesterday"));
    if (weekOfYear(local) == weekOfYear(now))
        return locale.toString(local, QStringLiteral("dddd"));
    return locale.toString(local, QStringLiteral("MM/dd"));
}

QString conversationParticipantsText(const QList<EmailContact> &participants)
{
    QStringList parts;
    for (qsizetype i = 0; i < participants.size() && i < 3; ++i) {
        const EmailContact &c = participants.at(i);
        if (c.name && !c.name->isEmpty())
            parts << c.name->section(QLatin1Char(' '), 0, 0);
        else
            parts << c.email.section(QLatin1Char('@'), 0, 0);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace orvelle
