/*
 * Turns the loosely typed JSON arguments of a tool call into checked C++ values, and builds the
 * schema fragments that describe the same arguments to clients. The optional readers answer an
 * unusable value with nothing or with the caller's default, while the required ones throw
 * MCPError, so a tool can rely on whatever they return. Recipient and path lists both pass through
 * one strict array reader before each entry is checked on its own.
 */
#include "mcp/mcp_tool_arguments.h"

#include "mcp/mcp_error.h"
#include "model/email_address_validator.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QSet>
#include <cmath>

namespace orvelle::MCPStdioServer {

namespace {

// All or nothing: a single element that is not a string discards the whole list, so ["a", 5] gives
// nothing rather than ["a"]. An empty array gives an empty list, which callers can tell apart from
// nothing.
std::optional<QStringList> stringArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isString())
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

QJsonObject plain(const char *type)
{
    return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}};
}

QJsonObject plain(const char *type, const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("description"), description}};
}

QJsonObject fileList()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("array")}, {QStringLiteral("items"), plain("string")}};
}

} // namespace

QString requireStringArgument(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue v = arguments.value(key);
    // An absent key, a value of another type and the empty text all end in the same error.
    if (!v.isString() || v.toString().isEmpty())
        throw MCPError(QStringLiteral("Missing required argument: ") % key);
    return v.toString();
}

