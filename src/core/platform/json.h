#pragma once
// Strict readers for decoding records from JSON, so each record states its rules once:
// a required key must be present with the right type; an optional key may be missing or null;
// whole numbers must be integral and in range; enum raw values match exactly.
// The reader keeps the first failure (with the key path) and every later read is a no-op, so a
// decoder reads all fields and checks ok() once. Dates default to the settings-JSON form
// (seconds since 2001-01-01); the other forms are chosen per reader.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <functional>
#include <limits>
#include <optional>

namespace orvelle::json {

enum class DateCoding { sinceReferenceDate, since1970, iso8601 };

class Reader
{
public:
    explicit Reader(const QJsonObject &object, QString context = {}, DateCoding dates = DateCoding::sinceReferenceDate);

    bool ok() const { return m_error.isEmpty(); }
    // "<context>.<key>: <what went wrong>" of the first failure; empty when ok.
    const QString &error() const { return m_error; }
    void fail(const QString &key, const QString &why);
    const QJsonObject &object() const { return m_object; }
    bool has(const QString &key) const; // present and not null

    QString string(const QString &key);
    std::optional<QString> optionalString(const QString &key);
    bool boolean(const QString &key);
    std::optional<bool> optionalBoolean(const QString &key);
    qint64 integer(const QString &key, qint64 min = std::numeric_limits<qint64>::min(),
                   qint64 max = std::numeric_limits<qint64>::max());
    std::optional<qint64> optionalInteger(const QString &key, qint64 min = std::numeric_limits<qint64>::min(),
                                          qint64 max = std::numeric_limits<qint64>::max());
    double number(const QString &key);
    std::optional<double> optionalNumber(const QString &key);
    QDateTime date(const QString &key);
    std::optional<QDateTime> optionalDate(const QString &key);
    QUuid uuid(const QString &key);
    std::optional<QUuid> optionalUuid(const QString &key);
    QJsonArray array(const QString &key);
    std::optional<QJsonArray> optionalArray(const QString &key);
    QJsonObject object(const QString &key);
    std::optional<QJsonObject> optionalObject(const QString &key);
    QStringList stringList(const QString &key);
    std::optional<QStringList> optionalStringList(const QString &key);

    // Raw-value enums: fromRaw returns nullopt for an unknown text, which fails the record.
    template <typename E>
    E enumeration(const QString &key, std::optional<E> (*fromRaw)(const QString &), E fallback = E{})
    {
        const QString raw = string(key);
        if (!ok())
            return fallback;
        if (auto v = fromRaw(raw))
            return *v;
        fail(key, QStringLiteral("unknown value \"%1\"").arg(raw));
        return fallback;
    }
    template <typename E>
    std::optional<E> optionalEnumeration(const QString &key, std::optional<E> (*fromRaw)(const QString &))
    {
        const auto raw = optionalString(key);
        if (!raw || !ok())
            return std::nullopt;
        if (auto v = fromRaw(*raw))
            return v;
        fail(key, QStringLiteral("unknown value \"%1\"").arg(*raw));
        return std::nullopt;
    }
    // Decodes a nested record (or a list of them) with its own decoder and carries its failure.
    template <typename T>
    std::optional<T> record(const QString &key, std::function<std::optional<T>(const QJsonObject &, QString *)> decode)
    {
        const QJsonObject o = object(key);
        if (!ok())
            return std::nullopt;
        QString why;
        auto v = decode(o, &why);
        if (!v)
            fail(key, why);
        return v;
    }
    template <typename T>
    QList<T> records(const QString &key, std::function<std::optional<T>(const QJsonObject &, QString *)> decode)
    {
        QList<T> out;
        const QJsonArray a = array(key);
        for (qsizetype i = 0; ok() && i < a.size(); ++i) {
            if (!a.at(i).isObject()) {
                fail(QStringLiteral("%1[%2]").arg(key).arg(i), QStringLiteral("expected an object"));
                break;
            }
            QString why;
            auto v = decode(a.at(i).toObject(), &why);
            if (!v) {
                fail(QStringLiteral("%1[%2]").arg(key).arg(i), why);
                break;
            }
            out.append(std::move(*v));
        }
        return out;
    }

private:
    std::optional<QJsonValue> required(const QString &key, QJsonValue::Type type, const char *typeName);
    std::optional<QJsonValue> optional(const QString &key, QJsonValue::Type type, const char *typeName);
    std::optional<qint64> toInteger(const QString &key, const QJsonValue &v, qint64 min, qint64 max);
    std::optional<QDateTime> toDate(const QString &key, const QJsonValue &v);

    QJsonObject m_object;
    QString m_context;
    DateCoding m_dates;
    QString m_error;
};

// Writer side of the same forms.
QJsonValue dateValue(const QDateTime &time, DateCoding dates = DateCoding::sinceReferenceDate);
QJsonValue uuidValue(const QUuid &id);
// Sets key only when the optional has a value ("written only when present").
template <typename T, typename F>
void putOptional(QJsonObject &o, const QString &key, const std::optional<T> &value, F toJson)
{
    if (value)
        o.insert(key, toJson(*value));
}

// Parses text as a JSON object; nullopt (and *error) when it is not one.
std::optional<QJsonObject> parseObject(const QByteArray &text, QString *error = nullptr);
std::optional<QJsonArray> parseArray(const QByteArray &text, QString *error = nullptr);
QByteArray compact(const QJsonObject &o);
QByteArray compact(const QJsonArray &a);

} // namespace orvelle::json
