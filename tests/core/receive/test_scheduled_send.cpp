// The scheduled-send service on a real database: the 30 s check on virtual and real time,
// interrupted sends at start and missing accounts; then against the loopback rig's SMTP server
// and Dovecot: sending with an attachment, the local Sent copy under a match-all delete rule,
// a refused recipient (550) with its draft and desktop notification, and overlapping checks.
#include "../rules/rules_fixture.h"
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "database/email_message_rows.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "receive/freedesktop_notification_center.h"
#include "receive/recording_notification_center.h"
#include "receive/scheduled_send_service.h"
#include "receive_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "transport/email_service.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

// The rig helpers of the mail-service tests (tests/core/transport/service_test_support.cpp); that
// header's own await() would clash with the store fixture's.
namespace orvelle::test {
// Declared again here and in the three functions below rather than through their header, so the
// field order and signatures must stay the same as in service_test_support.cpp. The compiler sees
// each file on its own and does not report a struct that differs between them.
struct RigUser {
    QString address;
    QString password;
};
RigUser newRigUser(const QString &prefix);
EmailAccount rigAccount(const RigUser &user);
EmailFolder serverFolder(const QUuid &accountId, const QString &name, EmailFolderType type = EmailFolderType::custom);
} // namespace orvelle::test

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

namespace {

// Gives the notifications known wording in place of the string tables. In the failure body the
// first "%@" takes the subject and the second the error text. Any other key gets nullopt, which
// emptySubjectAndBodyInTheSentCopy relies on.
void installTexts()
{
    localized::setLookup([](const QString &key) -> std::optional<QString> {
        static const QHash<QString, QString> texts{
            {QStringLiteral("scheduled.send.success.title"), QStringLiteral("Sent")},
            {QStringLiteral("scheduled.send.success.body"), QStringLiteral("“%@” sent")},
            {QStringLiteral("scheduled.send.failed.title"), QStringLiteral("Not sent")},
            {QStringLiteral("scheduled.send.failed.body"), QStringLiteral("“%@” failed: %@")},
        };
        const auto it = texts.constFind(key);
        return it == texts.constEnd() ? std::nullopt : std::optional<QString>(*it);
    });
}

// Reads the table directly, so a test can compare what was stored with what the service's list
// says. A missing row gives a null QString, which the tests use to show that the row is gone.
QString rowStatus(EmailDatabase &db, const QUuid &id, std::optional<QString> *error = nullptr)
{
    return db.read([&](SqliteConnection &c) {
        const auto row = c.queryOne(QStringLiteral("SELECT status, error_message FROM scheduled_messages WHERE id = ?"),
                                    {uuid::toText(id)});
        if (!row)
            return QString();
        // Written only when the row exists, with nullopt for a NULL error_message. A caller's
        // preset value therefore survives a missing row, and dueMessageIsSentFiledAndFetchedBack
        // uses that to tell "no row" from "no error".
        if (error)
            *error = (*row)[1].text();
        return (*row)[0].toText();
    });
}

// An id that is not in the list also gives pending. Comparing the result with failed or sent
// therefore proves that the entry is present, while comparing it with pending would not.
ScheduledMessage::Status listStatus(const ScheduledSendService &service, const QUuid &id)
{
    for (const ScheduledMessage &m : service.scheduledMessages())
        if (m.id == id)
            return m.status;
    return ScheduledMessage::Status::pending;
}

// Relies on schedule() putting its new entry at the end of the list. Call it right after a
// successful schedule(): last() needs a list that is not empty, and a second schedule() would
// change the answer.
QUuid lastScheduledId(const ScheduledSendService &service)
{
    return service.scheduledMessages().last().id;
}

} // namespace

