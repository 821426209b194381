// The condition test, the actions and the new-mail road.
#include "rules_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"
#include "rules/byte_search.h"

#include <QTest>

#include <cstring>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Exercises rule evaluation from the raw byte search up to whole rule runs on a message. The
// simple cases pass one sample message and a set of conditions or actions straight to the service.
// The stored cases build their own fixture, save rules and compare the message that comes back.
// Stored rules are read once per batch and a batch ends when the event loop turns, so whether a
// wait stands between two calls decides what a test proves. The prepared path runs in a fixed
// order: take the batch's rules, compute text answers for a message, then apply both, which gives
// a copy or nothing.
EmailMessage sample()
{
    // "figures" is cut in two: the text part ends in "fi" and the HTML part begins with "gures",
    // so only a search across the join finds it. The preview's words occur in no other field. The
    // account id is random, so a test with stored rules must set its own or no rule will belong to
    // the message.
    return EmailMessage({.accountId = QUuid::createUuid(),
                         .subject = QStringLiteral("Quarterly Report"),
                         .from = EmailContact(QStringLiteral("Ünal Straße"), QStringLiteral("boss@corp.example")),
                         .textBody = QStringLiteral("see the attached fi"),
                         .htmlBody = QStringLiteral("gures<br>thanks"),
                         .preview = QStringLiteral("preview only words")});
}

// Only the sender condition is set, so the sender alone decides the result.
RuleConditions fromText(const QString &t)
{
    RuleConditions c;
    c.fromContains = t;
    return c;
}

} // namespace

// Qt Test runs the private slots in the order declared here and takes a slot ending in _data as
// the row source for the slot of the same name.
class TestRuleMatching : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void findBytesAnswersAsMemmem_data();
    void findBytesAnswersAsMemmem();
    void matches_data();
    void matches();
    void tagsAreCaseSensitive();
    void newerReadOlderUnreadLeavesUnread();
    void noEnabledRulesLeavesMessageUnchanged();
    void moveOutsideTheAccountIsIgnored();
    void damagedRuleNeverApplies();
    void rulesReadOncePerBatch();
    void rowsRewrittenElsewhereAreReadByTheNextBatch();
    void unchangedRulesAreSharedWithTheLastRead();
    void utf8BytesAreToUtf8_data();
    void utf8BytesAreToUtf8();
    void preparedRulesGiveTheSameCopy_data();
    void preparedRulesGiveTheSameCopy();
    void preparedRulesStepAsideAfterARuleWrite();
};

void TestRuleMatching::findBytesAnswersAsMemmem_data()
{
    QTest::addColumn<QByteArray>("haystack");
    QTest::addColumn<QByteArray>("needle");
    const QByteArray text = QByteArray("lorem ipsum dolor sit amet, consectetur adipiscing elit ").repeated(20);
    // memmem finds an empty needle at the start of the haystack, so the answer must be the
    // haystack pointer and not null.
    QTest::newRow("empty needle") << text << QByteArray();
    QTest::newRow("longer needle") << QByteArray("abc") << QByteArray("abcd");
    QTest::newRow("one byte") << text << QByteArray("t");
    QTest::newRow("two bytes") << text << QByteArray("m,");
    QTest::newRow("at the start") << text << QByteArray("lorem");
    QTest::newRow("at the very end") << text + "needle" << QByteArray("needle");
    // The haystack has 33 bytes and the match ends on the last, index 32, one byte past a multiple
    // of 16 and of 32. A search that works in such blocks sees it only if it handles the
    // remainder.
    QTest::newRow("last byte in the tail") << QByteArray(31, 'a') + "xy" << QByteArray("xy");
    // The needle fills indexes 14 to 19, so it lies on both sides of index 16.
    QTest::newRow("across a block edge") << QByteArray(14, 'a') + "needle" + QByteArray(40, 'b')
                                         << QByteArray("needle");
    // "nxxxxe" has the needle's length, first byte and last byte, which gives 30 false candidates
    // before the real match at index 180. A search that compares only the two ends would stop at
    // 0.
    QTest::newRow("first and last agree, middle not")
        << QByteArray("nxxxxe").repeated(30) + "needle" << QByteArray("needle");
    // The match starts at index 99. Skipping ahead by the needle's length after a failed try could
    // step over it, because each failed try overlaps the next.
    QTest::newRow("overlapping") << QByteArray(100, 'a') + "ab" << QByteArray("aab");
    QTest::newRow("absent") << text << QByteArray("needle 7");
    QTest::newRow("short haystack") << QByteArray("click her") << QByteArray("click here");
    QTest::newRow("whole haystack") << QByteArray("click here") << QByteArray("click here");
    // These bytes are negative where char is signed, so a comparison that widens them carelessly
    // would go wrong here.
    QTest::newRow("high bytes") << QByteArray("\xe4\xb8\xad\xe5\xa5\x96 ").repeated(12) + "\xff\x80"
                                << QByteArray("\xff\x80");
}

