// The conversation detail offscreen, over a 200-message conversation: the opening expansion
// (newest unread centred, else the newest in place), the tap rules against the selection, cards
// built only near the viewport, the header counts, the card texts and the dates (TZ=UTC).
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "store/email_store.h"
#include "ui/common/ui_text.h"
#include "ui/reader/conversation_detail_view.h"
#include "viewmodel/email_view_model.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {
std::unique_ptr<EmailViewModel> viewModel(UiTestFixture &f)
{
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    return std::make_unique<EmailViewModel>(s);
}

// Oldest first; the unread ones at the given positions.
ConversationGroup conversation(int count, const QList<int> &unread)
{
    ConversationGroup g;
    g.id = QStringLiteral("thread-") + QString::number(count);
    g.subject = QStringLiteral("Project plan");
    const QDateTime start = QDateTime::fromSecsSinceEpoch(qint64(MailSeed::baseSeconds), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        EmailMessage m;
        m.id = MailSeed::stableId(QStringLiteral("conv:%1:%2").arg(count).arg(i));
        m.subject = g.subject;
        m.from = EmailContact(QStringLiteral("Sender %1").arg(i), QStringLiteral("s%1@example.org").arg(i));
        m.to = {EmailContact(std::nullopt, QStringLiteral("me@example.org"))};
        m.date = start.addSecs(-3600LL * (count - i));
        m.isRead = !unread.contains(i);
        m.preview = QStringLiteral("Preview of message %1").arg(i);
        m.textBody = QStringLiteral("Body of message %1\nsecond line").arg(i);
        g.messages << m;
    }
    g.latestMessage = g.messages.constLast();
    g.unreadCount = int(unread.size());
    return g;
}

struct Rig {
    UiTestFixture f;
    std::unique_ptr<EmailViewModel> vm = viewModel(f);
    std::unique_ptr<ConversationDetailView> view;
    explicit Rig(const ConversationGroup &g)
    {
        vm->setMessages(g.messages);
        view = std::make_unique<ConversationDetailView>(g, *vm);
        view->resize(600, 700);
    }
    void show()
    {
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    QUuid id(int i) const { return view->conversation().messages.at(i).id; }
};
} // namespace

class TestConversationView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void openingExpansion_data();
    void openingExpansion();
    void tapTable();
    void headerCounts_data();
    void headerCounts();
    void cardTexts();
    void replyAndForwardCarryTheCardsMessage();
    void dates_data();
    void dates();
    void scrollBarOnlyWhenTheCardsOverflow();
};

void TestConversationView::openingExpansion_data()
{
    QTest::addColumn<QList<int>>("unread");
    QTest::addColumn<int>("opened");
    QTest::addColumn<bool>("centred");
    QTest::newRow("all read: the newest, in place") << QList<int>{} << 199 << false;
    QTest::newRow("several unread: the newest unread, centred") << QList<int>{20, 100, 150} << 150 << true;
    QTest::newRow("the first unread only") << QList<int>{3} << 3 << true;
}

void TestConversationView::openingExpansion()
{
    QFETCH(QList<int>, unread);
    QFETCH(int, opened);
    QFETCH(bool, centred);
    const int before = ConversationDetailView::cardsBuilt();
    Rig r(conversation(200, unread));
    r.show();
    QCOMPARE(r.view->expandedMessageIds(), QSet<QUuid>{r.id(opened)});
    QVERIFY(!r.vm->selectedMessageId());
    QScrollBar *bar = r.view->scrollArea()->verticalScrollBar();
    const int viewport = r.view->scrollArea()->viewport()->height();
    if (centred) {
        ConversationMessageRow *card = r.view->card(r.id(opened));
        QVERIFY(card);
        QVERIFY(card->isExpanded());
        const int middle = card->geometry().center().y() - bar->value();
        // Near the top the scroll cannot go below 0; otherwise the card sits in the middle.
        if (bar->value() > 0)
            QVERIFY2(std::abs(middle - viewport / 2) <= 2, qPrintable(QString::number(middle)));
        else
            QVERIFY(card->geometry().bottom() < viewport);
    } else {
        QCOMPARE(bar->value(), 0);
    }
    // Only the cards near the viewport exist.
    QVERIFY2(r.view->builtCardCount() <= 20, qPrintable(QString::number(r.view->builtCardCount())));
    QCOMPARE(ConversationDetailView::cardsBuilt() - before, r.view->builtCardCount());
    for (int i = 0; i < 200; ++i)
        if (ConversationMessageRow *other = r.view->card(r.id(i)); other && i != opened)
            QVERIFY(!other->isExpanded());
    // Scrolling to the end builds the cards that come into view.
    bar->setValue(bar->maximum());
    QVERIFY(r.view->card(r.id(199)));
    QCOMPARE(r.view->card(r.id(199))->isExpanded(), opened == 199);
    QVERIFY2(r.view->builtCardCount() <= 40, qPrintable(QString::number(r.view->builtCardCount())));
}

