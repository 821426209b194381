// The delete confirmation, the image comparison slider and the internal-note card (manual clock,
// real store).
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "store/email_store.h"
#include "ui/reader/delete_confirmation_view.h"
#include "ui/reader/email_internal_note_card.h"
#include "ui/reader/email_privacy_card.h"
#include "ui/reader/image_comparison_slider.h"

#include "database/email_database.h"
#include "followup/email_internal_note_service.h"
#include "platform/sqlite_connection.h"
#include "test_await.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

// The widgets are built directly, without a main window; callbacks and spies take the place of
// their surroundings.
class TestReaderSheets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deleteCounts_data();
    void deleteCounts();
    void deleteConfirmsOnceAndReturnConfirms();
    void sliderClampAndClick();
    void noteDebounceAndSwitch();
    void noteThroughTheService();
    void privacyModel_data();
    void privacyModel();
    void privacyCardDropsLateReports();
    void privacyRowsWaitForTheDetails();
};

// 0 and 1 share the singular question; the number appears from 2 on.
void TestReaderSheets::deleteCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("question");
    QTest::newRow("0") << 0 << "确定要删除这封邮件吗？";
    QTest::newRow("1") << 1 << "确定要删除这封邮件吗？";
    QTest::newRow("2") << 2 << "确定要删除 2 封邮件吗？";
}

void TestReaderSheets::deleteCounts()
{
    QFETCH(int, count);
    QFETCH(QString, question);
    bool flag = false;
    // The view reads and writes the server choice through the two functions, so the choice belongs
    // to the caller and outlasts the view.
    DeleteConfirmationView view([&] { return flag; }, [&](bool v) { flag = v; }, count, [] {});
    QCOMPARE(view.question(), question);
}

// One view is kept throughout, so both counters add up: cancel and Escape bring dismissals to 2
// with nothing confirmed, the delete click makes it 1 confirmed and 3 dismissed, and the two
// Returns end at 3 and 5.
void TestReaderSheets::deleteConfirmsOnceAndReturnConfirms()
{
    bool flag = false;
    int confirmed = 0;
    DeleteConfirmationView view([&] { return flag; }, [&](bool v) { flag = v; }, 1, [&] { ++confirmed; });
    QSignalSpy dismissed(&view, &DeleteConfirmationView::dismissRequested);
    view.show();
    QVERIFY(view.localOption()->isChecked());
    view.serverOption()->click();
    QVERIFY(flag);
    QVERIFY(view.serverOption()->isChecked() && !view.localOption()->isChecked());
    // Cancel keeps the choice and confirms nothing.
    view.cancelButton()->click();
    QCOMPARE(confirmed, 0);
    QCOMPARE(dismissed.count(), 1);
    QVERIFY(flag);
    QTest::keyClick(&view, Qt::Key_Escape);
    QCOMPARE(dismissed.count(), 2);
    view.deleteButton()->click();
    QCOMPARE(confirmed, 1);
    QCOMPARE(dismissed.count(), 3);
    // The delete button is the default: Return confirms once, whatever has the focus.
    QVERIFY(view.deleteButton()->isDefault());
    // The casts give the list a single element type; the two accessors need not return the same
    // one.
    for (QWidget *focus : {static_cast<QWidget *>(view.cancelButton()), static_cast<QWidget *>(view.serverOption())}) {
        focus->setFocus();
        // Even with the focus on Cancel, Return confirms, so it must not act as a click on the
        // focused button.
        QTest::keyClick(focus, Qt::Key_Return);
    }
    QCOMPARE(confirmed, 3);
    QCOMPARE(dismissed.count(), 5);
}

