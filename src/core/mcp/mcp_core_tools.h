#pragma once
// The six core tools: read access to the local database (list_accounts, list_folders,
// list_messages, get_message, search_messages) and create_draft. Synchronous, on the caller's
// thread, one database read (or one write transaction) each. Every argument value is bound as a
// statement parameter. Accounts with privacy mode enabled are left out everywhere.
#include <QJsonArray>
#include <QJsonObject>

#include "model/email_contact.h"

namespace orvelle::MCPStdioServer {

QJsonArray listAccountsTool(const QJsonObject &arguments);
QJsonArray listFoldersTool(const QJsonObject &arguments);
QJsonArray listMessagesTool(const QJsonObject &arguments);
QJsonObject getMessageTool(const QJsonObject &arguments);
// Same rows and order as the plain LIKE scan; answered from the trigram index when the query
// has three or more characters and few hits. The query is plain text ('%' and '_' included);
// at most kSearchMessagesMaximum rows; a search past its time limit fails with an MCPError.
QJsonArray searchMessagesTool(const QJsonObject &arguments);
inline constexpr int kSearchMessagesMaximum = 1000;
// The input schema of search_messages' limit (its minimum and maximum).
QJsonObject searchLimitSchema();
// "%" + the query with '%', '_' and '\\' escaped by '\\' + "%", for LIKE ... ESCAPE '\\'.
QString searchLikePattern(const QString &query);
// The MCP tool wants a non-empty body; the scripting command also takes an empty one.
enum class DraftBody { required, mayBeEmpty };
QJsonObject createDraftTool(const QJsonObject &arguments, DraftBody bodyRule = DraftBody::required);

// The FTS5 query for the whole query: each of its trigrams, joined by AND; the empty text when it
// has fewer than three characters.
QString searchIndexQuery(const QString &query);

// "Name <addr>, addr2" into contacts (names from the last <...>); addresses not validated.
QList<EmailContact> parseContactList(const QString &text);
// An array of strings (each parsed) or one string; anything else: none.
QList<EmailContact> contactListArgument(const QJsonValue &value);

} // namespace orvelle::MCPStdioServer
