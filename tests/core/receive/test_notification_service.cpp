/*
 * Drives the new-mail notification service against a recording notification centre and checks
 * which messages are announced, with what text and buttons, and what a pressed button leads to.
 * Each test builds a NotifyFixture, adjusts preferences, account gate or clock, calls
 * notifyNewMessage and reads back what the centre recorded. Answers travel the other way: respond
 * on the centre enters the service and comes out as a signal or as a read flag in the store. The
 * remaining tests cover asking for permission and opening the desktop's own notification settings.
 * The fixed clock and the installed language outlive a fixture, so the tests that set them rely on
 * a reset afterwards.
 */
#include "../preferences/preferences_fixture.h"
#include "../store/store_fixture.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "receive/email_notification_service.h"
#include "receive/freedesktop_notification_center.h"
#include "receive/private_account_gate.h"
#include "receive/recording_notification_center.h"
#include "test_registry.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Turns a wall-clock time in the machine's own zone into UTC, so an hour in a test row means that
// hour on the local clock wherever the tests run. In a zone eight hours ahead, localTime(7, 0) is
// 23:00 UTC of the day before and reads back as 07:00.
QDateTime localTime(int hour, int minute)
{
    return QDateTime(QDate(2026, 3, 10), QTime(hour, minute), Qt::LocalTime).toUTC();
}

// The service gets plain pointers to the centre, preferences, store and gate, so it is declared
// last: members are destroyed in reverse order and it goes first. Its callbacks also capture this,
// so a fixture has to stay at one address.
struct NotifyFixture {
    StoreFixture store{QStringLiteral("notify")};
    PrefsFixture prefsFiles;
    std::unique_ptr<UserPreferences> prefs = prefsFiles.start();
    RecordingNotificationCenter center;
    PrivateAccountGate gate;
    QStringList started;
    // The callbacks read this and executablesPresent at call time, so a test may change both after
    // the service exists and the next call sees the new values.
    QString desktop = QStringLiteral("GNOME");
    bool executablesPresent = true;
    std::unique_ptr<EmailNotificationService> service;

    NotifyFixture()
    {
        EmailNotificationService::Dependencies d;
        d.center = &center;
        d.preferences = prefs.get();
        d.store = &store.store();
        d.gate = &gate;
        // Starts no process: it keeps the command line as one space-joined entry and reports
        // success.
        d.startDetached = [this](const QString &program, const QStringList &arguments) {
            started << (QStringList{program} + arguments).join(u' ');
            return true;
        };
        // A null string stands for a program that is not installed. A found one gets a directory
        // in front, which lets a test tell that the resolved path, not the bare name, is what gets
        // started.
        d.findExecutable = [this](const QString &program) {
            return executablesPresent ? QStringLiteral("/usr/bin/") + program : QString();
        };
        d.currentDesktop = [this] { return desktop; };
        service = std::make_unique<EmailNotificationService>(std::move(d));
    }

    // The message is only built, not saved, and by default it belongs to a random account the
    // store does not know. Tests that need the gate to judge an account pass the id of one they
    // added.
    EmailMessage message(const QUuid &accountId = uuid::create()) const
    {
        EmailMessage m({.accountId = accountId,
                        .folderId = uuid::create(),
                        .subject = QStringLiteral("Quarterly figures"),
                        .from = EmailContact(QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org")),
                        .preview = QStringLiteral("The numbers are in")});
        return m;
    }
};

} // namespace