void TestRuleMatching::findBytesAnswersAsMemmem()
{
    QFETCH(QByteArray, haystack);
    QFETCH(QByteArray, needle);
    // Every start, so that each alignment of the haystack is searched.
    for (qsizetype from = 0; from <= haystack.size(); ++from) {
        // The last round starts at the end of the data with n = 0. The pointer is still valid
        // there, since QByteArray keeps a terminating zero after its bytes.
        const char *h = haystack.constData() + from;
        const size_t n = size_t(haystack.size() - from);
        const void *expected = memmem(h, n, needle.constData(), size_t(needle.size()));
        // The cast makes QCOMPARE compare addresses. Given two char pointers it would compare the
        // text they point to, and a match at the wrong place with equal text would pass.
        QCOMPARE(static_cast<const void *>(findBytes(h, n, needle.constData(), size_t(needle.size()))), expected);
    }
}

void TestRuleMatching::matches_data()
{
    QTest::addColumn<RuleConditions>("conditions");
    QTest::addColumn<bool>("matched");
    // A condition that is not set places no demand, so an empty set matches every message.
    QTest::newRow("nothing") << RuleConditions{} << true;
    // Here the condition is set but its text is empty, which must count the same as unset.
    QTest::newRow("empty fromContains") << fromText(QString()) << true;
    QTest::newRow("address") << fromText(QStringLiteral("CORP.example")) << true;
    QTest::newRow("display name, other case") << fromText(QStringLiteral("ünal")) << true;
    // Full folding turns "ß" into "ss", so "Straße" and "STRASSE" both become "strasse". Folding
    // one character to one character would miss this.
    QTest::newRow("full case folding") << fromText(QStringLiteral("STRASSE")) << true;
    QTest::newRow("no match") << fromText(QStringLiteral("nobody")) << false;
    RuleConditions body;
    body.bodyContains = QStringLiteral("FIGURES");
    QTest::newRow("body across the text/HTML join") << body << true;
    RuleConditions wide;
    // The word is not in the sample's body; the test function appends it to the HTML part.
    wide.bodyContains = QStringLiteral("STRASSE");
    QTest::newRow("body beyond ASCII in the HTML part") << wide << true;
    RuleConditions preview;
    preview.bodyContains = QStringLiteral("preview only");
    QTest::newRow("preview is not searched") << preview << false;
    RuleConditions subject;
    subject.subjectContains = QStringLiteral("report");
    // False is a real demand for an unread message, unlike an unset value. The row matches only
    // because the sample is unread and has no attachments.
    subject.isRead = false;
    subject.hasAttachments = false;
    QTest::newRow("subject and state") << subject << true;
    RuleConditions folder;
    // The sample is in no folder. A folder condition must then fail and not be passed over.
    folder.folderId = QUuid::createUuid();
    QTest::newRow("folderId without a folder") << folder << false;
}

void TestRuleMatching::matches()
{
    QFETCH(RuleConditions, conditions);
    QFETCH(bool, matched);
    EmailMessage m = sample();
    // Dereferencing is fine because the sample always sets an HTML body. The addition goes in for
    // every row, so a new row must not expect these words to be absent from the body.
    m.htmlBody = *m.htmlBody + QStringLiteral(" from Stra\u00dfe");
    QCOMPARE(EmailRuleService::matches(conditions, m), matched);
}

