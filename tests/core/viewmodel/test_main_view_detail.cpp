// The detail column's decisions without a display: which view fills the column, the fourteen
// elements in order, the header's badges and the sender hue.
#include "test_registry.h"

#include "viewmodel/main_view_detail.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::mainview;

namespace {
EmailMessage message(const QString &subject = QStringLiteral("s"))
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = subject;
    m.isRead = true;
    return m;
}

ConversationGroup group(const QList<EmailMessage> &messages)
{
    ConversationGroup g;
    g.messages = messages;
    return g;
}
} // namespace

class TestMainViewDetail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void column_data();
    void column();
    void elements_data();
    void elements();
    void hue_data();
    void hue();
    void badges();
};

void TestMainViewDetail::column_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("thread");
    QTest::addColumn<int>("groupSize"); // 0: the message is in no group
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("content");
    QTest::newRow("locked") << true << true << 2 << true << int(DetailColumnContent::locked);
    QTest::newRow("thread, 1 message") << false << true << 1 << true << int(DetailColumnContent::message);
    QTest::newRow("thread, 2 messages") << false << true << 2 << true << int(DetailColumnContent::conversation);
    QTest::newRow("thread, in no group") << false << true << 0 << true << int(DetailColumnContent::message);
    QTest::newRow("list mode, 2 messages") << false << false << 2 << true << int(DetailColumnContent::message);
    QTest::newRow("nothing selected") << false << true << 2 << false << int(DetailColumnContent::placeholder);
}

void TestMainViewDetail::column()
{
    QFETCH(bool, locked);
    QFETCH(bool, thread);
    QFETCH(int, groupSize);
    QFETCH(bool, selected);
    QFETCH(int, content);
    const EmailMessage a = message();
    QList<EmailMessage> members{a};
    while (members.size() < groupSize)
        members << message();
    const QList<ConversationGroup> groups = groupSize > 0 ? QList<ConversationGroup>{group(members)}
                                                          : QList<ConversationGroup>{group({message(), message()})};
    const std::optional<QUuid> id = selected ? std::optional<QUuid>(a.id) : std::nullopt;
    QCOMPARE(int(detailColumnContent(locked, thread, id, groups, selected)), content);
}

void TestMainViewDetail::elements_data()
{
    using E = DetailElement;
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<DetailElement>>("expected");
    QTest::newRow("plain loaded") << 0 << QList<E>{E::header,       E::actionItems, E::privacyCard,
                                                   E::internalNote, E::divider,     E::body};
    QTest::newRow("draft") << 1 << QList<E>{E::header, E::privacyCard, E::divider, E::body};
    QTest::newRow("summary and tags") << 2 << QList<E>{E::header,      E::aiSummary,    E::aiTags,  E::actionItems,
                                                       E::privacyCard, E::internalNote, E::divider, E::body};
    QTest::newRow("remote, images off, no choice")
        << 3
        << QList<E>{E::header, E::actionItems, E::privacyCard, E::internalNote, E::divider, E::remoteBanner, E::body};
    QTest::newRow("remote, images on") << 4 << QList<E>{E::header,       E::actionItems, E::privacyCard,
                                                        E::internalNote, E::divider,     E::body};
    QTest::newRow("remote, stored choice")
        << 5 << QList<E>{E::header, E::actionItems, E::privacyCard, E::internalNote, E::divider, E::body};
    QTest::newRow("insight, notice, truncated, attachments")
        << 6 << QList<E>{E::header,  E::actionItems,   E::privacyCard,     E::internalNote, E::aiNotice,
                         E::divider, E::insightBanner, E::truncatedNotice, E::body,         E::attachments};
    QTest::newRow("not loaded") << 7 << QList<E>{E::header,  E::actionItems, E::privacyCard, E::internalNote,
                                                 E::divider, E::body,        E::bodyStatus};
}

void TestMainViewDetail::elements()
{
    QFETCH(int, kind);
    QFETCH(QList<DetailElement>, expected);
    DetailInputs in;
    in.message = message();
    in.message.isBodyLoaded = true;
    in.message.textBody = QStringLiteral("body");
    switch (kind) {
    case 1:
        in.isDraft = true;
        break;
    case 2:
        in.message.aiSummary = QStringLiteral("sum");
        in.message.aiTags = {QStringLiteral("t")};
        break;
    case 3:
        in.message.containsRemoteResources = true;
        break;
    case 4:
        in.message.containsRemoteResources = true;
        in.showImages = true;
        break;
    case 5:
        in.message.containsRemoteResources = true;
        in.senderImageChoice = false;
        break;
    case 6:
        in.hasAINotice = true;
        in.insightHasSignals = true;
        in.isTruncated = true;
        in.message.attachments = {EmailAttachment{}};
        in.message.aiSummary = QString(); // empty: no block
        break;
    case 7:
        in.message.isBodyLoaded = false;
        in.message.textBody = QString();
        break;
    default:
        break;
    }
    QCOMPARE(detailElements(in), expected);
}

void TestMainViewDetail::hue_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("degrees");
    QTest::newRow("empty") << "" << 341;
    QTest::newRow("a") << "a" << 190;
    QTest::newRow("ab") << "ab" << 248;
    QTest::newRow("case") << "A@x.com" << senderHueDegrees(QStringLiteral("a@x.com"));
}

void TestMainViewDetail::hue()
{
    QFETCH(QString, email);
    QFETCH(int, degrees);
    QCOMPARE(senderHueDegrees(email), degrees);
    QCOMPARE(senderColor(email).saturation, 0.55);
    QCOMPARE(senderColor(email).value, 0.85);
}

void TestMainViewDetail::badges()
{
    EmailMessage m = message();
    m.isStarred = true;
    m.isRead = false;
    m.hasBeenReplied = true;
    m.aiPriority = EmailPriority::urgent;
    m.hasAttachments = true;
    const QList<FlagBadge> b = flagBadges(m);
    QCOMPARE(b.size(), 5);
    QCOMPARE(b.at(3).label, QStringLiteral("紧急"));
    m.aiPriority = EmailPriority::normal;
    QCOMPARE(flagBadges(m).size(), 4);
    QCOMPARE(displayedSubject(QString()), QStringLiteral("(无主题)"));
}

ORVELLE_TEST(TestMainViewDetail)
#include "test_main_view_detail.moc"