void TestReaderSheets::sliderClampAndClick()
{
    // The position is x divided by the width, clamped to 0 and 1: -10 gives 0, 500 of 400 would be
    // 1.25 and gives 1, and 300 of 400 gives 0.75.
    QCOMPARE(ImageComparisonSlider::positionFor(-10, 400), 0.0);
    QCOMPARE(ImageComparisonSlider::positionFor(500, 400), 1.0);
    QCOMPARE(ImageComparisonSlider::positionFor(300, 400), 0.75);
    ImageComparisonSlider slider;
    slider.resize(400, 200);
    slider.show();
    QCOMPARE(slider.position(), 0.5);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(300, 100));
    // Polled for up to two seconds, so the slider may take some time to reach the clicked place.
    QTRY_COMPARE_WITH_TIMEOUT(slider.position(), 0.75, 2000);
    slider.setFocus();
    QTest::keyClick(&slider, Qt::Key_Left);
    // An arrow key moves by 0.05: from 0.75 down to 0.70, then twice up to 0.80. QCOMPARE compares
    // doubles with a tolerance, so rounding in the steps does no harm.
    QCOMPARE(slider.position(), 0.70);
    QTest::keyClick(&slider, Qt::Key_Right);
    QTest::keyClick(&slider, Qt::Key_Right);
    QCOMPARE(slider.position(), 0.80);
    // Custom painted widgets have no slider role of their own accord; a screen reader learns it
    // through this interface.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&slider);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Slider);
}

void TestReaderSheets::noteDebounceAndSwitch()
{
    UiTestFixture f;
    // Created before the card, whose debounce then runs on this clock. Time moves only by
    // advance(), which makes the 599 and 600 ms checks exact.
    timing::VirtualScheduler clock;
    EmailDatabase &db = f.database();
    // The writer sets only the note and the modification time, on the row of that id.
    QList<QPair<QUuid, QString>> saves;
    EmailInternalNoteCard::NoteWriter writer = [&](QUuid id, QString text) -> QCoro::Task<> {
        // Recorded before the first co_await. A QCoro task starts running when it is called, so
        // the list can be checked right after advance(), without waiting for the database.
        saves.append({id, text});
        const QString trimmed = text.trimmed();
        // The job captures copies because it runs later, apart from this scope. A note that is
        // empty after trimming is stored as NULL. Neither message of this test has a row, so the
        // update matches nothing and the checks look at the recorded calls.
        auto job = [id, trimmed](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET internal_note = ?, updated_at = ? WHERE id = ?"),
                      {trimmed.isEmpty() ? SqliteValue() : SqliteValue(trimmed), 1.0, uuid::toText(id)});
        };
        auto writing = db.writeAsync(std::move(job));
        co_await std::move(writing);
    };
    EmailMessage a;
    a.id = QUuid::createUuid();
    EmailMessage b;
    b.id = QUuid::createUuid();
    EmailInternalNoteCard card(a, writer);
    card.show();
    QCOMPARE(card.toggleButton()->text(), QStringLiteral("添加"));
    card.setExpanded(true);
    // Keys at 0, 200 and 400 ms each restart the 600 ms delay. At 999 ms nothing has been saved;
    // at 1000 ms, 600 after the last key, one save carries the whole text.
    QTest::keyClicks(card.editor(), QStringLiteral("a"));
    clock.advance(std::chrono::milliseconds(200));
    QTest::keyClicks(card.editor(), QStringLiteral("b"));
    clock.advance(std::chrono::milliseconds(200));
    QTest::keyClicks(card.editor(), QStringLiteral("c"));
    clock.advance(std::chrono::milliseconds(599));
    QVERIFY(saves.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(saves, (QList<QPair<QUuid, QString>>{{a.id, QStringLiteral("abc")}}));
    // A switch mid-debounce saves to the message the text was typed for.
    QTest::keyClicks(card.editor(), QStringLiteral("d"));
    clock.advance(std::chrono::milliseconds(300));
    // The switch saves at once, under the old id; waiting for the timer would risk writing the
    // text to b.
    card.setMessage(b);
    QCOMPARE(saves.last(), (QPair<QUuid, QString>{a.id, QStringLiteral("abcd")}));
    clock.advance(std::chrono::milliseconds(1000));
    // After another second there are still two saves: the flush also cancelled the pending delay,
    // so nothing is saved twice or to the new message.
    QCOMPARE(saves.size(), 2);
    QVERIFY(card.editor()->toPlainText().isEmpty());
    QVERIFY(!card.isExpanded());
}

