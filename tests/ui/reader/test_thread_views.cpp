// The thread list model under QAbstractItemModelTester, its texts, and the thread cards: oldest
// first, one per Message-ID, at most 200 characters of text.
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "store/email_store.h"
#include "ui/common/ui_text.h"
#include "ui/reader/email_thread_views.h"
#include "viewmodel/email_view_model.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

// Each slot builds its own fixture and view model, so no thread or selection carries over from one
// test to the next.
class TestThreadViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modelUnderTester();
    void focusChoosesNoThread();
    void cards();
    void relativeDates();
    void unreadMarkIsDrawnWhole();
};

void TestThreadViews::modelUnderTester()
{
    // The declaration order sets the lifetimes: locals are destroyed in reverse, so the view goes
    // before the view model it reads, and the fixture with its store goes last.
    UiTestFixture f;
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    EmailThreadView view(vm);
    // The tester is attached before any thread is set and stays until the end. It therefore
    // follows the model through filling and emptying, and a broken signal or index rule fails this
    // test.
    QAbstractItemModelTester tester(view.threadModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    EmailThread a;
    a.id = QUuid::createUuid();
    a.participantEmails = {QStringLiteral("a@x"), QStringLiteral("b@x")};
    a.messageCount = 3;
    a.unreadCount = 1;
    a.lastMessageDate = QDateTime::currentDateTimeUtc();
    // The copy needs its own id, or the selection check below could not tell the two threads
    // apart. Thread a never has its subject set while b gets one explicitly, and the model puts
    // the placeholder text in for a alone.
    EmailThread b = a;
    b.id = QUuid::createUuid();
    b.subject = QString();
    vm.setThreads({a, b});
    QCOMPARE(view.threadModel()->rowCount(), 2);
    QCOMPARE(view.threadModel()->index(0).data(EmailThreadListModel::SubjectRole).toString(), QStringLiteral("无主题"));
    QCOMPARE(view.threadModel()->index(1).data(EmailThreadListModel::SubjectRole).toString(), QString());
    QCOMPARE(view.threadModel()->index(0).data(EmailThreadListModel::ParticipantsRole).toString(),
             QStringLiteral("a@x, b@x"));
    view.setCurrentIndex(view.threadModel()->index(1));
    QCOMPARE(vm.selectedThreadId(), b.id);
    // Losing the selection and then the current row must not close the open thread, so the view
    // model still names b.
    view.clearSelection();
    view.setCurrentIndex(QModelIndex());
    QCOMPARE(vm.selectedThreadId(), b.id);
    vm.setThreads({});
    QCOMPARE(view.threadModel()->rowCount(), 0);
}

void TestThreadViews::focusChoosesNoThread()
{
    // Focus coming into the list makes its first row current; only the user's choice opens a thread.
    UiTestFixture f;
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    // The window is declared after vm and owns the line edit and the list as children, so the list
    // is gone before vm is destroyed.
    QWidget window;
    auto *before = new QLineEdit(&window);
    auto *view = new EmailThreadView(vm, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(view);
    EmailThread a;
    a.id = QUuid::createUuid();
    a.subject = QStringLiteral("first");
    a.lastMessageDate = QDateTime::currentDateTimeUtc();
    EmailThread b = a;
    b.id = QUuid::createUuid();
    b.subject = QStringLiteral("second");
    vm.setThreads({a, b});
    window.show();
    window.activateWindow();
    // Keyboard focus exists only in the active window; without this wait the Tab key below could
    // come too early.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    // Focus has to arrive by keyboard from another widget, because that is the step that makes a
    // row current without a choice.
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(view->hasFocus());
    QVERIFY(view->currentIndex().isValid());
    QVERIFY(!vm.selectedThreadId());
    // Row 0 is already current, so one Down lands on row 1, which is b. A key press in the list
    // counts as a choice and opens the thread.
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(vm.selectedThreadId(), b.id);
}

void TestThreadViews::cards()
{
    const QDateTime t0(QDate(2026, 12, 1), QTime(9, 0), QTimeZone::utc());
    EmailMessage first;
    first.messageId = QStringLiteral("<one@x>");
    first.date = t0;
    // 250 characters are over the limit, so the preview has to be cut to 200.
    first.textBody = QString(250, u'x');
    EmailMessage copy = first; // the same message in another folder
    copy.id = QUuid::createUuid();
    // The id differs from the first one in letter case and surrounding spaces, yet both must count
    // as one message.
    copy.messageId = QStringLiteral(" <ONE@x> ");
    EmailMessage second;
    second.messageId = QStringLiteral("<two@x>");
    second.date = t0.addSecs(60);
    second.htmlBody = QStringLiteral("<p>html only</p>");
    // The newest message is passed first to prove that the result is sorted. Three messages go in,
    // the two copies of the first fall together, and the cards come out as 09:00 and 09:01.
    const QList<EmailMessage> cards = threadCards({second, copy, first});
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards.at(0).date, t0);
    QCOMPARE(threadCardPreview(cards.at(0)).size(), 200);
    // The second message has only an HTML body, and the preview stays empty instead of showing
    // text taken from it.
    QCOMPARE(threadCardPreview(cards.at(1)), QString());
}

void TestThreadViews::relativeDates()
{
    // The reference time is passed in, so the result does not hang on the clock. Only the digit is
    // looked for, 3 for three hours and 2 for two days, which leaves the wording around it free.
    const QDateTime now(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc());
    QVERIFY(!relativeShortDate(now.addSecs(-3 * 3600), now).isEmpty());
    QVERIFY(relativeShortDate(now.addSecs(-3 * 3600), now).contains(u'3'));
    QVERIFY(relativeShortDate(now.addDays(-2), now).contains(u'2'));
}

namespace {
// Rows of the image that hold the unread mark's blue ink.
std::pair<int, int> blueRows(const QImage &image)
{
    // Both stay -1 when no pixel matches, so callers must check top before using the pair.
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The mark's colour (10, 132, 255) gives differences of 245 and 123 and passes. Half
            // blended into white it gives about 122 and 61 and still passes, while white and grey
            // give 0.
            if (c.blue() - c.red() > 100 && c.blue() - c.green() > 40) {
                if (top < 0)
                    top = y;
                bottom = y;
                // One matching pixel settles the row; the scan goes on with the next y, so bottom
                // ends at the last matching row.
                break;
            }
        }
    return {top, bottom};
}
} // namespace

