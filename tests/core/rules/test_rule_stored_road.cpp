// Runs of rules over stored mail on a fixture database.
#include "rules_fixture.h"
#include "test_registry.h"

#include "database/email_database_error.h"
#include "platform/uuid.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Runs rules over seeded mail in a fixture database and checks the result three ways: the counts
// and samples a run returns, the rows read back by SQL, and the server moves and account notices
// that the fixture records. Each test builds its own RulesFixture. seed() fills an inbox and hands
// back a Mailbox, whose message order the tests rely on to pick rows and to work out expected
// samples. A run has to be waited for with await() before its rows are read; awaitFailure() takes
// its place where the run must fail.
struct Mailbox {
    QUuid account;
    EmailFolder inbox;
    QList<EmailMessage> messages; // newest first
};

// `count` messages in the inbox, "Report N" every second one, with UIDs 1...count.
Mailbox seed(RulesFixture &f, int count)
{
    Mailbox box;
    box.account = f.base().addAccount();
    box.inbox = f.base().addFolder(box.account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    QList<EmailMessage> list;
    for (int i = 0; i < count; ++i) {
        EmailMessage m = StoreFixture::message(box.account, box.inbox.id, i, QStringLiteral("<m%1@x>").arg(i));
        // Index i decides both subject and UID: with count 4, i = 3 becomes "Report 3" with UID 4
        // and i = 2 becomes "Note 2" with UID 3. Odd indexes are the reports, so 30 messages hold
        // 15 of them.
        m.subject = (i % 2 ? QStringLiteral("Report %1") : QStringLiteral("Note %1")).arg(i);
        m.uid = quint32(i + 1);
        // Prepending turns the rising index into newest first: with count 4, messages[0] is index
        // 3 and messages[2] is index 1. Tests that pick a row by position depend on this.
        list.prepend(m);
    }
    f.base().saveMany(list);
    box.messages = list;
    return box;
}

// The other conditions keep their defaults and put no limit on the match. Tests pass "report" in
// lower case and expect "Report 29" to match, so the comparison has to ignore case.
RuleConditions subject(const QString &s)
{
    RuleConditions c;
    c.subjectContains = s;
    return c;
}

} // namespace

class TestRuleStoredRoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dryRunWritesNothing();
    void limits_data();
    void limits();
    void writeMovesAndClearsUid();
    void bodiesStayAndMovedCopiesCarryThem();
    void otherAccountsFolderIsNoTarget();
    void spamFolderBecomesTarget();
    void spamWithoutSpamFolderOnlyFlags();
    void failingUpdateRollsBackAll();
    void markBetweenScanAndWriteSurvives();
    void damagedRuleFails();
    void missingRuleFails();
    void allEnabledRules();
};

void TestRuleStoredRoad::dryRunWritesNothing()
{
    RulesFixture f(QStringLiteral("road-dry"));
    const Mailbox box = seed(f, 30);
    RuleActions a;
    a.markAsRead = true;
    const EmailRule rule = f.makeRule(box.account, QStringLiteral("r"), subject(QStringLiteral("report")), a, 1);
    // The flag asks for a dry run. The limit of 100 is above the 30 seeded messages, so the whole
    // inbox lies in the scanned window.
    const auto r = await(f.rules().apply(rule, true, 100));
    QCOMPARE(r.scannedCount, 30);
    QCOMPARE(r.matchedCount, 15);
    // A dry run counts matches but no changes, although marking these unread messages as read
    // would change 15 of them.
    QCOMPARE(r.changedCount, 0);
    // Samples stop at 10 even though 15 messages match. They follow the scan from the newest
    // message, so the first one is index 29.
    QCOMPARE(r.samples.size(), 10);
    QCOMPARE(r.samples.first().subject, QStringLiteral("Report 29"));
    QCOMPARE(r.samples.first().from, QStringLiteral("Ann <ann@example.org>"));
    QCOMPARE(f.base().scalar(QStringLiteral(
                 "SELECT COUNT(*) FROM email_messages WHERE is_read = 1 OR rule_applied_at IS NOT NULL")),
             0);
    QVERIFY(f.moves.isEmpty());
}

void TestRuleStoredRoad::limits_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("scanned");
    // The limit is brought into the range 1 to 5000, so zero and negative values still scan one
    // message.
    QTest::newRow("0 scans 1") << 0 << 1;
    QTest::newRow("-5 scans 1") << -5 << 1;
    QTest::newRow("10000 scans 5000") << 10000 << 5000;
}

