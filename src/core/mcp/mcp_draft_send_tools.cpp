/*
 * Deletes a local draft, or sends it as mail and then deletes it. Both coroutines load the row
 * first and refuse one that is not a draft, so the id of ordinary mail is turned away here.
 * Sending copies the stored fields into an OutgoingMail, claims the id in a set shared by the
 * process, awaits sendAndRecord and only then removes the draft.
 */
#include "mcp/mcp_draft_send_tools.h"

#include "mcp/mcp_store_backend.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_send_tools.h"
#include "mcp/mcp_tool_arguments.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QMutex>
#include <QSet>

namespace orvelle::MCPStdioServer {

namespace {

const QString kNoDraft = QStringLiteral("草稿不存在");

QMutex sentMutex;
// An id stays here after a successful send; only a failed send takes it out again.
QSet<QUuid> sentDrafts; // running or accepted by the server

// Test and insert happen under one lock, so of two overlapping calls for the same draft exactly
// one gets true.
bool claimDraft(const QUuid &id)
{
    QMutexLocker lock(&sentMutex);
    if (sentDrafts.contains(id))
        return false;
    sentDrafts.insert(id);
    return true;
}

void releaseDraft(const QUuid &id)
{
    QMutexLocker lock(&sentMutex);
    sentDrafts.remove(id);
}

} // namespace

QCoro::Task<QJsonValue> deleteDraftTool(QJsonObject arguments)
{
    const QUuid draftId = requireUUIDArgument(arguments, QStringLiteral("draftId"));
    const EmailMessage message = loadMessage(draftId);
    if (!message.isDraft)
        throw MCPError(kNoDraft);
    auto task = MCPStoreBackend::required()->deleteDraft(draftId);
    co_await task;
    co_return QJsonValue(QJsonObject{{QStringLiteral("status"), QStringLiteral("deleted")},
                                     {QStringLiteral("draftId"), uuid::toText(draftId)}});
}

QCoro::Task<QJsonValue> sendDraftTool(QJsonObject arguments)
{
    const QUuid draftId = requireUUIDArgument(arguments, QStringLiteral("draftId"));
    const EmailMessage draft = loadMessage(draftId);
    if (!draft.isDraft)
        throw MCPError(kNoDraft);

    OutgoingMail mail;
    mail.account = loadAccount(draft.accountId);
    // The stored To addresses go through parseRecipients as a JSON array, without their display
    // names; Cc and Bcc are taken over as stored.
    QJsonArray to;
    for (const EmailContact &c : draft.to)
        to.append(c.email);
    mail.to = parseRecipients(to, true);
    mail.cc = draft.cc;
    mail.bcc = draft.bcc;
    mail.subject = draft.subject;
    mail.body = draft.textBody.value_or(QString());
    mail.htmlBody = draft.htmlBody;
    mail.attachments = draft.attachments;
    requireReadableAttachments(mail.attachments);
    auto backend = MCPStoreBackend::required();

    // Claimed after the checks above, which may throw: a draft refused there leaves no claim
    // behind.
    if (!claimDraft(draftId))
        throw MCPError(kNoDraft);
    QJsonObject result;
    try {
        auto sendTask = sendAndRecord(std::move(mail), {});
        result = co_await sendTask;
    } catch (...) {
        releaseDraft(draftId); // not sent: it may be tried again
        throw;
    }

    // The mail has gone out by now, so a failed deletion must not fail the tool; the claim is kept
    // as well.
    try {
        auto deleteTask = backend->deleteDraft(draftId);
        co_await deleteTask;
    } catch (...) {
        const QString error = describeError(std::current_exception());
        log::warning("⚠️", "MCP", QStringLiteral("草稿已发送，但未能删除: ") % error);
        // Warnings already in the result are kept; without any, toArray() gives an empty array to
        // append to.
        QJsonArray warnings = result.value(QStringLiteral("warnings")).toArray();
        warnings.append(QString(QStringLiteral("草稿已发送，但未能删除: ") % error));
        result.insert(QStringLiteral("warnings"), warnings);
    }
    result.insert(QStringLiteral("draftId"), uuid::toText(draftId));
    co_return QJsonValue(result);
}

} // namespace orvelle::MCPStdioServer