void TestThreadViews::unreadMarkIsDrawnWhole()
{
    // "● 2 未读" is set in fallback faces taller than the row font; the row must not cut it off.
    UiTestFixture f;
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    EmailThreadView view(vm);
    view.resize(520, 360);
    EmailThread t;
    t.id = QUuid::createUuid();
    t.subject = QStringLiteral("季度报告与下周会议安排");
    t.participantEmails = {QStringLiteral("lin.qiao@example.org")};
    t.messageCount = 3;
    // This count appears in the mark and must stay equal to the 2 put into the comparison text
    // below.
    t.unreadCount = 2;
    t.lastMessageDate = QDateTime::currentDateTimeUtc();
    vm.setThreads({t});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRect row = view.visualRect(view.threadModel()->index(0));
    // Only the row's own rectangle is grabbed, so y counts from the top of the row.
    const QImage drawn = view.viewport()->grab(row).toImage();
    const auto [top, bottom] = blueRows(drawn);
    QVERIFY(top >= 0);

    // The same text drawn freely on a tall canvas.
    const QString mark =
        QStringLiteral("● ") + text(QStringLiteral("%lld 未读")).replace(QStringLiteral("%lld"), QStringLiteral("2"));
    // With the baseline at y = 100 of 200 there is ample room above and below, so nothing of the
    // text is clipped.
    QImage free(400, 200, QImage::Format_ARGB32);
    free.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter p(&free);
        p.setFont(view.font());
        p.setPen(QColor(0x0A, 0x84, 0xFF));
        p.drawText(QPoint(10, 100), mark);
    }
    const auto [freeTop, freeBottom] = blueRows(free);
    // Heights are compared, not positions, because the mark sits at another y in the row than on
    // the canvas.
    QCOMPARE(bottom - top, freeBottom - freeTop);
    // The last image row is height - 1, so at least one row free of ink must remain under the
    // mark.
    QVERIFY(bottom < row.height() - 1);
}

ORVELLE_TEST(TestThreadViews)
#include "test_thread_views.moc"