void TestRuleStoredRoad::limits()
{
    QFETCH(int, limit);
    QFETCH(int, scanned);
    RulesFixture f(QStringLiteral("road-limit"));
    // The mailbox must hold more than the expected window, or its size and not the limit would
    // decide the count: 5100 messages against 5000, and 3 against 1.
    const Mailbox box = seed(f, limit > 100 ? 5100 : 3);
    const EmailRule rule = f.makeRule(box.account, QStringLiteral("r"), {}, {}, 1);
    QCOMPARE(await(f.rules().apply(rule, true, limit)).scannedCount, scanned);
    // The listing of recent ids has to bound its limit just as the run does, so that both cover a
    // window of the same size.
    QCOMPARE(await(f.rules().recentMessageIds(box.account, limit)).size(), scanned);
}

void TestRuleStoredRoad::writeMovesAndClearsUid()
{
    RulesFixture f(QStringLiteral("road-move"));
    const Mailbox box = seed(f, 4);
    const EmailFolder archive = f.base().addFolder(box.account, QStringLiteral("Archive"), EmailFolderType::archive);
    RuleActions a;
    a.moveToFolder = archive.id;
    a.addTags = {QStringLiteral("done")};
    const EmailRule rule = f.makeRule(box.account, QStringLiteral("r"), subject(QStringLiteral("report")), a, 1);
    const auto r = await(f.rules().apply(rule, false, 10));
    QCOMPARE(r.matchedCount, 2);
    QCOMPARE(r.changedCount, 2);
    // A UID belongs to one folder, so a moved row must lose the one it had in the inbox. The
    // typeof check pins down how the tags are stored, because the CAST would make a BLOB with the
    // same JSON look equal.
    QCOMPARE(f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND uid IS NULL "
                                            "AND CAST(tags AS TEXT) = '[\"done\"]' AND typeof(tags) = 'text' "
                                            "AND rule_applied_at IS NOT NULL"),
                             {uuid::toText(archive.id)}),
             2);
    // The two notes stay behind with their UIDs 1 and 3.
    QCOMPARE(
        f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND uid IS NOT NULL"),
                        {uuid::toText(box.inbox.id)}),
        2);
    // Both matches go out as one move with two copies, not as one move per message.
    QCOMPARE(f.moves.size(), 1);
    QCOMPARE(f.moves.first().target, archive.id);
    QCOMPARE(f.moves.first().copies.size(), 2);
    // The copies as they were: in the inbox, with the inbox's UIDs.
    QCOMPARE(f.moves.first().copies.first().folderId, std::optional<QUuid>(box.inbox.id));
    // The newest report is index 3, so its UID was 3 + 1 = 4. The row has lost that number by now,
    // and the copy still has it.
    QCOMPARE(f.moves.first().copies.first().uid, std::optional<quint32>(4));
    // Two changed messages of one account give a single notice.
    QCOMPARE(f.changedAccounts, QList<QUuid>{box.account});
}

// The write leaves the bodies as they are; the copies handed to the server move carry them, and
// the tags they had before the write.
void TestRuleStoredRoad::bodiesStayAndMovedCopiesCarryThem()
{
    RulesFixture f(QStringLiteral("road-bodies"));
    const QUuid account = f.base().addAccount();
    const EmailFolder inbox = f.base().addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.base().addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    QList<EmailMessage> list;
    for (int i = 0; i < 2; ++i) {
        EmailMessage m = StoreFixture::message(account, inbox.id, i, QStringLiteral("<b%1@x>").arg(i));
        m.uid = quint32(i + 1);
        // The bodies are long, 7 * 500 = 3500 characters of text and 13 * 500 = 6500 of HTML, and
        // contain the index, so cutting them short or mixing up the two messages would show.
        m.textBody = QStringLiteral("text %1 ").arg(i).repeated(500);
        m.htmlBody = QStringLiteral("<p>html %1</p>").arg(i).repeated(500);
        m.tags = {QStringLiteral("old")};
        list.append(m);
    }
    f.base().saveMany(list);
    RuleActions a;
    a.moveToFolder = archive.id;
    a.addTags = {QStringLiteral("done")};
    const EmailRule rule = f.makeRule(account, QStringLiteral("r"), {}, a, 1);
    QCOMPARE(await(f.rules().apply(rule, false, 10)).changedCount, 2);
    for (const EmailMessage &m : std::as_const(list))
        QCOMPARE(f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ? AND text_body = ? "
                                                "AND html_body = ? AND CAST(tags AS TEXT) = '[\"old\",\"done\"]'"),
                                 {uuid::toText(m.id), *m.textBody, *m.htmlBody}),
                 1);
    QCOMPARE(f.moves.size(), 1);
    QCOMPARE(f.moves.first().copies.size(), 2);
    for (const EmailMessage &copy : std::as_const(f.moves.first().copies)) {
        // Looked up by id because this list is built oldest first, unlike the one from seed(), so
        // positions need not agree.
        const auto seeded =
            std::find_if(list.cbegin(), list.cend(), [&](const EmailMessage &m) { return m.id == copy.id; });
        QVERIFY(seeded != list.cend());
        QCOMPARE(copy.textBody, seeded->textBody);
        QCOMPARE(copy.htmlBody, seeded->htmlBody);
        QCOMPARE(copy.tags, QStringList{QStringLiteral("old")});
        QCOMPARE(copy.folderId, std::optional<QUuid>(inbox.id));
    }
}

