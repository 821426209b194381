#pragma once
// A view model over a real temporary database and store, with the settings, lock, image choices
// and thread services of their own files, a recording push service, recording notification and
// automatic-reply seams, and the manual clock (a VirtualScheduler) when asked for.
#include "../store/database_hold.h"
#include "../store/store_fixture.h"

#include "database/email_thread_service.h"
#include "platform/memory_secret_store.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "transport/email_service.h"
#include "viewmodel/email_view_model.h"

#include <QList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvelle::test {

class RecordingIdle : public IdlePushService
{
    Q_OBJECT
public:
    QList<QUuid> started;
    void startIdle(const EmailAccount &account) override { started.append(account.id); }
    int statusObservers() const { return receivers(SIGNAL(statusChanged(QUuid, QString))); }
};

class ScriptedAuthenticator : public DeviceOwnerAuthenticator
{
public:
    bool succeed = true;
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return succeed ? DeviceOwnerAuthentication::success() : DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

// Holds list jobs (off the main thread) until released; counts the jobs that entered.
class JobLatch
{
public:
    // Only the first `holdCount` jobs wait; later ones pass.
    explicit JobLatch(int holdCount = 1) : m_holdCount(holdCount) {}
    std::function<void()> probe();
    void release();
    int entered() const { return m_entered.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    int m_holdCount;
    std::atomic<int> m_entered{0};
};

// Mail-service options without any stored password (no test reaches a server by accident).
EmailService::Options offlineMailOptions();
// Options for a rig user's password (no proxy, 30 s stream timeout).
EmailService::Options rigMailOptions(const QString &password);

class ViewModelFixture
{
public:
    // databasePath: the store's file (default: a fresh one of its own).
    explicit ViewModelFixture(const QString &name, bool manualClock = true,
                              EmailService::Options mailOptions = offlineMailOptions(),
                              const QString &databasePath = QString());
    ~ViewModelFixture();

    StoreFixture &data() { return m_data; }
    EmailStore &store() { return m_data.store(); }
    UserPreferences &preferences() { return *m_preferences; }
    EmailPrivacyLockService &lock() { return *m_lock; }
    ScriptedAuthenticator &authenticator() { return *m_authenticator; }
    RecordingIdle &idle() { return m_idle; }
    EmailService &mail() { return *m_mail; }
    timing::VirtualScheduler *clock() { return m_clock.get(); }

    QList<EmailMessage> notified;
    QList<EmailMessage> autoReplied;

    EmailViewModel::Services services();
    // subscribed false ends the start-up subscriptions at once, for tests of one operation alone.
    std::unique_ptr<EmailViewModel> makeViewModel(std::function<void(EmailViewModel::Services &)> adjust = {},
                                                  bool subscribed = false);

    // An account row in the database and in the store's published list.
    EmailAccount addAccount(std::function<void(EmailAccount &)> adjust = {});
    // Folder rows in the database, published by the store.
    EmailFolder addFolder(const QUuid &accountId, const QString &path, EmailFolderType type);
    void publishFolders();
    // Loads every stored message of the folder into the store's list.
    void loadFolderIntoStore(const QUuid &folderId, int expected);
    // count messages of the account in the folder, message i dated i minutes before a fixed instant;
    // every readEvery-th one is read (0: none).
    QList<EmailMessage> seedMessages(const QUuid &accountId, const QUuid &folderId, int count,
                                     const QString &prefix = QStringLiteral("m"), int readEvery = 3);

private:
    StoreFixture m_data;
    std::unique_ptr<timing::VirtualScheduler> m_clock;
    std::shared_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<UserPreferences> m_preferences;
    std::unique_ptr<EmailImageDisplayPreferences> m_images;
    std::shared_ptr<ScriptedAuthenticator> m_authenticator;
    std::unique_ptr<EmailPrivacyLockService> m_lock;
    std::unique_ptr<EmailThreadService> m_threads;
    std::unique_ptr<EmailService> m_mail;
    RecordingIdle m_idle;
};

// Spins the event loop until the condition holds (or about 20 s of wall time passed).
bool spinUntil(const std::function<bool()> &condition);

} // namespace orvelle::test