// These cases pass nullptr for the mail service, so none of them may get as far as a real send.
// Each one ends earlier, through an account that cannot be found, an interrupted status or a
// cancel.
class TestScheduledSendService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { installTexts(); }
    // The lookup is shared by the whole process. Qt Test calls cleanup() after each test function,
    // including one that failed, so these texts do not leak into other classes that expect bare
    // keys.
    void cleanup() { localized::setLookup({}); }

    void checkRunsEveryThirtySecondsOnVirtualTime()
    {
        // Declared before the store and the service so that it is in place when they are built and
        // outlives them. Time in this case moves only through advance().
        timing::VirtualScheduler scheduler;
        StoreFixture store(QStringLiteral("scheduled-timer"));
        RecordingNotificationCenter center;
        ScheduledSendService service({&store.db(), &store.store(), nullptr, &center});
        // The account exists in the table but not in the store's list: each send ends at once.
        const QUuid account = store.addAccount();
        // Both due times are counted from the same instant that start() runs at, because no
        // virtual time passes in between. The checks therefore fall at start + 30 s and start + 60
        // s.
        const QDateTime start = clock::now();
        QVERIFY(service.schedule(account, {}, {}, {}, QStringLiteral("at 30"), QString(), std::nullopt, {},
                                 start.addSecs(30)));
        const QUuid at30 = lastScheduledId(service);
        QVERIFY(service.schedule(account, {}, {}, {}, QStringLiteral("at 45"), QString(), std::nullopt, {},
                                 start.addSecs(45)));
        const QUuid at45 = lastScheduledId(service);
        service.start();
        // Still two: loading the pending rows at start must not add them a second time next to the
        // entries that schedule() already put in the list.
        QCOMPARE(service.scheduledMessages().size(), 2);
        QVERIFY(service.isStarted());
        // One millisecond short of the interval, so no check may have run. The next advance(1ms)
        // reaches exactly 30 000 ms, the due time of the first message.
        scheduler.advance(29'999ms);
        QCOMPARE(rowStatus(store.db(), at30), QStringLiteral("pending"));
        scheduler.advance(1ms);
        // Due exactly at the check's time: taken by that check.
        QTRY_COMPARE(rowStatus(store.db(), at30), QStringLiteral("failed"));
        // Compared after the first message has failed, so the 30 s check is known to have run and
        // to have left this one alone. Due at 45 s, it falls between two checks and waits for the
        // one at 60 s.
        QCOMPARE(rowStatus(store.db(), at45), QStringLiteral("pending"));
        scheduler.advance(30s);
        // The send finishes asynchronously and its status may be written after advance() has
        // returned. QTRY_COMPARE keeps the event loop running in real time while virtual time
        // stands still.
        QTRY_COMPARE(rowStatus(store.db(), at45), QStringLiteral("failed"));
        std::optional<QString> error;
        rowStatus(store.db(), at45, &error);
        QCOMPARE(error, std::optional<QString>(QStringLiteral("Account not found")));
        // Sent and failed entries stay in the list until the next start; no notification.
        QCOMPARE(service.scheduledMessages().size(), 2);
        QCOMPARE(listStatus(service, at30), ScheduledMessage::Status::failed);
        QVERIFY(center.added().isEmpty());
        // start() reads the list afresh, so a stop and a start show that ended entries are dropped
        // by the load. Until then they remain visible with their final status.
        service.stop();
        QVERIFY(!service.isStarted());
        service.start();
        QVERIFY(service.scheduledMessages().isEmpty());
    }

    // No VirtualScheduler here, so the interval runs on the real timer. The message is due at
    // once, and the 45 s limit leaves 15 s of slack beyond one 30 s interval.
    void checkRunsOnRealTime()
    {
        StoreFixture store(QStringLiteral("scheduled-real"));
        RecordingNotificationCenter center;
        ScheduledSendService service({&store.db(), &store.store(), nullptr, &center});
        const QUuid account = store.addAccount();
        QVERIFY(
            service.schedule(account, {}, {}, {}, QStringLiteral("real"), QString(), std::nullopt, {}, clock::now()));
        const QUuid id = lastScheduledId(service);
        service.start();
        QTRY_COMPARE_WITH_TIMEOUT(rowStatus(store.db(), id), QStringLiteral("failed"), 45000);
    }

    // The account is known when the message is scheduled and gone when it falls due. start() is
    // not called: the due time lies one second in the past and the check is run by hand.
    void deletedAccountFailsWithoutNotification()
    {
        StoreFixture store(QStringLiteral("scheduled-deleted"));
        RecordingNotificationCenter center;
        ScheduledSendService service({&store.db(), &store.store(), nullptr, &center});
        const QUuid account = store.addAccount();
        await(store.store().loadAccounts());
        QVERIFY(service.schedule(account, {}, {}, {}, QStringLiteral("orphan"), QString(), std::nullopt, {},
                                 clock::now().addSecs(-1)));
        const QUuid id = lastScheduledId(service);
        // Deleted by SQL behind the store's back, so the store still holds the account until
        // loadAccounts() runs again. Without that reload the check would find the account and go
        // on with the send.
        store.db().write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("DELETE FROM email_accounts WHERE id = ?"), {uuid::toText(account)});
        });
        await(store.store().loadAccounts());
        QVERIFY(!store.store().account(account));
        QSignalSpy drafts(&service, &ScheduledSendService::draftFinished);
        await(service.checkDueMessages());
        // With the row gone, the list is the only place where the outcome can be seen. The check
        // has to settle the entry even though there is no row left to update.
        QCOMPARE(listStatus(service, id), ScheduledMessage::Status::failed);
        // The cascade removed the row with the account.
        QCOMPARE(rowStatus(store.db(), id), QString());
        QVERIFY(center.added().isEmpty());
        // Without an account there is no owner for a draft, so the failure path must end before it
        // tries to save one.
        QCOMPARE(drafts.size(), 0);
    }

    // A row left in the sending state stands for a process that ended in the middle of a send.
    // Whether the mail went out cannot be known, so start() marks it failed, tells the user and
    // keeps the text as a draft instead of sending it again. The store's accounts are not loaded
    // here, so this path may not depend on that list.
    void interruptedSendAtStartIsFailedKeptAndNotified()
    {
        StoreFixture store(QStringLiteral("scheduled-interrupted"));
        RecordingNotificationCenter center;
        ScheduledSendService service({&store.db(), &store.store(), nullptr, &center});
        const QUuid account = store.addAccount();
        // The initializers are positional. The two empty lists and the two dates stand next to
        // each other with the same type, so swapping them would compile without a word.
        ScheduledMessage m{
            uuid::create(),
            account,
            {EmailContact(QStringLiteral("Bo"), QStringLiteral("bo@example.org"))},
            {},
            {},
            QStringLiteral("Half sent"),
            QStringLiteral("Was it sent?"),
            std::nullopt,
            {EmailAttachment{.filename = QStringLiteral("a.txt"), .mimeType = QStringLiteral("text/plain")}},
            clock::now().addSecs(-600),
            clock::now().addSecs(-700),
            ScheduledMessage::Status::sending};
        // Stores the message with the status it carries. schedule() could not set this up, since
        // its entries begin as pending.
        QVERIFY(service.saveScheduledMessage(m));
        QSignalSpy drafts(&service, &ScheduledSendService::draftFinished);
        service.start();
        // Checked straight after start() without waiting: the change of status in the list and the
        // row, and the notification below, must be complete when start() returns. Only the draft
        // is saved later, hence the QTRY further down.
        QCOMPARE(listStatus(service, m.id), ScheduledMessage::Status::failed);
        std::optional<QString> error;
        QCOMPARE(rowStatus(store.db(), m.id, &error), QStringLiteral("failed"));
        QCOMPARE(error, std::optional<QString>(QString(ScheduledSendService::interruptedText)));
        QCOMPARE(center.added().size(), 1);
        QCOMPARE(center.added().first().content.title, QStringLiteral("Not sent"));
        QCOMPARE(center.added().first().content.body,
                 QStringLiteral("“Half sent” failed: ") + QString(ScheduledSendService::interruptedText));
        QTRY_COMPARE_WITH_TIMEOUT(drafts.size(), 1, 10000);
        // The second argument of draftFinished tells whether the draft was saved.
        QCOMPARE(drafts.first().at(1).toBool(), true);
        // The draft takes the id of the scheduled message, so it can be looked up without a
        // search.
        const auto draft = await(store.store().loadDraft(m.id));
        QVERIFY(draft);
        QCOMPARE(draft->subject, QStringLiteral("Half sent"));
        QCOMPARE(draft->to.size(), 1);
        // The attachment has a name and a type but no local path. The draft must keep its record
        // all the same.
        QCOMPARE(draft->attachments.size(), 1);
        // Never resent: it is not pending any more.
        await(service.checkDueMessages());
        QCOMPARE(rowStatus(store.db(), m.id), QStringLiteral("failed"));
    }

    // The message is already due, but the service is not started and no check is called, so
    // nothing can take it before cancel(). Both the entry and the row must be gone when cancel()
    // returns.
    void cancelRemovesEntryAndRow()
    {
        StoreFixture store(QStringLiteral("scheduled-cancel"));
        RecordingNotificationCenter center;
        ScheduledSendService service({&store.db(), &store.store(), nullptr, &center});
        const QUuid account = store.addAccount();
        QVERIFY(service.schedule(account, {}, {}, {}, QStringLiteral("x"), QString(), std::nullopt, {}, clock::now()));
        const QUuid id = lastScheduledId(service);
        service.cancel(id);
        QVERIFY(service.scheduledMessages().isEmpty());
        QCOMPARE(rowStatus(store.db(), id), QString());
    }
};

