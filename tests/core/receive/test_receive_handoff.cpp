// The receive of one account and the hand-off of its new mail: baseline keys and the two
// statements on a real database file, the hand-off's gates and order with recording hooks, and
// whole receives against the rig's Dovecot with the real webhook service on a loopback server.
#include "../transport/rig_support.h"
#include "automation/email_webhook_service.h"
#include "background_receive_fixture.h"
#include "database/email_credential_store.h"
#include "database/message_queries_for_receive.h"
#include "database/vanished_message_queries.h"
#include "loopback_http_server.h"
#include "platform/memory_secret_store.h"
#include "platform/sqlite_connection.h"
#include "platform/uuid.h"
#include "test_registry.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

// The rig fixtures of the mail-service tests (service_test_support.cpp).
namespace orvelle::test {
// Repeated here instead of coming from a header, so the fields and the signatures below must be
// kept equal to the definitions. The compiler sees the two sources apart and would not report a
// RigUser with its fields in another order.
struct RigUser {
    QString address;
    QString password;
};
RigUser newRigUser(const QString &prefix);
// Gives back a number that the callers test as a truth value: zero counts as a failed append.
quint32 appendMessage(const RigUser &user, const QString &mailbox, const QByteArray &message,
                      const QString &flags = QString());
EmailAccount rigAccount(const RigUser &user);
MailSessionConfig rigSessionConfig(const RigUser &user);
// The outer key is a message's subject, as the lookup in otherClient shows, so subjects within one
// test mailbox have to differ.
QHash<QString, ImapHeaderDictionary> rigMailbox(const RigUser &user, const QString &mailbox);
} // namespace orvelle::test

namespace {

// A message dated now, with a Message-ID of its own.
QByteArray freshMessage(const QString &subject, const QString &to)
{
    const QByteArray date = QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1();
    // The random Message-ID gives every message a baseline key of its own, even when two share a
    // subject. The empty line after Content-Type ends the headers, and lines end in CRLF as mail
    // requires.
    return "From: fixture@example.org\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8() +
        "\r\nDate: " + date + "\r\nMessage-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) +
        "@fixture.example.org>\r\n" + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody of " +
        subject.toUtf8() + "\r\n";
}

EmailMessage fetched(const QUuid &accountId, const QUuid &folderId, int n)
{
    EmailMessage m({.accountId = accountId,
                    .folderId = folderId,
                    .uid = quint32(100 + n),
                    .messageId = QStringLiteral("<m%1@example.org>").arg(n),
                    .subject = QStringLiteral("Message %1").arg(n),
                    .from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                    .date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + n, Qt::UTC)});
    return m;
}

// The subjects of the messages the webhook posts carried.
QSet<QString> postedSubjects(const QList<HttpRequest> &requests)
{
    // A set, because the order of the posts does not matter here. Repeated subjects collapse and a
    // body without one adds an empty string, so the caller also checks the number of requests.
    QSet<QString> subjects;
    for (const HttpRequest &r : requests)
        subjects.insert(QJsonDocument::fromJson(r.body)
                            .object()
                            .value(QStringLiteral("message"))
                            .toObject()
                            .value(QStringLiteral("subject"))
                            .toString());
    return subjects;
}

EmailService::Options rigServiceOptions(const QString &password)
{
    EmailService::Options o;
    // The password is captured by value and given for whatever account id is asked, so the options
    // stay usable after the caller's string is gone.
    o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    o.imapTimeoutSeconds = 30;
    return o;
}

// Stands in for the automatic reply and the webhook delivery and writes down what reaches them.
// The installed hooks keep pointers to this recorder and to the fixture, so both have to live as
// long as a hand-off may call them.
struct HookRecorder {
    QStringList events;
    QList<QList<EmailMessage>> deliveries;
    QList<EmailMessage> replies;

