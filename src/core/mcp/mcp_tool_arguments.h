#pragma once
// Readers of tool arguments (one JSON object per call) and the shared pieces of input schema.
// Stateless; any thread. Failures throw MCPError with the client text.
#include "model/email_attachment.h"
#include "model/email_contact.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QUuid>
#include <optional>

namespace orvelle::MCPStdioServer {

// Core tools: a non-empty JSON string, else "Missing required argument: <key>".
QString requireStringArgument(const QJsonObject &arguments, const QString &key);
// The same reader under the name the rule and triage tools use (a text of spaces passes; it is
// returned unchanged).
inline QString requiredStringArgument(const QString &key, const QJsonObject &arguments)
{
    return requireStringArgument(arguments, key);
}
// A JSON string, else nothing.
std::optional<QString> optionalStringArgument(const QJsonObject &arguments, const QString &key);
// A JSON number that is an exact integer, else the default.
qint64 integerArgument(const QJsonObject &arguments, const QString &key, qint64 fallback);
// A JSON boolean, else the default.
bool boolArgument(const QJsonObject &arguments, const QString &key, bool fallback);

// Mail tools: a string in UUID form (either case), else "无效或缺少参数: <key>".
QUuid requireUUIDArgument(const QJsonObject &arguments, const QString &key);
// A string in UUID form, else nothing (also for an absent value).
std::optional<QUuid> optionalUUIDArgument(const QJsonValue &value);
// An optional id: absent, null or the empty text give nothing, a UUID text gives it; any other
// value fails with "无效或缺少参数: <key>" (nothing is done with a wrong id).
std::optional<QUuid> optionalIdArgument(const QJsonObject &arguments, const QString &key);

// An array of strings or one comma-separated string; bare addresses only, each validated
// ("无效的邮箱地址: <address>"); none left while required: "至少需要一个收件人".
QList<EmailContact> parseRecipients(const QJsonValue &value, bool required);
// An array of local file paths (anything else: no attachments); the first bad path fails.
QList<EmailAttachment> attachmentsFromArgument(const QJsonValue &value);
// One outgoing attachment from a regular file ("附件文件不存在: <path>" otherwise).
EmailAttachment fileAttachment(const QString &path);
// Drops repeated addresses (compared in lower case); the first occurrence wins.
QList<EmailContact> uniqueContacts(const QList<EmailContact> &contacts);

QJsonObject recipientsSchema(const QString &description);
QJsonObject outgoingMessageProperties();
QJsonObject webhookProperties(bool includeWebhookId);

} // namespace orvelle::MCPStdioServer