// All cases share one database, one mailbox and one local Sent folder, set up once, and each makes
// its own service on them. Rows and mails of earlier cases are still there, so a case finds its
// own by a unique subject or by the scheduled id.
class TestScheduledSendRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init()
    {
        // Skipped here rather than in initTestCase, which would also silence the classes after it.
        if (!m_fixture)
            QSKIP("the mail rig is not running (scripts/test-env)");
        installTexts();
    }
    void cleanup() { localized::setLookup({}); }
    void cleanupTestCase();
    void dueMessageIsSentFiledAndFetchedBack();
    void refusedRecipientFailsWithDraftAndNotification();
    void overlappingChecksSendOnce();
    void emptySubjectAndBodyInTheSentCopy();
    void scheduledReplyCarriesItsThread();

private:
    QList<EmailMessage> inboxWithSubject(const QString &subject, int expected);

    // Stays null when initTestCase returns early, and init() takes that as the sign to skip. The
    // services in the tests keep pointers into it, so it must outlive them.
    std::unique_ptr<RulesFixture> m_fixture;
    std::unique_ptr<EmailService> m_service;
    RigUser m_user;
    EmailAccount m_account;
    EmailFolder m_inbox;
    // A copy taken during the setup. The tests use its id to look up the filed copies in
    // email_messages.
    EmailFolder m_localSent;
};