    void install(BackgroundReceiveFixture &f)
    {
        // The message is taken by value and so lives in the coroutine itself. The captures do not:
        // they belong to the stored lambda, which has to stay in place until the reply resumes
        // after its pause.
        f.hooks.setAutoReply([this, &f](EmailMessage message) -> QCoro::Task<void> {
            // The number of notifications at this moment goes into the event, so one list of
            // strings shows how replies and notifications interleave.
            events << QStringLiteral("reply-start %1 notified=%2").arg(message.subject).arg(f.center.added().size());
            replies.append(message);
            // Real time on the production scheduler: the reply is an asynchronous step.
            co_await timing::sleepFor(30ms);
            events << QStringLiteral("reply-end %1 notified=%2").arg(message.subject).arg(f.center.added().size());
        });
        f.hooks.setWebhookDelivery(
            [this](QList<EmailMessage> messages, EmailAccount, EmailFolder) -> QCoro::Task<void> {
                deliveries.append(messages);
                // Makes the lambda a coroutine although it awaits nothing; without it the body
                // would have to return a task of its own.
                co_return;
            });
    }
};

} // namespace

// The two tests against the mail rig skip themselves when ORVELLE_RIG_FIXTURE is unset. A run
// without the rig still covers the keys, the statements and the hand-off with recording hooks.
class TestReceiveHandoff : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A baseline key names a message by the best identity it has: the Message-ID, else the UID,
    // else subject, sender and date together. An invalid QVariant in a row stands for an absent
    // value.
    void baselineKeys_data()
    {
        QTest::addColumn<QVariant>("messageId");
        QTest::addColumn<QVariant>("uid");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("from");
        QTest::addColumn<double>("date");
        QTest::addColumn<QString>("key");
        // The Message-ID wins although a UID is given too, and it is lower-cased as a whole, the
        // part before the @ included.
        QTest::newRow("message id lower-cased") << QVariant(QStringLiteral("<AbC@X.org>")) << QVariant(qint64(5)) << "s"
                                                << "a@b" << 1.0 << "mid:<abc@x.org>";
        // Nothing is trimmed, so the space becomes part of the key and the message differs from
        // one without it.
        QTest::newRow("leading space kept") << QVariant(QStringLiteral(" <abc@x.org>")) << QVariant() << "s"
                                            << "a@b" << 1.0 << "mid: <abc@x.org>";
        // An empty Message-ID counts as absent; otherwise all messages with an empty one would
        // share a single key.
        QTest::newRow("empty message id uses the uid") << QVariant(QString()) << QVariant(qint64(42)) << "s"
                                                       << "a@b" << 1.0 << "uid:42";
        QTest::newRow("uid") << QVariant() << QVariant(qint64(42)) << "s"
                             << "a@b" << 1.0 << "uid:42";
        // The subject goes in as it is, even with a separator character inside, while the sender
        // is lower-cased. The date loses its fraction: 1700000000.9 becomes 1700000000.
        QTest::newRow("fallback") << QVariant() << QVariant() << "Hello | there"
                                  << "Ann@Example.ORG" << 1700000000.9
                                  << "fallback:Hello | there|ann@example.org|1700000000";
        // Even with nothing to go by there is a key, so all such messages of a folder share it.
        QTest::newRow("fallback, no date") << QVariant() << QVariant() << ""
                                           << "" << 0.0 << "fallback:||0";
        // The fraction is cut towards zero, so -1.5 gives -1; rounding down would give -2.
        QTest::newRow("fallback, before 1970") << QVariant() << QVariant() << "s"
                                               << "a" << -1.5 << "fallback:s|a|-1";
    }
    void baselineKeys()
    {
        QFETCH(QVariant, messageId);
        QFETCH(QVariant, uid);
        QFETCH(QString, subject);
        QFETCH(QString, from);
        QFETCH(double, date);
        QFETCH(QString, key);
        std::optional<QString> mid;
        // Validity decides and not emptiness: the row with an empty QString passes a present but
        // empty Message-ID, which is a case of its own.
        if (messageId.isValid())
            mid = messageId.toString();
        std::optional<qint64> u;
        if (uid.isValid())
            u = uid.toLongLong();
        QCOMPARE(EmailBackgroundReceiveService::baselineKey(mid, u, subject, from, date), key);
    }

    // The same keys from stored rows and from fetched messages; the highest UID as stored.
    void storedBaselineAndHighestUid()
    {
        BackgroundReceiveFixture f(true);
        const QUuid a = f.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder other = f.store.addFolder(a, QStringLiteral("Archive"));
        // An empty folder has no highest UID at all, which is kept apart from a UID of zero.
        QCOMPARE(await(f.service->fetchLocalMaxUID(a, inbox.id)), std::optional<quint32>());
        QCOMPARE(await(f.service->loadBaselineKeys(a, inbox.id)), QSet<QString>());

        // The three inbox rows cover the three forms of key: one keeps a Message-ID, in mixed
        // case, two has only its UID and three has neither. The fourth lies in another folder with
        // a higher UID and must affect neither result.
        EmailMessage one = fetched(a, inbox.id, 1);
        one.messageId = QStringLiteral("<M1@Example.org>");
        EmailMessage two = fetched(a, inbox.id, 2);
        two.messageId.reset();
        EmailMessage three = fetched(a, inbox.id, 3);
        three.messageId.reset();
        three.uid.reset();
        EmailMessage elsewhere = fetched(a, other.id, 4);
        elsewhere.uid = 9999;
        f.store.saveMany({one, two, three, elsewhere});

        const QSet<QString> keys = await(f.service->loadBaselineKeys(a, inbox.id));
        QCOMPARE(keys,
                 (QSet<QString>{QStringLiteral("mid:<m1@example.org>"), QStringLiteral("uid:102"),
                                QStringLiteral("fallback:Message 3|ann@example.org|1700000003")}));
        // Stored rows and fetched messages have to give the same key. Where they differ, mail that
        // is already stored would look new and be announced again.
        for (const EmailMessage &m : {one, two, three})
            QVERIFY(keys.contains(EmailBackgroundReceiveService::baselineKey(m)));
        EmailMessage spaced = one;
        spaced.messageId = QStringLiteral(" <m1@example.org>");
        QVERIFY(!keys.contains(EmailBackgroundReceiveService::baselineKey(spaced)));

        // One has UID 101, two has 102 and three has none. The result is 102, so the missing UID
        // is passed over and the 9999 of the other folder is not seen.
        QCOMPARE(await(f.service->fetchLocalMaxUID(a, inbox.id)), std::optional<quint32>(102));
        // Written past the store, because a message's own uid field holds 32 bits and could not
        // carry this value. The result stops at the largest 32-bit number; cut to 32 bits it would
        // be 705032704, and the next incremental fetch would start too low.
        f.store.db().write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET uid = ? WHERE folder_id = ?"),
                      {qint64(5'000'000'000), uuid::toText(inbox.id)});
        });
        QCOMPARE(await(f.service->fetchLocalMaxUID(a, inbox.id)), std::optional<quint32>(4294967295u));
        // IMAP UIDs start at one, so a stored zero counts as no UID and gives an empty result.
        f.store.db().write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET uid = 0 WHERE folder_id = ?"),
                      {uuid::toText(inbox.id)});
        });
        QCOMPARE(await(f.service->fetchLocalMaxUID(a, inbox.id)), std::optional<quint32>());
    }

    // Every form of a stored Message-ID gives the key its fetched message gives.
    void storedMessageIdsKeyAsFetched()
    {
        BackgroundReceiveFixture f(true);
        const QUuid a = f.addAccount();
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        // The ids aim at the places where lower-casing in the database and in Qt could part:
        // accented and Greek capitals, a character outside the basic plane, a tab and surrounding
        // spaces. The last one holds the ASCII characters next to the letter ranges, which a range
        // check off by one would change.
        const QStringList ids{QStringLiteral("<AbC.Z@Example.ORG>"),
                              QStringLiteral("<plain@x.org>"),
                              QStringLiteral(" <Spaced@X.org> "),
                              QStringLiteral("<Ünï.Ä@Bücher.DE>"),
                              QStringLiteral("<ΣΊΣΥΦΟΣ@x.gr>"),
                              QStringLiteral("<tab\tAnd[@]@x>"),
                              QStringLiteral("Z"),
                              QStringLiteral("<emoji😀ÀB@x>"),
                              QStringLiteral("@[\\]^_`{|}~")};
        QList<EmailMessage> saved;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            EmailMessage m = fetched(a, inbox.id, int(i) + 1);
            m.messageId = ids.at(i);
            saved << m;
        }
        f.store.saveMany(saved);
        QSet<QString> expected;
        for (const EmailMessage &m : saved)
            expected << EmailBackgroundReceiveService::baselineKey(m);
        // The expected keys come from the messages in memory and the actual ones from the rows,
        // and comparing whole sets also finds a key too many.
        QCOMPARE(await(f.service->loadBaselineKeys(a, inbox.id)), expected);
        // A key written out by hand, since both sides could otherwise agree on the same wrong
        // form.
        QVERIFY(expected.contains(QStringLiteral("mid:<abc.z@example.org>")));

        // A Message-ID stored as a number or as bytes reads as its text.
        f.store.db().write([&](SqliteConnection &c) {
            // SQLite lets a column hold values of another type than the declared one, so the
            // reader cannot count on text. The rows with UID 101 and 102 are changed past the
            // store to get such values.
            c.execute(QStringLiteral("UPDATE email_messages SET message_id = CAST(12345 AS INTEGER) WHERE uid = ?"),
                      {qint64(saved.at(0).uid.value())});
            c.execute(QStringLiteral("UPDATE email_messages SET message_id = CAST('<Blob@X>' AS BLOB) WHERE uid = ?"),
                      {qint64(saved.at(1).uid.value())});
        });
        const QSet<QString> keys = await(f.service->loadBaselineKeys(a, inbox.id));
        QVERIFY(keys.contains(QStringLiteral("mid:12345")));
        QVERIFY(keys.contains(QStringLiteral("mid:<blob@x>")));
        // The size is as before: the two changed rows have new keys, and no row was dropped for
        // its type.
        QCOMPARE(keys.size(), ids.size());
    }

    // Holds the SQL to the letter, line breaks included. The selected columns stand in the order
    // of baselineKey's arguments, so a change of one has to be weighed against the other.
    void statementsAsWritten()
    {
        QCOMPARE(MessageQueries::receiveBaselineSql(),
                 QStringLiteral("SELECT message_id, uid, subject, from_email, date\n    FROM email_messages\n"
                                "    WHERE account_id = ? AND folder_id = ?"));
        QCOMPARE(MessageQueries::highestStoredUidSql(),
                 QStringLiteral("SELECT MAX(uid) FROM email_messages\n"
                                "    WHERE account_id = ? AND folder_id = ? AND uid IS NOT NULL"));
    }

    // Only copies the store saved as new, not junk, not deleted, reach the hand-off; read ones are
    // not notified; an empty baseline announces nothing.
    void handOffGates()
    {
        BackgroundReceiveFixture f(true);
        HookRecorder hooks;
        hooks.install(f);
        // Replies are switched on so that the test can tell them from notifications: the read
        // message has to get the one and not the other.
        f.prefs->setBool(Setting::emailAutoReplyEnabled, true);
        const QUuid a = f.addAccount();
        f.publishAccounts();
        const EmailAccount account = *f.store.store().account(a);
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);

        QList<EmailMessage> list;
        for (int i = 1; i <= 6; ++i)
            list.append(fetched(a, inbox.id, i));
        // Only message 1 is known from before. The other five pass this gate and have to be sorted
        // out by the store's copies.
        const QSet<QString> baseline{EmailBackgroundReceiveService::baselineKey(list[0])};
        // The store's copies: 2 plain, 3 junk, 4 deleted, 5 read by a rule; 6 was merged with a
        // stored copy (not new); 1 was in the baseline.
        QList<EmailMessage> saved;
        // Message 6 is in the fetched list but gets no copy here, which is how the hand-off learns
        // that it was not new.
        for (int i : {1, 2, 3, 4, 5}) {
            EmailMessage copy = list[i - 1];
            // The copy's id now differs from the fetched message's, so the checks below can tell
            // which of the two was handed on. A notification has to carry the id of the row, or
            // its buttons would find nothing in the store.
            copy.id = uuid::create(); // the store's own row
            if (i == 3)
                copy.isSpam = true;
            if (i == 4)
                copy.isDeleted = true;
            if (i == 5)
                copy.isRead = true;
            saved.append(copy);
        }
        await(f.service->handleNewMessages(list, saved, baseline, account, inbox));
        // Message 2 alone is notified: 1 was known, 3 is junk, 4 is deleted, 5 is read and 6 has
        // no new copy.
        QCOMPARE(f.center.added().size(), 1);
        QCOMPARE(f.center.added().first().content.userInfo.value(QStringLiteral("messageId")).toString(),
                 uuid::toText(saved[1].id));
        // The read flag holds back the notification only; message 5 still gets its reply and goes
        // to the webhook.
        QCOMPARE(hooks.replies.size(), 2);
        QCOMPARE(hooks.replies[0].subject, QStringLiteral("Message 2"));
        QCOMPARE(hooks.replies[1].subject, QStringLiteral("Message 5"));
        QVERIFY(hooks.replies[1].isRead);
        QCOMPARE(hooks.deliveries.size(), 1);
        // The messages that passed go out together in one delivery, 2 and 5, and not in one call
        // each.
        QCOMPARE(hooks.deliveries[0].size(), 2);
        QCOMPARE(hooks.deliveries[0][0].id, saved[1].id);

        // Nothing stored before: nothing is announced.
        f.center.clear();
        // The same messages with an empty baseline, as on the first receive of an account. Without
        // this rule a new account would announce its whole inbox at once.
        await(f.service->handleNewMessages(list, saved, {}, account, inbox));
        QCOMPARE(f.center.added().size(), 0);
        QCOMPARE(hooks.deliveries.size(), 1);
    }

    // The automatic reply of one message ends before the next is notified; off, only notified.
    void autoReplyOrder_data()
    {
        QTest::addColumn<bool>("autoReply");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void autoReplyOrder()
    {
        QFETCH(bool, autoReply);
        BackgroundReceiveFixture f(true);
        HookRecorder hooks;
        hooks.install(f);
        f.prefs->setBool(Setting::emailAutoReplyEnabled, autoReply);
        const QUuid a = f.addAccount();
        f.publishAccounts();
        const EmailAccount account = *f.store.store().account(a);
        const EmailFolder inbox = f.store.addFolder(a, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const QList<EmailMessage> list{fetched(a, inbox.id, 1), fetched(a, inbox.id, 2), fetched(a, inbox.id, 3)};
        // The one key in the baseline matches none of the messages; it is there because an empty
        // baseline would silence all of them. The list serves both as the fetched mail and as the
        // saved copies.
        await(f.service->handleNewMessages(list, list, {QStringLiteral("mid:<old@example.org>")}, account, inbox));
        QCOMPARE(f.center.added().size(), 3);
        // The 30 ms pause in the hook gives a hand-off that does not wait time to run ahead. In
        // that case reply-end of message 1 would already count two or three notifications instead
        // of one.
        if (autoReply)
            QCOMPARE(hooks.events,
                     (QStringList{QStringLiteral("reply-start Message 1 notified=1"),
                                  QStringLiteral("reply-end Message 1 notified=1"),
                                  QStringLiteral("reply-start Message 2 notified=2"),
                                  QStringLiteral("reply-end Message 2 notified=2"),
                                  QStringLiteral("reply-start Message 3 notified=3"),
                                  QStringLiteral("reply-end Message 3 notified=3")}));
        else
            QVERIFY(hooks.events.isEmpty());
        // The webhook gets all three messages in one call, whether replies are on or off.
        QCOMPARE(hooks.deliveries.size(), 1);
        QCOMPARE(hooks.deliveries[0].size(), 3);
    }

    // A receive that finds the inbox as the server held it at the last comparison (same
    // UIDVALIDITY, count and UIDNEXT) and no UID taken in it since reads none of the inbox's
    // stored keys or UIDs; mail another client expunged still leaves the list at the next pass,
    // also when new mail keeps the count, and so does a row stored here under a UID the server
    // does not have.
    void unchangedInboxIsNotReadAgain_data()
    {
        // The row names are two ways a receive is started, and the flag is what separates them
        // here: the same savings have to hold for the full and for the incremental form.
        QTest::addColumn<bool>("incremental");
        QTest::newRow("poll") << false;
        QTest::newRow("idle") << true;
    }
    void unchangedInboxIsNotReadAgain()
    {
        QFETCH(bool, incremental);
        if (qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty())
            QSKIP("the mail rig is not running");
        const RigUser user = newRigUser(QStringLiteral("bgsame"));
        QVERIFY(!user.address.isEmpty());
        const QStringList subjects{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                   QStringLiteral("four")};
        for (const QString &subject : subjects)
            QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(subject, user.address)));

        BackgroundReceiveFixture f(false, rigServiceOptions(user.password));
        // The mail service settles what left the server through the store, as in the program.
        f.store.store().installAsShared();
        // The shared store pointer outlives this test, so it has to be cleared while the store
        // still exists. The guard is declared after the fixture and therefore runs before the
        // fixture is destroyed, on an early return too.
        const auto uninstall = qScopeGuard([] { EmailStoreAccess::install(nullptr); });
        const EmailAccount account = rigAccount(user);
        QVERIFY(await(f.store.store().addAccount(account)).ok());
        await(f.service->receiveAccount(account, QStringLiteral("startup"), false));
        const QList<EmailFolder> folders = f.store.store().folders(account.id);
        const auto inbox = std::find_if(folders.begin(), folders.end(),
                                        [](const EmailFolder &x) { return x.type == EmailFolderType::inbox; });
        QVERIFY(inbox != folders.end());
        const QString inboxId = uuid::toText(inbox->id);
        // Counts the inbox rows with a subject. As each subject is used once, 1 means stored
        // without a double and 0 means gone.
        const auto stored = [&](const QString &subject) {
            return f.store.scalar(
                QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND subject = ?"),
                {inboxId, subject});
        };
        for (const QString &subject : subjects)
            QCOMPARE(stored(subject), qint64(1));

        // The two full reads of the inbox are recognised by their SQL text: one loads the baseline
        // keys, the other the stored UIDs that are compared with the server's.
        const QString baselineSql = MessageQueries::receiveBaselineSql();
        const QString uidsSql = VanishedMessageQueries::liveStoredUidsSql();
        struct Reads {
            int baseline = 0;
            int uids = 0;
        };
        // One receive; the inbox's full reads it made.
        const auto receive = [&] {
            // The counters keep running across receives, so the result is the difference made by
            // this one alone.
            const int baselineBefore = f.store.statementRuns(baselineSql);
            const int uidsBefore = f.store.statementRuns(uidsSql);
            await(f.service->receiveAccount(account, QStringLiteral("poll"), incremental));
            return Reads{f.store.statementRuns(baselineSql) - baselineBefore,
                         f.store.statementRuns(uidsSql) - uidsBefore};
        };
        // Changes the mailbox over a connection of its own, so the receive under test can learn of
        // it only from the server. New mail is appended before the old is expunged, and both
        // happen between two receives.
        const auto otherClient = [&](const QString &expunged, const QString &appended) {
            if (!appended.isEmpty())
                QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(appended, user.address)));
            if (expunged.isEmpty())
                return;
            LibEtPanIMAPSession other(rigSessionConfig(user));
            QVERIFY(other.connect() && other.login() && other.selectFolder(QStringLiteral("INBOX")));
            // The UID is looked up on the server by subject. A subject that is not there gives
            // zero, which the check below catches before anything is deleted.
            const quint32 uid =
                rigMailbox(user, QStringLiteral("INBOX")).value(expunged).value(QStringLiteral("uid")).toUInt();
            QVERIFY(uid);
            QVERIFY(other.deleteAndExpungeWithUID(uid));
            other.disconnect();
        };

        // The pass after the first sync compares once more (that sync stored the rows); from
        // then on an unchanged inbox is read no more.
        receive();
        // Two passes, so that the skipped reads are shown to last and not to alternate with full
        // ones.
        for (int pass = 0; pass < 2; ++pass) {
            const Reads reads = receive();
            QCOMPARE(reads.baseline, 0);
            QCOMPARE(reads.uids, 0);
        }

        // Expunged by another client: compared, and gone from the list.
        otherClient(QStringLiteral("two"), QString());
        // The count went from four to three while UIDNEXT stayed the same, so the count alone has
        // to set off the comparison.
        QCOMPARE(receive().uids, 1);
        QCOMPARE(stored(QStringLiteral("two")), qint64(0));
        // What this pass reads is left open; the one after it must read nothing.
        receive();
        QCOMPARE(receive().uids, 0);

        // An expunge and new mail in one interval: the count is the same, UIDNEXT is not.
        otherClient(QStringLiteral("three"), QStringLiteral("five"));
        // Three messages before and three after: one, three and four become one, four and five.
        // Only UIDNEXT tells, because a server does not hand out the UID of an expunged message
        // again.
        const qsizetype notifiedBefore = f.center.added().size();
        const Reads both = receive();
        QCOMPARE(both.uids, 1);
        // The baseline is read as well this time, because the new message has to be told from the
        // stored ones before it is announced.
        QCOMPARE(both.baseline, 1);
        QCOMPARE(stored(QStringLiteral("three")), qint64(0));
        QCOMPARE(stored(QStringLiteral("five")), qint64(1));
        // Only five is announced; removing three and comparing the rest must not notify anything
        // again.
        QCOMPARE(f.center.added().size(), notifiedBefore + 1);
        receive();
        QCOMPARE(receive().uids, 0);

        // A row stored here under a UID the server does not have: the next pass compares.
        EmailMessage stray = StoreFixture::message(account.id, inbox->id, 1, QStringLiteral("<stray@example.org>"));
        // The server's side has not changed since the last pass, so only the UID newly stored here
        // can make the next pass compare. No message on the server has this UID, and the
        // comparison then removes the row.
        stray.uid = 4000000;
        stray.subject = QStringLiteral("stray");
        f.store.save(stray);
        QCOMPARE(receive().uids, 1);
        QCOMPARE(stored(QStringLiteral("stray")), qint64(0));
        // The comparison may remove only what the server lacks, so the messages that are still
        // there have to be left, each exactly once.
        for (const QString &subject : {QStringLiteral("one"), QStringLiteral("four"), QStringLiteral("five")})
            QCOMPARE(stored(subject), qint64(1));
    }

    // Whole receives against Dovecot: the first one announces nothing, the next announces what is
    // new, incremental receives fetch above the highest UID, and a failed save reports only that.
    void rigReceives()
    {
        if (qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty())
            QSKIP("the mail rig is not running");
        const RigUser user = newRigUser(QStringLiteral("bgrecv"));
        QVERIFY(!user.address.isEmpty());
        // Dated now: the newest-messages fetch leaves out mail older than 30 days.
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(QStringLiteral("first"), user.address)));
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(QStringLiteral("second"), user.address)));

        BackgroundReceiveFixture f(false, rigServiceOptions(user.password));
        StoreLogCapture logs;

        // The real webhook service, delivering to a loopback receiver.
        LoopbackHttpServer receiver([](const HttpRequest &) { return HttpResponse{}; });
        QVERIFY(receiver.listen());
        EmailCredentialStore credentials(std::make_shared<MemorySecretStore>());
        EmailWebhookService::Options wo;
        // Short limits keep the test quick should a delivery fail and be tried again.
        wo.requestTimeoutMs = 2000;
        wo.backoffUnitMs = 20;
        wo.superPrivacyMode = [] { return false; };
        EmailWebhookService webhooks(f.store.db(), credentials, wo);
        await(webhooks.saveWebhook(uuid::create(), QStringLiteral("rx"), receiver.baseUrl() + QStringLiteral("/hook"),
                                   std::nullopt, true, false, std::nullopt));
        QList<int> deliveryCalls;
        // Notes the size of the batch and passes it on to the real service. This keeps two numbers
        // apart: how often the hand-off calls the hook, and how many posts the service makes of
        // it.
        f.hooks.setWebhookDelivery(
            [&webhooks, &deliveryCalls](QList<EmailMessage> messages, EmailAccount account, EmailFolder folder) {
                deliveryCalls.append(int(messages.size()));
                return webhooks.deliverEmailReceived(std::move(messages), std::move(account), std::move(folder));
            });

        const EmailAccount account = rigAccount(user);
        QVERIFY(await(f.store.store().addAccount(account)).ok());
        // Created after the account was added, so that this change is not counted and any later
        // signal comes from a receive.
        QSignalSpy accountsChanged(&f.store.store(), &EmailStore::accountsChanged);

        // 1. First receive: folders, local Sent and Drafts, the two messages, no announcement.
        await(f.service->receiveAccount(account, QStringLiteral("startup"), false));
        const QList<EmailFolder> folders = f.store.store().folders(account.id);
        QVERIFY(std::any_of(folders.begin(), folders.end(),
                            [](const EmailFolder &x) { return x.type == EmailFolderType::inbox; }));
        QVERIFY(f.store.store().localSentFolder(account.id).has_value());
        QVERIFY(f.store.store().localDraftsFolder(account.id).has_value());
        // Two messages arrived, but the inbox was empty before and so was the baseline; neither
        // the centre nor the webhook hears of them.
        QCOMPARE(f.center.added().size(), 0);
        QCOMPARE(deliveryCalls.size(), 0);
        // The summary counts the messages fetched and not the new ones, so this line says 2
        // although nothing was announced.
        QCOMPARE(logs.count(QStringLiteral("📬 [EmailBackgroundReceiveService] startup 收取 ") + user.address +
                            QStringLiteral(": 2 封")),
                 1);
        // A receive never announces an account change (that would start another pass).
        QCOMPARE(accountsChanged.count(), 0);

        // 2. Two more on the server: two notifications, one delivery of two, summary of four.
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(QStringLiteral("third"), user.address)));
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(QStringLiteral("fourth"), user.address)));
        await(f.service->receiveAccount(account, QStringLiteral("poll"), false));
        QCOMPARE(f.center.added().size(), 2);
        // A single entry of 2: the first receive made no call, and this one handed over both
        // messages at once.
        QCOMPARE(deliveryCalls, QList<int>{2});
        QCOMPARE(receiver.requests().size(), 2); // the webhook service posts each message
        QCOMPARE(postedSubjects(receiver.requests()), (QSet<QString>{QStringLiteral("third"), QStringLiteral("fourth")}));
        // Four were fetched and two of them were already in the baseline, which is why the summary
        // says 4 while only two were announced.
        QCOMPARE(logs.count(QStringLiteral("📬 [EmailBackgroundReceiveService] poll 收取 ") + user.address +
                            QStringLiteral(": 4 封")),
                 1);
        QCOMPARE(accountsChanged.count(), 0);

        // 3. Incremental: only what is above the highest stored UID.
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(QStringLiteral("fifth"), user.address)));
        await(f.service->receiveAccount(account, QStringLiteral("idle"), true));
        QCOMPARE(f.center.added().size(), 3);
        // The four stored messages lie at or below the highest UID, so only the fifth is fetched
        // and the summary says 1.
        QCOMPARE(logs.count(QStringLiteral("📬 [EmailBackgroundReceiveService] idle(增量) 收取 ") + user.address +
                            QStringLiteral(": 1 封")),
                 1);

        // 4. No stored UID: the full fetch, still logged as incremental; nothing new to announce.
        const QUuid inboxId = std::find_if(folders.begin(), folders.end(), [](const EmailFolder &x) {
                                  return x.type == EmailFolderType::inbox;
                              })->id;
        // Without UIDs there is no highest one to start above, which forces the full fetch of all
        // five. The rows keep their Message-IDs, so their keys still match and nothing is taken
        // for new.
        f.store.db().write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET uid = NULL WHERE folder_id = ?"),
                      {uuid::toText(inboxId)});
        });
        await(f.service->receiveAccount(account, QStringLiteral("idle"), true));
        QCOMPARE(logs.count(QStringLiteral("📬 [EmailBackgroundReceiveService] idle(增量) 收取 ") + user.address +
                            QStringLiteral(": 5 封")),
                 1);
        QCOMPARE(f.center.added().size(), 3);

        // 5. A save that cannot write: the failure line only.
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"), freshMessage(QStringLiteral("sixth"), user.address)));
        {
            // A second connection takes SQLite's write lock with BEGIN IMMEDIATE. Other
            // connections can still read, so the receive gets as far as saving and fails there,
            // until the ROLLBACK gives the lock back.
            SqliteConnection blocker(f.store.db().path());
            blocker.execute(QStringLiteral("BEGIN IMMEDIATE"));
            // The earlier steps have left summary lines in the log, so the number is taken now and
            // must be the same afterwards.
            const int summaries = logs.count(QStringLiteral("📬 [EmailBackgroundReceiveService]"));
            await(f.service->receiveAccount(account, QStringLiteral("manual"), false));
            blocker.execute(QStringLiteral("ROLLBACK"));
            QCOMPARE(logs.count(QStringLiteral("❌ [EmailBackgroundReceiveService] 后台收件失败 ") + user.address +
                                QStringLiteral(": ")),
                     1);
            QCOMPARE(logs.count(QStringLiteral("📬 [EmailBackgroundReceiveService]")), summaries);
            // The sixth message was fetched but not saved. Still three notifications means that a
            // message is announced only once its row is stored.
            QCOMPARE(f.center.added().size(), 3);
        }
    }
};

ORVELLE_TEST(TestReceiveHandoff)
#include "test_receive_handoff.moc"
