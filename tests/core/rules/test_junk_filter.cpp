// The junk verdict and the block list, on a real database file.
#include "rules_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"
#include "preferences/setting_table.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Builds a message that sets off no signal by itself: it has a recipient and a preview of 38
// characters. The account id is random, so a test about the block list must overwrite accountId
// with the account that owns the entry.
EmailMessage mail(const QString &subject, const QString &body, const QString &from = QStringLiteral("ann@example.org"))
{
    return EmailMessage({.accountId = QUuid::createUuid(),
                         .subject = subject,
                         .from = EmailContact(std::nullopt, from),
                         .to = {EmailContact(std::nullopt, QStringLiteral("me@example.org"))},
                         .textBody = body,
                         .preview = QStringLiteral("A preview that is long enough to count")});
}

} // namespace

// Covers three layers of the filter. heuristicScore() adds up weighted signals and names those
// that fired, the block list matches senders per account, and evaluate() combines both with the
// settings and the given folders to return a judged copy. Each test or data row opens its own
// RulesFixture, so entries and settings do not leak between them.
class TestJunkFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void score_data();
    void score();
    void thresholdIsInclusive();
    void blocking_data();
    void blocking();
    void draftIsNeverMarked();
    void moveToSpamWithoutSpamFolder();
    void moveToSpamFilesIntoSpamFolder();
    void blockedSenderUsesItsOwnAction();
    void upsertKeepsIdAndCreatedAt();
    void badRowsAreSkipped();
};

void TestJunkFilter::score_data()
{
    QTest::addColumn<EmailMessage>("message");
    QTest::addColumn<double>("score");
    QTest::addColumn<QStringList>("signalNames");

    // Each phrase adds 0.9, whether it stands in the subject or the body: two in the subject and
    // one in the body give 2.7. The signal is named once however many phrases are found.
    QTest::newRow("three phrases") << mail(QStringLiteral("中奖 发票"), QStringLiteral("click here now")) << 2.7
                                   << QStringList{QStringLiteral("spam-words")};
    // The fourth phrase is written with capitals and still counts, giving 4 x 0.9 = 3.6.
    QTest::newRow("four phrases") << mail(QStringLiteral("中奖 发票 贷款"), QStringLiteral("Click Here")) << 3.6
                                  << QStringList{QStringLiteral("spam-words")};
    QTest::newRow("four exclamation marks")
        << mail(QStringLiteral("!!!!"), QString()) << 0.9 << QStringList{QStringLiteral("symbol-heavy-subject")};
    // Four symbols alone are not enough, because their share of the subject counts too. Here it is
    // 4 / 25 = 0.16 and nothing is added, while in the row above the subject is all symbols.
    QTest::newRow("4 symbols in 25 characters")
        << mail(QStringLiteral("!!!!abcdefghijklmnopqrstu"), QString()) << 0.0 << QStringList{};
    QTest::newRow("three links") << mail(QStringLiteral("Hi"), QStringLiteral("http://a http://b https://c")) << 1.1
                                 << QStringList{QStringLiteral("many-links")};
    // The sender is trimmed and lower-cased before its ending is checked, so blanks and capitals
    // do not hide the domain.
    QTest::newRow("risky domain") << mail(QStringLiteral("Hi"), QString(), QStringLiteral(" Bob@Shop.XYZ ")) << 0.8
                                  << QStringList{QStringLiteral("risky-domain")};

    // The two conditions are the long sender address and the missing recipients. The signal needs
    // at least two, as the next row shows: missing recipients alone score 0.0.
    EmailMessage isolated =
        mail(QStringLiteral("Hello"), QString(), QStringLiteral("abcdefghijklmnopqrstuvwxyz1234@example.org"));
    isolated.to.clear();
    QTest::newRow("two isolation conditions") << isolated << 1.3 << QStringList{QStringLiteral("isolation-outlier")};
    EmailMessage single = mail(QStringLiteral("Hello"), QString());
    single.to.clear();
    QTest::newRow("one isolation condition") << single << 0.0 << QStringList{};

    // 19 CJK numerals are numeric characters; with empty To and Cc that is two conditions.
    EmailMessage numerals = mail(QStringLiteral("Hello"), QStringLiteral("一二三四五六七八九十一二三四五六七八九"));
    numerals.to.clear();
    QTest::newRow("CJK numerals are numeric") << numerals << 1.3 << QStringList{QStringLiteral("isolation-outlier")};

    // The numeric test counts characters, not UTF-16 units, over texts under 500 characters: Latin
    // digits, a text of exactly 500 characters (not under), combining marks that keep 499 letters
    // plus marks under 500, and CR LF counted as one character.
    const auto numericRow = [](const QString &body) {
        // Recipients are cleared so that one isolation condition already holds, and the numeric
        // test alone then decides between 1.3 and 0.0.
        EmailMessage m = mail(QStringLiteral("Hello"), body);
        m.to.clear();
        return m;
    };
    const QString digits = QStringLiteral("1234567890123456789");
    QTest::newRow("Latin digits are numeric")
        << numericRow(digits) << 1.3 << QStringList{QStringLiteral("isolation-outlier")};
    // The content is the preview (38 characters), a space and the body.
    QTest::newRow("500 characters are not under 500")
        << numericRow(digits + QString(500 - 39 - 19, QLatin1Char('x'))) << 0.0 << QStringList{};
    // The sum is 38 for the preview, 1 for the space, 19 digits and 441 letters, which is 499. One
    // letter more, as in the row above, reaches 500 and the condition no longer holds.
    QTest::newRow("499 characters are") << numericRow(digits + QString(500 - 39 - 19 - 1, QLatin1Char('x'))) << 1.3
                                        << QStringList{QStringLiteral("isolation-outlier")};
    QString marked = digits;
    // Adds 441 letters of two UTF-16 units each. The content is 940 units long but 499 characters,
    // so a count of units would give 0.0.
    for (int i = 0; i < 500 - 39 - 19 - 1; ++i)
        marked += QStringLiteral("e\u0301");
    QTest::newRow("letters with combining marks are one character each")
        << numericRow(marked) << 1.3 << QStringList{QStringLiteral("isolation-outlier")};
    QString lines = digits;
    // The integer division gives 220 rounds, each adding "a" and one CR LF. That makes 58 + 440 =
    // 498 characters in 718 units, so CR LF counted as two characters would go past the limit.
    for (int i = 0; i < (500 - 39 - 19 - 1) / 2; ++i)
        lines += QStringLiteral("a\r\n");
    QTest::newRow("CR LF is one character")
        << numericRow(lines) << 1.3 << QStringList{QStringLiteral("isolation-outlier")};

    EmailMessage tracker = mail(QStringLiteral("Hi"), QString());
    tracker.containsRemoteResources = true;
    QTest::newRow("remote tracker") << tracker << 0.6 << QStringList{QStringLiteral("remote-tracker")};
    // Changing the message here does not affect the row above, because the stream operator stored
    // a copy of it. An attachment cancels the remote-tracker signal altogether.
    tracker.hasAttachments = true;
    QTest::newRow("remote resources with attachments") << tracker << 0.0 << QStringList{};
}