void TestRuleStoredRoad::otherAccountsFolderIsNoTarget()
{
    RulesFixture f(QStringLiteral("road-other"));
    const Mailbox box = seed(f, 2);
    const QUuid other = f.base().addAccount();
    const EmailFolder theirs = f.base().addFolder(other, QStringLiteral("Archive"));
    RuleActions a;
    a.moveToFolder = theirs.id;
    const EmailRule rule = f.makeRule(box.account, QStringLiteral("r"), {}, a, 1);
    // Both messages count as changed although the rule's one action is a move that is refused. The
    // count therefore does not tell how many messages were moved.
    QCOMPARE(await(f.rules().apply(rule, false, 10)).changedCount, 2);
    // Without a move the rows keep their folder and also their UID.
    QCOMPARE(
        f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND uid IS NOT NULL"),
                        {uuid::toText(box.inbox.id)}),
        2);
    QVERIFY(f.moves.isEmpty());
}

void TestRuleStoredRoad::spamFolderBecomesTarget()
{
    RulesFixture f(QStringLiteral("road-spam"));
    const Mailbox box = seed(f, 2);
    const EmailFolder spam = f.base().addFolder(box.account, QStringLiteral("Junk"), EmailFolderType::spam);
    const EmailFolder theirs = f.base().addFolder(f.base().addAccount(), QStringLiteral("Archive"));
    RuleActions a;
    // A folder of another account is refused as a target. With the spam mark set as well, the
    // account's own spam folder takes its place, so the messages move after all.
    a.moveToFolder = theirs.id;
    a.markAsSpam = true;
    const EmailRule rule = f.makeRule(box.account, QStringLiteral("r"), {}, a, 1);
    await(f.rules().apply(rule, false, 10));
    QCOMPARE(f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND is_spam = 1"),
                             {uuid::toText(spam.id)}),
             2);
    QCOMPARE(f.moves.size(), 1);
    QCOMPARE(f.moves.first().target, spam.id);
}

void TestRuleStoredRoad::spamWithoutSpamFolderOnlyFlags()
{
    RulesFixture f(QStringLiteral("road-spamflag"));
    // seed() adds an inbox and no other folder, so the spam mark finds nowhere to move the
    // messages.
    const Mailbox box = seed(f, 2);
    RuleActions a;
    a.markAsSpam = true;
    await(f.rules().apply(f.makeRule(box.account, QStringLiteral("r"), {}, a, 1), false, 10));
    QCOMPARE(f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND is_spam = 1 "
                                            "AND uid IS NOT NULL"),
                             {uuid::toText(box.inbox.id)}),
             2);
    QVERIFY(f.moves.isEmpty());
}

void TestRuleStoredRoad::failingUpdateRollsBackAll()
{
    RulesFixture f(QStringLiteral("road-rollback"));
    const Mailbox box = seed(f, 4);
    // The third matched row refuses the update.
    f.db().write([&](SqliteConnection &c) {
        // The id is written into the SQL because SQLite allows no bound parameters in a trigger.
        // RAISE(ABORT) undoes the statement that hit it but keeps earlier ones of the same
        // transaction, so rows updated before it are restored only if the run rolls its
        // transaction back.
        c.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF is_read ON email_messages WHEN OLD.id = '%1' "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                      .arg(uuid::toText(box.messages[2].id)));
    });
    RuleActions a;
    a.markAsRead = true;
    QVERIFY(awaitFailure(f.rules().apply(f.makeRule(box.account, QStringLiteral("r"), {}, a, 1), false, 10)));
    QCOMPARE(f.base().scalar(QStringLiteral(
                 "SELECT COUNT(*) FROM email_messages WHERE is_read = 1 OR rule_applied_at IS NOT NULL")),
             0);
    // Moves and notices may go out only for a write that lasts, so a run that was rolled back
    // leaves both lists empty.
    QVERIFY(f.moves.isEmpty());
    QVERIFY(f.changedAccounts.isEmpty());
}

