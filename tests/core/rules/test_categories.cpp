// Inbox categories and trained sender categories.
#include "rules_fixture.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

EmailMessage from(const QString &address, const QString &subject = QStringLiteral("Hello"))
{
    return EmailMessage(
        {.accountId = QUuid::createUuid(), .subject = subject, .from = EmailContact(std::nullopt, address)});
}

} // namespace

// The categorize tests use the shared category service and need no fixture. The sender tests go
// through RulesFixture, which supplies the trained lookup and the VIP list and counts the writes.
class TestCategories : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void categorize_data();
    void categorize();
    void existingCategoryIsKept();
    void senderCategories_data();
    void senderCategories();
    void vipAddedOncePerBatch();
    void untrainedSenderComesBackUnchanged();
};

void TestCategories::categorize_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<EmailCategory>("category");
    QTest::newRow("social sub-domain") << "news@mail.linkedin.com"
                                       << "Hi" << EmailCategory::social;
    // Records that the domain is matched by its bare ending, with no dot required before it:
    // fedex.com ends in x.com and so counts as social.
    QTest::newRow("a domain ending in x.com") << "hello@fedex.com"
                                              << "Hi" << EmailCategory::social;
    QTest::newRow("shop. prefix") << "hello@shop.example.org"
                                  << "Hi" << EmailCategory::promotions;
    QTest::newRow("退订 in the subject") << "ann@example.org"
                                         << "本周精选 回复退订" << EmailCategory::promotions;
    QTest::newRow("% off") << "ann@example.org"
                           << "20% OFF today" << EmailCategory::promotions;
    QTest::newRow("bracket tag") << "ann@example.org"
                                 << "[dev] Release" << EmailCategory::forums;
    QTest::newRow("open bracket only") << "ann@example.org"
                                       << "[dev Release" << EmailCategory::primary;
    // The word specialist contains list, and that is enough: the address is searched for the
    // letters, not for a whole word.
    QTest::newRow("list inside a word") << "specialist@example.org"
                                        << "Hi" << EmailCategory::forums;
    // The address fits two categories, noreply for updates and list for forums. The row fixes
    // their order, so testing updates first would break it.
    QTest::newRow("forums win over updates") << "noreply-lists@example.org"
                                             << "Hi" << EmailCategory::forums;
    QTest::newRow("no-reply") << "no-reply@example.org"
                              << "Hi" << EmailCategory::updates;
    QTest::newRow("billing") << "billing@example.org"
                             << "Hi" << EmailCategory::updates;
    QTest::newRow("empty") << ""
                           << "" << EmailCategory::primary;
    QTest::newRow("plain") << "ann@example.org"
                           << "Lunch?" << EmailCategory::primary;
}

void TestCategories::categorize()
{
    QFETCH(QString, address);
    QFETCH(QString, subject);
    QFETCH(EmailCategory, category);
    QCOMPARE(EmailCategoryService::shared().categorize(from(address, subject)), category);
}

// The linkedin.com sender would be social by its domain, but the category already set wins. The
// second message has none and is filled in. Results keep the input order, and an empty list gives
// an empty list.
void TestCategories::existingCategoryIsKept()
{
    EmailMessage m = from(QStringLiteral("news@linkedin.com"));
    m.aiCategory = EmailCategory::updates;
    const auto out = EmailCategoryService::shared().categorizeAll({m, from(QStringLiteral("x@twitter.com"))});
    QCOMPARE(out.size(), 2);
    QCOMPARE(out[0].aiCategory, std::optional<EmailCategory>(EmailCategory::updates));
    QCOMPARE(out[1].aiCategory, std::optional<EmailCategory>(EmailCategory::social));
    QVERIFY(EmailCategoryService::shared().categorizeAll({}).isEmpty());
}

