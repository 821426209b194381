/*
 * Reads typed fields out of a JSON object, and converts dates, UUIDs and whole documents to and
 * from JSON. Most getters go through required() or optional(), which test presence and type; whole
 * numbers, dates and UUIDs then have their value tested too. The date getters skip those two
 * helpers, since the JSON type they expect depends on the date coding. A failure is stored by
 * fail() in m_error, which is also the state ok() reads. After a failure the getters return empty
 * or zero values, so results count only once ok() has been checked.
 */
#include "platform/json.h"

#include "platform/clock.h"
#include "platform/uuid.h"

#include <QJsonDocument>
#include <cmath>

namespace orvelle::json {

Reader::Reader(const QJsonObject &object, QString context, DateCoding dates)
    : m_object(object), m_context(std::move(context)), m_dates(dates)
{
}

// With context "job" and key "id", a missing value gives "job.id: missing"; without a context it
// is "id: missing". A text that is already stored stays as it is.
void Reader::fail(const QString &key, const QString &why)
{
    if (!m_error.isEmpty())
        return;
    m_error = (m_context.isEmpty() ? key : m_context + QLatin1Char('.') + key) + QStringLiteral(": ") + why;
}

// A key set to JSON null counts as absent here, whereas required() treats null as a value of the
// wrong type.
bool Reader::has(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull() && !it->isUndefined();
}

// An empty result means the reader has failed, now or earlier, so the calling getter can return
// its default without reporting anything itself.
std::optional<QJsonValue> Reader::required(const QString &key, QJsonValue::Type type, const char *typeName)
{
    if (!ok())
        return std::nullopt;
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isUndefined()) {
        fail(key, QStringLiteral("missing"));
        return std::nullopt;
    }
    if (it->type() != type) {
        fail(key, QStringLiteral("expected %1").arg(QLatin1String(typeName)));
        return std::nullopt;
    }
    return *it;
}

// An empty result can mean an absent key, a null, a wrong type or an earlier failure; ok()
// separates the first two from the others. A value of the wrong type fails the record and is not
// treated as absent.
std::optional<QJsonValue> Reader::optional(const QString &key, QJsonValue::Type type, const char *typeName)
{
    if (!ok() || !has(key))
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (v.type() != type) {
        fail(key, QStringLiteral("expected %1").arg(QLatin1String(typeName)));
        return std::nullopt;
    }
    return v;
}

std::optional<qint64> Reader::toInteger(const QString &key, const QJsonValue &v, qint64 min, qint64 max)
{
    const double d = v.toDouble();
    // The limits are -2^63, which fits in qint64 and passes, and 2^63, which is one too large and
    // does not. A value of 3.0 passes, while 3.5 fails because trunc() makes it 3.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
        fail(key, QStringLiteral("expected a whole number"));
        return std::nullopt;
    }
    // Read from the JSON value again instead of cast from d, because a double cannot hold every
    // whole number above 2^53.
    const qint64 i = v.toInteger();
    if (i < min || i > max) {
        fail(key, QStringLiteral("out of range"));
        return std::nullopt;
    }
    return i;
}

// The reader's coding alone decides which JSON type is accepted: a date text fails in a reader set
// to seconds, and a number fails in an iso8601 one.
std::optional<QDateTime> Reader::toDate(const QString &key, const QJsonValue &v)
{
    if (m_dates == DateCoding::iso8601) {
        if (!v.isString()) {
            fail(key, QStringLiteral("expected a date text"));
            return std::nullopt;
        }
        const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!t.isValid()) {
            fail(key, QStringLiteral("invalid date"));
            return std::nullopt;
        }
        // The text may carry its own offset, so noon at +02:00 comes back as 10:00 UTC.
        return t.toUTC();
    }
    if (!v.isDouble()) {
        fail(key, QStringLiteral("expected a number of seconds"));
        return std::nullopt;
    }
    const QDateTime t = m_dates == DateCoding::since1970 ? clock::fromSeconds(v.toDouble())
                                                          : clock::fromReferenceSeconds(v.toDouble());
    if (!t.isValid()) {
        fail(key, QStringLiteral("invalid date"));
        return std::nullopt;
    }
    return t;
}

// An empty text can be a real value or the result of a failure; only ok() tells which.
QString Reader::string(const QString &key)
{
    const auto v = required(key, QJsonValue::String, "a text");
    return v ? v->toString() : QString();
}

std::optional<QString> Reader::optionalString(const QString &key)
{
    const auto v = optional(key, QJsonValue::String, "a text");
    return v ? std::optional<QString>(v->toString()) : std::nullopt;
}

bool Reader::boolean(const QString &key)
{
    const auto v = required(key, QJsonValue::Bool, "a boolean");
    return v ? v->toBool() : false;
}

std::optional<bool> Reader::optionalBoolean(const QString &key)
{
    const auto v = optional(key, QJsonValue::Bool, "a boolean");
    return v ? std::optional<bool>(v->toBool()) : std::nullopt;
}

// The 0 returned on failure may lie outside the range: with min 1 and max 10, a stored 11 gives 0
// and the error "out of range".
qint64 Reader::integer(const QString &key, qint64 min, qint64 max)
{
    const auto v = required(key, QJsonValue::Double, "a number");
    if (!v)
        return 0;
    return toInteger(key, *v, min, max).value_or(0);
}