class TestNotificationService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every test function and every data row, also after a failed one, so
    // a time fixed by one row of gates cannot reach the next.
    void cleanup() { clock::reset(); }

    // No message is sent before the checks, so the category has to be registered while the service
    // is being built. The titles are the Chinese source strings, which also serve as the keys of
    // the string tables.
    void registersTheCategoryWithItsTwoActions()
    {
        NotifyFixture f;
        QCOMPARE(f.center.categories().size(), 1);
        const NotificationCategory &c = f.center.categories().first();
        QCOMPARE(c.identifier, QStringLiteral("EMAIL_NOTIFICATION"));
        QCOMPARE(c.actions.size(), 2);
        QCOMPARE(c.actions[0].identifier, QStringLiteral("MARK_AS_READ"));
        QCOMPARE(c.actions[0].title, QStringLiteral("标记为已读"));
        QCOMPARE(c.actions[1].identifier, QStringLiteral("REPLY"));
        QCOMPARE(c.actions[1].title, QStringLiteral("回复"));
    }

    void actionsSpeakTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("markAsRead");
        QTest::addColumn<QString>("reply");
        QTest::newRow("en") << "en"
                            << "Mark as Read"
                            << "Reply";
        // The first title is spelled out, while the second is looked up in the table under its
        // source string. A reworded translation of the reply button therefore passes, and a
        // reworded mark-as-read button fails here.
        QTest::newRow("ja") << "ja"
                            << "既読にする" << StringTables::load(QStringLiteral("ja")).value(QStringLiteral("回复"));
        QTest::newRow("ko") << "ko"
                            << "읽음으로 표시"
                            << StringTables::load(QStringLiteral("ko")).value(QStringLiteral("回复"));
    }

    void actionsSpeakTheInterfaceLanguage()
    {
        // The buttons follow the language of the moment: a switch after start-up reaches the next
        // notification.
        QFETCH(QString, language);
        QFETCH(QString, markAsRead);
        QFETCH(QString, reply);
        NotifyFixture f;
        // The service already registered its titles when the fixture was built, so the new
        // language can only show up if notifyNewMessage registers the category again.
        StringTables::installLanguage(language);
        // The lookup and the default locale belong to the whole process. The guard restores them
        // even when a failed QCOMPARE returns early, so later tests see the source strings again.
        const auto restore = qScopeGuard([] {
            localized::setLookup({});
            QLocale::setDefault(QLocale::system());
        });
        f.service->notifyNewMessage(f.message());
        // Reading the first entry means the renewed category has to take the place of the old one;
        // added behind it, the old titles would still be found here.
        const NotificationCategory &c = f.center.categories().first();
        QCOMPARE(c.actions[0].title, markAsRead);
        QCOMPARE(c.actions[1].title, reply);
    }

    void gates_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("vipOnly");
        QTest::addColumn<QStringList>("vips");
        QTest::addColumn<bool>("dnd");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<bool>("shown");
        const QStringList none;
        const QTime noon(12, 0);
        // The row that passes every gate. The rows below depart from it in the setting they are
        // about, so a failure points at one gate.
        QTest::newRow("every setting on") << true << false << false << none << false << 22 << 7 << noon << true;
        QTest::newRow("read") << true << true << false << none << false << 22 << 7 << noon << false;
        QTest::newRow("notifications off") << false << false << false << none << false << 22 << 7 << noon << false;
        // With VIP only on, an empty list lets nobody through; it does not mean that the filter is
        // off.
        QTest::newRow("VIP only, empty list") << true << false << true << none << false << 22 << 7 << noon << false;
        // Addresses compare without regard to case, and the match is the second entry, so the
        // whole list has to be searched.
        QTest::newRow("VIP entry in other case")
            << true << false << true << QStringList{"x@example.org", "ANN@Example.ORG"} << false << 22 << 7 << noon
            << true;
        // Entries are compared as they stand: the surrounding spaces make this a different
        // address, and the message stays silent.
        QTest::newRow("VIP entry with spaces")
            << true << false << true << QStringList{" ann@example.org "} << false << 22 << 7 << noon << false;
        // A match needs the complete address; being the beginning of one is not enough.
        QTest::newRow("VIP entry only a part")
            << true << false << true << QStringList{"ann@example"} << false << 22 << 7 << noon << false;
        // A range whose start is later than its end runs over midnight. With 22 to 7, hour 23 is
        // quiet because it is at or after 22, and hour 6 in the next row because it is before 7.
        QTest::newRow("DND 22-7 at 23:30")
            << true << false << false << none << true << 22 << 7 << QTime(23, 30) << false;
        QTest::newRow("DND 22-7 at 06:59")
            << true << false << false << none << true << 22 << 7 << QTime(6, 59) << false;
        // The end hour is already outside the range: 06:59 is quiet, 07:00 is not.
        QTest::newRow("DND 22-7 at 07:00") << true << false << false << none << true << 22 << 7 << QTime(7, 0) << true;
        QTest::newRow("DND 22-7 at 21:59")
            << true << false << false << none << true << 22 << 7 << QTime(21, 59) << true;
        // The start hour belongs to the range, so silence begins at 22:00 sharp, one minute after
        // the row above was still shown.
        QTest::newRow("DND 22-7 at 22:00")
            << true << false << false << none << true << 22 << 7 << QTime(22, 0) << false;
        // Equal ends give an empty range rather than a full day, so even 09:30, within the hour
        // named by both ends, is shown.
        QTest::newRow("DND 9-9 never quiet")
            << true << false << false << none << true << 9 << 9 << QTime(9, 30) << true;
        // A range within one day takes no turn over midnight: 12 lies between 9 and 17 and is
        // quiet, while 17:00 is past the excluded end.
        QTest::newRow("DND 9-17 at 12:00") << true << false << false << none << true << 9 << 17 << noon << false;
        QTest::newRow("DND 9-17 at 17:00") << true << false << false << none << true << 9 << 17 << QTime(17, 0) << true;
        // The hours alone do nothing; 23:30 lies inside 22 to 7 but the switch is off.
        QTest::newRow("DND off at 23:30")
            << true << false << false << none << false << 22 << 7 << QTime(23, 30) << true;
    }

    void gates()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, read);
        QFETCH(bool, vipOnly);
        QFETCH(QStringList, vips);
        QFETCH(bool, dnd);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QTime, at);
        QFETCH(bool, shown);
        NotifyFixture f;
        // The preferences change after the service was built, so it has to read them for each
        // message instead of keeping the values it started with.
        f.prefs->set<Setting::emailNotificationsEnabled>(enabled);
        f.prefs->set<Setting::emailNotifyVIPOnly>(vipOnly);
        f.prefs->set<Setting::emailVIPSenders>(vips);
        f.prefs->set<Setting::emailDoNotDisturbEnabled>(dnd);
        f.prefs->set<Setting::emailDoNotDisturbFrom>(qint64(from));
        f.prefs->set<Setting::emailDoNotDisturbTo>(qint64(to));
        // Quiet hours are judged by the clock module, so the time must be fixed before
        // notifyNewMessage is called.
        clock::setFixed(localTime(at.hour(), at.minute()));
        EmailMessage m = f.message();
        m.isRead = read;
        f.service->notifyNewMessage(m);
        // A gated message must not reach the centre at all, which is why requests are counted here
        // and not what is on display.
        QCOMPARE(f.center.added().size(), shown ? 1 : 0);
    }

    void content_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("previews");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("name and subject") << "Ann Lee"
                                          << "Quarterly figures" << true << true << "Ann Lee <ann@example.org>"
                                          << "Quarterly figures";
        // An empty name and a missing one, the next row, both leave the bare address as title,
        // without angle brackets.
        QTest::newRow("empty name") << ""
                                    << "Quarterly figures" << true << true << "ann@example.org"
                                    << "Quarterly figures";
        QTest::newRow("no name") << QString() << "Quarterly figures" << true << false << "ann@example.org"
                                 << "Quarterly figures";
        // The body falls back to the message preview when there is no subject.
        QTest::newRow("empty subject gives the preview") << "Ann Lee"
                                                         << "" << true << true << "Ann Lee <ann@example.org>"
                                                         << "The numbers are in";
        // With previews off the body becomes a generic line, but the title still names the sender.
        QTest::newRow("previews off") << "Ann Lee"
                                      << "Quarterly figures" << false << true << "Ann Lee <ann@example.org>"
                                      << "收到一封新邮件";
        // The service hands markup through untouched; escaping is a step of the freedesktop centre
        // and is tested on its own below.
        QTest::newRow("markup in the subject stays plain text") << "Ann Lee"
                                                                << "<b>&" << true << true << "Ann Lee <ann@example.org>"
                                                                << "<b>&";
    }

    void content()
    {
        QFETCH(QString, name);
        QFETCH(QString, subject);
        QFETCH(bool, previews);
        QFETCH(bool, sound);
        QFETCH(QString, title);
        QFETCH(QString, body);
        NotifyFixture f;
        f.prefs->set<Setting::emailNotifyPreviewEnabled>(previews);
        f.prefs->set<Setting::emailNotifySoundEnabled>(sound);
        EmailMessage m = f.message();
        // A null QString in the row becomes an absent name, and an empty one stays a present but
        // empty name, so both forms reach the service.
        m.from = EmailContact(name.isNull() ? std::nullopt : std::optional<QString>(name),
                              QStringLiteral("ann@example.org"));
        m.subject = subject;
        f.service->notifyNewMessage(m);
        QCOMPARE(f.center.added().size(), 1);
        const NotificationRequest &r = f.center.added().first();
        // The request carries the message id as its identifier. Answers name a notification by it,
        // and a second request for the same message replaces the first through it.
        QCOMPARE(r.identifier, uuid::toText(m.id));
        QCOMPARE(r.content.title, title);
        QCOMPARE(r.content.body, body);
        QCOMPARE(r.content.sound, sound);
        QCOMPARE(r.content.categoryIdentifier, QStringLiteral("EMAIL_NOTIFICATION"));
        QCOMPARE(r.content.desktopCategory, QStringLiteral("email.arrived"));
        QCOMPARE(r.content.userInfo.value("messageId").toString(), uuid::toText(m.id));
        QCOMPARE(r.content.userInfo.value("accountId").toString(), uuid::toText(m.accountId));
        QCOMPARE(r.content.userInfo.value("folderId").toString(), uuid::toText(*m.folderId));
    }

    void messageWithoutFolderCarriesAnEmptyFolderId()
    {
        NotifyFixture f;
        EmailMessage m = f.message();
        m.folderId.reset();
        f.service->notifyNewMessage(m);
        QCOMPARE(f.center.added().size(), 1);
        const QVariantMap info = f.center.added().first().content.userInfo;
        // The key is checked by itself because value() also yields an empty string for a key that
        // is not there.
        QVERIFY(info.contains("folderId"));
        QCOMPARE(info.value("folderId").toString(), QString());
    }

    // Only the ampersand and the angle brackets change; quotes stay. Each input character is
    // escaped once, so the ampersand of &lt; must not turn into &amp; again.
    void markupIsEscapedForServersThatReadIt()
    {
        QCOMPARE(FreedesktopNotificationCenter::escapeMarkup(QStringLiteral("<b>&\"x'")),
                 QStringLiteral("&lt;b&gt;&amp;\"x'"));
    }

    void lockedAccountGetsGenericTextsWithoutActions()
    {
        NotifyFixture f;
        const QUuid privateId = f.store.addAccount();
        const QUuid openId = f.store.addAccount();
        // The gate's predicate judges EmailAccount objects, so the accounts are loaded before the
        // service has to find the one a message belongs to.
        await(f.store.store().loadAccounts());
        f.gate.install([privateId](const EmailAccount &a) { return a.id == privateId; });

        f.service->notifyNewMessage(f.message(privateId));
        f.service->notifyNewMessage(f.message(openId));
        QCOMPARE(f.center.added().size(), 2);
        const NotificationContent locked = f.center.added()[0].content;
        QCOMPARE(locked.title, QStringLiteral("Orvelle"));
        QCOMPARE(locked.body, QStringLiteral("收到一封新邮件"));
        // Without a category the notification has no buttons, so a locked account offers neither
        // marking as read nor replying.
        QCOMPARE(locked.categoryIdentifier, QString());
        const NotificationContent open = f.center.added()[1].content;
        QCOMPARE(open.title, QStringLiteral("Ann Lee <ann@example.org>"));
        QCOMPARE(open.categoryIdentifier, QStringLiteral("EMAIL_NOTIFICATION"));

        // Unlocked later: the full content again.
        f.gate.install({});
        // With an empty predicate no account counts as locked. The full title shows that the gate
        // is asked for each message and the earlier answer is not kept.
        f.service->notifyNewMessage(f.message(privateId));
        QCOMPARE(f.center.added().last().content.title, QStringLiteral("Ann Lee <ann@example.org>"));
    }

    void sameMessageTwiceReplacesTheFirst()
    {
        NotifyFixture f;
        const EmailMessage m = f.message();
        f.service->notifyNewMessage(m);
        f.service->notifyNewMessage(m);
        // Both requests were sent, yet one notification is on display, since they share the
        // message id as identifier.
        QCOMPARE(f.center.added().size(), 2);
        QCOMPARE(f.center.shown().size(), 1);
    }

    void deliveryFailureIsLogged()
    {
        NotifyFixture f;
        StoreLogCapture logs;
        f.center.setAddError(QStringLiteral("server gone"));
        f.service->notifyNewMessage(f.message());
        // The centre's error text ends up behind the service's own prefix, in exactly one log
        // line.
        QCOMPARE(logs.count(QStringLiteral("❌ [EmailNotificationService] 发送通知失败: server gone")), 1);
    }

    void markAsReadMarksEveryStoredCopy()
    {
        NotifyFixture f;
        const QUuid account = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = f.store.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
        // Two rows of one account with the same Message-ID but different folders and UIDs: one
        // mail stored twice. Only the first is notified, yet the button has to reach both.
        EmailMessage first = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<m1@example.org>"));
        first.uid = 10;
        EmailMessage second = StoreFixture::message(account, archive.id, 1, QStringLiteral("<m1@example.org>"));
        second.uid = 20;
        f.store.saveMany({first, second});

        f.service->notifyNewMessage(first);
        // The spy is connected before the answer is given, and QTRY_COMPARE below keeps the event
        // loop running, because the marking may end after respond has returned.
        QSignalSpy finished(f.service.get(), &EmailNotificationService::markAsReadFinished);
        QVERIFY(f.center.respond(uuid::toText(first.id), QStringLiteral("MARK_AS_READ")));
        QTRY_COMPARE(finished.count(), 1);
        // The second argument is an optional text that has no value when the marking succeeded.
        QVERIFY(!finished.first().at(1).value<std::optional<QString>>().has_value());
        QVERIFY(f.store.load(first.id)->isRead);
        QVERIFY(f.store.load(second.id)->isRead);
    }

    void markAsReadLeavesALockedAccountAlone()
    {
        NotifyFixture f;
        const QUuid account = f.store.addAccount();
        const EmailFolder inbox = f.store.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        await(f.store.store().loadAccounts());
        const EmailMessage m = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<m2@example.org>"));
        f.store.save(m);
        f.service->notifyNewMessage(m);
        // The lock comes after the notification was shown with its buttons, so the gate has to be
        // asked again when the button is pressed.
        f.gate.install([](const EmailAccount &) { return true; });
        QSignalSpy finished(f.service.get(), &EmailNotificationService::markAsReadFinished);
        QVERIFY(f.center.respond(uuid::toText(m.id), QStringLiteral("MARK_AS_READ")));
        // The finished signal is still sent when nothing was marked, so a listener waiting for it
        // does not hang.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!f.store.load(m.id)->isRead);
    }

    void replyAndDefaultActionGoToTheInterface()
    {
        NotifyFixture f;
        const EmailMessage m = f.message();
        f.service->notifyNewMessage(m);
        QSignalSpy replies(f.service.get(), &EmailNotificationService::replyRequested);
        QSignalSpy opens(f.service.get(), &EmailNotificationService::openRequested);
        // The message was never saved, so the ids in both signals cannot come from a stored row.
        f.center.respond(uuid::toText(m.id), QStringLiteral("REPLY"));
        f.center.respond(uuid::toText(m.id), QStringLiteral("default"));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().at(0).toUuid(), m.id);
        QCOMPARE(replies.first().at(1).toUuid(), m.accountId);
        QCOMPARE(replies.first().at(2).toString(), uuid::toText(*m.folderId));
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.first().at(0).toUuid(), m.id);
    }

    void setupAsksOnlyWhileUndetermined_data()
    {
        QTest::addColumn<int>("initial");
        QTest::addColumn<bool>("grants");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("final");
        QTest::newRow("undetermined, granted") << int(NotificationAuthorizationStatus::notDetermined) << true << 1
                                               << int(NotificationAuthorizationStatus::authorized);
        QTest::newRow("undetermined, refused") << int(NotificationAuthorizationStatus::notDetermined) << false << 1
                                               << int(NotificationAuthorizationStatus::denied);
        // The centre would grant a request here, yet none is made: an earlier refusal is final for
        // setup.
        QTest::newRow("denied") << int(NotificationAuthorizationStatus::denied) << true << 0
                                << int(NotificationAuthorizationStatus::denied);
        QTest::newRow("authorized") << int(NotificationAuthorizationStatus::authorized) << true << 0
                                    << int(NotificationAuthorizationStatus::authorized);
    }

    void setupAsksOnlyWhileUndetermined()
    {
        QFETCH(int, initial);
        QFETCH(bool, grants);
        QFETCH(int, requests);
        QFETCH(int, final);
        NotifyFixture f;
        f.center.setStatus(NotificationAuthorizationStatus(initial));
        f.center.setGrantsAuthorization(grants);
        // The centre's status is already set, but the service reports notDetermined until setup
        // has run.
        QCOMPARE(f.service->authorizationStatus(), NotificationAuthorizationStatus::notDetermined);
        f.service->setup();
        QCOMPARE(f.center.authorizationRequests(), requests);
        QCOMPARE(int(f.service->authorizationStatus()), final);
    }

    void settingsCommand_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("command");
        QTest::newRow("GNOME") << "GNOME"
                               << "gnome-control-center notifications";
        // The desktop value may be a colon-separated list; one known name in it is enough.
        QTest::newRow("Ubuntu") << "ubuntu:GNOME"
                                << "gnome-control-center notifications";
        QTest::newRow("KDE") << "KDE"
                             << "systemsettings kcm_notifications";
        // A desktop without a known settings panel gives no command, which the test below turns
        // into an empty string for the comparison.
        QTest::newRow("XFCE") << "XFCE"
                              << "";
        QTest::newRow("unset") << ""
                               << "";
        // Names are compared whole, so text that merely starts with a known desktop gives no
        // command.
        QTest::newRow("shell text is no desktop") << "GNOME;rm -rf ~"
                                                  << "";
    }

    void settingsCommand()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, command);
        const auto c = EmailNotificationService::settingsCommand(desktop);
        QCOMPARE(c ? (QStringList{c->program} + c->arguments).join(u' ') : QString(), command);
    }

    void opensTheDesktopsPanelWithAFixedArgv()
    {
        NotifyFixture f;
        f.desktop = QStringLiteral("KDE");
        QVERIFY(f.service->canOpenSystemNotificationSettings());
        f.service->openSystemNotificationSettings();
        QCOMPARE(f.started, QStringList{"/usr/bin/systemsettings kcm_notifications"});

        // A known desktop is not enough; its settings program has to be found as well.
        f.executablesPresent = false;
        QVERIFY(!f.service->canOpenSystemNotificationSettings());
        f.desktop = QStringLiteral("XFCE");
        f.executablesPresent = true;
        QVERIFY(!f.service->canOpenSystemNotificationSettings());
        f.service->openSystemNotificationSettings();
        // The count is still one: without a command for the desktop, opening the settings starts
        // nothing.
        QCOMPARE(f.started.size(), 1);
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output is included below, after the
// complete class.
ORVELLE_TEST(TestNotificationService)
#include "test_notification_service.moc"