void TestCategories::senderCategories_data()
{
    QTest::addColumn<SenderCategory>("category");
    QTest::addColumn<QStringList>("tagsBefore");
    QTest::addColumn<QStringList>("tagsAfter");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("important");
    QTest::newRow("newsletter") << SenderCategory::newsletter << QStringList{} << QStringList{"Newsletter"} << true
                                << false;
    QTest::newRow("newsletter tag once") << SenderCategory::newsletter << QStringList{"Newsletter"}
                                         << QStringList{"Newsletter"} << true << false;
    // Tags are compared with case: newsletter is not taken for Newsletter, so the new tag is added
    // after it. The exact tag in the row above is not added twice.
    QTest::newRow("case variant kept beside") << SenderCategory::newsletter << QStringList{"newsletter"}
                                              << QStringList{"newsletter", "Newsletter"} << true << false;
    QTest::newRow("paper trail") << SenderCategory::paperTrail << QStringList{} << QStringList{"Paper Trail"} << true
                                 << false;
    // Low priority marks the message read but leaves no tag; vip is the one row that sets
    // important and stays unread.
    QTest::newRow("low priority") << SenderCategory::lowPriority << QStringList{} << QStringList{} << true << false;
    QTest::newRow("vip") << SenderCategory::vip << QStringList{} << QStringList{} << false << true;
}

void TestCategories::senderCategories()
{
    QFETCH(SenderCategory, category);
    QFETCH(QStringList, tagsBefore);
    QFETCH(QStringList, tagsAfter);
    QFETCH(bool, read);
    QFETCH(bool, important);
    RulesFixture f(QStringLiteral("sender-cat"));
    // The lookup finds only the exact key, while the message below has blanks and capitals in its
    // address. A match therefore proves that the service trims and lower-cases before it asks.
    f.trained.insert(QStringLiteral("ann@example.org"), category);
    EmailMessage m = from(QStringLiteral("  Ann@Example.ORG "));
    m.tags = tagsBefore;
    // An update time near the epoch makes sure that a stamp set by applyCategories() is later,
    // whatever the clock's resolution.
    m.updatedAt = QDateTime::fromSecsSinceEpoch(1, Qt::UTC);
    const EmailMessage out = f.senders().applyCategories(m);
    QCOMPARE(out.tags, tagsAfter);
    QCOMPARE(out.isRead, read);
    QCOMPARE(out.isImportant, important);
    QVERIFY(out.updatedAt > m.updatedAt);
    if (category == SenderCategory::vip)
        QCOMPARE(f.vip, QStringList{QStringLiteral("ann@example.org")});
}

void TestCategories::vipAddedOncePerBatch()
{
    RulesFixture f(QStringLiteral("sender-vip"));
    f.trained.insert(QStringLiteral("boss@example.org"), SenderCategory::vip);
    f.vip = {QStringLiteral(" boss@example.org")}; // with a blank: does not match
    f.senders().applyCategories(from(QStringLiteral("boss@example.org")));
    f.senders().applyCategories(from(QStringLiteral("BOSS@example.org")));
    QCOMPARE(f.vipWrites, 1);
    QCOMPARE(f.vip, (QStringList{QStringLiteral(" boss@example.org"), QStringLiteral("boss@example.org")}));
    // The stored entry differs only in case and still counts as present, so the write count stays
    // at 1. Stored entries are compared without case but are not trimmed.
    f.vip = {QStringLiteral("Boss@Example.org")};
    f.senders().applyCategories(from(QStringLiteral("boss@example.org")));
    QCOMPARE(f.vipWrites, 1);
}

void TestCategories::untrainedSenderComesBackUnchanged()
{
    RulesFixture f(QStringLiteral("sender-none"));
    const EmailMessage m = from(QStringLiteral("stranger@example.org"));
    QCOMPARE(f.senders().applyCategories(m), m);
    // An address of blanks has nothing left after trimming and is handled like an untrained
    // sender.
    const EmailMessage blank = from(QStringLiteral("   "));
    QCOMPARE(f.senders().applyCategories(blank), blank);
}

ORVELLE_TEST(TestCategories)
#include "test_categories.moc"