// Returns without a failure when the rig is absent. Otherwise it makes a fresh mail user, enters
// the account and inbox in the database, has the store load them, and only then creates the Sent
// folder, attaches the rules and builds the mail service.
void TestScheduledSendRig::initTestCase()
{
    if (!rigAvailable() || qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty())
        return;
    m_user = newRigUser(QStringLiteral("scheduled"));
    QVERIFY(!m_user.address.isEmpty());
    m_fixture = std::make_unique<RulesFixture>(QStringLiteral("scheduled-rig"));
    m_account = rigAccount(m_user);
    m_inbox = serverFolder(m_account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    // The folder row refers to the account's id, so the account goes in first. Both are written
    // past the store, which knows nothing of them until the loads below.
    m_fixture->db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, m_account);
        EmailFolderRow::upsert(c, m_inbox);
    });
    EmailStore &store = m_fixture->store();
    await(store.loadAccounts());
    // Needs the account loaded above. The folders are loaded only afterwards, so that the new Sent
    // folder is in memory when localSentFolder() is asked for it.
    QVERIFY(await(store.ensureLocalSentFolder(m_account.id)).ok());
    await(store.loadFolders());
    QVERIFY(store.localSentFolder(m_account.id));
    m_localSent = *store.localSentFolder(m_account.id);
    // Connects the store with the rules. Without the pipeline the delete rule could not act, and
    // the later check that the Sent copy is not deleted would prove nothing.
    store.setReceivePipeline(m_fixture->pipeline());
    // Deletes every incoming message: the user's own Sent copy must not be judged by it.
    RuleActions deleteAll;
    deleteAll.delete_ = true;
    // Empty conditions match every message, which makes this the harshest rule the Sent copy can
    // meet.
    m_fixture->saveRule(
        m_fixture->makeRule(m_account.id, QStringLiteral("delete everything"), RuleConditions{}, deleteAll, 1));

    EmailService::Options o;
    // Copied into a local so that the provider owns its own string and does not reach back into
    // the test object.
    const QString password = m_user.password;
    o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    // No store behind the mail service: inboxWithSubject gets the fetched messages as a return
    // value, and they do not pass through the fixture's store, where the delete rule would meet
    // them.
    o.store = [] { return std::shared_ptr<EmailStoreAccess>(); };
    o.imapTimeoutSeconds = 30;
    m_service = std::make_unique<EmailService>(o);
}