void TestRuleMatching::tagsAreCaseSensitive()
{
    RuleActions a;
    a.addTags = {QStringLiteral("Work")};
    EmailMessage m = sample();
    m.tags = {QStringLiteral("work")};
    // "work" and "Work" are different tags, so the new one is appended after the existing one.
    QCOMPARE(EmailRuleService::applyActions(a, m).tags, (QStringList{QStringLiteral("work"), QStringLiteral("Work")}));
    // The tag is already present, so nothing is added, and the message's own duplicate is kept
    // too. Adding tags must not tidy up the list.
    m.tags = {QStringLiteral("Work"), QStringLiteral("Work")};
    QCOMPARE(EmailRuleService::applyActions(a, m).tags, m.tags);
}

void TestRuleMatching::newerReadOlderUnreadLeavesUnread()
{
    RulesFixture f(QStringLiteral("match-precedence"));
    const QUuid account = f.base().addAccount();
    RuleActions read, unread;
    read.markAsRead = true;
    read.addTags = {QStringLiteral("new")};
    unread.markAsRead = false;
    unread.addTags = {QStringLiteral("old")};
    // The last argument is the creation time in seconds. Rules run newest first, so this one (200)
    // runs before the one at 100.
    f.saveRule(f.makeRule(account, QStringLiteral("newer"), {}, read, 200));
    f.saveRule(f.makeRule(account, QStringLiteral("older"), {}, unread, 100));
    EmailMessage m = sample();
    m.accountId = account;
    m.isRead = true;
    const EmailMessage out = f.rules().applyRules(m);
    // Both rules match. The first sets read and the second sets unread, and the later write wins.
    QVERIFY(!out.isRead);
    // Tags add up where flags overwrite, and their order shows the order in which the rules ran.
    QCOMPARE(out.tags, (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
}

void TestRuleMatching::noEnabledRulesLeavesMessageUnchanged()
{
    RulesFixture f(QStringLiteral("match-disabled"));
    const QUuid account = f.base().addAccount();
    RuleActions a;
    a.markAsImportant = true;
    EmailRule r = f.makeRule(account, QStringLiteral("off"), {}, a, 1);
    // Conditions are empty, so the switch is the only thing that keeps this rule from applying.
    r.isEnabled = false;
    f.saveRule(r);
    EmailMessage m = sample();
    m.accountId = account;
    QCOMPARE(f.rules().applyRules(m), m);
}

void TestRuleMatching::moveOutsideTheAccountIsIgnored()
{
    RulesFixture f(QStringLiteral("match-move"));
    const QUuid account = f.base().addAccount();
    const QUuid other = f.base().addAccount();
    // Both folders carry the same name, so only the owning account tells them apart.
    const EmailFolder mine = f.base().addFolder(account, QStringLiteral("Archive"));
    const EmailFolder theirs = f.base().addFolder(other, QStringLiteral("Archive"));
    RuleActions toTheirs, toMine;
    toTheirs.moveToFolder = theirs.id;
    toMine.moveToFolder = mine.id;
    // The older rule (applied last) names the other account's folder: it does not win.
    f.saveRule(f.makeRule(account, QStringLiteral("mine"), {}, toMine, 200));
    f.saveRule(f.makeRule(account, QStringLiteral("theirs"), {}, toTheirs, 100));
    EmailMessage m = sample();
    m.accountId = account;
    // Were the foreign folder accepted, it would win as the later write. Ignoring it must also
    // leave the earlier move in place and not clear it.
    QCOMPARE(f.rules().applyRules(m).folderId, std::optional<QUuid>(mine.id));
}

void TestRuleMatching::damagedRuleNeverApplies()
{
    RulesFixture f(QStringLiteral("match-damaged"));
    const QUuid account = f.base().addAccount();
    // The condition holds the text "true" where a boolean belongs, while the delete action is well
    // formed. If the unreadable condition were simply dropped, the rule would match everything and
    // delete the message.
    f.insertRuleRow(uuid::toText(QUuid::createUuid()), uuid::toText(account), QStringLiteral("typed wrong"),
                    QStringLiteral("{\"hasAttachments\":\"true\"}"),
                    QStringLiteral("{\"addTags\":[],\"delete\":true}"));
    const auto listed = await(f.rules().rules(account));
    QCOMPARE(listed.size(), 1);
    // A damaged rule stays in the list, flagged, so being listed does not mean that it will run.
    QVERIFY(listed.first().isDamaged);
    EmailMessage m = sample();
    m.accountId = account;
    QVERIFY(!f.rules().applyRules(m).isDeleted);
}

void TestRuleMatching::rulesReadOncePerBatch()
{
    RulesFixture f(QStringLiteral("match-cache"));
    const QUuid account = f.base().addAccount();
    RuleActions a;
    a.addTags = {QStringLiteral("t1")};
    f.saveRule(f.makeRule(account, QStringLiteral("one"), {}, a, 1));
    EmailMessage m = sample();
    m.accountId = account;
    // This call reads the rows and opens the batch that the next check depends on.
    QCOMPARE(f.rules().applyRules(m).tags, QStringList{QStringLiteral("t1")});
    // Written behind the service's back (another process): this batch still uses what it read.
    f.insertRuleRow(uuid::toText(QUuid::createUuid()), uuid::toText(account), QStringLiteral("two"),
                    QStringLiteral("{}"), QStringLiteral("{\"addTags\":[\"t2\"]}"), 2);
    QCOMPARE(f.rules().applyRules(m).tags, QStringList{QStringLiteral("t1")});
    // The next batch (a later event-loop turn) reads again.
    QTRY_COMPARE(f.rules().applyRules(m).tags, (QStringList{QStringLiteral("t2"), QStringLiteral("t1")}));
    // A rule write through the service clears the cache at once.
    a.addTags = {QStringLiteral("t3")};
    f.saveRule(f.makeRule(account, QStringLiteral("three"), {}, a, 3));
    // The new rule has the latest creation time, 3, so its tag comes first.
    QCOMPARE(f.rules().applyRules(m).tags.first(), QStringLiteral("t3"));
}

void TestRuleMatching::rowsRewrittenElsewhereAreReadByTheNextBatch()
{
    RulesFixture f(QStringLiteral("match-rewritten"));
    const QUuid account = f.base().addAccount();
    RuleActions a;
    a.addTags = {QStringLiteral("t1")};
    const EmailRule rule = f.makeRule(account, QStringLiteral("one"), {}, a, 1);
    f.saveRule(rule);
    EmailMessage m = sample();
    m.accountId = account;
    QCOMPARE(f.rules().applyRules(m).tags, QStringList{QStringLiteral("t1")});
    // The same rows again (a later batch), then one of them changed in place (same count, same
    // order), behind the service's back: each batch applies what it reads.
    QTest::qWait(1);
    QCOMPARE(f.rules().applyRules(m).tags, QStringList{QStringLiteral("t1")});
    // Only the actions text changes; id, creation time and update time stay as they were. A check
    // for changes based on row count, order or timestamps would miss it, so the contents have to
    // be compared.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_rules SET actions = ? WHERE id = ?"),
                  {QStringLiteral("{\"addTags\":[\"t2\"]}"), uuid::toText(rule.id)});
    });
    // The retry macro runs the event loop between attempts, which is what ends the old batch.
    QTRY_COMPARE(f.rules().applyRules(m).tags, QStringList{QStringLiteral("t2")});
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_rules SET is_enabled = 0 WHERE id = ?"), {uuid::toText(rule.id)});
    });
    // The sample has no tags of its own, so an empty list means that the rule did not run.
    QTRY_VERIFY(f.rules().applyRules(m).tags.isEmpty());
    // A prefetched read takes the same rows over as well.
    QTest::qWait(1);
    f.rules().prefetchRules(account);
    // The batch still holds the rule although it is switched off. Code that uses a batch's rules
    // directly must check the flag itself.
    QVERIFY(f.rules().rulesForBatch(account)->rules.size() == 1);
    QVERIFY(!f.rules().rulesForBatch(account)->rules.first().isEnabled);
}

