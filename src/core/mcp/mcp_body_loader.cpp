/*
 * Completes a message stored with headers only: fetches its body, fills the in-memory copy and
 * saves the fetched fields. The path is a folder read, the backend call and one database write,
 * each awaited in turn. The write starts only after the fetch has ended, so a failed fetch leaves
 * the row as it was. The caller has to go on with the returned message, since the one passed in is
 * a copy.
 */
#include "mcp/mcp_body_loader.h"

#include "database/attachment_queries_for_mcp.h"
#include "database/email_database.h"
#include "database/email_message_row.h"
#include "database/message_queries_for_mcp.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_local_copies.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::MCPStdioServer {

QCoro::Task<EmailMessage> ensureBodyLoaded(EmailMessage message, EmailAccount account)
{
    if (message.isBodyLoaded || !message.folderId)
        co_return message;
    const QUuid folderId = *message.folderId;
    auto readFolder = [folderId](SqliteConnection &db) { return fetchFolderRow(db, folderId); };
    auto folderTask = EmailDatabase::shared().readAsync(std::move(readFolder));
    const EmailFolder folder = co_await folderTask;

    // Held in a local so that the backend stays alive while the coroutine is suspended, even if
    // another one is installed meanwhile.
    const std::shared_ptr<MCPMailBackend> backend = MCPMailBackend::current();
    auto fetchTask = backend->fetchMessageBody(account, folder, message);
    const EmailBodyContent body = co_await fetchTask;

    message.textBody = body.textBody;
    message.htmlBody = body.htmlBody;
    message.attachments.clear();
    for (const EmailAttachmentMeta &meta : body.attachments) {
        EmailAttachment a;
        // The ids are new on each fetch, so an attachment id taken from an earlier copy of the
        // message no longer matches.
        a.id = uuid::create();
        a.filename = meta.filename;
        a.mimeType = meta.mimeType;
        a.size = meta.size;
        a.contentId = meta.contentId;
        a.isInline = meta.isInline;
        a.partPath = meta.partPath;
        a.encoding = meta.encoding;
        a.charset = meta.charset;
        message.attachments.append(a);
    }
    message.hasAttachments = !message.attachments.isEmpty();
    // Headers alone give the subject as preview; the body gives the real one.
    const QString preview = body.previewText();
    // With the subject "Invoice", a preview that is empty or also "Invoice" gives way to the
    // body's, while "Dear Ann" stays. An empty body preview replaces nothing.
    const bool previewFromBody =
        !preview.isEmpty() && (message.preview.isEmpty() || message.preview == message.subject);
    if (previewFromBody)
        message.preview = preview;
    message.isBodyLoaded = true;
    message.bodyCachedAt = clock::now();

    // Only the fields the fetch produced are written, so concurrent changes of the row survive.
    auto save = [message, previewFromBody](SqliteConnection &db) {
        const QString idText = uuid::toText(message.id);
        MessageQueries::saveFetchedBody(db, idText, message.textBody, message.htmlBody, message.hasAttachments,
                                        clock::toSeconds(*message.bodyCachedAt));
        // Only over the header stand-in: a preview set meanwhile stays.
        if (previewFromBody)
            MessageQueries::setPreviewOverStandIn(db, idText, message.preview);
        if (db.changes() == 0)
            throw MCPError(QStringLiteral("邮件不存在"));
        // The fetched attachments carry new ids, so the old rows go first; otherwise they could
        // remain beside the new ones.
        AttachmentQueries::deleteOfMessage(db, idText);
        EmailMessageRow::upsertAttachments(db, message);
    };
    auto saveTask = EmailDatabase::shared().writeAsync(std::move(save));
    co_await saveTask;
    co_return message;
}

void markRepliedLocally(SqliteConnection &db, const EmailMessage &message)
{
    updateLocalCopies(db, message.id, LocalCopyAssignment::hasBeenReplied, 1);
}

} // namespace orvelle::MCPStdioServer
