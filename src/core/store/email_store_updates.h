#pragma once
// Message updates: user state spread over every loaded and stored copy, the reply mark, the
// private note, thread ids, field-by-field AI results, whole-message updates and local moves.
#include "store/email_store.h"

namespace orvelle {

class EmailStoreUpdates
{
public:
    explicit EmailStoreUpdates(EmailStore &store) : m_store(store) {}

    using UserStateChange = EmailStore::UserStateChange;
    using AIFieldChanges = EmailStore::AIFieldChanges;
    using AIFieldsWrite = EmailStore::AIFieldsWrite;

    bool messageBelongsInFolder(const EmailMessage &message, const QUuid &folderId) const;
    // Spreads the user state of `message` (read wins) to every loaded and stored copy; copies
    // leave lists they no longer belong in. The ids of all copies matched.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> syncUserStateForMessageCopies(EmailMessage message);
    // Sets only hasBeenReplied on every loaded and stored copy (a reply was accepted); the ids matched.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> markMessageCopiesReplied(EmailMessage message);
    // Sets only the private note (and the modification time) on every loaded and stored copy; the
    // ids matched.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> setNoteOnMessageCopies(EmailMessage message,
                                                                             std::optional<QString> note);
    QCoro::Task<> updateThreadIds(QString threadId, EmailMessage message, std::optional<QUuid> fallbackFolderId);
    // Loaded copies take the thread ids the save gave new mail (EmailThreadService::assignThreadsIn
    // ran in the save's write): the saved rows by id, other copies of the same mail by key, and the
    // messages of threads merged away (absorbed -> kept).
    void followSavedThreads(const QList<EmailMessage> &saved, const QHash<QUuid, QUuid> &merged);
    // See EmailStore::updateMessage.
    QCoro::Task<Status<EmailStoreError>> updateMessage(EmailMessage message,
                                                       UserStateChange userState = UserStateChange::keep);
    // See EmailStore::updateAIFields.
    QCoro::Task<Result<AIFieldsWrite, EmailStoreError>> updateAIFields(QUuid messageId, AIFieldChanges changes);
    // See EmailStore::moveMessageLocally.
    QCoro::Task<Result<EmailMessage, EmailStoreError>>
    moveMessageLocally(EmailMessage message, QUuid sourceFolderId, QUuid destinationFolderId,
                       std::function<void(EmailMessage &)> adjust = {});

private:
    EmailStore &m_store;
};

} // namespace orvelle