// The same debounce, now with the real service and seeded rows, so the checks read the database
// and not only the recorded calls.
void TestReaderSheets::noteThroughTheService()
{
    UiTestFixture f;
    timing::VirtualScheduler clock;
    const MailSeedResult seeded = f.seed(4);
    EmailDatabase &db = f.database();
    const QStringList ids = db.read([&](SqliteConnection &c) {
        QStringList out;
        // Sorting by id gives a definite choice of two messages, whatever order the rows were
        // seeded in.
        for (const SqliteRow &row :
             c.query(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? ORDER BY id LIMIT 2"),
                     {uuid::toText(seeded.inbox)}))
            out << row.value(0).text().value_or(QString());
        return out;
    });
    QCOMPARE(ids.size(), 2);
    const std::optional<EmailMessage> a = await(f.store().storedMessage(*uuid::parse(ids.at(0))));
    const std::optional<EmailMessage> b = await(f.store().storedMessage(*uuid::parse(ids.at(1))));
    QVERIFY(a && b);
    // Reads a single column straight from the database, past the store's copies. A column name
    // cannot be bound as a parameter, so it is spliced into the statement; the id is bound.
    const auto column = [&](const QString &id, const char *name) {
        return db.read([&](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT %1 FROM email_messages WHERE id = ?").arg(QLatin1String(name)),
                            {id});
        });
    };
    EmailInternalNoteService service(&db, &f.store());
    const EmailInternalNoteCard::NoteWriter real = noteServiceWriter(service, f.store());
    int saves = 0;
    // Counts the call, then hands the work to the real writer and returns its task, so the card
    // works with the same task as without the counter.
    EmailInternalNoteCard::NoteWriter counting = [&](QUuid id, QString text) {
        ++saves;
        return real(id, std::move(text));
    };
    // Allocated by hand because the test destroys the card midway, to see what its destructor does
    // with unsaved text.
    auto *card = new EmailInternalNoteCard(*a, counting);
    card->show();
    card->setExpanded(true);

    // Three keystrokes within 600 ms: one save; a star set meanwhile (another process) survives.
    QTest::keyClicks(card->editor(), QStringLiteral("a"));
    clock.advance(std::chrono::milliseconds(250));
    QTest::keyClicks(card->editor(), QStringLiteral("b"));
    // Written directly to the row, so the card's copy of the message does not know of the star. A
    // save that wrote the whole message back would erase it.
    db.write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET is_starred = 1 WHERE id = ?"), {ids.at(0)});
    });
    clock.advance(std::chrono::milliseconds(250));
    QTest::keyClicks(card->editor(), QStringLiteral("c"));
    clock.advance(std::chrono::milliseconds(600));
    QCOMPARE(saves, 1);
    // The save has been requested by now, but the database write finishes later, hence the
    // polling.
    QTRY_COMPARE(column(ids.at(0), "internal_note").text().value_or(QString()), QStringLiteral("abc"));
    QCOMPARE(column(ids.at(0), "is_starred").toInteger(), 1);

    // A switch mid-debounce saves to the first message.
    QTest::keyClicks(card->editor(), QStringLiteral(" d"));
    clock.advance(std::chrono::milliseconds(300));
    card->setMessage(*b);
    // Compared without waiting: setMessage itself must trigger the save.
    QCOMPARE(saves, 2);
    QTRY_COMPARE(column(ids.at(0), "internal_note").text().value_or(QString()), QStringLiteral("abc d"));
    QVERIFY(column(ids.at(1), "internal_note").isNull());

    // Typed and closed within 600 ms: in the database once the card is gone.
    card->setExpanded(true);
    QTest::keyClicks(card->editor(), QStringLiteral("later"));
    clock.advance(std::chrono::milliseconds(100));
    delete card;
    // The destructor requests the save at once, with 500 ms of the delay still to run. The write
    // ends after the card is gone, so it must not touch the card.
    QCOMPARE(saves, 3);
    QTRY_COMPARE(column(ids.at(1), "internal_note").text().value_or(QString()), QStringLiteral("later"));
    QVERIFY(column(ids.at(1), "updated_at").toInteger() > 0);
    // The note typed for the second message left the first one as it was.
    QCOMPARE(column(ids.at(0), "internal_note").text().value_or(QString()), QStringLiteral("abc d"));
}

