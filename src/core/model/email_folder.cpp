/*
 * Maps folder types to their stored text and icon, and gives a folder its kind, its shown name and
 * its JSON form. One table serves the type functions in both directions: writing indexes it,
 * reading searches it. A folder's path decides whether it is local, and the naming methods build
 * on that answer: leafName() hands a local folder to displayName() and cuts up a server name
 * itself. JSON goes out through rawValue() and comes back through emailFolderTypeFromRawValue(),
 * so a raw text changed in the table no longer matches data already stored.
 */
#include "model/email_folder.h"

#include "model/coding.h"
#include "model/localized_text.h"
#include "model/mail_store_keys.h"

#include <QRegularExpression>

namespace orvelle {

namespace {
struct FolderTypeRow {
    EmailFolderType type;
    const char *raw;
    const char *icon;
};
// Rows must stand in the order of the EmailFolderType enumerators, because rawValue() and
// iconName() use the enum value as the index: custom is 6 and takes the seventh row. A new
// enumerator needs its row at the same position.
constexpr FolderTypeRow folderTypes[] = {
    {EmailFolderType::inbox, "inbox", "tray.fill"},
    {EmailFolderType::sent, "sent", "paperplane.fill"},
    {EmailFolderType::drafts, "drafts", "doc.text.fill"},
    {EmailFolderType::trash, "trash", "trash.fill"},
    {EmailFolderType::spam, "spam", "exclamationmark.triangle.fill"},
    {EmailFolderType::archive, "archive", "archivebox.fill"},
    {EmailFolderType::custom, "custom", "folder.fill"},
};
} // namespace

QList<EmailFolderType> allEmailFolderTypes()
{
    QList<EmailFolderType> out;
    for (const auto &row : folderTypes)
        out << row.type;
    return out;
}

QString rawValue(EmailFolderType type)
{
    return QLatin1String(folderTypes[int(type)].raw);
}

std::optional<EmailFolderType> emailFolderTypeFromRawValue(const QString &raw)
{
    for (const auto &row : folderTypes)
        if (raw == QLatin1String(row.raw))
            return row.type;
    return std::nullopt;
}

QString iconName(EmailFolderType type)
{
    return QLatin1String(folderTypes[int(type)].icon);
}

EmailFolder::EmailFolder(QUuid id, QUuid accountId, QString name, EmailFolderType type, QString path,
                         qint64 unreadCount, qint64 totalCount, std::optional<QDateTime> lastSyncDate)
    : id(id), accountId(accountId), name(std::move(name)), type(type), path(std::move(path)),
      unreadCount(unreadCount), totalCount(totalCount), lastSyncDate(std::move(lastSyncDate))
{
    // this-> is needed here: the bare names are the constructor's parameters, whose contents have
    // already been moved into the members.
    if (this->path.isEmpty())
        this->path = this->name;
}

bool EmailFolder::isLocalFolder() const
{
    return path == localSentFolderPath || path == localDraftsFolderPath;
}

bool EmailFolder::isServerCustomFolder() const
{
    return !isLocalFolder() && type == EmailFolderType::custom;
}

QString EmailFolder::displayName() const
{
    if (path == localSentFolderPath)
        return localized::text(QStringLiteral("email.folder.local_sent"), QStringLiteral("已发送(本地)"));
    if (path == localDraftsFolderPath)
        return localized::text(QStringLiteral("email.folder.drafts"), QStringLiteral("草稿箱"));
    return name;
}

QString EmailFolder::leafName() const
{
    if (isLocalFolder())
        return displayName();
    if (!name.contains(QLatin1Char('/')))
        return name;
    // Empty pieces are dropped, so "Work/Clients/" gives "Clients"; a name made of slashes alone
    // leaves no piece and is returned whole.
    const QStringList pieces = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? name : pieces.last();
}

bool EmailFolder::hasUndecodedName() const
{
    const QString trimmed = text::trimmed(name);
    if (trimmed.isEmpty())
        return true;
    // Either bracket is enough, so an encoded word cut off at one end still counts.
    if (trimmed.contains(QLatin1String("=?")) || trimmed.contains(QLatin1String("?=")))
        return true;
    // At least one character must stand between "&" and "-", so "&ZeVnLIqe-" matches while "&-",
    // the modified UTF-7 form of a plain ampersand, does not.
    static const QRegularExpression modifiedUtf7(QStringLiteral("&[A-Za-z0-9+,/]+-"));
    return trimmed.contains(modifiedUtf7);
}

QJsonObject EmailFolder::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("accountId"), json::uuidValue(accountId));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("type"), rawValue(type));
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("unreadCount"), unreadCount);
    o.insert(QStringLiteral("totalCount"), totalCount);
    json::putOptional(o, QStringLiteral("lastSyncDate"), lastSyncDate,
                      [dates](const QDateTime &t) { return json::dateValue(t, dates); });
    return o;
}

std::optional<EmailFolder> EmailFolder::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailFolder"), dates);
    // Values are assigned to a default-built folder, so the constructor's name-for-path fallback
    // does not run and an empty stored path stays empty.
    EmailFolder f;
    f.id = r.uuid(QStringLiteral("id"));
    f.accountId = r.uuid(QStringLiteral("accountId"));
    f.name = r.string(QStringLiteral("name"));
    f.type = r.enumeration(QStringLiteral("type"), emailFolderTypeFromRawValue);
    f.path = r.string(QStringLiteral("path"));
    f.unreadCount = r.integer(QStringLiteral("unreadCount"));
    f.totalCount = r.integer(QStringLiteral("totalCount"));
    f.lastSyncDate = r.optionalDate(QStringLiteral("lastSyncDate"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return f;
}

} // namespace orvelle
