/*
 * Converts in both directions between Qt and SQLite values: variants become statement arguments,
 * and a stored JSON list becomes strings.
 */
#include "rules/rule_row_values.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvelle {

QList<SqliteValue> databaseValues(const QVariantList &values)
{
    QList<SqliteValue> out;
    out.reserve(values.size());
    for (const QVariant &v : values) {
        // The variant's type alone picks the branch, so the text "5" stays text and is not turned
        // into a number.
        switch (v.typeId()) {
        case QMetaType::QString:
            out.append(v.toString());
            break;
        case QMetaType::Bool:
            out.append(v.toBool());
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            out.append(v.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            out.append(v.toDouble());
            break;
        case QMetaType::QByteArray:
            out.append(v.toByteArray());
            break;
        default:
            // A placeholder is appended instead of skipping the value, since later arguments would
            // otherwise shift: "a", an invalid variant and 7 give three entries, with 7 still
            // third.
            out.append(SqliteValue());
            break;
        }
    }
    return out;
}

namespace {

QStringList stringsFromJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QStringList out;
    for (const QJsonValue &v : doc.array()) {
        // One wrong element discards those already collected: ["a", 1] gives an empty list, not
        // "a".
        if (!v.isString())
            return {}; // not a list of strings as a whole
        out.append(v.toString());
    }
    return out;
}

} // namespace

QStringList decodeStringArray(const std::optional<SqliteValue> &value)
{
    if (!value)
        return {};
    if (const auto blob = value->blob())
        return stringsFromJson(*blob);
    // Text is encoded as UTF-8 first, because QJsonDocument parses UTF-8 bytes.
    if (const auto text = value->text())
        return stringsFromJson(text->toUtf8());
    return {};
}

} // namespace orvelle