std::optional<QString> optionalStringArgument(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue v = arguments.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

qint64 integerArgument(const QJsonObject &arguments, const QString &key, qint64 fallback)
{
    const QJsonValue v = arguments.value(key);
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // JSON numbers arrive as doubles, so 20 and 20.0 both give 20, while 20.5 and the text "20"
    // give the fallback. The bound lies just under 2^53 (about 9.007e15), beyond which a double no
    // longer holds every integer exactly; it also keeps the cast to qint64 in range. Negative
    // numbers pass, so a caller that needs a lower limit must apply it itself.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15)
        return fallback;
    return qint64(d);
}

bool boolArgument(const QJsonObject &arguments, const QString &key, bool fallback)
{
    const QJsonValue v = arguments.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

QUuid requireUUIDArgument(const QJsonObject &arguments, const QString &key)
{
    if (auto id = optionalUUIDArgument(arguments.value(key)))
        return *id;
    throw MCPError(QStringLiteral("无效或缺少参数: ") % key);
}

std::optional<QUuid> optionalUUIDArgument(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return uuid::parse(value.toString());
}

std::optional<QUuid> optionalIdArgument(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue v = arguments.value(key);
    // Only these forms count as "not given". The number 42 or a misspelt UUID goes on to the throw
    // below, so a tool never mistakes a wrong id for an omitted one.
    if (v.isUndefined() || v.isNull() || (v.isString() && v.toString().isEmpty()))
        return std::nullopt;
    if (const auto id = optionalUUIDArgument(v))
        return id;
    throw MCPError(QStringLiteral("无效或缺少参数: ") % key);
}

QList<EmailContact> parseRecipients(const QJsonValue &value, bool required)
{
    QStringList pieces;
    // Only the single-string form is split at commas; an array element holding a comma stays one
    // piece and goes to the validator whole. The text "a, ,b" is split into "a", " " and "b", and
    // the blank piece is dropped after trimming, which leaves two contacts.
    if (const auto array = stringArray(value))
        pieces = *array;
    else if (value.isString())
        pieces = value.toString().split(u',', Qt::SkipEmptyParts);

    QList<EmailContact> contacts;
    for (const QString &piece : pieces) {
        const QString address = text::trimmed(piece);
        if (!address.isEmpty())
            contacts.append(EmailContact(std::nullopt, address));
    }
    if (contacts.isEmpty()) {
        if (required)
            throw MCPError(QStringLiteral("至少需要一个收件人"));
        return contacts;
    }
    for (const EmailContact &c : contacts) {
        // The validator refuses white space, CR/LF and angle brackets, so no address can break a header.
        if (!EmailAddressValidator::isValid(c.email))
            throw MCPError(QStringLiteral("无效的邮箱地址: ") % echoed(c.email));
    }
    return contacts;
}

QList<EmailAttachment> attachmentsFromArgument(const QJsonValue &value)
{
    QList<EmailAttachment> out;
    const auto paths = stringArray(value);
    if (!paths)
        return out;
    for (const QString &path : *paths)
        out.append(fileAttachment(path));
    return out;
}

EmailAttachment fileAttachment(const QString &path)
{
    // A relative path is resolved against the current directory of this process, not that of the
    // client. Errors still show the path as it was given.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QFileInfo info(absolute);
    // Only regular files (a link to one is fine): no directories, devices, sockets or pipes.
    if (path.isEmpty() || !info.exists() || !info.isFile())
        throw MCPError(QStringLiteral("附件文件不存在: ") % echoedPath(path));
    QString name = info.fileName();
    // The name ends up in a MIME header: no line breaks or NUL.
    name.remove(u'\r');
    name.remove(u'\n');
    name.remove(QChar(0));
    static const QMimeDatabase mimeDatabase;
    // MatchExtension judges by the file name alone and does not read the content. An unknown
    // extension yields the default type, which ends as application/octet-stream below.
    const QMimeType type = mimeDatabase.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    QString mime = type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
    EmailAttachment a;
    a.id = uuid::create();
    a.filename = name;
    a.mimeType = mime;
    a.size = info.size();
    a.isInline = false;
    // Keeps the real path, while the cleaned name above is used only as the attachment's label, so
    // a file whose name held a line break can still be opened.
    a.localPath = absolute;
    return a;
}

QList<EmailContact> uniqueContacts(const QList<EmailContact> &contacts)
{
    QSet<QString> seen;
    QList<EmailContact> out;
    for (const EmailContact &c : contacts) {
        // Lower case serves only for the comparison; the kept contact retains its own spelling and
        // place. "Ann, BOB, ann" becomes "Ann, BOB".
        const QString key = c.email.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(c);
    }
    return out;
}

QJsonObject recipientsSchema(const QString &description)
{
    // Either one string or an array of strings, the two forms parseRecipients reads. fileList() is
    // used here merely as the schema of a string array.
    return QJsonObject{
        {QStringLiteral("oneOf"), QJsonArray{plain("string"), fileList()}},
        {QStringLiteral("description"), description},
    };
}

// Carries no list of required fields, because that differs by tool: sending needs an account, a
// recipient and a subject, while updating a draft needs only the draft's id.
QJsonObject outgoingMessageProperties()
{
    return QJsonObject{
        {QStringLiteral("accountId"), plain("string")},
        {QStringLiteral("to"), recipientsSchema(QStringLiteral("Recipients"))},
        {QStringLiteral("cc"), recipientsSchema(QStringLiteral("CC recipients"))},
        {QStringLiteral("bcc"), recipientsSchema(QStringLiteral("BCC recipients"))},
        {QStringLiteral("subject"), plain("string")},
        {QStringLiteral("body"), plain("string")},
        {QStringLiteral("htmlBody"), plain("string")},
        {QStringLiteral("attachments"), fileList()},
    };
}

QJsonObject webhookProperties(bool includeWebhookId)
{
    QJsonObject p{
        {QStringLiteral("name"), plain("string")},
        {QStringLiteral("url"), plain("string")},
        {QStringLiteral("accountId"), plain("string", QStringLiteral("Optional account UUID; empty means all non-private accounts"))},
        {QStringLiteral("isEnabled"), plain("boolean")},
        {QStringLiteral("includeBody"), plain("boolean", QStringLiteral("Include message bodies; default false"))},
        {QStringLiteral("secret"), plain("string", QStringLiteral("Optional HMAC-SHA256 secret stored in Keychain"))},
    };
    if (includeWebhookId)
        p.insert(QStringLiteral("webhookId"), plain("string"));
    return p;
}

} // namespace orvelle::MCPStdioServer
