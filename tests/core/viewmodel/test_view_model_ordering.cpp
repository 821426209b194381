// Ordering, de-duplication, the same-message test, conversations and the subject rule.
#include "test_registry.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "viewmodel/email_view_model.h"

#include <QTest>

using namespace orvelle;

namespace {
using VM = EmailViewModel;

// Checks the view model's static list functions on messages built by hand, with no store, fixture
// or server. The rules covered are the date's text form, when two messages count as the same,
// which copy survives de-duplication, the sort orders, subject prefixes and the grouping into
// conversations. The mail helper gives every message the same sender and, unless told otherwise,
// the same fixed account, so a row differs only in what it tests. The table-driven tests take
// their cases from the matching _data slot, and the two conversation tests build one mixed list
// each.
EmailMessage mail(const QString &subject, double seconds, std::optional<QString> messageId = std::nullopt,
                  QUuid account = QUuid(0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0))
{
    return EmailMessage({.accountId = account,
                         .messageId = std::move(messageId),
                         .subject = subject,
                         .from = EmailContact(std::nullopt, QStringLiteral("ann@example.org")),
                         .date = clock::fromSeconds(seconds)});
}
} // namespace

class TestViewModelOrdering : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dateKeyText_data();
    void dateKeyText();
    void identity_data();
    void identity();
    void mergeKeepsTheCopyWithItsBody_data();
    void mergeKeepsTheCopyWithItsBody();
    void sortIsStable_data();
    void sortIsStable();
    void normalizedSubject_data();
    void normalizedSubject();
    void conversationsGroupByThreadThenMessageId();
    void conversationsFollowReplyHeaders();
};

void TestViewModelOrdering::dateKeyText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    // Whole seconds keep one decimal, so the text is "1700000000.0" and not "1700000000"; further
    // digits appear only when they are needed, down to the millisecond.
    QTest::newRow("whole seconds") << 1'700'000'000.0 << QStringLiteral("1700000000.0");
    QTest::newRow("quarter") << 1'700'000'000.25 << QStringLiteral("1700000000.25");
    QTest::newRow("one millisecond") << 1'700'000'000.001 << QStringLiteral("1700000000.001");
    QTest::newRow("epoch") << 0.0 << QStringLiteral("0.0");
    QTest::newRow("before 1970") << -1.5 << QStringLiteral("-1.5");
}

void TestViewModelOrdering::dateKeyText()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(VM::dateKeyText(clock::fromSeconds(seconds)), expected);
}

