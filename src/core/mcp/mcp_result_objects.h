#pragma once
// Result objects of the tools: the message summary and detail objects, attachment lists, draft
// objects and webhook objects. Ids are upper-case UUID texts, dates ISO 8601 in UTC with whole
// seconds ("2024-05-01T12:00:00Z"), absent optional texts the empty text. Pure shapers plus the
// reads that feed them (on a connection the caller holds); any thread.
#include "model/email_contact.h"
#include "model/email_message.h"
#include "model/email_webhook.h"
#include "platform/sqlite_connection.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

namespace orvelle::MCPStdioServer {

QString isoDateText(double secondsSince1970);
QString isoDateText(const QDateTime &date);

// {"name", "email"} per contact of a contact-list column (JSON text or blob; anything else: []).
QJsonArray contactDictionaries(const SqliteValue &column);
QJsonArray contactDictionaries(const QList<EmailContact> &contacts);

// The eleven-key summary of one email_messages row.
QJsonObject messageSummaryDictionary(const SqliteRow &row);

// A tool reply is one line the client must hold at once: each body in it is cut to this many
// UTF-16 units, and attachments are listed by reference (their content is never included).
inline constexpr qsizetype messageBodyLimit = 65536;
// The one object for one message (get_message and fetch_message): the summary keys, "cc", "bcc",
// "replyTo", "messageId", "inReplyTo", "threadId", "hasAttachments", "attachments" (id, filename,
// mimeType, size, isInline), "bodyLoaded" (also as "isBodyLoaded", the older name), "textBody" and
// "htmlBody" (null while the body was never fetched; cut to messageBodyLimit), "bodyTruncated",
// "textBodySize" and "htmlBodySize" (the whole bodies' lengths) and "bodyLimit".
QJsonObject messageDetailJSON(const EmailMessage &message);

// Seven-key entries of the message's attachment rows, by file name; {} for an unreadable row.
QJsonArray attachmentListJSON(SqliteConnection &db, const QUuid &messageId);

// The nine-key draft object of one email_messages row.
QJsonObject draftJSON(const SqliteRow &row);
// The draft with that id ("草稿不存在" when there is no draft row), bounded as a message is:
// "body" and "htmlBody" cut to messageBodyLimit, "bodyTruncated", "bodySize", "htmlBodySize",
// "bodyLimit", and "attachments" by reference.
QJsonObject fetchDraftJSON(SqliteConnection &db, const QUuid &draftId);
// List entries: the draft object with "body" cut to draftListBodyLimit UTF-16 units
// ("bodyTruncated" says so) and "hasHtmlBody" instead of the HTML.
inline constexpr qsizetype draftListBodyLimit = 500;
QJsonArray draftListJSON(const QList<SqliteRow> &rows);

QJsonObject webhookJSON(const EmailWebhook &webhook);

} // namespace orvelle::MCPStdioServer