void TestRuleStoredRoad::markBetweenScanAndWriteSurvives()
{
    RulesFixture f(QStringLiteral("road-stale"));
    const Mailbox box = seed(f, 2);
    RuleActions a;
    a.markAsImportant = true;
    const QString first = uuid::toText(box.messages[0].id);
    // Queued behind the scan and before the write (the database runs jobs in order).
    auto run = f.rules().apply(f.makeRule(box.account, QStringLiteral("r"), {}, a, 1), false, 10);
    // The id is captured by value because the job runs later, on the database's queue.
    auto mark = f.db().writeAsync([first](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1, is_starred = 1 WHERE id = ?"), {first});
    });
    await(std::move(mark));
    QCOMPARE(await(std::move(run)).changedCount, 2);
    // The sum is 3 when all three flags are set. Writing back the row as it was scanned would
    // clear the read and starred flags and leave 1, so the run must touch just what its actions
    // name.
    QCOMPARE(
        f.base().scalar(QStringLiteral("SELECT is_read + is_starred + is_important FROM email_messages WHERE id = ?"),
                        {first}),
        3);
}

void TestRuleStoredRoad::damagedRuleFails()
{
    RulesFixture f(QStringLiteral("road-damaged"));
    const Mailbox box = seed(f, 2);
    const QUuid id = QUuid::createUuid();
    // The row is inserted raw, with a string where a boolean belongs. If the bad condition were
    // merely dropped, the rule would match the whole mailbox and delete it, so it has to fail
    // before anything is written.
    f.insertRuleRow(uuid::toText(id), uuid::toText(box.account), QStringLiteral("typed wrong"),
                    QStringLiteral("{\"hasAttachments\":\"true\"}"),
                    QStringLiteral("{\"addTags\":[],\"delete\":true}"));
    QVERIFY(isInvalidData(awaitFailure(f.rules().applyRule(id, false, 10))));
    QCOMPARE(f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_deleted = 1")), 0);
    // The run of all enabled rules leaves it out instead of failing.
    const auto all = await(f.rules().applyEnabledRulesToAccount(box.account, false, 10));
    QCOMPARE(all.matchedCount, 0);
    QCOMPARE(f.base().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_deleted = 1")), 0);
}

void TestRuleStoredRoad::missingRuleFails()
{
    RulesFixture f(QStringLiteral("road-missing"));
    // An id without a row gives the same kind of error as a damaged row.
    QVERIFY(isInvalidData(awaitFailure(f.rules().previewRule(QUuid::createUuid(), 10))));
}

void TestRuleStoredRoad::allEnabledRules()
{
    RulesFixture f(QStringLiteral("road-all"));
    const Mailbox box = seed(f, 6);
    // With no rule saved the run still succeeds. It returns a fixed name, no rule id and a scan
    // count of 0, although six messages lie in the inbox.
    const auto none = await(f.rules().applyEnabledRulesToAccount(box.account, true, 10));
    QCOMPARE(none.ruleName, QStringLiteral("全部已启用规则"));
    QVERIFY(!none.ruleId);
    QCOMPARE(none.scannedCount, 0);
    RuleActions del;
    del.delete_ = true;
    RuleActions tag;
    tag.addTags = {QStringLiteral("seen")};
    // The rules must be saved here because this run gets an account and no rule.
    f.saveRule(f.makeRule(box.account, QStringLiteral("delete reports"), subject(QStringLiteral("report")), del, 2));
    f.saveRule(f.makeRule(box.account, QStringLiteral("tag all"), {}, tag, 1));
    // The counts need the delete rule to run first: it takes reports 1, 3 and 5, and the tag rule
    // then finds three notes. The other way round the tag rule would match 6 and the delete rule
    // 3, giving 9.
    const auto r = await(f.rules().applyEnabledRulesToAccount(box.account, false, 10));
    QCOMPARE(r.matchedCount, 3 + 3); // the deleted reports are not scanned by the second rule
    QCOMPARE(r.changedCount, 6);
    // The set of the messages the rules' windows held after each run: the three notes left.
    QCOMPARE(r.scannedCount, 3);
    // The samples of both rules are joined, 3 + 3.
    QCOMPARE(r.samples.size(), 6);
}

ORVELLE_TEST(TestRuleStoredRoad)
#include "test_rule_stored_road.moc"
