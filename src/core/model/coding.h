#pragma once
// How every record in model/ is coded (one style for the whole folder):
//   struct EmailThing {
//       ... fields in declaration order ...
//       bool operator==(const EmailThing &) const;   // every field in order, texts by text::canonicallyEqual
//       QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
//       static std::optional<EmailThing> fromJson(const QJsonObject &object, QString *error = nullptr,
//                                                json::DateCoding dates = json::DateCoding::sinceReferenceDate);
//   };
// fromJson is strict (json::Reader): a missing/null/mistyped required key or an unknown raw value fails
// the whole record, *error gets the reader's first failure; optional keys missing or null are absent;
// toJson leaves absent optionals out. Enumerations are `enum class` with free functions
//   QString rawValue(E);  std::optional<E> <lowerCamelName>FromRawValue(const QString &);
// (exact, case-sensitive; see email_encryption.h). A record whose constructor derives values or has many
// defaulted arguments takes a nested `Fields` struct in the constructor's argument order, so callers use
// designated initializers (see email_message.h). Small helpers shared by the records are below.
#include "platform/json.h"
#include "platform/text.h"

#include <QJsonArray>
#include <QList>
#include <QStringList>
#include <optional>

namespace orvelle::coding {

// Texts are equal by canonical equivalence.
inline bool textEqual(const QString &a, const QString &b) { return text::canonicallyEqual(a, b); }
inline bool textEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
}
inline bool textEqual(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!text::canonicallyEqual(a.at(i), b.at(i)))
            return false;
    return true;
}

inline QJsonArray stringArray(const QStringList &list) { return QJsonArray::fromStringList(list); }

// Encodes a list of records with their toJson.
template <typename T>
QJsonArray recordArray(const QList<T> &list, json::DateCoding dates = json::DateCoding::sinceReferenceDate)
{
    QJsonArray out;
    for (const T &item : list)
        out.append(item.toJson(dates));
    return out;
}

// Adapts T::fromJson to the reader's nested-record decoders, carrying the date form.
template <typename T>
auto decoder(json::DateCoding dates)
{
    return std::function<std::optional<T>(const QJsonObject &, QString *)>(
        [dates](const QJsonObject &o, QString *error) { return T::fromJson(o, error, dates); });
}

// Sets *error from the reader when decoding failed; returns whether it succeeded.
inline bool finish(const json::Reader &reader, QString *error)
{
    if (!reader.ok() && error)
        *error = reader.error();
    return reader.ok();
}

} // namespace orvelle::coding