void TestConversationView::tapTable()
{
    Rig r(conversation(200, {}));
    r.show();
    QScrollBar *bar = r.view->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    const QUuid newest = r.id(199);
    const QUuid older = r.id(197);
    // A collapsed card: expanded and selected (with the accent).
    r.view->tap(older);
    QCOMPARE(r.vm->selectedMessageId(), std::optional(older));
    ConversationMessageRow *card = r.view->card(older);
    QVERIFY(card->isExpanded());
    QVERIFY(card->isSelected());
    // The selected card while in the set: the id goes, the card stays open as the selection.
    r.view->tap(older);
    QVERIFY(!r.view->expandedMessageIds().contains(older));
    QVERIFY(card->isExpanded());
    QCOMPARE(r.vm->selectedMessageId(), std::optional(older));
    // Again: back in the set and selected again.
    r.vm->setSelectedMessageId(std::nullopt);
    r.view->refresh();
    QVERIFY(!card->isExpanded());
    r.view->tap(older);
    QVERIFY(r.view->expandedMessageIds().contains(older));
    QCOMPARE(r.vm->selectedMessageId(), std::optional(older));
    // An expanded card that is not selected collapses on a tap and selects nothing.
    r.view->tap(newest);
    QVERIFY(!r.view->expandedMessageIds().contains(newest));
    QVERIFY(!r.view->card(newest)->isExpanded());
    QCOMPARE(r.vm->selectedMessageId(), std::optional(older));
    // A selection made elsewhere opens and marks its card here too.
    r.vm->setSelectedMessageId(newest);
    r.view->refresh();
    QVERIFY(r.view->card(newest)->isExpanded());
    QVERIFY(r.view->card(newest)->isSelected());
    QVERIFY(!card->isSelected());
    QVERIFY(card->isExpanded()); // still in the set
    // The header button is the tap.
    r.view->card(newest)->headerButton()->click();
    QVERIFY(r.view->expandedMessageIds().contains(newest));
}

void TestConversationView::headerCounts_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QList<int>>("unread");
    QTest::newRow("no unread, empty subject") << QString() << QList<int>{};
    QTest::newRow("two unread") << QStringLiteral("Plan") << QList<int>{0, 1};
}

void TestConversationView::headerCounts()
{
    QFETCH(QString, subject);
    QFETCH(QList<int>, unread);
    ConversationGroup g = conversation(4, unread);
    g.subject = subject;
    Rig r(g);
    r.show();
    QCOMPARE(r.view->subjectLabel()->text(), subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : subject);
    QCOMPARE(r.view->countLabel()->text(), format(text(QStringLiteral("conversation.message_count")), 4));
    QCOMPARE(r.view->unreadLabel()->isVisible(), !unread.isEmpty());
    if (!unread.isEmpty())
        QCOMPARE(r.view->unreadLabel()->text(),
                 format(text(QStringLiteral("conversation.unread_count")), int(unread.size())));
}