// The rows fix the accent, blue for trackers alone, orange for a suspicious link and red for the
// row with a sender mismatch and AI hits, and the order in which the summary joins its parts.
void TestReaderSheets::privacyModel_data()
{
    QTest::addColumn<int>("trackers");
    QTest::addColumn<int>("links");
    QTest::addColumn<bool>("sender");
    QTest::addColumn<int>("hits");
    QTest::addColumn<bool>("imagesShown");
    QTest::addColumn<bool>("action");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<int>("accent");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("button");
    using A = PrivacyCardModel::Accent;
    QTest::newRow("nothing") << 0 << 0 << false << 0 << false << true << false << int(A::blue) << "" << false;
    // In these rows the button shows only if there are trackers, images are still hidden and the
    // action is available. The next two rows each take one of the last two conditions away; the
    // link row has no trackers.
    QTest::newRow("trackers only") << 3 << 0 << false << 0 << false << true << true << int(A::blue)
                                   << "已拦 3 个追踪资源" << true;
    QTest::newRow("trackers, privacy mode")
        << 3 << 0 << false << 0 << false << false << true << int(A::blue) << "已拦 3 个追踪资源" << false;
    // The wording changes with the state: once images are shown, the resources are counted as
    // remote and no longer as blocked.
    QTest::newRow("trackers, images shown")
        << 3 << 0 << false << 0 << true << true << true << int(A::blue) << "3 个远程资源" << false;
    QTest::newRow("one link") << 0 << 1 << false << 0 << false << true << true << int(A::orange) << "1 个可疑链接"
                              << false;
    QTest::newRow("sender and hits") << 1 << 0 << true << 2 << false << true << true << int(A::red)
                                     << "已拦 1 个追踪资源 · 发件人核对 · 2 条 AI 提示风险" << true;
}

void TestReaderSheets::privacyModel()
{
    QFETCH(int, trackers);
    QFETCH(int, links);
    QFETCH(bool, sender);
    QFETCH(int, hits);
    QFETCH(bool, imagesShown);
    QFETCH(bool, action);
    QFETCH(bool, visible);
    QFETCH(int, accent);
    QFETCH(QString, summary);
    QFETCH(bool, button);
    // Built by hand from the row's counts, so only the step from report to card model is tested,
    // not the analysis of a mail.
    EmailPrivacyReport r;
    r.trackerCount = trackers;
    for (int i = 0; i < links; ++i)
        r.suspiciousLinks.append(
            SuspiciousLink(QUrl(QStringLiteral("http://1.2.3.4/")), std::nullopt, SuspiciousLink::Reason::ipAddress));
    if (sender)
        r.senderTrust.status =
            SenderTrustCheck::Status::replyToDomainMismatch(QStringLiteral("a.example"), QStringLiteral("b.example"));
    for (int i = 0; i < hits; ++i)
        r.injection.append(PromptInjectionHit(PromptInjectionHit::Kind::directInstruction, QStringLiteral("ignore")));
    const PrivacyCardModel m = privacyCardModel(r, imagesShown, action);
    QCOMPARE(m.visible, visible);
    // For a hidden card the other fields carry no meaning, so they are not compared.
    if (!visible)
        return;
    QCOMPARE(int(m.accent), accent);
    QCOMPARE(m.summary, summary);
    QCOMPARE(m.showImagesButton, button);
    // With images shown the card never says blocked.
    if (imagesShown) {
        QVERIFY(!m.summary.contains(QStringLiteral("已拦")));
        QVERIFY(m.trackersDetail.contains(QStringLiteral("当前已允许加载")));
    }
}

