/*
 * Loads, lists and deletes the drafts of email_messages through three fixed statements on the
 * caller's connection. Each statement carries its own copy of the test for a draft, so a change to
 * that test has to be made in all three, or a draft could be listed and yet not load or delete.
 * Loading and listing hand their rows to EmailMessageRows for decoding; the lookup with a server
 * folder builds on the plain one and adds a second query.
 */
#include "database/draft_queries.h"

#include "database/email_message_rows.h"
#include "database/folder_queries.h"
#include "model/mail_store_keys.h"
#include "platform/uuid.h"

namespace orvelle::DraftQueries {

namespace {

const QString kDraftsType = QStringLiteral("drafts");

// The LEFT JOIN keeps a row marked is_draft whose folder_id is NULL or names no folder; an inner
// join would lose it. The placeholders are bound by position: id, folder type, folder path.
const QString kLoadDraft = QStringLiteral("    SELECT m.*\n"
                                          "    FROM email_messages m\n"
                                          "    LEFT JOIN email_folders f ON f.id = m.folder_id\n"
                                          "    WHERE m.id = ?\n"
                                          "      AND (\n"
                                          "        m.is_draft = 1\n"
                                          "        OR f.type = ?\n"
                                          "        OR f.path = ?\n"
                                          "      )");

// The folder test is a subquery here because a SQLite DELETE takes no join. With a NULL folder_id
// the IN test is not true, so such a row goes only when is_draft is 1.
const QString kDeleteDraft = QStringLiteral("    DELETE FROM email_messages\n"
                                            "    WHERE id = ?\n"
                                            "      AND (\n"
                                            "        is_draft = 1\n"
                                            "        OR folder_id IN (\n"
                                            "            SELECT id FROM email_folders\n"
                                            "            WHERE type = ? OR path = ?\n"
                                            "        )\n"
                                            "      )");

const QString kListDrafts = QStringLiteral("    SELECT m.*\n"
                                           "    FROM email_messages m\n"
                                           "    LEFT JOIN email_folders f ON f.id = m.folder_id\n"
                                           "    WHERE m.account_id = ?\n"
                                           "      AND (\n"
                                           "        m.is_draft = 1\n"
                                           "        OR f.type = ?\n"
                                           "        OR f.path = ?\n"
                                           "      )\n"
                                           "    ORDER BY m.updated_at DESC");

QString draftsPath()
{
    return QString(::orvelle::localDraftsFolderPath);
}

} // namespace

std::optional<EmailMessage> draftById(SqliteConnection &db, const QUuid &id)
{
    const auto row = db.queryOne(kLoadDraft, {uuid::toText(id), kDraftsType, draftsPath()});
    if (!row)
        return std::nullopt;
    return EmailMessageRows::decodeMessage(*row, db);
}

std::optional<StoredDraft> draftWithServerFolder(SqliteConnection &db, const QUuid &id)
{
    auto message = draftById(db, id);
    if (!message)
        return std::nullopt;
    StoredDraft out{std::move(*message), std::nullopt};
    // The folder id is read from out, as message has been moved from. A draft with no folder, with
    // a folder that is not found or with a local one is still returned, with serverFolder left
    // empty.
    if (out.message.folderId)
        if (const auto f = FolderQueries::folderById(db, *out.message.folderId); f && !f->isLocalFolder())
            out.serverFolder = *f;
    return out;
}

void deleteDraft(SqliteConnection &db, const QUuid &id)
{
    // An id that is unknown or belongs to ordinary mail matches no row; nothing is deleted and the
    // caller is not told.
    db.execute(kDeleteDraft, {uuid::toText(id), kDraftsType, draftsPath()});
}

QList<EmailMessage> accountDrafts(SqliteConnection &db, const QUuid &accountId)
{
    return EmailMessageRows::decodeMessages(db.query(kListDrafts, {uuid::toText(accountId), kDraftsType, draftsPath()}),
                                            db);
}

} // namespace orvelle::DraftQueries
