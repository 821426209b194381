/*
 * Runs the freedesktop notification centre against a mock server on a private D-Bus and compares
 * what arrives on the wire with the request. Requests go in through the centre's asynchronous
 * calls, the helpers spin the event loop until the completion fires, and the mock's recorded
 * Notify calls are then inspected. The other direction is driven by having the mock emit signals
 * and spying on the centre's responses. Tests that need a bus build a fresh one, so they share no
 * notification ids, and they skip when dbus-daemon is missing. The last test joins the centre to
 * the email service and a store.
 */
#include "../preferences/preferences_fixture.h"
#include "../store/store_fixture.h"
#include "platform/uuid.h"
#include "receive/email_notification_service.h"
#include "receive/freedesktop_notification_center.h"
#include "receive/private_account_gate.h"
#include "receive_test_support.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Two of these capabilities change the outgoing call: "body-markup" makes the body get escaped,
// and "actions" lets buttons be sent.
const QStringList withActions{"body", "body-markup", "actions"};

// The identifier is also stored as messageId in userInfo, so a response can be matched to its
// request by either value. The default category equals the one in mailCategory(); pass an empty
// string to get a request without buttons.
NotificationRequest newMail(const QString &id, const QString &body, const QString &category = "EMAIL_NOTIFICATION",
                            bool sound = true)
{
    NotificationContent c;
    c.title = QStringLiteral("Ann Lee <ann@example.org>");
    c.body = body;
    c.sound = sound;
    c.categoryIdentifier = category;
    c.desktopCategory = QStringLiteral("email.arrived");
    c.userInfo = {{"messageId", id}};
    return {id, c};
}

// Order matters here: the expected action lists name these buttons in this sequence, after the
// "default" entry.
NotificationCategory mailCategory()
{
    return {QStringLiteral("EMAIL_NOTIFICATION"),
            {{QStringLiteral("MARK_AS_READ"), QStringLiteral("标记为已读")},
             {QStringLiteral("REPLY"), QStringLiteral("回复")}}};
}

// Adds a request and waits for its completion; answers the completion's error.
std::optional<QString> addAndWait(SystemNotificationCenter &center, NotificationRequest request)
{
    bool done = false;
    std::optional<QString> error;
    center.add(std::move(request), [&](std::optional<QString> e) {
        error = e;
        done = true;
    });
    // The completion needs a running event loop, which qWaitFor provides. Ten seconds is an upper
    // limit, not a delay: the wait ends once done is true.
    QTest::qWaitFor([&] { return done; }, 10000);
    return error;
}

NotificationAuthorizationStatus readStatus(SystemNotificationCenter &center)
{
    std::optional<NotificationAuthorizationStatus> status;
    center.getNotificationSettings([&](NotificationAuthorizationStatus s) { status = s; });
    QTest::qWaitFor([&] { return status.has_value(); }, 10000);
    // No test expects notDetermined, so a callback that never comes fails the caller's comparison
    // instead of passing as a real answer.
    return status.value_or(NotificationAuthorizationStatus::notDetermined);
}

} // namespace

class TestFreedesktopCenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once
    // per row. Column names and types must match the QFETCH lines there.
    void notifyCarriesTheExactArguments_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("body");
        // Actions are a flat list of key and label pairs, so two buttons plus "default" give six
        // strings. The input body "<b>& figures" must arrive escaped because this server
        // interprets markup.
        QTest::newRow("actions and markup")
            << withActions << true << QStringList{"default", "打开", "MARK_AS_READ", "标记为已读", "REPLY", "回复"}
            << "&lt;b&gt;&amp; figures";
        // Without "body-markup" the same body must go out untouched, since escaping would show the
        // reader literal entities.
        QTest::newRow("no actions capability, no markup")
            << QStringList{"body"} << true << QStringList() << "<b>& figures";
        QTest::newRow("sound off") << withActions << false
                                   << QStringList{"default", "打开", "MARK_AS_READ", "标记为已读", "REPLY", "回复"}
                                   << "&lt;b&gt;&amp; figures";
    }

    void notifyCarriesTheExactArguments()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, sound);
        QFETCH(QStringList, actions);
        QFETCH(QString, body);
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        // Declared after the bus and before the centre, so destruction runs centre, server, bus,
        // and neither user outlives the bus.
        MockNotificationServer server(bus, capabilities);
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        center.setNotificationCategories({mailCategory()});

        QCOMPARE(addAndWait(center,
                            newMail(QStringLiteral("A"), QStringLiteral("<b>& figures"),
                                    QStringLiteral("EMAIL_NOTIFICATION"), sound)),
                 std::optional<QString>());
        const QList<NotifyCall> calls = server.notifyCalls();
        QCOMPARE(calls.size(), 1);
        const NotifyCall &c = calls.first();
        QCOMPARE(c.appName, QStringLiteral("Orvelle"));
        // Zero asks the server for a new notification; a nonzero value names the one to replace.
        QCOMPARE(c.replacesId, 0u);
        QCOMPARE(c.appIcon, QStringLiteral("orvelle"));
        // The summary keeps its angle brackets even when the server supports markup; only the body
        // is escaped.
        QCOMPARE(c.summary, QStringLiteral("Ann Lee <ann@example.org>"));
        QCOMPARE(c.body, body);
        QCOMPARE(c.actions, actions);
        // In the notification protocol -1 leaves the expiry time to the server.
        QCOMPARE(c.expireTimeout, -1);
        // The whole map is compared, so an extra hint fails too. This request sets no urgency, and
        // none may be sent.
        QVariantMap hints{{"desktop-entry", "orvelle"}, {"category", "email.arrived"}};
        if (sound)
            hints.insert("sound-name", "message-new-email");
        else
            hints.insert("suppress-sound", true);
        QCOMPARE(c.hints, hints);
    }

    // A soundName in the content takes the place of the "message-new-email" sound used when only
    // the sound flag is set.
    void chosenSoundAndUrgency()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        MockNotificationServer server(bus, withActions);
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        NotificationContent failed;
        failed.title = QStringLiteral("邮件发送失败");
        failed.body = QStringLiteral("<x>");
        failed.sound = true;
        failed.soundName = QStringLiteral("dialog-error");
        failed.urgency = 2;
        QCOMPARE(addAndWait(center, {QStringLiteral("f"), failed}), std::optional<QString>());
        const QList<NotifyCall> calls = server.notifyCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().summary, QStringLiteral("邮件发送失败"));
        QCOMPARE(calls.first().body, QStringLiteral("&lt;x&gt;"));
        QCOMPARE(calls.first().hints.value("sound-name").toString(), QStringLiteral("dialog-error"));
        QCOMPARE(calls.first().hints.value("urgency").toInt(), 2);
    }

    // The category is registered and the server supports actions, so the empty list can only come
    // from the request's empty category. Even "default" is left out.
    void requestWithoutCategoryHasNoActions()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        MockNotificationServer server(bus, withActions);
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        center.setNotificationCategories({mailCategory()});
        addAndWait(center, newMail(QStringLiteral("A"), QStringLiteral("收到一封新邮件"), QString()));
        QCOMPARE(server.notifyCalls().first().actions, QStringList());
    }

    void sameIdentifierReplacesTheShownNotification()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        MockNotificationServer server(bus, withActions);
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        // Queued back to back: the second still finds the first's id.
        center.add(newMail(QStringLiteral("A"), QStringLiteral("one")));
        // A different identifier in between shows that replacement goes by identifier: A gets id
        // 1, B gets id 2, and the second A must replace 1, not the latest id.
        center.add(newMail(QStringLiteral("B"), QStringLiteral("other")));
        addAndWait(center, newMail(QStringLiteral("A"), QStringLiteral("two")));
        QList<NotifyCall> calls = server.notifyCalls();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].replacesId, 0u);
        QCOMPARE(calls[1].replacesId, 0u);
        QCOMPARE(calls[2].replacesId, 1u);

        // Closed by the server: the next one is new again.
        server.emitNotificationClosed(1, 2);
        // Despite its name, this spy expects a signal. B's response acts as a barrier: it is
        // emitted after the close of id 1, so once it arrives the centre has handled that close as
        // well. Without the wait, the next add could still find the old id.
        QSignalSpy none(&center, &SystemNotificationCenter::responseReceived);
        server.emitActionInvoked(2, QStringLiteral("REPLY")); // B's id: ours
        QVERIFY(none.wait(10000));
        addAndWait(center, newMail(QStringLiteral("A"), QStringLiteral("three")));
        calls = server.notifyCalls();
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls[3].replacesId, 0u);
    }

    void actionsOfOtherApplicationsAreIgnored()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        MockNotificationServer server(bus, withActions);
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        addAndWait(center, newMail(QStringLiteral("A"), QStringLiteral("one")));
        QSignalSpy responses(&center, &SystemNotificationCenter::responseReceived);
        // Id 77 was never handed out here. It goes first, so if it leaked through, it would be the
        // response that ends the wait, and the checks on A and REPLY would fail.
        server.emitActionInvoked(77, QStringLiteral("MARK_AS_READ"));
        server.emitActionInvoked(1, QStringLiteral("REPLY"));
        QVERIFY(responses.wait(10000));
        QCOMPARE(responses.size(), 1);
        const auto r = responses.first().first().value<NotificationResponse>();
        QCOMPARE(r.requestIdentifier, QStringLiteral("A"));
        QCOMPARE(r.actionIdentifier, QStringLiteral("REPLY"));
        // The D-Bus signal carries just the id and action key, so userInfo has to come from what
        // the centre kept for the request.
        QCOMPARE(r.userInfo.value("messageId").toString(), QStringLiteral("A"));
    }

    // With a bus but no notification server, add still completes and reports no error, so callers
    // need not treat a missing server as a failure.
    void noServerMeansDeniedAndSilentDrops()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        QCOMPARE(readStatus(center), NotificationAuthorizationStatus::denied);
        QCOMPARE(addAndWait(center, newMail(QStringLiteral("A"), QStringLiteral("one"))), std::optional<QString>());
        std::optional<bool> granted;
        // Starts with a value so that the later comparison with an empty optional proves the
        // callback overwrote it.
        std::optional<QString> error = QStringLiteral("unset");
        center.requestAuthorization([&](bool g, std::optional<QString> e) {
            granted = g;
            error = e;
        });
        QTRY_VERIFY_WITH_TIMEOUT(granted.has_value(), 10000);
        QCOMPARE(*granted, false);
        QCOMPARE(error, std::optional<QString>());

        // A server arriving later is found without a new centre.
        MockNotificationServer server(bus, withActions);
        QVERIFY(server.isRunning());
        // The same centre answered denied above, so the status must be asked for again and not
        // remembered from the first query.
        QCOMPARE(readStatus(center), NotificationAuthorizationStatus::authorized);
    }

    // Needs no dbus-daemon and therefore never skips. The connection is unusable from the start,
    // yet both callbacks must still fire.
    void noBusAtAllIsDenied()
    {
        FreedesktopNotificationCenter center(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
        QCOMPARE(readStatus(center), NotificationAuthorizationStatus::denied);
        QCOMPARE(addAndWait(center, newMail(QStringLiteral("A"), QStringLiteral("one"))), std::optional<QString>());
    }

    void markAsReadFromTheServerMarksBothCopies()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        MockNotificationServer server(bus, withActions);
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        StoreFixture store(QStringLiteral("fdo-read"));
        PrefsFixture prefsFiles;
        auto prefs = prefsFiles.start();
        PrivateAccountGate gate;
        // The service gets plain pointers to the objects above. Being declared last, it is
        // destroyed first, while they still exist.
        EmailNotificationService service(
            {.center = &center, .preferences = prefs.get(), .store = &store.store(), .gate = &gate});

        const QUuid account = store.addAccount();
        const EmailFolder inbox = store.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder other = store.addFolder(account, QStringLiteral("Projects"));
        // The two messages share a Message-ID but sit in different folders, which makes them
        // copies of one mail.
        EmailMessage first = StoreFixture::message(account, inbox.id, 5, QStringLiteral("<copy@example.org>"));
        EmailMessage second = StoreFixture::message(account, other.id, 5, QStringLiteral("<copy@example.org>"));
        store.saveMany({first, second});

        service.notifyNewMessage(first);
        // The notification reaches the server asynchronously, so the call count is polled before
        // id 1 is used.
        QTRY_COMPARE_WITH_TIMEOUT(server.notifyCalls().size(), 1, 10000);
        QSignalSpy finished(&service, &EmailNotificationService::markAsReadFinished);
        server.emitActionInvoked(1, QStringLiteral("MARK_AS_READ"));
        QVERIFY(finished.wait(10000));
        QVERIFY(store.load(first.id)->isRead);
        // Only the first message was announced; the second becomes read because the action extends
        // to its copy.
        QVERIFY(store.load(second.id)->isRead);
    }
};

// A Q_OBJECT class defined in a .cpp needs its generated .moc included after the class definition.
ORVELLE_TEST(TestFreedesktopCenter)
#include "test_freedesktop_center.moc"
