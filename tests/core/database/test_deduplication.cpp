// Duplicate detection and clean-up on a real database file.
#include "database/email_deduplication_service.h"
#include "database/email_message_row.h"
#include "database_test_support.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QCoroTask>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Runs the deduplication code against a real SQLite file that init() makes anew for each test row,
// with two accounts and two folders of the first one. The lookup tests store one message and ask
// find() whether a second, unsaved message counts as the same mail. The clean-up tests store
// several copies, run a pass and check how many rows went and what the survivor holds. They rely
// on makeMessage() giving equal content for equal arguments, so a test changes just the fields it
// is about.
class TestDeduplication : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmailDatabase> m_db;
    QUuid m_account;
    QUuid m_otherAccount;
    QUuid m_inbox;
    QUuid m_archive;

    // The lookup is a static function that needs a connection, so it runs inside read(). That also
    // holds it to reading: a lookup that tried to write would throw here.
    std::optional<EmailMessage> find(const EmailMessage &m)
    {
        return m_db->read([&](SqliteConnection &c) { return EmailDeduplicationService::findExisting(m, c); });
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // mail stored by an earlier one and the ids differ from row to row.
    void init()
    {
        m_db = openFreshDatabase(QStringLiteral("dedup"));
        m_account = insertAccount(*m_db);
        m_otherAccount = insertAccount(*m_db);
        m_inbox = insertFolder(*m_db, m_account, QStringLiteral("INBOX"));
        m_archive = insertFolder(*m_db, m_account, QStringLiteral("Archive"));
    }

    void findsByMessageId_data()
    {
        QTest::addColumn<QString>("incoming");
        QTest::addColumn<bool>("otherAccount");
        QTest::addColumn<bool>("otherFolder");
        QTest::addColumn<bool>("found");
        QTest::newRow("same text") << "<id@x>" << false << false << true;
        // Both sides have to be normalised for this row: the stored " <Id@X>" and the incoming "\n
        // <ID@X>\t" meet as "<id@x>" after trimming and lowering.
        QTest::newRow("case and white space") << "\n <ID@X>\t" << false << false << true;
        QTest::newRow("other account") << "<id@x>" << true << false << false;
        QTest::newRow("other folder") << "<id@x>" << false << true << false;
        QTest::newRow("other id") << "<other@x>" << false << false << false;
    }

    void findsByMessageId()
    {
        QFETCH(QString, incoming);
        QFETCH(bool, otherAccount);
        QFETCH(bool, otherFolder);
        QFETCH(bool, found);
        EmailMessage stored = makeMessage(m_account, m_inbox, QStringLiteral(" <Id@X>"));
        storeMessage(*m_db, stored);
        // The other-account row keeps the first account's inbox as its folder, so the account is
        // the one thing that differs and a match by folder and Message-ID alone would show up as a
        // wrong hit.
        EmailMessage in = makeMessage(otherAccount ? m_otherAccount : m_account, otherFolder ? m_archive : m_inbox, incoming);
        const auto hit = find(in);
        QCOMPARE(hit.has_value(), found);
        // A failed QCOMPARE leaves the function, so when found is true the optional is known to
        // hold a message by this point.
        if (found)
            QCOMPARE(hit->id, stored.id);
    }

    // Without a Message-ID the UID decides, and it counts within its folder: 42 in the inbox is
    // found, while 43 in the inbox and 42 in Archive are not, though the content is the same in
    // all of them. A content match here would merge different mails that merely look alike.
    void uidLookupHasNoContentFallback()
    {
        EmailMessage stored = makeMessage(m_account, m_inbox, std::nullopt);
        stored.uid = 42;
        storeMessage(*m_db, stored);
        EmailMessage same = makeMessage(m_account, m_inbox, std::nullopt);
        same.uid = 42;
        QCOMPARE(find(same)->id, stored.id);
        EmailMessage otherUid = makeMessage(m_account, m_inbox, std::nullopt); // same content
        otherUid.uid = 43;
        QVERIFY(!find(otherUid));
        EmailMessage otherFolder = makeMessage(m_account, m_archive, std::nullopt);
        otherFolder.uid = 42;
        QVERIFY(!find(otherFolder));
    }

    void similarWithin300Seconds_data()
    {
        QTest::addColumn<int>("dateOffset");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("storedPreview");
        QTest::addColumn<bool>("found");
        const QString p = QStringLiteral("Preview of the message");
        QTest::newRow("same") << 0 << "Hello" << "ann@example.org" << p << p << true;
        // The time window includes its end: 300 seconds still match and 301 in the next row do
        // not. Subject, sender and preview are compared without regard to case, and the subject
        // without its outer spaces.
        QTest::newRow("300 s later, case and spaces") << 300 << "  hello " << "ANN@example.org" << p.toUpper() << p << true;
        QTest::newRow("301 s later") << 301 << "Hello" << "ann@example.org" << p << p << false;
        QTest::newRow("other subject") << 0 << "Hi" << "ann@example.org" << p << p << false;
        // The two previews differ first at character 51, after fifty equal ones, so the row passes
        // only if the comparison stops at 50.
        QTest::newRow("first 50 agree")
            << 0 << "Hello" << "ann@example.org" << QString(50, QLatin1Char('a')) + QStringLiteral("x")
            << QString(50, QLatin1Char('a')) + QStringLiteral("y") << true;
        QTest::newRow("empty stored preview") << 0 << "Hello" << "ann@example.org" << p << "" << false;
        // Two spaces count as no preview. An empty preview on either side rules out a content
        // match, since subject, sender and time alone are too weak to call two mails the same.
        QTest::newRow("empty incoming preview") << 0 << "Hello" << "ann@example.org" << "  " << p << false;
    }

    void similarWithin300Seconds()
    {
        QFETCH(int, dateOffset);
        QFETCH(QString, subject);
        QFETCH(QString, from);
        QFETCH(QString, preview);
        QFETCH(QString, storedPreview);
        QFETCH(bool, found);
        // Neither message has a Message-ID or a folder, which leaves the content as the ground for
        // a match.
        EmailMessage stored = makeMessage(m_account, std::nullopt, std::nullopt);
        stored.preview = storedPreview;
        storeMessage(*m_db, stored);
        EmailMessage in = makeMessage(m_account, std::nullopt, std::nullopt, subject);
        in.date = stored.date.addSecs(dateOffset);
        in.from.email = from;
        in.preview = preview;
        QCOMPARE(find(in).has_value(), found);
    }

    // The hash ignores case and outer spaces of the subject, so "  Hello " and "hello" give one
    // value of 64 characters. A message with a Message-ID gets a readable key instead: " <A@B> "
    // becomes "msgid:<a@b>".
    void contentHashIsStable()
    {
        EmailMessage a = makeMessage(m_account, std::nullopt, std::nullopt, QStringLiteral("  Hello "));
        EmailMessage b = makeMessage(m_account, std::nullopt, std::nullopt, QStringLiteral("hello"));
        QCOMPARE(EmailDeduplicationService::contentHash(a), EmailDeduplicationService::contentHash(b));
        QCOMPARE(EmailDeduplicationService::contentHash(a).size(), 64);
        QCOMPARE(EmailDeduplicationService::deduplicationKey(makeMessage(m_account, m_inbox, QStringLiteral(" <A@B> ")))
                     .stringValue(),
                 QStringLiteral("msgid:<a@b>"));
    }

    // All user state sits on b and c and none on a, so whatever the kept copy shows must have been
    // merged into it before the other two rows were deleted.
    void groupOfThreeKeepsAllUserState()
    {
        EmailMessage a = makeMessage(m_account, m_inbox, QStringLiteral("<dup@x>"));
        EmailMessage b = makeMessage(m_account, m_inbox, QStringLiteral("<dup@x>"));
        EmailMessage c = makeMessage(m_account, m_inbox, QStringLiteral("<dup@x>"));
        a.syncedAt = a.syncedAt.addSecs(5000); // a is the best copy
        b.isRead = true;
        b.tags = {QStringLiteral("work")};
        b.internalNote = QStringLiteral("call back");
        b.aiCategory = EmailCategory::updates;
        b.aiActionItems = {QStringLiteral("reply")};
        c.isStarred = true;
        c.hasBeenReplied = true;
        c.isImportant = true;
        c.snoozedUntil = c.date.addDays(1);
        c.waitingSince = c.date;
        // The braces copy the three messages, so this loop has to come after the last change to
        // them.
        for (const auto &m : {a, b, c})
            storeMessage(*m_db, m);
        m_db->write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('L', 'l', 0)"));
            // The label link belongs to b and the action item to c. Both must be moved to a before
            // their messages go, because deleting a message takes its label links with it.
            db.execute(QStringLiteral("INSERT INTO email_message_labels VALUES (?, 'L')"), {uuid::toText(b.id)});
            db.execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                                      "created_at, updated_at) VALUES ('I', ?, ?, 'Reply', 'reply', 0, 0)"),
                       {uuid::toText(c.id), uuid::toText(m_account)});
        });
        EmailDeduplicationService service(*m_db);
        QCOMPARE(test::await(service.cleanupDuplicates()), 2);
        QCOMPARE(count(*m_db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), 1);
        const auto kept = loadMessage(*m_db, a.id);
        QVERIFY(kept);
        QVERIFY(kept->isRead && kept->isStarred && kept->hasBeenReplied && kept->isImportant);
        QCOMPARE(kept->tags, QStringList{QStringLiteral("work")});
        QCOMPARE(kept->internalNote, std::optional<QString>(QStringLiteral("call back")));
        QCOMPARE(kept->aiCategory, std::optional<EmailCategory>(EmailCategory::updates));
        QCOMPARE(kept->aiActionItems, QStringList{QStringLiteral("reply")});
        QCOMPARE(kept->snoozedUntil, c.snoozedUntil);
        QCOMPARE(kept->waitingSince, c.waitingSince);
        QCOMPARE(count(*m_db, QStringLiteral("SELECT COUNT(*) FROM email_message_labels WHERE message_id = ?"),
                       {uuid::toText(a.id)}),
                 1);
        QCOMPARE(count(*m_db, QStringLiteral("SELECT COUNT(*) FROM email_action_items WHERE message_id = ?"),
                       {uuid::toText(a.id)}),
                 1);
    }

    void bestCopyScore_data()
    {
        QTest::addColumn<int>("syncGap");
        QTest::addColumn<bool>("bodySurvives");
        // A body outweighs being synced 10 seconds later but not 2000 seconds later. With equal
        // times the body alone decides.
        QTest::newRow("10 s apart") << 10 << true;
        QTest::newRow("2000 s apart") << 2000 << false;
        QTest::newRow("equal") << 0 << true;
    }

    void bestCopyScore()
    {
        QFETCH(int, syncGap);
        QFETCH(bool, bodySurvives);
        EmailMessage withBody = makeMessage(m_account, m_inbox, QStringLiteral("<b@x>"));
        withBody.textBody = QStringLiteral("body");
        EmailMessage later = makeMessage(m_account, m_inbox, QStringLiteral("<b@x>"));
        later.syncedAt = withBody.syncedAt.addSecs(syncGap);
        storeMessage(*m_db, withBody);
        storeMessage(*m_db, later);
        // The later copy is listed first, so simply returning the first id would fail the rows in
        // which the body should win.
        const QString best = m_db->read([&](SqliteConnection &c) {
            return EmailDeduplicationService::selectBestMessage({uuid::toText(later.id), uuid::toText(withBody.id)}, c);
        });
        QCOMPARE(best, uuid::toText(bodySurvives ? withBody.id : later.id));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_db->read([](SqliteConnection &c) {
            return EmailDeduplicationService::selectBestMessage({}, c);
        }));
    }

    // The clean-up groups by folder and by the exact Message-ID, which is stricter than find():
    // "<two@x>" and "<TWO@x>" in one inbox both stay, and so does the copy in Archive.
    void copiesInTwoFoldersStay()
    {
        storeMessage(*m_db, makeMessage(m_account, m_inbox, QStringLiteral("<two@x>")));
        storeMessage(*m_db, makeMessage(m_account, m_archive, QStringLiteral("<two@x>")));
        storeMessage(*m_db, makeMessage(m_account, m_inbox, QStringLiteral("<TWO@x>"))); // case differs: not grouped
        // The capture must exist before the service runs. The closing line is logged even when
        // nothing was removed, with 0 as its count.
        LogCapture log;
        EmailDeduplicationService service(*m_db);
        QCOMPARE(test::await(service.cleanupDuplicates()), 0);
        QVERIFY(log.contains(QStringLiteral("🧹 [EmailDeduplicationService] 清理完成，共删除 0 封重复邮件")));
        QCOMPARE(count(*m_db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), 3);
    }

    void contentPass_data()
    {
        QTest::addColumn<bool>("withMessageIds");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<int>("removed");
        QTest::newRow("no ids, same preview") << false << "Same text" << false << 1;
        QTest::newRow("distinct ids") << true << "Same text" << false << 0;
        QTest::newRow("empty preview") << false << "" << false << 0;
        QTest::newRow("drafts") << false << "Same text" << true << 0;
    }

    // Runs the content pass on its own, on two messages alike but for what the row sets. Different
    // Message-IDs ("<0@x>" and "<1@x>"), an empty preview or the draft flag each keep both;
    // otherwise one of the two goes.
    void contentPass()
    {
        QFETCH(bool, withMessageIds);
        QFETCH(QString, preview);
        QFETCH(bool, draft);
        QFETCH(int, removed);
        for (int i = 0; i < 2; ++i) {
            EmailMessage m = makeMessage(m_account, m_inbox,
                                         withMessageIds ? std::optional<QString>(QStringLiteral("<%1@x>").arg(i)) : std::nullopt);
            m.preview = preview;
            m.isDraft = draft;
            storeMessage(*m_db, m);
        }
        QCOMPARE(m_db->write([](SqliteConnection &c) {
                     return EmailDeduplicationService::removeContentDuplicates(c, std::nullopt);
                 }),
                 removed);
    }
};

// The class is declared in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included below, after the class.
ORVELLE_TEST(TestDeduplication)
#include "test_deduplication.moc"