void TestJunkFilter::score()
{
    QFETCH(EmailMessage, message);
    QFETCH(double, score);
    QFETCH(QStringList, signalNames);
    RulesFixture f(QStringLiteral("junk-score"));
    const auto s = f.junk().heuristicScore(message);
    QCOMPARE(s.signalNames, signalNames);
    // The weights have no exact binary form, so their sums are compared within a small tolerance
    // and not with ==.
    QVERIFY2(qAbs(s.score - score) < 1e-9, qPrintable(QString::number(s.score)));
}

void TestJunkFilter::thresholdIsInclusive()
{
    RulesFixture f(QStringLiteral("junk-threshold"));
    // 1.1 (links) + 0.6 (tracker) + 1.3 (short preview with a link, no recipients) = 3.0
    EmailMessage m = mail(QStringLiteral("Hi"), QStringLiteral("http://a http://b http://c"));
    m.preview = QStringLiteral("short");
    m.to.clear();
    m.containsRemoteResources = true;
    const auto s = f.junk().heuristicScore(m);
    QVERIFY(qAbs(s.score - 3.0) < 1e-9);
    // A score of 3.0 already counts as spam. The sum rests on rounded weights, so a change to a
    // weight or to the order of adding can tip this case to the other side.
    QVERIFY(f.junk().evaluate(m, {}).isSpam);

    const EmailMessage three = mail(QStringLiteral("中奖 发票"), QStringLiteral("click here"));
    QVERIFY(!f.junk().evaluate(three, {}).isSpam);
    // At 2.7 the message must come back equal to the input, with no tag, folder or flag touched.
    QCOMPARE(f.junk().evaluate(three, {}), three);
}

