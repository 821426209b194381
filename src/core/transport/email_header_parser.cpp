/*
 * Builds an EmailMessage from the header values of one IMAP message, with separate parsers for
 * contacts, address lists, dates and subjects. makeMessage() decodes encoded words, splits the
 * addresses, settles the sent and received dates with fallbacks, and derives thread key, no-reply
 * mark and attachment guess. A date passes up to three readers, from cheap and strict to slow and
 * tolerant: parseCommonForm, the ICU formats, then the regular expressions of scanDate. The ICU
 * formats are cached per thread; otherwise calls share constant tables and patterns.
 */
#include "transport/email_header_parser.h"

#include "content/email_content_decoder.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <chrono>
#include <memory>

namespace orvelle {

namespace {

QString textValue(const ImapHeaderDictionary &headers, const char *key)
{
    const QVariant v = headers.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Unlike textValue(), keeps a header that is present but empty apart from one that is missing.
std::optional<QString> optionalText(const ImapHeaderDictionary &headers, const char *key)
{
    const QVariant v = headers.value(QLatin1String(key));
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// Numbers (booleans included) by their truth value; anything else, text too, is false.
bool flagValue(const ImapHeaderDictionary &headers, const char *key)
{
    const QVariant v = headers.value(QLatin1String(key));
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
        return v.toDouble() != 0.0;
    default:
        return false;
    }
}

constexpr std::array<const char16_t *, 17> kReplyPrefixes = {
    u"Re:", u"RE:", u"re:", u"Fwd:", u"FWD:", u"fwd:", u"Fw:", u"FW:", u"fw:", u"回复:", u"转发:",
    u"Re\uFF1A", u"RE\uFF1A", u"Fwd\uFF1A", u"FWD\uFF1A", u"Fw\uFF1A", u"FW\uFF1A",
};

// Lower case, to match the lower-cased address. The array size must equal the number of entries: a
// spare slot would be a null pointer, read as an empty marker that is found in any address.
constexpr std::array<const char *, 6> kNoReplyMarkers = {"noreply", "no-reply", "donotreply", "do-not-reply",
                                                         "mailer-daemon", "postmaster"};

// ---- the six formats ----

struct Formats {
    // An empty slot is a pattern ICU would not build; parseWithFormats() passes over it.
    std::array<std::unique_ptr<icu::SimpleDateFormat>, 6> f;
    QString zoneId;
};

Formats &formats()
{
    // Built once per thread (SimpleDateFormat is not thread-safe); rebuilt when the system zone
    // changes. Looking the zone up costs more than a parse, so a thread does it at most once a second.
    thread_local Formats cached;
    thread_local std::chrono::steady_clock::time_point checked;
    const auto now = std::chrono::steady_clock::now();
    if (cached.f[0] && now - checked < std::chrono::seconds(1))
        return cached;
    checked = now;
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (cached.f[0] && cached.zoneId == zone)
        return cached;
    // Tried in this order by parseWithFormats(). The last pattern has no zone field, so its result
    // depends on the zone set on the format below.
    static const char *patterns[6] = {"EEE, d MMM yyyy HH:mm:ss Z", "d MMM yyyy HH:mm:ss Z",
                                      "EEE, d MMM yyyy HH:mm:ss zzz", "yyyy-MM-dd'T'HH:mm:ssZ",
                                      "yyyy-MM-dd'T'HH:mm:ssZZZZZ", "d MMM yyyy HH:mm:ss"};
    const icu::Locale posix("en_US_POSIX");
    for (int i = 0; i < 6; ++i) {
        UErrorCode status = U_ZERO_ERROR;
        auto fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(patterns[i]), posix, status);
        if (U_FAILURE(status)) {
            cached.f[i].reset();
            continue;
        }
        // Strict mode makes ICU refuse 32 Jan instead of rolling it over into February.
        fmt->setLenient(false);
        // The first two read their offset from the text, so GMT is a mere default. The others get
        // the system zone, which supplies the missing offset for the last pattern and is why a
        // zone change forces a rebuild.
        if (i < 2)
            fmt->adoptTimeZone(icu::TimeZone::getGMT()->clone());
        else
            fmt->adoptTimeZone(icu::TimeZone::createDefault());
        cached.f[i] = std::move(fmt);
    }
    cached.zoneId = zone;
    return cached;
}

// RFC 5322 §4.3: two-digit years from 50 are 19xx, below 50 20xx; three-digit years add 1900.
int fullYear(int year, int digits)
{
    // The digit count is passed apart from the value: "26" gives 2026, "99" 1999 and "126" 2026,
    // but "0026" has four digits and stays 26.
    if (digits <= 2)
        return year < 50 ? 2000 + year : 1900 + year;
    if (digits == 3)
        return 1900 + year;
    return year;
}

// The form nearly every Date header has, "Www, D Mmm YYYY HH:MM:SS +HHMM" (or without the weekday),
// read without ICU: a parse there costs some microseconds per message, and building the formats
// some milliseconds on each thread that first reads a date. What it accepts the first two formats
// accept too, with the same result (they ignore the weekday as well); anything else (another zone
// form, one-digit hours, an offset beyond 14 hours, a year before 1900) is left to them.
std::optional<QDateTime> parseCommonForm(QStringView s)
{
    // Any character but an ASCII digit gives -1, which the checks below refuse. The caller must
    // have made sure that the indexes exist.
    auto digits = [&s](qsizetype at, qsizetype count) -> int {
        int value = 0;
        for (qsizetype i = at; i < at + count; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    // ASCII letters only: a Unicode case fold would match more than the formats do.
    auto nameAt = [&s](qsizetype at, const char *const *names, int count) -> int {
        for (int n = 0; n < count; ++n) {
            int i = 0;
            // Setting bit 0x20 turns an ASCII capital into its small letter: M is 0x4D, m is 0x6D.
            while (i < 3 && (s[at + i].unicode() | 0x20) == (names[n][i] | 0x20))
                ++i;
            if (i == 3)
                return n;
        }
        return -1;
    };
    static const char *const weekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    qsizetype at = 0;
    // The length test covers the reads of s[3] and s[4]. The weekday must be a real one but is not
    // checked against the date.
    if (s.size() >= 5 && s[0].isLetter()) {
        if (nameAt(0, weekdays, 7) < 0 || s[3] != u',' || s[4] != u' ')
            return std::nullopt;
        at = 5;
    }
    // D Mmm YYYY HH:MM:SS +HHMM
    const qsizetype dayDigits = s.size() > at + 1 && s[at + 1] == u' ' ? 1 : 2;
    if (s.size() != at + dayDigits + 24)
        return std::nullopt;
    const int day = digits(at, dayDigits);
    // From here at points to the blank after the day: month at +1, year +5, hours +10, minutes
    // +13, seconds +16, sign +19, zone digits +20 and +22.
    at += dayDigits;
    if (day < 0 || s[at] != u' ' || s[at + 4] != u' ' || s[at + 9] != u' ' || s[at + 12] != u':' ||
        s[at + 15] != u':' || s[at + 18] != u' ')
        return std::nullopt;
    const int month = nameAt(at + 1, months, 12) + 1;
    const int year = digits(at + 5, 4);
    const int hour = digits(at + 10, 2);
    const int minute = digits(at + 13, 2);
    const int second = digits(at + 16, 2);
    const char16_t sign = s[at + 19].unicode();
    const int zoneHours = digits(at + 20, 2);
    const int zoneMinutes = digits(at + 22, 2);
    if (month < 1 || year < 1900 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        (sign != u'+' && sign != u'-') || zoneHours < 0 || zoneHours > 14 || zoneMinutes < 0 || zoneMinutes > 59)
        return std::nullopt;
    // The ranges above let 31 Apr through; QDate refuses it.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    const qint64 offset = (sign == u'-' ? -1 : 1) * (zoneHours * 3600 + zoneMinutes * 60);
    // UTC is local time minus offset: 10:00:00 +0100 is 36000 - 3600 = 32400 seconds into the day,
    // 09:00; with -0500 it is 36000 + 18000 = 54000, 15:00.
    const qint64 seconds = QDate(1970, 1, 1).daysTo(date) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
}

std::optional<QDateTime> parseWithFormats(const QString &text)
{
    Formats &all = formats();
    const icu::UnicodeString input(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    for (const auto &fmt : all.f) {
        if (!fmt)
            continue;
        icu::ParsePosition pos(0);
        const UDate when = fmt->parse(input, pos);
        // A format counts only if it used up the text. Otherwise the last pattern could accept the
        // front of "... 10:00:00 XYZ" and drop what follows the time.
        if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length())
            continue;
        const QDateTime result = QDateTime::fromMSecsSinceEpoch(qint64(when), Qt::UTC);
        // "yyyy" reads a two-digit year literally (year 26, Julian); the scanner applies RFC 5322.
        if (result.date().year() < 1000)
            return std::nullopt;
        return result;
    }
    return std::nullopt;
}

// ---- tolerant scanner for what the formats refuse ----

int monthNumber(const QString &name)
{
    static const char *months[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
    // Three letters decide, so "Sep", "Sept" and "September" all give 9. A result of 0 means no
    // month.
    const QString lower = name.left(3).toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == QLatin1String(months[i]))
            return i + 1;
    return 0;
}

// Offset in seconds of a zone text; nullopt when it is not a zone. Empty: the system zone (-1 marker).
struct Zone {
    bool local = false;
    int offset = 0;
};

std::optional<Zone> parseZone(QString rest)
{
    rest = text::trimmed(rest);
    if (rest.isEmpty())
        return Zone{true, 0};
    // Accepts "+0530", "+05:30", "+5" and "GMT+5". Backtracking also splits "+530" into 5 and 30.
    static const QRegularExpression numeric(QStringLiteral(R"(^(?:(?:GMT|UTC|UT)\s*)?([+-])(\d{1,2}):?(\d{2})?$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto m = numeric.match(rest);
    if (m.hasMatch()) {
        const int hours = m.captured(2).toInt();
        const int minutes = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The sign applies to hours and minutes together: -0330 is -(3 * 3600 + 30 * 60) = -12600
        // seconds.
        const int sign = m.captured(1) == QLatin1String("-") ? -1 : 1;
        return Zone{false, sign * (hours * 3600 + minutes * 60)};
    }
    // Fixed offsets with no daylight rule: summer time has names of its own, such as EDT -4 beside
    // EST -5. CST is read as the North American zone.
    struct Named {
        const char *name;
        int hours;
    };
    // RFC 5322 §4.3 names first, then abbreviations common in real mail.
    static const Named names[] = {
        {"UT", 0},    {"UTC", 0},   {"GMT", 0},   {"Z", 0},     {"EST", -5},  {"EDT", -4},  {"CST", -6},
        {"CDT", -5},  {"MST", -7},  {"MDT", -6},  {"PST", -8},  {"PDT", -7},  {"WET", 0},   {"WEST", 1},
        {"BST", 1},   {"CET", 1},   {"CEST", 2},  {"MET", 1},   {"MEST", 2},  {"EET", 2},   {"EEST", 3},
        {"MSK", 3},   {"JST", 9},   {"KST", 9},   {"HKT", 8},   {"SGT", 8},   {"AWST", 8},  {"AEST", 10},
        {"AEDT", 11}, {"NZST", 12}, {"NZDT", 13}, {"HST", -10}, {"AKST", -9}, {"AKDT", -8},
    };
    const QString upper = rest.toUpper();
    for (const Named &n : names)
        if (upper == QLatin1String(n.name))
            return Zone{false, n.hours * 3600};
    // Unknown text after the time is not ignored: it makes scanDate() pass over the form that
    // matched.
    return std::nullopt;
}

std::optional<QDateTime> assemble(int year, int yearDigits, int month, int day, int hour, int minute, int second,
                                  const Zone &zone)
{
    year = fullYear(year, yearDigits);
    if (second == 60)
        second = 59; // leap second
    const QDate d(year, month, day);
    // Refuses what the patterns let through, such as hour 25 or minute 75.
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    const QDateTime result = zone.local ? QDateTime(d, t, QTimeZone::systemTimeZone())
                                        : QDateTime(d, t, QTimeZone(zone.offset));
    // parseZone() lets offsets up to 23:59 pass; one that QTimeZone does not take leaves an
    // invalid result, refused here.
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

std::optional<QDateTime> scanDate(const QString &input)
{
    const QString s = text::trimmed(input).simplified();
    static const QString wd = QStringLiteral(R"((?:(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)[a-z]*\.?,?\s*)?)");
    // Four capture groups: hours, minutes, seconds, AM/PM. The numbers used with captured() below
    // count on this, so a further capturing group here would shift them in all five patterns.
    static const QString time = QStringLiteral(R"((\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?\s*([AaPp][Mm])?)");
    // Groups: 1 day, 2 month name, 3 year, 4 to 7 time, 8 the rest as zone. Day, month and year
    // may be joined by hyphens, and the year may have two to four digits.
    static const QRegularExpression rfc(QStringLiteral("^") + wd
                                            + QStringLiteral(R"((\d{1,2})[\s-]*([A-Za-z]{3,9})\.?[\s-]*(\d{2,4}),?\s*(?:at\s+)?)")
                                            + time + QStringLiteral("(.*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression monthFirst(QStringLiteral("^") + wd
                                                   + QStringLiteral(R"(([A-Za-z]{3,9})\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4}),?\s*(?:at\s+)?)")
                                                   + time + QStringLiteral("(.*)$"),
                                               QRegularExpression::CaseInsensitiveOption);
    // The year stands at the end here: groups 1 month, 2 day, 3 to 6 time, 7 optional zone, 8
    // year.
    static const QRegularExpression asctime(QStringLiteral("^") + wd + QStringLiteral(R"(([A-Za-z]{3,9})\s+(\d{1,2})\s+)")
                                                + time + QStringLiteral(R"(\s*([A-Za-z]{1,5}\s+)?(\d{4})$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The group opened before [T\s]+ is closed at the start of the last piece, so it spans the
    // whole time and makes it optional: a date alone matches with group 4 empty. Groups: 1 year, 2
    // month, 3 day, 8 zone.
    static const QRegularExpression iso(QStringLiteral(R"(^(\d{4})[-/](\d{1,2})[-/](\d{1,2})(?:[T\s]+)") + time
                                            + QStringLiteral(R"()?\s*(.*)$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dotted(QStringLiteral(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:\s+)") + time
                                               + QStringLiteral(R"()?\s*(.*)$)"));

    // 12 AM gives 0, 12 PM 12 and 3 PM 15; 13 PM gives -1, which callers refuse. Without AM or PM
    // the hour goes through unchanged and assemble() checks its range.
    auto clock12 = [](int hour, const QString &ampm) {
        if (ampm.isEmpty())
            return hour;
        if (hour < 1 || hour > 12)
            return -1;
        const bool pm = ampm.toLower() == QLatin1String("pm");
        return (hour % 12) + (pm ? 12 : 0);
    };

    // A match whose month, zone or hour cannot be read moves on to the next form. Once those are
    // read, the answer of assemble() is final, even nullopt: 31 Apr is not tried under another
    // pattern.
    if (auto m = rfc.match(s); m.hasMatch()) {
        const int month = monthNumber(m.captured(2));
        const auto zone = parseZone(m.captured(8));
        const int hour = clock12(m.captured(4).toInt(), m.captured(7));
        if (month && zone && hour >= 0)
            return assemble(m.captured(3).toInt(), int(m.captured(3).size()), month, m.captured(1).toInt(), hour,
                            m.captured(5).toInt(), m.captured(6).toInt(), *zone);
    }
    if (auto m = monthFirst.match(s); m.hasMatch()) {
        const int month = monthNumber(m.captured(1));
        const auto zone = parseZone(m.captured(8));
        const int hour = clock12(m.captured(4).toInt(), m.captured(7));
        if (month && zone && hour >= 0)
            return assemble(m.captured(3).toInt(), 4, month, m.captured(2).toInt(), hour, m.captured(5).toInt(),
                            m.captured(6).toInt(), *zone);
    }
    if (auto m = asctime.match(s); m.hasMatch()) {
        const int month = monthNumber(m.captured(1));
        const auto zone = parseZone(m.captured(7));
        const int hour = clock12(m.captured(3).toInt(), m.captured(6));
        if (month && zone && hour >= 0)
            return assemble(m.captured(8).toInt(), 4, month, m.captured(2).toInt(), hour, m.captured(4).toInt(),
                            m.captured(5).toInt(), *zone);
    }
    if (auto m = iso.match(s); m.hasMatch()) {
        const auto zone = parseZone(m.captured(8));
        // A date alone stands for midnight; the empty minute and second groups also become 0 in
        // toInt().
        const int hour = m.captured(4).isEmpty() ? 0 : clock12(m.captured(4).toInt(), m.captured(7));
        if (zone && hour >= 0)
            return assemble(m.captured(1).toInt(), 4, m.captured(2).toInt(), m.captured(3).toInt(), hour,
                            m.captured(5).toInt(), m.captured(6).toInt(), *zone);
    }
    if (auto m = dotted.match(s); m.hasMatch()) {
        const auto zone = parseZone(m.captured(8));
        const int hour = m.captured(4).isEmpty() ? 0 : clock12(m.captured(4).toInt(), m.captured(7));
        if (zone && hour >= 0)
            return assemble(m.captured(3).toInt(), 4, m.captured(2).toInt(), m.captured(1).toInt(), hour,
                            m.captured(5).toInt(), m.captured(6).toInt(), *zone);
    }
    return std::nullopt;
}

} // namespace

QString EmailHeaderParser::normalizedThreadSubject(const QString &subject)
{
    QString s = text::trimmed(subject);
    for (const char16_t *prefix : kReplyPrefixes) {
        const QString p = QString::fromUtf16(prefix);
        if (s.startsWith(p)) {
            s = text::trimmed(s.mid(p.size()));
            // One prefix at most is taken off: "Re: Plan" gives "plan", "Re: Fwd: Plan" gives
            // "fwd: plan".
            break;
        }
    }
    return s.toLower();
}

EmailContact EmailHeaderParser::parseContact(const QString &input)
{
    const QString decoded = EmailContentDecoder::decodeEncodedWords(text::trimmed(input));
    // The last '<' opens the address, so one inside the display name stays in the name. Without a
    // '<', or without a '>' after it, the whole text becomes the address and there is no name.
    const qsizetype open = decoded.lastIndexOf(QLatin1Char('<'));
    if (open < 0)
        return EmailContact(std::nullopt, decoded);
    const qsizetype close = decoded.indexOf(QLatin1Char('>'), open + 1);
    if (close < 0)
        return EmailContact(std::nullopt, decoded);
    const QString email = decoded.mid(open + 1, close - open - 1);
    QString name = text::trimmed(decoded.left(open));
    while (name.startsWith(QLatin1Char('"')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('"')))
        name.chop(1);
    return EmailContact(name.isEmpty() ? std::nullopt : std::optional<QString>(name), email);
}

QList<EmailContact> EmailHeaderParser::parseQuotedAddressList(const QString &text)
{
    // Commas inside a quoted display name or angle brackets do not separate addresses.
    QList<EmailContact> contacts;
    bool quoted = false;
    bool angle = false;
    qsizetype start = 0;
    // Cuts the text from start up to end and sets start behind the comma at end. The call after
    // the loop takes the piece behind the last comma.
    const auto take = [&](qsizetype end) {
        const QString piece = text.mid(start, end - start).trimmed();
        // Doubled or trailing commas add no contact.
        if (!piece.isEmpty())
            contacts.append(parseContact(piece));
        start = end + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Brackets inside quotes are plain text, and a comma splits only outside both. After an
        // unclosed quote the remainder stays one piece.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('<'))
            angle = true;
        else if (!quoted && c == QLatin1Char('>'))
            angle = false;
        else if (!quoted && !angle && c == QLatin1Char(','))
            take(i);
    }
    take(text.size());
    return contacts;
}

bool EmailHeaderParser::mediaTypeHasAttachments(const QString &mediaType)
{
    // multipart/mixed carries attachments beside the text; a single part that is not text is
    // itself the attachment. alternative, related, signed and the rest are views of one text.
    if (mediaType.isEmpty())
        return false;
    if (mediaType == QLatin1String("multipart/mixed"))
        return true;
    // application/pdf counts as an attachment; text/calendar and message/rfc822 do not.
    return !mediaType.startsWith(QLatin1String("text/")) && !mediaType.startsWith(QLatin1String("multipart/")) &&
        !mediaType.startsWith(QLatin1String("message/"));
}

QList<EmailContact> EmailHeaderParser::parseAddressList(const QString &text)
{
    QList<EmailContact> contacts;
    if (text.isEmpty())
        return contacts;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && (piece[begin] == QLatin1Char(' ') || piece[begin] == QLatin1Char('\t')))
            ++begin;
        while (end > begin && (piece[end - 1] == QLatin1Char(' ') || piece[end - 1] == QLatin1Char('\t')))
            --end;
        contacts.append(parseContact(piece.mid(begin, end - begin)));
    }
    return contacts;
}

std::optional<QDateTime> EmailHeaderParser::parseDate(const QString &input)
{
    if (input.isEmpty())
        return std::nullopt;
    QString s = text::trimmed(input);
    // Drops a trailing comment such as " (CET)", which the patterns do not allow for.
    const qsizetype comment = s.lastIndexOf(QStringLiteral(" ("));
    if (comment >= 0)
        s = s.left(comment);
    if (s.isEmpty())
        return std::nullopt;
    if (auto d = parseCommonForm(s))
        return d;
    if (auto d = parseWithFormats(s))
        return d;
    // Also reached by two-digit years, which parseWithFormats() turns down.
    return scanDate(s);
}

std::optional<QDateTime> EmailHeaderParser::parseReceivedDate(const QString &input)
{
    if (input.isEmpty())
        return std::nullopt;
    // Uses the last line of the value. In a Received header the date follows a semicolon, and the
    // last one is taken because the text before may hold others.
    const QString line = text::trimmed(input.split(QLatin1Char('\n')).last());
    const qsizetype semicolon = line.lastIndexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        return parseDate(text::trimmed(line.mid(semicolon + 1)));
    return parseDate(line);
}

bool EmailHeaderParser::isNoReplyAddress(const QString &address)
{
    const QString lower = address.toLower();
    for (const char *marker : kNoReplyMarkers)
        if (lower.contains(QLatin1String(marker)))
            return true;
    return false;
}

EmailMessage EmailHeaderParser::makeMessage(const ImapHeaderDictionary &headers, const QUuid &accountId,
                                            const QUuid &folderId, quint32 uid, bool *dateKnown)
{
    const QString subject = EmailContentDecoder::decodeEncodedWords(textValue(headers, "subject"));
    const EmailContact from = parseContact(EmailContentDecoder::decodeEncodedWords(textValue(headers, "from")));
    const QList<EmailContact> to = parseAddressList(EmailContentDecoder::decodeEncodedWords(textValue(headers, "to")));
    const QList<EmailContact> cc =
        parseQuotedAddressList(EmailContentDecoder::decodeEncodedWords(textValue(headers, "cc")));
    QList<EmailContact> replyTo =
        parseQuotedAddressList(EmailContentDecoder::decodeEncodedWords(textValue(headers, "reply-to")));
    // RFC 3501 §7.4.2: a server fills an absent Reply-To with From; that is no Reply-To of its own.
    if (replyTo.size() == 1 && replyTo.first().email.compare(from.email, Qt::CaseInsensitive) == 0)
        replyTo.clear();
    const QString dateText = textValue(headers, "date");
    const std::optional<QString> messageId = optionalText(headers, "message-id");
    const std::optional<QString> inReplyTo = optionalText(headers, "in-reply-to");
    const std::optional<QString> references = optionalText(headers, "references");

    std::optional<QDateTime> date = parseDate(dateText);
    if (!date) {
        // An unreadable Date header: the server's arrival time rather than 1970, so the message
        // is never filtered out of a sync as ancient.
        const QVariant internal = headers.value(QStringLiteral("internaldate"));
        if (internal.typeId() == QMetaType::QDateTime && internal.toDateTime().isValid())
            date = internal.toDateTime().toUTC();
    }
    // The pointer may be null. The answer is true also when the date came from internaldate; false
    // tells the caller that the 1970 date set next is not a real one.
    if (dateKnown)
        *dateKnown = date.has_value();
    const QDateTime sent = date.value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    // Fallback order for the received date: Received header, then sent, which is itself Date,
    // internaldate or 1970.
    const QDateTime received = parseReceivedDate(textValue(headers, "received")).value_or(sent);

    // Messages are threaded by subject. With an empty one, a bare "Re:" included, the Message-ID
    // or else a random id takes its place, so messages without a subject do not all fall into one
    // thread.
    QString threadKey = normalizedThreadSubject(subject);
    if (threadKey.isEmpty())
        threadKey = messageId ? *messageId : uuid::toText(uuid::create());

    const QDateTime now = clock::now();
    // Designated initializers must follow the declaration order of the fields. The subject serves
    // as preview, as no body is at hand here.
    EmailMessage message({
        .id = uuid::create(),
        .accountId = accountId,
        .folderId = folderId,
        .uid = uid,
        .messageId = messageId,
        .inReplyTo = inReplyTo,
        .references = references,
        .threadId = threadKey,
        .subject = subject,
        .from = from,
        .to = to,
        .cc = cc,
        .replyTo = replyTo,
        .preview = subject,
        .date = sent,
        .receivedDate = received,
        .isRead = flagValue(headers, "seen"),
        .isStarred = flagValue(headers, "flagged"),
        .isNoReply = isNoReplyAddress(from.email),
        .hasAttachments = mediaTypeHasAttachments(textValue(headers, "content-type")),
        .syncedAt = now,
        .updatedAt = now,
    });
    // Starts equal to isRead and isStarred, since both were just read from the server's flags.
    message.serverFlags = EmailMessage::ServerFlags{message.isRead, message.isStarred};
    return message;
}

} // namespace orvelle