std::optional<qint64> Reader::optionalInteger(const QString &key, qint64 min, qint64 max)
{
    const auto v = optional(key, QJsonValue::Double, "a number");
    return v ? toInteger(key, *v, min, max) : std::nullopt;
}

double Reader::number(const QString &key)
{
    const auto v = required(key, QJsonValue::Double, "a number");
    return v ? v->toDouble() : 0.0;
}

std::optional<double> Reader::optionalNumber(const QString &key)
{
    const auto v = optional(key, QJsonValue::Double, "a number");
    return v ? std::optional<double>(v->toDouble()) : std::nullopt;
}

// Tests presence itself because required() needs one fixed type. A null passes this test and is
// then refused by toDate() as the wrong type.
QDateTime Reader::date(const QString &key)
{
    if (!ok())
        return {};
    if (!m_object.contains(key) || m_object.value(key).isUndefined()) {
        fail(key, QStringLiteral("missing"));
        return {};
    }
    return toDate(key, m_object.value(key)).value_or(QDateTime());
}

std::optional<QDateTime> Reader::optionalDate(const QString &key)
{
    if (!ok() || !has(key))
        return std::nullopt;
    return toDate(key, m_object.value(key));
}

// Either step can fail, string() on a missing key or wrong type and the parse on any other text;
// both end in a null QUuid.
QUuid Reader::uuid(const QString &key)
{
    const QString text = string(key);
    if (!ok())
        return {};
    if (auto id = uuid::parse(text))
        return *id;
    fail(key, QStringLiteral("invalid UUID"));
    return {};
}

// A missing or null key leaves ok() true, but a text that does not parse fails the record.
std::optional<QUuid> Reader::optionalUuid(const QString &key)
{
    const auto text = optionalString(key);
    if (!text)
        return std::nullopt;
    if (auto id = uuid::parse(*text))
        return id;
    fail(key, QStringLiteral("invalid UUID"));
    return std::nullopt;
}

QJsonArray Reader::array(const QString &key)
{
    const auto v = required(key, QJsonValue::Array, "a list");
    return v ? v->toArray() : QJsonArray();
}

std::optional<QJsonArray> Reader::optionalArray(const QString &key)
{
    const auto v = optional(key, QJsonValue::Array, "a list");
    return v ? std::optional<QJsonArray>(v->toArray()) : std::nullopt;
}

QJsonObject Reader::object(const QString &key)
{
    const auto v = required(key, QJsonValue::Object, "an object");
    return v ? v->toObject() : QJsonObject();
}

std::optional<QJsonObject> Reader::optionalObject(const QString &key)
{
    const auto v = optional(key, QJsonValue::Object, "an object");
    return v ? std::optional<QJsonObject>(v->toObject()) : std::nullopt;
}

namespace {
// One element that is not a text rejects the whole list, so ["a", 1] gives nullopt and not ["a"].
// An empty array is valid and gives an empty list.
std::optional<QStringList> stringsOf(Reader &r, const QString &key, const QJsonArray &a)
{
    QStringList out;
    out.reserve(a.size());
    for (const QJsonValue &v : a) {
        if (!v.isString()) {
            r.fail(key, QStringLiteral("expected a list of texts"));
            return std::nullopt;
        }
        out << v.toString();
    }
    return out;
}
} // namespace

QStringList Reader::stringList(const QString &key)
{
    const QJsonArray a = array(key);
    if (!ok())
        return {};
    return stringsOf(*this, key, a).value_or(QStringList());
}

std::optional<QStringList> Reader::optionalStringList(const QString &key)
{
    const auto a = optionalArray(key);
    if (!a)
        return std::nullopt;
    return stringsOf(*this, key, *a);
}

// Counterpart of toDate(). Reader and writer must use the same coding, since a bare number does
// not say which epoch it counts from.
QJsonValue dateValue(const QDateTime &time, DateCoding dates)
{
    switch (dates) {
    case DateCoding::iso8601: return time.toUTC().toString(Qt::ISODateWithMs);
    case DateCoding::since1970: return clock::toSeconds(time);
    case DateCoding::sinceReferenceDate: break;
    }
    return clock::toReferenceSeconds(time);
}

QJsonValue uuidValue(const QUuid &id)
{
    return uuid::toText(id);
}

// *error is written only on failure. Broken text gives the parser's own message; text that parses
// but has another top level, such as [1], gives "not a JSON object".
std::optional<QJsonObject> parseObject(const QByteArray &text, QString *error)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(text, &e);
    if (e.error != QJsonParseError::NoError || !d.isObject()) {
        if (error)
            *error = e.error != QJsonParseError::NoError ? e.errorString() : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return d.object();
}

// Works like parseObject() with the accepted top level swapped: {} fails here and [] fails there.
std::optional<QJsonArray> parseArray(const QByteArray &text, QString *error)
{
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(text, &e);
    if (e.error != QJsonParseError::NoError || !d.isArray()) {
        if (error)
            *error = e.error != QJsonParseError::NoError ? e.errorString() : QStringLiteral("not a JSON list");
        return std::nullopt;
    }
    return d.array();
}

// The result has no line breaks, as those inside strings are escaped, so it fits on one line.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace orvelle::json
