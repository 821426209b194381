#include "viewmodel/message_date_label.h"

#include "model/localized_text.h"
#include "platform/clock.h"

#include <QLocale>
#include <QMutex>
#include <QStringList>
#include <limits>
#include <memory>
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

const RelativeFormatters &relativeFormatters()
{
    static const RelativeFormatters formatters = [] {
        RelativeFormatters f;
        f.shortTime = QLocale().timeFormat(QLocale::ShortFormat);
        return f;
    }();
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

QString monthDayText(const QDateTime &local, const QLocale &locale, const QString &pattern)
{
    if (!asciiDigits(locale))
        return locale.toString(local, pattern);
    const QDate d = local.date();
    QString out;
    out.reserve(10);
    appendTwo(out, d.month());
    out += QLatin1Char('/');
    appendTwo(out, d.day());
    return out;
}

QString fullDateText(const QDateTime &local, const QLocale &locale, const QString &pattern)
{
    const QDate d = local.date();
    if (!asciiDigits(locale) || d.year() < 1000 || d.year() > 9999)
        return locale.toString(local, pattern);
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

QString formatRelativeMessageDate(const QDateTime &date, const QDateTime &now)
{
    const RelativeFormatters &f = relativeFormatters();
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    // A list labels many rows against one now: its local day and week boundary are kept.
    struct NowParts {
        qint64 msecs = std::numeric_limits<qint64>::min();
        QDate today;
        QDateTime weekBoundary;
    };
    thread_local NowParts parts;
    if (parts.msecs != now.toMSecsSinceEpoch()) {
        const QDateTime localNow = now.toLocalTime();
        parts = {now.toMSecsSinceEpoch(), localNow.date(), localNow.addDays(-7)};
    }
    const QDate day = local.date();
    const QDate today = parts.today;
    if (day == today)
        return locale.toString(local, f.shortTime);
    if (day == today.addDays(-1))
        return localized::text(QStringLiteral("昨天 "), QStringLiteral("昨天 ")) + locale.toString(local, f.shortTime);
    // Calendar days, so a week across a DST change is still seven days of clock time.
    if (local > parts.weekBoundary)
        return weekdayTimeText(local, locale, f.weekdayTime);
    if (day.year() == today.year())
        return monthDayText(local, locale, f.monthDay);
    return fullDateText(local, locale, f.fullDate);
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