// Each message gets its own tracker count, 5 for a and 0 for b, so the final report shows which of
// them the card kept.
void TestReaderSheets::privacyCardDropsLateReports()
{
    EmailMessage a;
    a.id = QUuid::createUuid();
    EmailMessage b;
    b.id = QUuid::createUuid();
    // Atomic, so the analysis may run on another thread while the test reads the count here.
    std::atomic<int> calls{0};
    EmailPrivacyCard card(
        a, [] {}, false,
        [&](const EmailMessage &m) {
            ++calls;
            EmailPrivacyReport r;
            r.trackerCount = m.id == a.id ? 5 : 0;
            return r;
        });
    card.show();
    // Switched before the first report arrived: only b's report counts, and b has nothing.
    card.setMessage(b);
    QSignalSpy ready(&card, &EmailPrivacyCard::reportReady);
    QVERIFY(ready.wait(5000));
    // Waits until both analyses have run. Otherwise the checks could pass simply because the
    // report for a had not been made yet.
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 2, 5000);
    // Delivers what is still queued, giving a late report for a its chance to do damage before the
    // checks.
    QCoreApplication::processEvents();
    QCOMPARE(card.report()->trackerCount, 0);
    QVERIFY(!card.model().visible);
    // An empty card must take no height in the layout, besides being marked as not visible.
    QCOMPARE(card.maximumHeight(), 0);
}

void TestReaderSheets::privacyRowsWaitForTheDetails()
{
    // A newsletter with thousands of links: the collapsed card builds none of their rows.
    EmailPrivacyReport r;
    // Only 250 different addresses occur, each 8 times; the label count below therefore also shows
    // that equal links are not merged.
    for (int i = 0; i < 2000; ++i)
        r.suspiciousLinks.append(SuspiciousLink(QUrl(QStringLiteral("http://10.0.0.%1/").arg(i % 250)), std::nullopt,
                                                SuspiciousLink::Reason::ipAddress));
    r.injection.append(PromptInjectionHit(PromptInjectionHit::Kind::directInstruction, QStringLiteral("ignore all")));
    EmailMessage m;
    m.id = QUuid::createUuid();
    EmailPrivacyCard card(
        m, [] {}, false, [r](const EmailMessage &) { return r; });
    QSignalSpy ready(&card, &EmailPrivacyCard::reportReady);
    card.show();
    QVERIFY(ready.wait(10000));
    QVERIFY(card.model().visible);
    // Counts the labels at all depths under the card, so rows inside nested containers are
    // included.
    const auto labels = [&] { return card.findChildren<QLabel *>().size(); };
    const qsizetype collapsed = labels();
    // A loose ceiling: far below the 2000 links, yet with room for a few more fixed labels in the
    // card.
    QVERIFY2(collapsed < 30, qPrintable(QString::number(collapsed)));
    card.setExpanded(true);
    // Two rows per link (reason, address) and two per hit, below their sections.
    QCOMPARE(labels(), collapsed + 2 * 2000 + 2);
    // Opening the card a second time must reuse or replace the rows; adding them again would
    // double the count.
    card.setExpanded(false);
    card.setExpanded(true);
    QCOMPARE(labels(), collapsed + 2 * 2000 + 2);
    for (QLabel *l : card.findChildren<QLabel *>())
        QCOMPARE(l->textFormat(), Qt::PlainText);
}

ORVELLE_TEST(TestReaderSheets)
#include "test_reader_sheets.moc"