void TestJunkFilter::blocking_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("sameAccount");
    QTest::addColumn<bool>("blocked");
    QTest::newRow("full address") << "spam@bad.example"
                                  << "spam@bad.example" << true << true;
    // An entry with a local part blocks that one address and not the rest of its domain.
    QTest::newRow("full address, other sender") << "spam@bad.example"
                                                << "ok@bad.example" << true << false;
    QTest::newRow("@domain") << "@bad.example"
                             << "anyone@bad.example" << true << true;
    QTest::newRow("bare domain") << "bad.example"
                                 << "anyone@bad.example" << true << true;
    QTest::newRow("typed with blanks and capitals") << "  Spam@Bad.Example \n"
                                                    << "spam@bad.example" << true << true;
    // The entry is stored under the second account while the message belongs to the first, so the
    // list must be matched per account.
    QTest::newRow("other account") << "bad.example"
                                   << "anyone@bad.example" << false << false;
    // The domain is the last piece between "@" signs that is not empty.
    QTest::newRow("trailing @ of the sender") << "bad.example"
                                              << "anyone@bad.example@@" << true << true;
    // The pieces are "a", "bad.example" and "other.example". The last one decides, so a blocked
    // domain in the middle has no effect.
    QTest::newRow("domain between two @") << "bad.example"
                                          << "a@bad.example@other.example" << true << false;
}

void TestJunkFilter::blocking()
{
    QFETCH(QString, entry);
    QFETCH(QString, address);
    QFETCH(bool, sameAccount);
    QFETCH(bool, blocked);
    RulesFixture f(QStringLiteral("junk-block"));
    const QUuid account = f.base().addAccount();
    const QUuid other = f.base().addAccount();
    f.junk().blockSender(sameAccount ? account : other, entry, std::nullopt);
    // Holds for the row with the other account too, since blockedSenders() lists entries whichever
    // account they belong to.
    QCOMPARE(f.junk().blockedSenders().size(), 1);
    QCOMPARE(f.junk().isBlocked(address, account), blocked);

    // The words are plain and set off no signal, so the verdict can come from the block list
    // alone.
    EmailMessage m = mail(QStringLiteral("Hello"), QStringLiteral("Plain words"), address);
    m.accountId = account;
    const EmailMessage judged = f.junk().evaluate(m, {});
    QCOMPARE(judged.isSpam, blocked);
    QCOMPARE(judged.tags.contains(QStringLiteral("junk:auto")), blocked);
}

void TestJunkFilter::draftIsNeverMarked()
{
    RulesFixture f(QStringLiteral("junk-draft"));
    const QUuid account = f.base().addAccount();
    f.junk().blockSender(account, QStringLiteral("bad.example"), std::nullopt);
    // Four phrases score 3.6 and the sender's domain is blocked, so either reason would mark this
    // message if it were not a draft.
    EmailMessage m = mail(QStringLiteral("中奖 发票 贷款 返利"), QString(), QStringLiteral("x@bad.example"));
    m.accountId = account;
    m.isDraft = true;
    QCOMPARE(f.junk().evaluate(m, {}), m);
}

