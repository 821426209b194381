#pragma once
// A background receive service on a fixture store, its own settings, a recording notification
// centre, an IDLE service that starts no loop and recording hooks.
#include "../preferences/preferences_fixture.h"
#include "../store/store_fixture.h"
#include "receive/email_background_receive_service.h"
#include "receive/email_idle_service.h"
#include "receive/email_new_mail_hooks.h"
#include "receive/email_notification_service.h"
#include "receive/private_account_gate.h"
#include "receive/recording_notification_center.h"
#include "transport/email_service.h"

#include <QList>
#include <QStringList>
#include <chrono>
#include <memory>

namespace orvelle::test {

struct ReceiveCall {
    QUuid accountId;
    QString reason;
    bool incremental = false;
    qint64 atMs = 0; // scheduler time at the start
};

struct BackgroundReceiveFixture {
    StoreFixture store{QStringLiteral("background")};
    PrefsFixture prefsFiles;
    std::unique_ptr<UserPreferences> prefs = prefsFiles.start();
    RecordingNotificationCenter center;
    PrivateAccountGate gate;
    std::unique_ptr<EmailService> mail;
    std::unique_ptr<EmailNotificationService> notifications;
    std::unique_ptr<EmailIdleService> idle;
    EmailNewMailHooks hooks;
    std::unique_ptr<EmailBackgroundReceiveService> service;

    QList<ReceiveCall> receives;
    QList<QUuid> idleStarts;
    int badgeRefreshes = 0;
    // Virtual time each faked receive takes.
    std::chrono::milliseconds receiveDuration{0};

    // fakeReceiver: receives are recorded instead of run (the scheduling tests).
    explicit BackgroundReceiveFixture(bool fakeReceiver, EmailService::Options mailOptions = {});
    // Stops the service; on virtual time, lets its waits run out so that its tasks end before the
    // clock that holds them goes.
    ~BackgroundReceiveFixture();

    QUuid addAccount(bool enabled = true);
    void publishAccounts();
    int receivesWith(const QString &reason) const;
};

} // namespace orvelle::test