void TestRuleMatching::unchangedRulesAreSharedWithTheLastRead()
{
    RulesFixture f(QStringLiteral("match-shared"));
    const QUuid account = f.base().addAccount();
    const EmailFolder archive = f.base().addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    RuleActions a;
    a.addTags = {QStringLiteral("t1")};
    a.moveToFolder = archive.id;
    f.saveRule(f.makeRule(account, QStringLiteral("one"), {}, a, 1));
    // Holding this result to the end also makes the pointer checks below sound: its row storage
    // cannot be freed and the address given to a later read.
    const auto first = f.rules().rulesForBatch(account);
    QCOMPARE(first->rules.size(), 1);
    QVERIFY(first->folders.contains(archive.id));
    // A later batch, read ahead and in place, finds the same rows: it holds the first read's
    // rows, not a copy of its own.
    QTest::qWait(1);
    f.rules().prefetchRules(account);
    const auto second = f.rules().rulesForBatch(account);
    // The batch is a new object even though its rows are shared, so sharing must not be judged by
    // comparing batches.
    QVERIFY(second != first);
    // constData does not detach, so equal pointers prove that both lists use the same storage and
    // not just equal rows.
    QVERIFY(second->rows.constData() == first->rows.constData());
    QCOMPARE(second->folders, first->folders);
    QTest::qWait(1);
    // No prefetch this time: the direct read must share the rows as well.
    const auto third = f.rules().rulesForBatch(account);
    QVERIFY(third->rows.constData() == first->rows.constData());
    // A folder made behind the service's back is in the next batch's read.
    const EmailFolder later = f.base().addFolder(account, QStringLiteral("Later"));
    // The retry is needed because the current batch keeps the folders it has already read.
    QTRY_VERIFY(f.rules().rulesForBatch(account)->folders.contains(later.id));
    EmailMessage m = sample();
    m.accountId = account;
    const EmailMessage ruled = f.rules().applyRules(m);
    QCOMPARE(ruled.tags, QStringList{QStringLiteral("t1")});
    QCOMPARE(ruled.folderId, std::optional<QUuid>(archive.id));
}

