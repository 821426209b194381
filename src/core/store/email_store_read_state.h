#pragma once
// Read state across the copies of one mail: the user's own marks (remembered until quit, they win
// over snapshots stored after them), the read state fetched copies inherit, and the explicit mark
// over every loaded and stored copy.
#include "store/email_store.h"

namespace orvelle {

class EmailStoreReadState
{
public:
    explicit EmailStoreReadState(EmailStore &store) : m_store(store) {}

    void recordReadStateOverride(const EmailMessage &message, bool isRead);
    QList<QPair<EmailMessage, bool>> applyReadStateOverrides(quint64 revision,
                                                             const QList<EmailMessage> &messages) const;
    // Fetched copies: the user's mark when there is one, else read when fetched read or any stored
    // copy is read.
    QCoro::Task<QList<EmailMessage>> inheritReadStateFromCopies(QList<EmailMessage> messages);
    // Writes the marks newer than `revision` over the stored copies of the batch.
    QCoro::Task<Status<EmailStoreError>> persistReadStateChanges(quint64 revision, QList<EmailMessage> messages);
    // The explicit mark: every loaded and stored copy; the ids of all copies matched.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> setReadStateForMessageCopies(EmailMessage message, bool isRead);
    // The same for many messages in one database transaction, with one change notice and one badge
    // recount: every copy of each message, its read-state override, and the ids of all copies changed.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> setReadStateForMessageCopies(QList<EmailMessage> messages,
                                                                                   bool isRead);
    // Its two steps, for batches that write in several transactions. The loaded copies of all the
    // messages: the overrides, and the changed lists built off the main thread (a list changed
    // meanwhile is changed in place); the ids of the loaded copies changed.
    QCoro::Task<QSet<QUuid>> setLoadedReadStateForMessageCopies(QList<EmailMessage> messages, bool isRead);
    // Every stored copy in one transaction, one change notice and one badge recount; the ids of the
    // stored copies.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> writeReadStateForMessageCopies(QList<EmailMessage> messages,
                                                                                     bool isRead);

private:
    EmailStore &m_store;
};

} // namespace orvelle
