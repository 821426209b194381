#pragma once
// Helpers of the mail-service tests: a fake store, rig users and folders, awaiting tasks.
#include "rig_user.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QList>
#include <QMutex>
#include <functional>
#include <optional>

namespace orvelle::test {

// Records every saved batch; `failSave(call number)` makes a save fail.
class FakeStore : public EmailStoreAccess
{
public:
    QList<EmailFolder> folderList;
    QList<QList<EmailMessage>> batches;
    int saveCalls = 0;
    std::function<bool(int call, const QList<EmailMessage> &)> failSave;
    // Saves in turn hand over at once and answer a moment later, as the store does once a batch's
    // write is queued; otherwise each is saved whole first.
    bool handsOverEarly = false;

    QList<EmailFolder> folders(const QUuid &accountId) override;
    QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) override;
    QCoro::Task<Status<QString>> saveFetchedMessagesInTurn(QList<EmailMessage> messages, EmailFolder folder,
                                                           std::function<void()> queued) override;
    QList<EmailMessage> allSaved() const;
};

// Collects the log lines while it lives (one at a time).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // Lines that contain `part`.
    int count(const QString &part) const;
    QStringList lines() const;

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Runs the task to its end on this thread's event loop.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

EmailService::Options rigOptions(const RigUser &user, std::shared_ptr<FakeStore> store);

} // namespace orvelle::test
