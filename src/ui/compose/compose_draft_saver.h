#pragma once
// ComposeDraftSaver: writes the drafts of compose windows and outlives them. Every save is a
// value snapshot with its window's sequence number; the snapshots of one draft id are written in
// order, and one older than the last written (or queued) is dropped, so a late save never rolls a
// draft back. At quit the shell waits for it with flush().
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "platform/result.h"
#include "store/email_store_error.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QUuid>
#include <chrono>
#include <optional>

namespace orvelle {
class EmailStore;
}

namespace orvelle::ui {

struct ComposeDraftSnapshot {
    QUuid draftId;
    quint64 sequence = 0;
    QUuid accountId;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
};

class ComposeDraftSaver : public QObject
{
    Q_OBJECT
public:
    static ComposeDraftSaver &shared();
    // store: null means EmailStore::shared().
    explicit ComposeDraftSaver(EmailStore *store = nullptr, QObject *parent = nullptr);

    // The store's error of the write; an older snapshot than one already taken answers success at once.
    QCoro::Task<Status<EmailStoreError>> save(ComposeDraftSnapshot snapshot);
    // The last sequence taken for the draft (0: none).
    quint64 lastSequence(const QUuid &draftId) const { return m_taken.value(draftId, 0); }
    // Forgets a draft (sent or scheduled): later snapshots of it are dropped.
    void retire(const QUuid &draftId);
    bool isRetired(const QUuid &draftId) const { return m_retired.contains(draftId); }
    // Waits until every write finished or the limit passed; true when all finished.
    QCoro::Task<bool> flush(std::chrono::milliseconds timeLimit);
    int pendingWrites() const { return m_pending; }

Q_SIGNALS:
    void idle();

private:
    EmailStore &store() const;
    EmailStore *m_store;
    QHash<QUuid, quint64> m_taken;
    QHash<QUuid, std::shared_ptr<bool>> m_busy; // one write per draft at a time
    QSet<QUuid> m_retired;
    int m_pending = 0;
};

} // namespace orvelle::ui