void TestJunkFilter::moveToSpamWithoutSpamFolder()
{
    RulesFixture f(QStringLiteral("junk-nospam"));
    f.defaults().setString(settingKey(Setting::emailJunkFilterAction), QStringLiteral("moveToSpam"));
    EmailMessage m = mail(QStringLiteral("中奖 发票 贷款 返利"), QString());
    m.folderId = QUuid::createUuid();
    m.tags = {QStringLiteral("junk:auto"), QStringLiteral("x")};
    // The inbox is the only folder given, so evaluate() has no spam folder to move the message to.
    const EmailFolder inbox(QUuid::createUuid(), m.accountId, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    const EmailMessage judged = f.junk().evaluate(m, {inbox});
    QVERIFY(judged.isSpam);
    // The old folder is cleared, not kept, when the move has no target.
    QVERIFY(!judged.folderId);
    // The message came in with this tag, and marking it again must not add a second copy.
    QCOMPARE(judged.tags.count(QStringLiteral("junk:auto")), 1);
    QVERIFY(!judged.isRead);
}

void TestJunkFilter::moveToSpamFilesIntoSpamFolder()
{
    RulesFixture f(QStringLiteral("junk-spam"));
    f.defaults().setString(settingKey(Setting::emailJunkFilterAction), QStringLiteral("moveToSpam"));
    EmailMessage m = mail(QStringLiteral("中奖 发票 贷款 返利"), QString());
    const EmailFolder spam(QUuid::createUuid(), m.accountId, QStringLiteral("Junk"), EmailFolderType::spam,
                           QStringLiteral("Junk"), 0, 0);
    QCOMPARE(f.junk().evaluate(m, {spam}).folderId, std::optional<QUuid>(spam.id));
    // An action that names no case keeps the folder.
    f.defaults().setString(settingKey(Setting::emailJunkFilterAction), QStringLiteral("bogus"));
    m.folderId = QUuid::createUuid();
    QCOMPARE(f.junk().evaluate(m, {spam}).folderId, m.folderId);
}

void TestJunkFilter::blockedSenderUsesItsOwnAction()
{
    RulesFixture f(QStringLiteral("junk-action"));
    const QUuid account = f.base().addAccount();
    f.junk().blockSender(account, QStringLiteral("@bad.example"), std::nullopt);
    const EmailFolder spam(QUuid::createUuid(), account, QStringLiteral("Junk"), EmailFolderType::spam,
                           QStringLiteral("Junk"), 0, 0);
    EmailMessage m = mail(QStringLiteral("Hello"), QString(), QStringLiteral("a@bad.example"));
    m.accountId = account;
    // A folder is set beforehand so that a filter which merely keeps the folder would fail the
    // next check.
    m.folderId = QUuid::createUuid();
    // Default blocked action moveToSpam, default junk action markSpam.
    QCOMPARE(f.junk().evaluate(m, {spam}).folderId, std::optional<QUuid>(spam.id));
    f.defaults().setBool(settingKey(Setting::emailBlockedSenderFilterEnabled), false);
    // With the blocked-sender setting off, the entry stays in the list but is ignored, and the
    // text alone is too harmless to be spam.
    QVERIFY(!f.junk().evaluate(m, {spam}).isSpam);
}

void TestJunkFilter::upsertKeepsIdAndCreatedAt()
{
    RulesFixture f(QStringLiteral("junk-upsert"));
    const QUuid account = f.base().addAccount();
    f.junk().blockSender(account, QStringLiteral("a@b.example"), std::nullopt);
    const BlockedSender first = f.junk().blockedSenders().first();
    // Lets the clock move on, since two writes within one tick could carry the same time and
    // updatedAt must be strictly later.
    QTest::qWait(5);
    // After trimming and lower-casing this is the address already stored, so the row is updated in
    // place and gains the note.
    f.junk().blockSender(account, QStringLiteral(" A@B.example "), QStringLiteral("note"));
    QCOMPARE(f.junk().blockedSenders().size(), 1);
    const BlockedSender second = f.junk().blockedSenders().first();
    QCOMPARE(second.id, first.id);
    QCOMPARE(second.createdAt, first.createdAt);
    QCOMPARE(second.note, std::optional<QString>(QStringLiteral("note")));
    QVERIFY(second.updatedAt > first.updatedAt);
    // An entry that is blank after trimming is ignored, and the list keeps its one row.
    f.junk().blockSender(account, QStringLiteral("   "), std::nullopt);
    QCOMPARE(f.junk().blockedSenders().size(), 1);
    f.junk().removeBlockedSender(second);
    QVERIFY(f.junk().blockedSenders().isEmpty());
}

void TestJunkFilter::badRowsAreSkipped()
{
    RulesFixture f(QStringLiteral("junk-badrow"));
    const QUuid account = f.base().addAccount();
    // These inserts go round the junk filter, so it has to reload before it sees them. They name
    // no columns and depend on the table having six in this order. The id 'x' is not a UUID, which
    // drops the first row, while the text 'soon' in the fifth column does not drop the second.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_blocked_senders VALUES ('x', ?, 'a@b', NULL, 1, 1)"),
                  {uuid::toText(account)});
        c.execute(QStringLiteral("INSERT INTO email_blocked_senders VALUES (?, ?, 'c@d', NULL, 'soon', 2)"),
                  {uuid::toText(QUuid::createUuid()), uuid::toText(account)});
    });
    f.junk().reloadBlockedSenders();
    QCOMPARE(f.junk().blockedSenders().size(), 1);
    QCOMPARE(f.junk().blockedSenders().first().email, QStringLiteral("c@d"));
}

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
ORVELLE_TEST(TestJunkFilter)
#include "test_junk_filter.moc"
