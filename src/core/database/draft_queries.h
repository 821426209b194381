#pragma once
// The statements of the local drafts on email_messages: a draft is a row marked as one or filed in
// a drafts folder (stored type "drafts" or the account's local Drafts path). Rows are written by
// EmailDraftRow; these read and delete them on the connection they are given.
#include "model/email_folder.h"
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QUuid>
#include <optional>

namespace orvelle::DraftQueries {

std::optional<EmailMessage> draftById(SqliteConnection &db, const QUuid &id);
// The draft together with the server folder it lives in, when it has one.
struct StoredDraft {
    EmailMessage message;
    std::optional<EmailFolder> serverFolder;
};
std::optional<StoredDraft> draftWithServerFolder(SqliteConnection &db, const QUuid &id);
// Deletes the row only when it is a draft.
void deleteDraft(SqliteConnection &db, const QUuid &id);
// The account's drafts, last changed first.
QList<EmailMessage> accountDrafts(SqliteConnection &db, const QUuid &accountId);

} // namespace orvelle::DraftQueries
