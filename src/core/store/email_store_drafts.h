#pragma once
// Local drafts, kept in the account's local Drafts folder, and the drafts deleted in this run.
#include "store/email_store.h"

namespace orvelle {

class EmailStoreDrafts
{
public:
    explicit EmailStoreDrafts(EmailStore &store) : m_store(store) {}

    bool isDeletedDraft(const QUuid &messageId) const;
    // The drafts deleted in this run (a value copy for work off the main thread).
    const QSet<QUuid> &deletedDraftIds() const;
    QCoro::Task<Status<EmailStoreError>> saveDraft(QUuid draftId, QUuid accountId, QList<EmailContact> to,
                                                   QList<EmailContact> cc, QList<EmailContact> bcc, QString subject,
                                                   QString body, std::optional<QString> htmlBody,
                                                   QList<EmailAttachment> attachments);
    QCoro::Task<std::optional<EmailMessage>> loadDraft(QUuid messageId);
    // A draft that also lives on a server is deleted there first (so that sync does not bring it
    // back); when that fails the draft stays and the error is returned.
    QCoro::Task<Status<EmailStoreError>> deleteDraft(QUuid messageId);
    QCoro::Task<QList<EmailMessage>> listDrafts(QUuid accountId);

private:
    EmailStore &m_store;
};

} // namespace orvelle
