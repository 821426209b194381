/*
 * Turns what the user wrote into a complete stored draft and saves it over any earlier row with
 * the same id. ensureLocalDraftsFolder() can supply the folder id, record() then builds the
 * message purely in memory, and write() puts it and its attachments into the tables. write()
 * issues several statements and opens no transaction itself, so the caller's transaction is what
 * keeps a failure midway from leaving a draft without its attachments.
 */
#include "database/email_draft_row.h"

#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "model/localized_text.h"
#include "model/mail_store_keys.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace orvelle::EmailDraftRow {

EmailMessage record(Content content, const QUuid &folderId, const QString &fromAddress, const QDateTime &now)
{
    EmailMessage::Fields fields;
    fields.id = content.draftId;
    fields.accountId = content.accountId;
    fields.folderId = folderId;
    fields.subject = std::move(content.subject);
    fields.from = EmailContact(std::nullopt, fromAddress);
    fields.to = std::move(content.to);
    fields.cc = std::move(content.cc);
    fields.bcc = std::move(content.bcc);
    // Must come before the next line, which moves the body away: cut afterwards, the preview would
    // come from a moved-from string.
    fields.preview = text::graphemePrefix(content.body, EmailMessage::previewLength);
    fields.textBody = std::move(content.body);
    fields.htmlBody = std::move(content.htmlBody);
    fields.date = now;
    fields.isRead = true;
    fields.isDraft = true;
    fields.attachments = std::move(content.attachments);
    fields.syncedAt = now;
    fields.updatedAt = now;
    // The draft is all there is of this message: nothing to fetch, and an empty body is the body.
    fields.isBodyLoaded = true;
    return EmailMessage(std::move(fields));
}

void write(SqliteConnection &db, const EmailMessage &draft)
{
    const QString id = uuid::toText(draft.id);
    EmailMessageRow::upsert(db, draft);
    db.execute(QStringLiteral("UPDATE email_messages SET rule_applied_at = NULL WHERE id = ?"), {id});
    // Clearing first makes attachments the user removed disappear: with a and b stored and only b
    // in the draft, upserting alone would leave a behind.
    db.execute(QStringLiteral("DELETE FROM email_attachments WHERE message_id = ?"), {id});
    EmailMessageRow::upsertAttachments(db, draft);
}

QUuid ensureLocalDraftsFolder(SqliteConnection &db, const QUuid &accountId)
{
    const QString path(localDraftsFolderPath);
    // If several rows share the path, the lowest rowid wins, so repeated calls settle on the same
    // folder.
    const auto row = db.queryOne(
        QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND path = ? ORDER BY rowid LIMIT 1"),
        {uuid::toText(accountId), path});
    if (row)
        if (const auto id = uuid::parse(row->value(0).toText()))
            return *id;
    const EmailFolder folder(uuid::create(), accountId,
                             localized::text(QStringLiteral("email.folder.drafts"), QStringLiteral("草稿箱")),
                             EmailFolderType::drafts, path, 0, 0);
    EmailFolderRow::upsert(db, folder);
    return folder.id;
}

} // namespace orvelle::EmailDraftRow
