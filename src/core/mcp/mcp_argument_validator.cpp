/*
 * Decides whether the arguments of a tool call fit a JSON schema and throws on the first misfit.
 * validateArguments runs three passes in a fixed order: NUL characters, required keys, then the
 * type of each property the schema names. The type pass rests on matches, which walks schema and
 * value together, while typeName words the same schema for the error text. Nothing is converted,
 * so a tool still reads the arguments itself.
 */
#include "mcp/mcp_argument_validator.h"

#include "mcp/mcp_error.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace orvelle::MCPStdioServer {

namespace {

// oneOf wins over type, and one fitting alternative is enough. A schema without a type, or with
// one not listed here, accepts every value.
bool matches(const QJsonObject &schema, const QJsonValue &value)
{
    const QJsonValue oneOf = schema.value(QStringLiteral("oneOf"));
    if (oneOf.isArray()) {
        for (const QJsonValue &alternative : oneOf.toArray()) {
            if (matches(alternative.toObject(), value))
                return true;
        }
        return false;
    }
    const QString type = schema.value(QStringLiteral("type")).toString();
    if (type.isEmpty())
        return true;
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("integer")) {
        if (!value.isDouble())
            return false;
        const double n = value.toDouble();
        // JSON has a single number type, so an integer is a finite double without a fraction: 20
        // and 20.0 pass, 20.5 fails. A schema's minimum and maximum are not read here;
        // searchMessagesTool, for one, clamps its limit itself.
        return std::isfinite(n) && std::trunc(n) == n;
    }
    if (type == QLatin1String("object"))
        return value.isObject();
    if (type == QLatin1String("array")) {
        if (!value.isArray())
            return false;
        const QJsonObject items = schema.value(QStringLiteral("items")).toObject();
        if (items.isEmpty())
            return true;
        const QJsonArray array = value.toArray();
        // An empty array passes whatever the item schema says.
        return std::all_of(array.begin(), array.end(),
                           [&items](const QJsonValue &item) { return matches(items, item); });
    }
    return true;
}

// Recurses like matches, so nested forms are spelled out: a oneOf of a string and an array of
// strings gives "string or array of string".
QString typeName(const QJsonObject &schema)
{
    const QJsonValue oneOf = schema.value(QStringLiteral("oneOf"));
    if (oneOf.isArray()) {
        QStringList names;
        for (const QJsonValue &alternative : oneOf.toArray())
            names.append(typeName(alternative.toObject()));
        return names.join(QStringLiteral(" or "));
    }
    const QString type = schema.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("array")) {
        const QJsonObject items = schema.value(QStringLiteral("items")).toObject();
        return items.isEmpty() ? QStringLiteral("array") : QStringLiteral("array of ") % typeName(items);
    }
    return type;
}

bool holdsNul(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().contains(QChar(0));
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &v) { return holdsNul(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Keys count as text too, at every depth.
            if (it.key().contains(QChar(0)) || holdsNul(it.value()))
                return true;
        }
    }
    return false;
}

} // namespace

void validateArguments(const QJsonObject &inputSchema, const QJsonObject &arguments,
                       const MissingArgumentText &missingText, const WrongTypeText &wrongTypeText)
{
    // SQLite, C strings and file names end at a NUL: a text holding one would mean something else
    // to the step that uses it than it says.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (it.key().contains(QChar(0)) || holdsNul(it.value()))
            throw MCPError(QStringLiteral("Invalid argument ") % echoed(it.key()) %
                           QStringLiteral(": a text may not hold a NUL character"));
    }
    if (missingText) {
        // Follows the order of the required list, so the first absent key is the one reported.
        for (const QJsonValue &key : inputSchema.value(QStringLiteral("required")).toArray()) {
            const QJsonValue value = arguments.value(key.toString());
            if (value.isUndefined() || value.isNull())
                throw MCPError(missingText(key.toString()));
        }
    }
    const QJsonObject properties = inputSchema.value(QStringLiteral("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QJsonValue value = arguments.value(it.key());
        // An absent optional argument is no type error. A required one was caught above, or is
        // left to the tool when missingText is empty.
        if (value.isUndefined() || value.isNull())
            continue;
        const QJsonObject schema = it.value().toObject();
        if (matches(schema, value))
            continue;
        if (wrongTypeText)
            throw MCPError(wrongTypeText(it.key()));
        throw MCPError(QStringLiteral("Invalid argument ") % it.key() % QStringLiteral(": expected ") %
                       typeName(schema));
    }
}

} // namespace orvelle::MCPStdioServer
