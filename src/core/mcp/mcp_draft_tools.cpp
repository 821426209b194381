/*
 * Lists attachments and drafts, reads one draft, and rewrites a draft from a partial set of
 * arguments. Each read checks its arguments first and then builds its JSON inside one database
 * closure. The update loads the stored row, lays the given arguments over it and passes the
 * complete draft to the current mail backend, so reading and saving are two separate database
 * steps.
 */
#include "mcp/mcp_draft_tools.h"

#include "database/email_database.h"
#include "database/message_queries_for_mcp.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_result_objects.h"
#include "mcp/mcp_tool_arguments.h"
#include "model/mail_store_keys.h"
#include "platform/uuid.h"

namespace orvelle::MCPStdioServer {

QJsonArray listAttachmentsTool(const QJsonObject &arguments)
{
    const QUuid id = requireUUIDArgument(arguments, QStringLiteral("messageId"));
    return EmailDatabase::shared().read([id](SqliteConnection &db) { return attachmentListJSON(db, id); });
}

QJsonArray listDraftsTool(const QJsonObject &arguments)
{
    // Out-of-range limits are moved to the nearest bound, not refused: 0 becomes 1 and 1000
    // becomes 200.
    const qint64 limit = std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), 50), 1, 200);
    const QString accountId = optionalStringArgument(arguments, QStringLiteral("accountId")).value_or(QString());
    return EmailDatabase::shared().read([limit, accountId](SqliteConnection &db) {
        return draftListJSON(MessageQueries::visibleDrafts(db, QString(localDraftsFolderPath), accountId, limit));
    });
}

QJsonObject getDraftTool(const QJsonObject &arguments)
{
    const QUuid id = requireUUIDArgument(arguments, QStringLiteral("draftId"));
    return EmailDatabase::shared().read([id](SqliteConnection &db) { return fetchDraftJSON(db, id); });
}

QCoro::Task<QJsonValue> updateDraftTool(QJsonObject arguments)
{
    const QUuid draftId = requireUUIDArgument(arguments, QStringLiteral("draftId"));
    auto readDraft = [draftId](SqliteConnection &db) { return fetchMessageRow(db, draftId); };
    auto readTask = EmailDatabase::shared().readAsync(std::move(readDraft));
    const EmailMessage message = co_await readTask;
    // Checked before any argument is merged. MCPLocalMailBackend::saveDraft checks again inside
    // its write job, because the row can change between the two steps.
    if (!message.isDraft)
        throw MCPError(QStringLiteral("指定邮件不是草稿"));

    MCPDraftContent draft;
    draft.draftId = draftId;
    draft.accountId = optionalIdArgument(arguments, QStringLiteral("accountId")).value_or(message.accountId);
    // Called only for the error it throws; the loaded account is not used.
    if (draft.accountId != message.accountId)
        loadAccount(draft.accountId); // "邮箱账号不存在" before anything is saved
    // Presence of the key decides, not its value: a given list replaces the stored one as a whole,
    // and an absent key keeps it.
    const auto recipients = [&](const QString &key, const QList<EmailContact> &stored) {
        return arguments.contains(key) ? parseRecipients(arguments.value(key), false) : stored;
    };
    draft.to = recipients(QStringLiteral("to"), message.to);
    draft.cc = recipients(QStringLiteral("cc"), message.cc);
    draft.bcc = recipients(QStringLiteral("bcc"), message.bcc);
    // Replaced as a whole too, so a caller adding one file has to pass the earlier ones again.
    draft.attachments = arguments.contains(QStringLiteral("attachments"))
        ? attachmentsFromArgument(arguments.value(QStringLiteral("attachments")))
        : message.attachments;
    draft.subject = optionalStringArgument(arguments, QStringLiteral("subject")).value_or(message.subject);
    // With neither an argument nor a stored text body, the draft is handed on with an empty body.
    draft.body = optionalStringArgument(arguments, QStringLiteral("body")).value_or(message.textBody.value_or(QString()));
    // Stays optional to the end: with no argument and no stored HTML, the draft has no HTML part
    // rather than an empty one.
    const auto html = optionalStringArgument(arguments, QStringLiteral("htmlBody"));
    draft.htmlBody = html ? html : message.htmlBody;

    // This shared pointer lives in the coroutine's frame, so the backend survives the await even
    // if install() puts another in its place.
    const std::shared_ptr<MCPMailBackend> backend = MCPMailBackend::current();
    auto saveTask = backend->saveDraft(draft);
    co_await saveTask;
    co_return QJsonObject{
        {QStringLiteral("status"), QStringLiteral("updated")},
        {QStringLiteral("draftId"), uuid::toText(draftId)},
        {QStringLiteral("accountId"), uuid::toText(draft.accountId)},
    };
}

} // namespace orvelle::MCPStdioServer
