// Quick mail search over 600 loaded messages: the examined and result limits, case both ways,
// the fields searched, the row texts and the private-account gate.
#include "platform/uuid.h"
#include "test_registry.h"
#include "ui/search/quick_mail_search.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::ui::search;

namespace {

const QUuid lockedAccount = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-0000000000AA}"));

// Even positions are read and odd ones unread, which rows() relies on for messages 0 and 1. The id
// is new on each call, so expected ids must be taken from the same list that was searched.
EmailMessage message(int i)
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    m.subject = QStringLiteral("Subject %1").arg(i);
    m.from = EmailContact(QStringLiteral("Sender %1").arg(i), QStringLiteral("sender%1@example.com").arg(i));
    m.preview = QStringLiteral("preview %1").arg(i);
    m.date = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    m.isRead = i % 2 == 0;
    return m;
}

// Positions 10 to 14 each put the searched words in a different place: subject, sender, preview,
// address and a locked account. The other messages keep numbered texts that contain none of those
// words.
QList<EmailMessage> loaded()
{
    QList<EmailMessage> list;
    for (int i = 0; i < 600; ++i)
        list.append(message(i));
    list[10].subject = QStringLiteral("Quarterly REPORT");
    // The subject is made neutral so that a hit on "finance" can come only from the sender's name
    // or address.
    list[11].subject = QStringLiteral("nothing");
    list[11].from = EmailContact(QStringLiteral("Finance Team"), QStringLiteral("finance@example.com"));
    list[12].subject = QStringLiteral("other");
    list[12].preview = QStringLiteral("the report is attached");
    // The empty subject serves two tests: "report" can be found only in the address, and rows()
    // checks the replacement title.
    list[13].subject = QString();
    list[13].from = EmailContact(QString(), QStringLiteral("report-bot@example.com"));
    list[14].subject = QStringLiteral("report for the locked account");
    list[14].accountId = lockedAccount;
    // Past the 500th position: never examined.
    list[550].subject = QStringLiteral("late report");
    return list;
}

} // namespace

class TestQuickMailSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The positions are indexes into loaded(), in the order the results must have.
    void matches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("positions");
        QTest::newRow("empty") << "" << QList<int>{};
        // Among the first 500 messages, 10, 12, 13 and 14 contain "report". Position 14 belongs to
        // the locked account and is dropped, which leaves three.
        QTest::newRow("upper query, lower text") << "REPORT" << QList<int>{10, 12, 13};
        QTest::newRow("lower query, upper text") << "quarterly report" << QList<int>{10};
        QTest::newRow("sender name") << "finance team" << QList<int>{11};
        QTest::newRow("sender address") << "finance@" << QList<int>{11};
        QTest::newRow("position 501 ignored") << "late report" << QList<int>{};
        // No loaded text has three spaces in a row, so this finds nothing, just as the empty query
        // does.
        QTest::newRow("spaces are searched") << "   " << QList<int>{};
    }
    void matches()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, positions);
        const QList<EmailMessage> messages = loaded();
        const QuickMailSearch search([](const QUuid &id) { return id == lockedAccount; });
        QStringList expected;
        // A result's id is the text form of its message's id, so the positions are turned into the
        // same text before comparing.
        for (int p : positions)
            expected.append(uuid::toText(messages[p].id));
        QStringList got;
        for (const QuickSearchResult &r : search.searchMails(messages, query))
            got.append(r.id);
        QCOMPARE(got, expected);
    }

    // Of the 500 messages examined, 495 still have "Subject" in their subject line, since 10 to 14
    // were changed. The result stops at 20 and starts with the first message of the list.
    void twentyAtMost()
    {
        const QList<EmailMessage> messages = loaded();
        const auto results = QuickMailSearch().searchMails(messages, QStringLiteral("subject"));
        QCOMPARE(results.size(), 20);
        QCOMPARE(results.first().message.id, messages[0].id);
    }

    // The first search, without a predicate, finds message 14 and so proves that the text matches.
    // The 0 of the second search can then be due only to the predicate.
    void lockedAccountNeverAppears()
    {
        const QList<EmailMessage> messages = loaded();
        QCOMPARE(QuickMailSearch().searchMails(messages, QStringLiteral("locked account")).size(), 1);
        QCOMPARE(QuickMailSearch([](const QUuid &id) { return id == lockedAccount; })
                     .searchMails(messages, QStringLiteral("locked account"))
                     .size(),
                 0);
    }

    // result() builds a row straight from a message, without a query, so each kind of message can
    // be checked directly. Only the start of the subtitle is compared; what follows the dot is
    // left open.
    void rows()
    {
        const QList<EmailMessage> messages = loaded();
        const QuickMailSearch search;
        const QuickSearchResult read = search.result(messages[0]);
        QCOMPARE(read.icon, QStringLiteral("envelope.open"));
        QCOMPARE(read.iconColor, CommandColor::secondary);
        QVERIFY(read.subtitle.startsWith(QStringLiteral("Sender 0 · ")));
        QCOMPARE(read.typeName, QStringLiteral("quicksearch.type.email"));
        const QuickSearchResult unread = search.result(messages[1]);
        QCOMPARE(unread.icon, QStringLiteral("envelope.fill"));
        QCOMPARE(unread.iconColor, CommandColor::accent);
        // No subject: the key's text; an empty sender name: the address.
        const QuickSearchResult bare = search.result(messages[13]);
        QCOMPARE(bare.title, QStringLiteral("email.no.subject"));
        QVERIFY(bare.subtitle.startsWith(QStringLiteral("report-bot@example.com · ")));
        QCOMPARE(bare.id, uuid::toText(messages[13].id));
        // The text form must use upper-case hex digits; a lower-case letter in the id would make
        // the two sides differ.
        QCOMPARE(bare.id, bare.id.toUpper());
    }
};

ORVELLE_TEST(TestQuickMailSearch)
#include "test_quick_mail_search.moc"