void TestRuleMatching::utf8BytesAreToUtf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII") << QStringLiteral("Weekly report 12, see http://example.org/a?b=c");
    QTest::newRow("Latin-1 beyond ASCII") << QStringLiteral("Stra\u00dfe caf\u00e9");
    QTest::newRow("CJK") << QStringLiteral("\u4e2d\u5956\u901a\u77e5 report");
    // The two UTF-16 units form one character and must become four bytes, not two sequences of
    // three.
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"mail \U0001F600 end");
    // Half a pair has no valid UTF-8 form. The expected bytes are whatever Qt writes in its place.
    QTest::newRow("lone surrogate") << QString::fromUtf16(u"bad \xD800 half");
    // 0x7F is the highest code that still takes a single byte, so it tests the limit of an ASCII
    // shortcut.
    QTest::newRow("DEL and controls") << QString::fromLatin1("a\x7f\x01\tb");
}

void TestRuleMatching::utf8BytesAreToUtf8()
{
    QFETCH(QString, text);
    QCOMPARE(utf8Bytes(text), text.toUtf8());
    QCOMPARE(utf8Bytes(text).size(), text.toUtf8().size());
}

void TestRuleMatching::preparedRulesGiveTheSameCopy_data()
{
    QTest::addColumn<QString>("changed");
    // Says whether answers computed before the change may still be used after it.
    QTest::addColumn<bool>("holds");
    QTest::newRow("same message") << QString() << true;
    QTest::newRow("other flags only") << QStringLiteral("flags") << true;
    QTest::newRow("other subject") << QStringLiteral("subject") << false;
    QTest::newRow("other body") << QStringLiteral("body") << false;
    QTest::newRow("other display name") << QStringLiteral("name") << false;
    QTest::newRow("other address") << QStringLiteral("address") << false;
}

