#pragma once
// Row loading for the mail tools: one account, folder or message (with its attachments) by id,
// straight from the database. Decoders are tolerant (a missing, NULL or mistyped column takes its
// default); only a missing row or an owner id that is not a UUID is an error. Messages go through
// the store's one row decoder, so a loaded record is always complete.
// Accounts with privacy mode enabled are invisible here: their account, folders and messages read
// as not found. Synchronous; any thread except the database worker; fetch* take the connection of
// a read or write the caller already holds.
#include "database/account_visibility.h"
#include "model/email_account.h"
#include "model/email_attachment.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::MCPStdioServer {

using ::orvelle::notPrivateAccount;
using ::orvelle::privateAccountCondition;
using ::orvelle::storedFlagIsSet;

EmailAccount loadAccount(const QUuid &id);
EmailFolder loadFolder(const QUuid &id);
EmailMessage loadMessage(const QUuid &id);
QList<EmailFolder> loadFolders(const QUuid &accountId);

EmailAccount fetchAccountRow(SqliteConnection &db, const QUuid &id);
EmailFolder fetchFolderRow(SqliteConnection &db, const QUuid &id);
EmailMessage fetchMessageRow(SqliteConnection &db, const QUuid &id);

// One row of email_attachments; nothing when its id is not a UUID.
std::optional<EmailAttachment> attachmentFromRow(const SqliteRow &row);

// One identity key per stored message of the folder: "mid:<message-id lower-cased>", else
// "uid:<n>", else "fallback:<subject>|<from lower-cased>|<whole seconds>".
QStringList storedMessageKeys(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId);
// The keys (same forms) of the folder's rows up to a rowid that may equal a candidate's key:
// what a sync needs to know about the rows before it without reading the whole folder.
QSet<QString> storedKeysAmong(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                              const QList<EmailMessage> &candidates, qint64 upToRowid);

// Lenient column readers shared by the result objects.
QString textOr(const SqliteRow &row, const QString &column, const QString &fallback = QString());
std::optional<QString> optionalText(const SqliteRow &row, const QString &column);
qint64 integerOr(const SqliteRow &row, const QString &column, qint64 fallback);
bool flag(const SqliteRow &row, const QString &column);
double secondsOr(const SqliteRow &row, const QString &column, double fallback = 0);

} // namespace orvelle::MCPStdioServer