// Takes the objects down in the reverse order of their creation. It also runs when the rig was
// absent, where both pointers are null and reset() does nothing.
void TestScheduledSendRig::cleanupTestCase()
{
    m_service.reset();
    m_fixture.reset();
}

// Polls the inbox until at least the expected number of messages has the subject, or 50 attempts
// are used up. The result of the last attempt is returned either way, so it may hold fewer or more
// than expected and the caller has to compare the size.
QList<EmailMessage> TestScheduledSendRig::inboxWithSubject(const QString &subject, int expected)
{
    QList<EmailMessage> found;
    // Delivery into the mailbox follows the 250 reply.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto fetched = await(m_service->syncMessages(m_account, m_inbox, std::nullopt, 200));
        // Each attempt fetches again, so messages found before must go or they would be counted
        // twice. A failed fetch leaves the list empty and is simply tried again.
        found.clear();
        if (fetched)
            for (const EmailMessage &m : *fetched)
                if (m.subject == subject)
                    found.append(m);
        if (found.size() >= expected)
            break;
        // With 50 attempts the pauses alone come to 10 s. qWait() keeps the event loop running
        // meanwhile, so pending work of the services goes on.
        QTest::qWait(200);
    }
    return found;
}

void TestScheduledSendRig::dueMessageIsSentFiledAndFetchedBack()
{
    RecordingNotificationCenter center;
    ScheduledSendService service({&m_fixture->db(), &m_fixture->store(), m_service.get(), &center});
    // The attachment refers to this file by its path, so the file must be written and closed
    // before the check reads it.
    const QString path = QDir(root()).filePath(QStringLiteral("plan.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the attached plan, line one\n");
    file.close();
    const EmailAttachment attachment{.filename = QStringLiteral("plan.txt"),
                                     .mimeType = QStringLiteral("text/plain"),
                                     .size = file.size(),
                                     .localPath = path};
    // The fresh id keeps mails and Sent copies of other cases out of the searches below.
    const QString subject = QStringLiteral("Scheduled ") + uuid::toText(uuid::create());
    QVERIFY(service.schedule(m_account.id, {EmailContact(QStringLiteral("Me"), m_user.address)}, {}, {}, subject,
                             QStringLiteral("Sent later, as planned."), std::nullopt, {attachment},
                             clock::now().addSecs(-1)));
    const QUuid id = lastScheduledId(service);
    // Set up before the check, because a signal sent while the check is still running would
    // otherwise be missed.
    QSignalSpy filed(&service, &ScheduledSendService::sentCopyFinished);
    await(service.checkDueMessages());

    // Preset to a value that the service does not write. Reading nullopt afterwards proves that
    // the row was found and that its error_message is NULL.
    std::optional<QString> error = QStringLiteral("unset");
    QCOMPARE(rowStatus(m_fixture->db(), id, &error), QStringLiteral("sent"));
    QCOMPARE(error, std::nullopt);
    QCOMPARE(listStatus(service, id), ScheduledMessage::Status::sent);
    QCOMPARE(center.added().size(), 1);
    QCOMPARE(center.added().first().content.body, QStringLiteral("“") + subject + QStringLiteral("” sent"));

    // The local Sent copy: read, without attachment records, untouched by the delete rule.
    QVERIFY(filed.count() > 0 || filed.wait(15000)); // it may come while the check is awaited
    QCOMPARE(filed.first().at(1).toBool(), true);
    // Read from the table rather than through the store, so the test sees what was really filed.
    // The decoder needs the connection as well as the row, so it has to run inside read().
    const QList<EmailMessage> copies = m_fixture->db().read([&](SqliteConnection &c) {
        QList<EmailMessage> out;
        for (const SqliteRow &r :
             c.query(QStringLiteral("SELECT * FROM email_messages WHERE folder_id = ? AND subject = ?"),
                     {uuid::toText(m_localSent.id), subject}))
            out.append(EmailMessageRows::decodeMessage(r, c));
        return out;
    });
    QCOMPARE(copies.size(), 1);
    const EmailMessage &copy = copies.first();
    QVERIFY(copy.isRead);
    QVERIFY(!copy.isDeleted);
    // The message had an attachment, yet its Sent copy must not claim one, because no attachment
    // records are stored with it.
    QVERIFY(!copy.hasAttachments);
    QVERIFY(copy.attachments.isEmpty());
    QCOMPARE(copy.from.email, m_user.address);
    QCOMPARE(copy.textBody, std::optional<QString>(QStringLiteral("Sent later, as planned.")));
    QCOMPARE(copy.preview, QStringLiteral("Sent later, as planned."));

    // The server's copy carries the attachment.
    const QList<EmailMessage> delivered = inboxWithSubject(subject, 1);
    QCOMPARE(delivered.size(), 1);
    const auto raw = await(m_service->fetchRawMessage(m_account, m_inbox, delivered.first()));
    QVERIFY(raw);
    QVERIFY(raw->contains("plan.txt"));
    // The mail may carry the text as it is or in base64. Twenty base64 characters stand for the
    // first 15 bytes, "the attached pl", which is short enough not to be cut by a line break in
    // the encoded part.
    QVERIFY(raw->contains("the attached plan, line one") ||
            raw->contains(QByteArray("the attached plan, line one\n").toBase64().left(20)));
}

// Takes the failure through the real desktop notification center, which talks to a mock server on
// a private bus, so the test sees the text as a desktop would receive it. Bus and server are
// declared before the center that uses them.
void TestScheduledSendRig::refusedRecipientFailsWithDraftAndNotification()
{
    PrivateBus bus;
    if (!bus.isRunning())
        QSKIP("dbus-daemon is not available");
    MockNotificationServer server(bus, {QStringLiteral("body"), QStringLiteral("sound")});
    QVERIFY(server.isRunning());
    FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
    ScheduledSendService service({&m_fixture->db(), &m_fixture->store(), m_service.get(), &center});
    const QString subject = QStringLiteral("Refused & kept");
    const QString path = QDir(root()).filePath(QStringLiteral("kept.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept with the draft\n");
    file.close();
    const EmailAttachment attachment{.filename = QStringLiteral("kept.txt"),
                                     .mimeType = QStringLiteral("text/plain"),
                                     .size = file.size(),
                                     .localPath = path};
    // The server refuses this address at RCPT TO. The HTML body and the attachment are there to
    // show that the draft keeps both.
    QVERIFY(service.schedule(m_account.id,
                             {EmailContact(std::nullopt, qEnvironmentVariable("ORVELLE_RIG_SMTP_REJECT_RCPT"))}, {}, {},
                             subject, QStringLiteral("Nobody home"), QStringLiteral("<p>Nobody home</p>"), {attachment},
                             clock::now().addSecs(-5)));
    const QUuid id = lastScheduledId(service);
    QSignalSpy drafts(&service, &ScheduledSendService::draftFinished);
    await(service.checkDueMessages());

    std::optional<QString> error;
    QCOMPARE(rowStatus(m_fixture->db(), id, &error), QStringLiteral("failed"));
    QVERIFY(error && !error->isEmpty());
    // The mail service's own text for the 550 on RCPT TO.
    QVERIFY2(error->contains(QStringLiteral("拒绝了收件人")), qPrintable(*error));

    // The notification travels over D-Bus and may arrive after the check has ended, so the test
    // waits for it.
    QTRY_COMPARE_WITH_TIMEOUT(server.notifyCalls().size(), 1, 10000);
    const NotifyCall call = server.notifyCalls().first();
    QCOMPARE(call.summary, QStringLiteral("Not sent"));
    // This server shows plain text (no "body-markup"), so the subject's "&" arrives as it is.
    QCOMPARE(call.body, QStringLiteral("“Refused & kept” failed: ") + *error);
    QVERIFY(call.actions.isEmpty());

    // The draft is saved apart from the send and may also finish after the check, so it must not
    // be loaded before this signal.
    QTRY_COMPARE_WITH_TIMEOUT(drafts.size(), 1, 10000);
    const auto draft = await(m_fixture->store().loadDraft(id));
    QVERIFY(draft);
    QCOMPARE(draft->subject, subject);
    QCOMPARE(draft->htmlBody, std::optional<QString>(QStringLiteral("<p>Nobody home</p>")));
    QCOMPARE(draft->attachments.size(), 1);
    QCOMPARE(draft->to.first().email, qEnvironmentVariable("ORVELLE_RIG_SMTP_REJECT_RCPT"));

    // The next checks leave it alone.
    await(service.checkDueMessages());
    // Still one call: a failed message is no longer pending, so a later check neither sends it
    // again nor reports it twice.
    QCOMPARE(server.notifyCalls().size(), 1);
}

// Two messages are due so that the second check could go wrong in two ways: by taking the one that
// is being sent, or the one still waiting behind it.
void TestScheduledSendRig::overlappingChecksSendOnce()
{
    RecordingNotificationCenter center;
    ScheduledSendService service({&m_fixture->db(), &m_fixture->store(), m_service.get(), &center});
    const QString first = QStringLiteral("Overlap A ") + uuid::toText(uuid::create());
    const QString second = QStringLiteral("Overlap B ") + uuid::toText(uuid::create());
    for (const QString &subject : {first, second})
        QVERIFY(service.schedule(m_account.id, {EmailContact(std::nullopt, m_user.address)}, {}, {}, subject,
                                 QStringLiteral("once"), std::nullopt, {}, clock::now().addSecs(-1)));
    // A second tick while the first check is still sending.
    auto one = service.checkDueMessages();
    // Both checks are started before either is awaited. Awaiting the first one here would run them
    // one after the other and test nothing.
    auto two = service.checkDueMessages();
    await(std::move(one));
    await(std::move(two));
    // One notification for each message. Four would mean that both checks had sent both of them.
    QCOMPARE(center.added().size(), 2);
    for (const ScheduledMessage &m : service.scheduledMessages())
        QCOMPARE(m.status, ScheduledMessage::Status::sent);
    // Asking for one returns as soon as one has arrived, so these two lines prove delivery but
    // cannot rule out a late duplicate.
    QCOMPARE(inboxWithSubject(first, 1).size(), 1);
    QCOMPARE(inboxWithSubject(second, 1).size(), 1);
    // Nothing more arrives later.
    QTest::qWait(500);
    // Asks for two on purpose: the search then runs through all 50 attempts, at least 10 s, giving
    // a second copy time to arrive, and must still end with one.
    QCOMPARE(inboxWithSubject(first, 2).size(), 1);
}

// The stored copy and the notification treat an empty subject differently: the copy gets the
// placeholder text, while the notification shows the empty subject between its quotes.
void TestScheduledSendRig::emptySubjectAndBodyInTheSentCopy()
{
    RecordingNotificationCenter center;
    ScheduledSendService service({&m_fixture->db(), &m_fixture->store(), m_service.get(), &center});
    QVERIFY(service.schedule(m_account.id, {EmailContact(std::nullopt, m_user.address)}, {}, {}, QString(), QString(),
                             std::nullopt, {}, clock::now().addSecs(-1)));
    const QUuid id = lastScheduledId(service);
    QSignalSpy filed(&service, &ScheduledSendService::sentCopyFinished);
    await(service.checkDueMessages());
    QCOMPARE(rowStatus(m_fixture->db(), id), QStringLiteral("sent"));
    QCOMPARE(center.added().size(), 1);
    QCOMPARE(center.added().first().content.body, QStringLiteral("“” sent"));
    QTRY_COMPARE_WITH_TIMEOUT(filed.size(), 1, 15000);
    const QList<EmailMessage> copies = m_fixture->db().read([&](SqliteConnection &c) {
        QList<EmailMessage> out;
        for (const SqliteRow &r :
             c.query(QStringLiteral("SELECT * FROM email_messages WHERE folder_id = ? AND subject = ?"),
                     {uuid::toText(m_localSent.id), QStringLiteral("email.no.subject")}))
            out.append(EmailMessageRows::decodeMessage(r, c));
        return out;
    });
    QCOMPARE(copies.size(), 1);
    // An empty body is stored as no body at all, not as an empty string, while the preview is
    // empty text.
    QCOMPARE(copies.first().textBody, std::nullopt);
    QCOMPARE(copies.first().preview, QString());
}

ORVELLE_TEST(TestScheduledSendService)
// The delivered reply answers its parent: In-Reply-To names it and References ends with it, after
// the thread's earlier ids; they survive the table (the service is made anew before the send).
void TestScheduledSendRig::scheduledReplyCarriesItsThread()
{
    RecordingNotificationCenter center;
    // Makes the subject and both message ids unique in the shared mailbox.
    const QString tag = uuid::toText(uuid::create()).toLower();
    const QString root = QStringLiteral("<root-%1@example.org>").arg(tag);
    const QString parent = QStringLiteral("<parent-%1@example.org>").arg(tag);
    const QString subject = QStringLiteral("Re: Scheduled ") + tag;
    {
        // Lives only inside this block, so its list is gone before the send and the thread ids can
        // come from nowhere but the table.
        ScheduledSendService scheduling({&m_fixture->db(), &m_fixture->store(), m_service.get(), &center});
        // The last two arguments are the parent's id and the thread's earlier ids. The parent is
        // not part of the latter: it is added to References when the mail is built, giving "root
        // parent".
        QVERIFY(scheduling.schedule(m_account.id, {EmailContact(QStringLiteral("Me"), m_user.address)}, {}, {}, subject,
                                    QStringLiteral("Answered later."), std::nullopt, {}, clock::now().addSecs(-1),
                                    parent, root));
    }
    ScheduledSendService service({&m_fixture->db(), &m_fixture->store(), m_service.get(), &center});
    // A new service starts with an empty list. Loading by hand instead of calling start() keeps
    // the timer out of this case.
    service.loadScheduledMessages();
    // The rows of the earlier cases in this database ended as sent or failed and are left out by
    // the load, so the only entry is the reply.
    QCOMPARE(service.scheduledMessages().size(), 1);
    QCOMPARE(service.scheduledMessages().first().inReplyTo, std::optional(parent));
    const QUuid id = service.scheduledMessages().first().id;
    await(service.checkDueMessages());
    QCOMPARE(rowStatus(m_fixture->db(), id), QStringLiteral("sent"));

    const QList<EmailMessage> delivered = inboxWithSubject(subject, 1);
    QCOMPARE(delivered.size(), 1);
    const auto raw = await(m_service->fetchRawMessage(m_account, m_inbox, delivered.first()));
    QVERIFY(raw);
    // A long header may be folded, with a line break followed by a space or a tab. Joining such
    // lines first lets the searches below match whatever the folding.
    const QByteArray unfolded = QByteArray(*raw).replace("\r\n ", " ").replace("\r\n\t", " ");
    // The line break in front ties the match to the start of a header, and the one behind it makes
    // sure that nothing follows the id.
    QVERIFY2(unfolded.contains(QByteArray("\r\nIn-Reply-To: " + parent.toUtf8() + "\r\n")),
             unfolded.left(2000).constData());
    QVERIFY2(unfolded.contains(QByteArray("\r\nReferences: " + root.toUtf8() + " " + parent.toUtf8() + "\r\n")),
             unfolded.left(2000).constData());
}

ORVELLE_TEST(TestScheduledSendRig)
#include "test_scheduled_send.moc"
