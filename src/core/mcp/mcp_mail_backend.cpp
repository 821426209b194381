#include "mcp/mcp_mail_backend.h"

#include "database/email_database.h"
#include "database/email_message_row.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QMutex>

namespace orvelle {

namespace {
QMutex backendMutex;
std::shared_ptr<McpMailBackend> installed;
} // namespace

std::shared_ptr<McpMailBackend> McpMailBackend::current()
{
    QMutexLocker lock(&backendMutex);
    if (!installed)
        installed = std::make_shared<McpLocalMailBackend>();
    return installed;
}

void McpMailBackend::install(std::shared_ptr<McpMailBackend> backend)
{
    QMutexLocker lock(&backendMutex);
    installed = std::move(backend);
}

QCoro::Task<EmailBodyContent> McpLocalMailBackend::fetchMessageBody(EmailAccount, EmailFolder, EmailMessage)
{
    throw MCPError(QStringLiteral("邮件服务不可用"));
    co_return EmailBodyContent{};
}

QCoro::Task<void> McpLocalMailBackend::saveDraft(McpDraftContent draft)
{
    co_await EmailDatabase::shared().writeAsync([draft](SqliteConnection &db) {
        // Read the whole stored row and change only the draft's content, so nothing else is lost.
        EmailMessage m = MCPStdioServer::fetchMessageRow(db, draft.draftId);
        if (!m.isDraft)
            throw MCPError(QStringLiteral("指定邮件不是草稿"));
        if (m.accountId != draft.accountId) {
            MCPStdioServer::fetchAccountRow(db, draft.accountId); // the new account must exist
            m.accountId = draft.accountId;
        }
        m.to = draft.to;
        m.cc = draft.cc;
        m.bcc = draft.bcc;
        m.subject = draft.subject;
        m.textBody = draft.body;
        m.htmlBody = draft.htmlBody;
        m.preview = text::graphemePrefix(draft.body, EmailMessage::previewLength);
        m.attachments = draft.attachments;
        m.hasAttachments = !draft.attachments.isEmpty();
        m.updatedAt = clock::now();
        EmailMessageRow::upsert(db, m);
        QStringList keep;
        for (const EmailAttachment &a : m.attachments)
            keep.append(uuid::toText(a.id));
        const QString idText = uuid::toText(m.id);
        for (const SqliteRow &row : db.query(QStringLiteral("SELECT id FROM email_attachments WHERE message_id = ?"), {idText})) {
            const QString id = row.value(0).toText();
            if (!keep.contains(id))
                db.execute(QStringLiteral("DELETE FROM email_attachments WHERE id = ?"), {id});
        }
        EmailMessageRow::upsertAttachments(db, m);
    });
}

} // namespace orvelle