void TestConversationView::cardTexts()
{
    ConversationGroup g = conversation(3, {});
    EmailMessage &m = g.messages[2];
    m.from = EmailContact(QString(), QStringLiteral("noname@example.org"));
    m.to = {EmailContact(QStringLiteral("A"), QStringLiteral("a@x.org")),
            EmailContact(QString(), QStringLiteral("b@x.org")), EmailContact(std::nullopt, QStringLiteral("c@x.org")),
            EmailContact(QStringLiteral("D"), QStringLiteral("d@x.org")),
            EmailContact(QStringLiteral("E"), QStringLiteral("e@x.org"))};
    m.textBody = QString();
    g.messages[1].to.clear();
    Rig r(g);
    r.show();
    ConversationMessageRow *card = r.view->card(m.id);
    QVERIFY(card->isExpanded());
    // An empty name shows the address, for the sender and each recipient.
    QCOMPARE(card->findChild<QLabel *>(QStringLiteral("conversationSender"))->text(), m.from.email);
    QCOMPARE(card->recipientsLabel()->text(), QStringLiteral("A, b@x.org, c@x.org"));
    // No text body: the preview, not selectable.
    QCOMPARE(card->bodyLabel()->text(), m.preview);
    QCOMPARE(card->bodyLabel()->textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(card->bodyLabel()->textFormat(), Qt::PlainText);
    // No recipients: no recipients line.
    r.view->tap(g.messages.at(1).id);
    ConversationMessageRow *second = r.view->card(g.messages.at(1).id);
    QVERIFY(second->isExpanded());
    QVERIFY(second->recipientsLabel()->isHidden() || !second->recipientsLabel()->isVisibleTo(second));
    QVERIFY(second->bodyLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Collapsed: the preview line, no details.
    ConversationMessageRow *first = r.view->card(g.messages.at(0).id);
    QVERIFY(!first->isExpanded());
    QVERIFY(first->findChild<QLabel *>(QStringLiteral("conversationPreview"))->isVisibleTo(first));
    QVERIFY(!first->bodyLabel()->isVisibleTo(first));
}

void TestConversationView::replyAndForwardCarryTheCardsMessage()
{
    ConversationGroup g = conversation(3, {});
    Rig r(g);
    r.show();
    r.view->tap(g.messages.at(0).id);
    QSignalSpy replies(r.view.get(), &ConversationDetailView::replyRequested);
    QSignalSpy forwards(r.view.get(), &ConversationDetailView::forwardRequested);
    r.vm->setSelectedMessageId(g.messages.at(2).id);
    r.view->refresh();
    // An older card than the selected one answers for its own message.
    r.view->card(g.messages.at(0).id)->replyButton()->click();
    r.view->card(g.messages.at(0).id)->forwardButton()->click();
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).at(0).value<EmailMessage>().id, g.messages.at(0).id);
    QCOMPARE(forwards.size(), 1);
    QCOMPARE(forwards.at(0).at(0).value<EmailMessage>().id, g.messages.at(0).id);
}

void TestConversationView::dates_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("expected");
    QTest::newRow("today") << QDateTime(QDate(2026, 12, 15), QTime(9, 5), Qt::UTC) << QStringLiteral("09:05");
    QTest::newRow("this year") << QDateTime(QDate(2026, 3, 3), QTime(14, 30), Qt::UTC) << QStringLiteral("3/3 14:30");
    QTest::newRow("an earlier year") << QDateTime(QDate(2024, 3, 3), QTime(14, 30), Qt::UTC)
                                     << QStringLiteral("2024/3/3");
}

void TestConversationView::dates()
{
    QFETCH(QDateTime, date);
    QFETCH(QString, expected);
    QCOMPARE(qgetenv("TZ"), QByteArray("UTC"));
    const QDateTime now(QDate(2026, 12, 15), QTime(18, 0), Qt::UTC);
    QCOMPARE(conversationCardDate(date, now), expected);
}

void TestConversationView::scrollBarOnlyWhenTheCardsOverflow()
{
    // Three short messages fit the view: no bar, and the cards take the whole width.
    Rig small(conversation(3, {}));
    small.show();
    QScrollArea *scroll = small.view->scrollArea();
    QTRY_VERIFY(scroll->widget()->height() > 0);
    QVERIFY(scroll->widget()->height() <= scroll->viewport()->height());
    QVERIFY(!scroll->verticalScrollBar()->isVisible());
    QCOMPARE(scroll->widget()->width(), scroll->viewport()->width());
    // Two hundred do not: the bar comes, and the cards narrow to the viewport beside it.
    Rig big(conversation(200, {}));
    big.show();
    scroll = big.view->scrollArea();
    QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    QTRY_COMPARE(scroll->widget()->width(), scroll->viewport()->width());
    QVERIFY(scroll->widget()->width() < big.view->width());
}

ORVELLE_TEST(TestConversationView)
#include "test_conversation_view.moc"