void TestRuleMatching::preparedRulesGiveTheSameCopy()
{
    QFETCH(QString, changed);
    QFETCH(bool, holds);
    RulesFixture f(QStringLiteral("match-prepared"));
    const QUuid account = f.base().addAccount();
    // Each rule adds a tag named after what it tests, so the tag list shows which rules matched.
    // For the unchanged message that is "body" then "from", the newer rule first.
    const QList<QPair<RuleConditions, QString>> rules{
        {fromText(QStringLiteral("STRASSE")), QStringLiteral("from")},
        {[] {
             RuleConditions c;
             c.bodyContains = QStringLiteral("FIGURES");
             return c;
         }(),
         QStringLiteral("body")},
        {[] {
             RuleConditions c;
             c.subjectContains = QStringLiteral("report");
             // This rule mixes text with a flag. Its subject matches from the start, but it
             // applies only once the flags row turns the message to read, so the flag has to be
             // tested when the rules are applied and not when the answers are made.
             c.isRead = true;
             return c;
         }(),
         QStringLiteral("read report")},
        {[] {
             RuleConditions c;
             c.subjectContains = QStringLiteral("\u212A"); // folds to "k", not in the subject
             return c;
         }(),
         QStringLiteral("kelvin")},
    };
    for (qsizetype i = 0; i < rules.size(); ++i) {
        RuleActions a;
        a.addTags = {rules[i].second};
        f.saveRule(f.makeRule(account, rules[i].second, rules[i].first, a, double(i + 1)));
    }
    EmailMessage m = sample();
    m.accountId = account;
    const auto batchRules = f.rules().rulesForBatch(account);
    // Must come before the changes below, so that the answers describe the old text.
    const EmailRuleService::TextAnswers answers = EmailRuleService::textAnswers(*batchRules, m);
    if (changed == QLatin1String("flags"))
        m.isRead = !m.isRead;
    else if (changed == QLatin1String("subject"))
        m.subject = QStringLiteral("Quarterly Report, second part");
    else if (changed == QLatin1String("body"))
        m.htmlBody = QStringLiteral("figures");
    else if (changed == QLatin1String("name"))
        m.from.name = QStringLiteral("Someone Else");
    else if (changed == QLatin1String("address"))
        m.from.email = QStringLiteral("kelvin@strasse.example");
    const std::optional<EmailMessage> prepared = f.rules().applyPreparedRules(m, *batchRules, answers);
    // An empty result means that the answers no longer fit the message and the caller has to take
    // the ordinary route.
    QCOMPARE(prepared.has_value(), holds);
    if (prepared)
        QCOMPARE(prepared->tags, f.rules().applyRules(m).tags);
}

void TestRuleMatching::preparedRulesStepAsideAfterARuleWrite()
{
    RulesFixture f(QStringLiteral("match-prepared-write"));
    const QUuid account = f.base().addAccount();
    RuleActions a;
    a.addTags = {QStringLiteral("t1")};
    f.saveRule(f.makeRule(account, QStringLiteral("one"), {}, a, 1));
    EmailMessage m = sample();
    m.accountId = account;
    const auto batchRules = f.rules().rulesForBatch(account);
    const auto answers = EmailRuleService::textAnswers(*batchRules, m);
    QCOMPARE(f.rules().applyPreparedRules(m, *batchRules, answers)->tags, QStringList{QStringLiteral("t1")});
    // The batch held here still shows the rule as enabled, so applying it would use an outdated
    // rule.
    await(f.rules().setRuleEnabled(batchRules->rules.first().id, false));
    // Message and answers are unchanged; the rule write alone makes the prepared path return
    // nothing.
    QVERIFY(!f.rules().applyPreparedRules(m, *batchRules, answers));
    QVERIFY(f.rules().applyRules(m).tags.isEmpty());
}

// The moc include below is needed because the Q_OBJECT class is declared in a source file. Without
// it the class's meta-object code would not be built in.
ORVELLE_TEST(TestRuleMatching)
#include "test_rule_matching.moc"
