#pragma once
// An action item store over its own database file, with a virtual clock, a recording
// notification centre and a lock gate of its own.
#include "../store/store_fixture.h"
#include "followup/email_action_store.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "receive/private_account_gate.h"
#include "receive/recording_notification_center.h"

#include <QSignalSpy>
#include <QTest>

namespace orvelle::test {

inline QDateTime utcTime(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

struct ActionStoreFixture {
    timing::VirtualScheduler scheduler{utcTime("2025-06-11T12:00:00Z")};
    StoreFixture store{QStringLiteral("actions")};
    RecordingNotificationCenter center;
    PrivateAccountGate gate;
    EmailActionStore actions{{&store.db(), &store.store(), &gate, &center}};
    QUuid account;
    EmailFolder inbox;

    ActionStoreFixture()
    {
        account = store.addAccount();
        inbox = store.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        await(store.store().loadAccounts());
    }
    EmailMessage addMessage(const QString &subject = QStringLiteral("Quarterly figures"))
    {
        static int n = 0;
        EmailMessage m = StoreFixture::message(account, inbox.id, ++n);
        m.subject = subject;
        store.save(m);
        return m;
    }
    EmailActionItem only()
    {
        [&] { QCOMPARE(actions.items().size(), 1); }();
        return actions.items().value(0);
    }
    // Advances the virtual clock by one check interval and waits for the tick to finish.
    int tick()
    {
        QSignalSpy finished(&actions, &EmailActionStore::wakeFinished);
        scheduler.advance(EmailActionStore::checkInterval);
        if (finished.isEmpty() && !finished.wait(10000))
            return -1;
        return finished.first().first().toInt();
    }
    QString itemState(const QUuid &id)
    {
        const auto row = store.db().read([&](SqliteConnection &db) {
            return db.scalar(QStringLiteral("SELECT state FROM email_action_items WHERE id = ?"), {uuid::toText(id)});
        });
        return row.text().value_or(QString());
    }
};

} // namespace orvelle::test