void TestViewModelOrdering::identity_data()
{
    QTest::addColumn<EmailMessage>("a");
    QTest::addColumn<EmailMessage>("b");
    QTest::addColumn<bool>("same");
    // Kept apart from the same column because the pairwise test and de-duplication follow
    // different rules, and several rows expect them to disagree.
    QTest::addColumn<int>("afterDeduplication");

    const QUuid other(0x2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // De-duplication ignores case and surrounding blanks in a Message-ID, so these two merge into
    // one although their dates are ten seconds apart. The pairwise test still calls them
    // different.
    EmailMessage upper = mail(QStringLiteral("s"), 10, QStringLiteral("  <ID@Example.org> "));
    EmailMessage lower = mail(QStringLiteral("s"), 20, QStringLiteral("<id@example.org>"));
    QTest::newRow("Message-IDs differing in case and blanks") << upper << lower << false << 1;

    EmailMessage near = mail(QStringLiteral("Hello"), 1'700'000'000.0);
    // Without a Message-ID the pairwise test allows half a millisecond and another letter case in
    // the sender's address. De-duplication is stricter and keeps both copies.
    EmailMessage half = mail(QStringLiteral("Hello"), 1'700'000'000.0005);
    half.from.email = QStringLiteral("ANN@example.org");
    QTest::newRow("0.0005 s apart without Message-ID") << near << half << true << 2;

    EmailMessage sameInstant = mail(QStringLiteral("Hello"), 1'700'000'000.0);
    QTest::newRow("same subject, sender and date") << near << sameInstant << true << 1;

    // The accounts differ, so this is not the same message, yet de-duplication goes by the
    // Message-ID across accounts and leaves one.
    EmailMessage otherAccount = mail(QStringLiteral("s"), 10, QStringLiteral("<x@example.org>"), other);
    EmailMessage sameId = mail(QStringLiteral("s"), 10, QStringLiteral("<x@example.org>"));
    QTest::newRow("one message in two accounts") << sameId << otherAccount << false << 1;

    // An id of blanks must not act as a key, or unrelated messages with blank ids would merge.
    // Subject, sender and date decide instead.
    EmailMessage blankId = mail(QStringLiteral("t"), 30, QStringLiteral("   "));
    EmailMessage noId = mail(QStringLiteral("t"), 30);
    QTest::newRow("a blank Message-ID is none") << blankId << noId << true << 1;

    // Two milliseconds are beyond the tolerance that accepted half a millisecond above, so both
    // rules see two messages.
    EmailMessage later = mail(QStringLiteral("Hello"), 1'700'000'000.002);
    QTest::newRow("2 ms apart") << near << later << false << 2;
}

void TestViewModelOrdering::identity()
{
    QFETCH(EmailMessage, a);
    QFETCH(EmailMessage, b);
    QFETCH(bool, same);
    QFETCH(int, afterDeduplication);
    QCOMPARE(VM::isSameMessage(a, b), same);
    // The answer must not depend on the order of the arguments.
    QCOMPARE(VM::isSameMessage(b, a), same);
    QCOMPARE(VM::deduplicateMessages({a, b}).size(), afterDeduplication);
}

void TestViewModelOrdering::mergeKeepsTheCopyWithItsBody_data()
{
    QTest::addColumn<bool>("aHasBody");
    QTest::addColumn<bool>("bHasBody");
    QTest::addColumn<QString>("survivor");
    // The subject marks which copy survived. B wins only when it alone has its body; in a tie the
    // copy that came first stays.
    QTest::newRow("only B has its body") << false << true << QStringLiteral("B");
    QTest::newRow("both have bodies") << true << true << QStringLiteral("A");
    QTest::newRow("neither has a body") << false << false << QStringLiteral("A");
}

void TestViewModelOrdering::mergeKeepsTheCopyWithItsBody()
{
    QFETCH(bool, aHasBody);
    QFETCH(bool, bHasBody);
    QFETCH(QString, survivor);
    EmailMessage a = mail(QStringLiteral("A"), 10, QStringLiteral("<m@example.org>"));
    // Each copy carries one flag the other lacks. The survivor must show both, so the merge has to
    // combine the flags and not just pick a copy. The ids differ in case alone.
    a.isRead = true;
    a.isBodyLoaded = aHasBody;
    EmailMessage b = mail(QStringLiteral("B"), 10, QStringLiteral("<M@example.org>"));
    b.isStarred = true;
    b.isBodyLoaded = bHasBody;
    // An unrelated message in front shows that the merged one keeps the place of the first copy:
    // three go in, and "before" stays at 0 with the survivor at 1.
    const EmailMessage before = mail(QStringLiteral("before"), 30);
    const VM::MessageList result = VM::deduplicateMessages({before, a, b});
    QCOMPARE(result.size(), 2);
    QCOMPARE(result.at(0).subject, QStringLiteral("before"));
    QCOMPARE(result.at(1).subject, survivor);
    QVERIFY(result.at(1).isRead);
    QVERIFY(result.at(1).isStarred);
    QVERIFY(VM::deduplicateMessages({}).isEmpty());
}

void TestViewModelOrdering::sortIsStable_data()
{
    QTest::addColumn<VM::EmailSortMode>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("newest first") << VM::EmailSortMode::dateDesc
                                  << QStringList{"new", "tie1", "tie2", "oldUnread", "old"};
    // Not the reverse of the first row: messages with equal dates keep their input order in both
    // directions, so tie1 comes before tie2 either way.
    QTest::newRow("oldest first") << VM::EmailSortMode::dateAsc
                                  << QStringList{"oldUnread", "old", "tie1", "tie2", "new"};
    // Two blocks, unread then read, each with the newest first: tie2 at 20 and oldUnread at 10,
    // then new at 30, tie1 at 20 and old at 10.
    QTest::newRow("unread first") << VM::EmailSortMode::unreadFirst
                                  << QStringList{"tie2", "oldUnread", "new", "tie1", "old"};
}

void TestViewModelOrdering::sortIsStable()
{
    QFETCH(VM::EmailSortMode, mode);
    QFETCH(QStringList, expected);
    auto make = [](const char *subject, double seconds, bool read) {
        EmailMessage m = mail(QString::fromLatin1(subject), seconds);
        m.isRead = read;
        return m;
    };
    // The input order matters: tie1 stands before tie2 and oldUnread before old, which is what the
    // stable sort has to preserve.
    VM::MessageList list{make("tie1", 20, true), make("oldUnread", 10, false), make("new", 30, true),
                         make("tie2", 20, false), make("old", 10, true)};
    VM::sortMessages(list, mode);
    QStringList subjects;
    for (const EmailMessage &m : list)
        subjects << m.subject;
    QCOMPARE(subjects, expected);
}

void TestViewModelOrdering::normalizedSubject_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected");
    // Prefixes are stripped one after another until none matches, and the blanks around the rest
    // are trimmed.
    QTest::newRow("three prefixes") << QStringLiteral("  Re: Fwd: RE: Plans ") << QStringLiteral("Plans");
    // Matching depends on letter case: "FW:" is not a known prefix, and as it stands first nothing
    // behind it is looked at.
    QTest::newRow("unknown prefixes stay") << QStringLiteral("FW: fwd: Aw: x") << QStringLiteral("FW: fwd: Aw: x");
    QTest::newRow("full-width colon") << QStringLiteral("Re：回复: 会议") << QStringLiteral("会议");
    QTest::newRow("prefix only") << QStringLiteral("Re:") << QString();
    // Every known prefix is tried again after one is removed, so the order in which they occur in
    // the subject does not matter.
    QTest::newRow("later prefix first") << QStringLiteral("Fw: Re: x") << QStringLiteral("x");
}

void TestViewModelOrdering::normalizedSubject()
{
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    QCOMPARE(VM::normalizedSubject(subject), expected);
}

void TestViewModelOrdering::conversationsGroupByThreadThenMessageId()
{
    auto make = [](const char *subject, double seconds, std::optional<QString> thread, std::optional<QString> id) {
        EmailMessage m = mail(QString::fromLatin1(subject), seconds, std::move(id));
        m.threadId = std::move(thread);
        m.isRead = true;
        return m;
    };
    // Days 3, 1 and 2 of one thread, passed in mixed order among other mail, so grouping has to
    // collect and sort them itself.
    EmailMessage wednesday = make("Re: Plan", 3 * 86400, QStringLiteral("T"), QStringLiteral("<3@x>"));
    EmailMessage monday = make("Plan", 1 * 86400, QStringLiteral("T"), QStringLiteral("<1@x>"));
    EmailMessage tuesday = make("Re: Plan", 2 * 86400, QStringLiteral("T"), QStringLiteral("<2@x>"));
    tuesday.isRead = false;
    tuesday.to = {EmailContact(std::nullopt, QStringLiteral("ANN@example.org")),
                  EmailContact(std::nullopt, QStringLiteral("bob@example.org"))};
    // An empty thread id is no thread: these fall back to their Message-IDs.
    EmailMessage emptyA = make("a", 10, QString(), QStringLiteral("<a@x>"));
    EmailMessage emptyB = make("b", 11, QString(), QStringLiteral("<b@x>"));
    EmailMessage bare = make("bare", 5, std::nullopt, std::nullopt);
    EmailMessage snoozed = make("later", 12, std::nullopt, QStringLiteral("<s@x>"));
    snoozed.snoozedUntil = clock::fromSeconds(1000);

    // Seven messages go in at second 999. The snoozed one is hidden until 1000, three share thread
    // T, and a, b and bare stand alone, which makes four groups.
    const auto groups =
        VM::groupConversations({wednesday, emptyA, monday, bare, emptyB, tuesday, snoozed}, clock::fromSeconds(999));
    QCOMPARE(groups.size(), 4);
    const ConversationGroup &thread = groups.at(0);
    QCOMPARE(thread.id, QStringLiteral("T"));
    QCOMPARE(thread.messageCount(), 3);
    // Within a group the oldest comes first, while the groups themselves are ordered by their
    // latest message: T, then b at 11, a at 10 and bare at 5.
    QCOMPARE(thread.messages.at(0).subject, QStringLiteral("Plan"));
    QCOMPARE(thread.latestMessage.messageId, QStringLiteral("<3@x>"));
    QCOMPARE(thread.subject, QStringLiteral("Plan"));
    QCOMPARE(thread.unreadCount, 1);
    QCOMPARE(thread.participants.size(), 2);
    QCOMPARE(thread.participants.at(0).email, QStringLiteral("ann@example.org"));
    QCOMPARE(groups.at(1).id, QStringLiteral("<b@x>"));
    QCOMPARE(groups.at(2).id, QStringLiteral("<a@x>"));
    // With neither a thread id nor a Message-ID, the message's own id names the group, so such
    // messages never fall together.
    QCOMPARE(groups.at(3).id, uuid::toText(bare.id));
    // At the snooze instant the message is back.
    QCOMPARE(VM::groupConversations({snoozed}, clock::fromSeconds(1000)).size(), 1);
}

// Replies group with what they answer, whatever thread id each carries (mail stored before its
// thread was known, a copy in Sent without a Message-ID of its own).
void TestViewModelOrdering::conversationsFollowReplyHeaders()
{
    EmailMessage parent = mail(QStringLiteral("Plan"), 100, QStringLiteral("<p@x>"));
    parent.threadId = QStringLiteral("plan");
    EmailMessage reply = mail(QStringLiteral("Re: Plan"), 200, QStringLiteral("<r@x>"));
    // A random thread id that matches nothing, so only the reply headers can tie this message to
    // its parent.
    reply.threadId = uuid::toText(uuid::create());
    reply.inReplyTo = QStringLiteral("<p@x>");
    reply.references = QStringLiteral("<p@x>");
    EmailMessage later = mail(QStringLiteral("Re: Plan"), 300, QStringLiteral("<l@x>"));
    later.references = QStringLiteral("<P@x>\r\n <r@x>"); // folded, another letter case
    // Has no Message-ID for others to refer to, so it joins only through its own In-Reply-To, by
    // way of the reply to the parent.
    EmailMessage sentCopy = mail(QStringLiteral("Re: Plan"), 250, std::nullopt);
    sentCopy.inReplyTo = QStringLiteral("<r@x>");
    EmailMessage other = mail(QStringLiteral("Other"), 400, QStringLiteral("<o@x>"));
    // Refers to a message that is not in the list, so it stays a group of one. Its date of 400 is
    // the latest, which puts it first.
    other.inReplyTo = QStringLiteral("<unknown@x>");

    // Passed with the newest first, so replies come up before the message they answer and the
    // links must be resolved across the whole list.
    const auto groups = VM::groupConversations({other, later, sentCopy, reply, parent}, clock::fromSeconds(1));
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(1).messageCount(), 4);
    QCOMPARE(groups.at(1).messages.first().messageId, QStringLiteral("<p@x>"));
    QCOMPARE(groups.at(1).id, QStringLiteral("plan")); // the oldest message's thread
    QCOMPARE(groups.at(0).messageCount(), 1);
}

ORVELLE_TEST(TestViewModelOrdering)
#include "test_view_model_ordering.moc"
