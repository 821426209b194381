// The compose window and its session, offscreen over a fixture database and a real view model:
// initial values per kind, late stored drafts, ordered draft snapshots, titles, the sender menu,
// the editor's growth, the enable rules, the autosave on virtual time, saving without an account,
// the schedule sheet and the undo toast.
#include "database/contact_store.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/template_store.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "receive/recording_notification_center.h"
#include "receive/scheduled_send_service.h"
#include "receive/undo_send_manager.h"
#include "signatures/email_signature_service.h"
#include "store/email_store.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/email_compose_window_view.h"
#include "ui/compose/recipient_token_field.h"
#include "ui/compose/schedule_picker_sheet.h"
#include "ui/compose/selectable_text_editor.h"
#include "ui/compose/undo_send_toast.h"
#include "ui/common/skin_applier.h"
#include "ui_test_fixture.h"

#include <QCalendarWidget>
#include <QCoroFuture>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>

using namespace orvelle;
using namespace orvelle::ui;
using orvelle::test::await;

namespace {

// The address is stored unchecked, which lets the enable rules try a contact such as "not an
// address".
EmailContact contact(const QString &address)
{
    EmailContact c;
    c.email = address;
    return c;
}

// The view model and the services of one window over the fixture.
struct Ground {
    // The fixture comes first because the services below are built on its database and store, and
    // it is destroyed last for the same reason.
    test::UiTestFixture f;
    std::unique_ptr<EmailViewModel> vm;
    EmailSignatureService signatures{f.database()};
    ComposeDraftSaver saver{&f.store()};
    ContactStore contacts{f.database()};
    TemplateStore templates{f.database()};
    QList<EmailAccount> accounts;

    // The second argument is the index of the one account to disable; -1 matches no index and
    // leaves them all enabled. Ground(3, 1) gives me0 and me2 enabled and me1 disabled.
    explicit Ground(int accountCount = 1, int disabled = -1)
    {
        for (int i = 0; i < accountCount; ++i) {
            EmailAccount a({.emailAddress = QStringLiteral("me%1@example.org").arg(i),
                            .displayName = QStringLiteral("Me %1").arg(i),
                            .imapHost = QStringLiteral("imap.example.org"),
                            .smtpHost = QStringLiteral("smtp.example.org"),
                            .isEnabled = i != disabled,
                            .applyPreset = false});
            // The rows are written straight into the database, so the store has to load them
            // afterwards. The view model is handed the same list separately.
            f.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, a); });
            accounts << a;
        }
        await(f.store().loadAccounts());
        EmailViewModel::Services s;
        s.store = &f.store();
        s.preferences = &f.preferences();
        s.testHost = true;
        vm = std::make_unique<EmailViewModel>(s);
        vm->setAccounts(accounts);
        // The first account is selected even when it is the disabled one, which the sender menu's
        // "all disabled" row depends on.
        if (!accounts.isEmpty())
            vm->setSelectedAccountId(accounts.first().id);
    }
    // No scheduled-send service is set here; the test that schedules adds its own to the returned
    // copy.
    ComposeSession::Services services()
    {
        ComposeSession::Services s;
        s.store = &f.store();
        s.signatures = &signatures;
        s.saver = &saver;
        s.preferences = &f.preferences();
        s.contacts = &contacts;
        s.templates = &templates;
        return s;
    }
    // The message belongs to the last account while the view model selects the first. With two
    // accounts, a test can tell which of them a session took its sender from.
    EmailMessage message()
    {
        EmailMessage m;
        m.accountId = accounts.isEmpty() ? QUuid::createUuid() : accounts.last().id;
        m.subject = QStringLiteral("Plan");
        m.from = contact(QStringLiteral("s@example.org"));
        m.textBody = QStringLiteral("question");
        m.messageId = QStringLiteral("<m@example.org>");
        return m;
    }
};

} // namespace

// Lets the enum be stored in a QVariant, which the QTest data columns need. It has to stand at
// global scope, ahead of the first column that uses it.
Q_DECLARE_METATYPE(ComposeSlot::Kind)

class TestComposeWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initialValues_data();
    void initialValues();
    void lateStoredDraftKeepsEdits();
    void olderSnapshotsAreDropped();
    void titles_data();
    void titles();
    void senderMenu_data();
    void senderMenu();
    void editorGrows();
    void enableRules_data();
    void enableRules();
    void autosaveOnceAfterTheLastEdit();
    void saveWithoutAccountKeepsTheWindow();
    void schedulePicker();
    void scheduleCalendarWeekendsReadOnEverySkin();
    void undoToastCountsDown();
    void undoToastReadsOnEverySkin();
    void scheduleCalendarMonthArrowsShowOnEverySkin();
    void undoIsDisabledOnceTheSendRuns();
    void savingShowsTheBusyIndicator();
    void failedScheduleKeepsTheWindowAndTheDraft();
};

void TestComposeWindow::initialValues_data()
{
    QTest::addColumn<ComposeSlot::Kind>("kind");
    QTest::newRow("new") << ComposeSlot::Kind::newMessage;
    QTest::newRow("draft") << ComposeSlot::Kind::draft;
    QTest::newRow("reply") << ComposeSlot::Kind::reply;
    QTest::newRow("replyAll") << ComposeSlot::Kind::replyAll;
    QTest::newRow("forward") << ComposeSlot::Kind::forward;
}

void TestComposeWindow::initialValues()
{
    QFETCH(ComposeSlot::Kind, kind);
    Ground g(2);
    const EmailMessage m = g.message();
    // The view model's slot for the kind is filled before the session is made, as the session
    // stamps its draft id into the draft it finds there.
    switch (kind) {
    case ComposeSlot::Kind::newMessage:
        g.vm->startNewMessage();
        break;
    case ComposeSlot::Kind::draft:
        g.vm->editDraft(m);
        break;
    default:
        // The remaining kinds are reply, reply all and forward. The result is dereferenced
        // unchecked, so replyType() must have a value for each of them.
        g.vm->makeReplyDraft(m, *ComposeSlot::replyType(kind));
    }
    ComposeSession session(*g.vm, kind, kind == ComposeSlot::Kind::newMessage ? std::nullopt : std::optional(m),
                           g.services());
    QVERIFY(!session.draftId().isNull());
    // An opened draft keeps the message's id, so that saving updates the stored row and does not
    // add another.
    if (kind == ComposeSlot::Kind::draft)
        QCOMPARE(session.draftId(), m.id);
    QCOMPARE(ComposeSlot::draft(*g.vm, kind)->draftId, std::optional<QUuid>(session.draftId())); // stamped
    // A new message is sent from the selected account, the first one. The other kinds use the
    // message's own account, here the second.
    QCOMPARE(session.selectedSenderAccountId(),
             std::optional<QUuid>(kind == ComposeSlot::Kind::newMessage ? g.accounts.first().id : m.accountId));
    QCOMPARE(bool(session.originalMessage()), ComposeSlot::isReplyKind(kind));
    // The comparison is exact: clock::now() has to give the same value here as when the session
    // was made.
    QCOMPARE(session.scheduledDate(), clock::now().addSecs(3600));
    session.prefillFromViewModelDraft();
    if (ComposeSlot::isReplyKind(kind))
        QVERIFY(session.subjectText().startsWith(kind == ComposeSlot::Kind::forward ? QStringLiteral("Fw:")
                                                                                    : QStringLiteral("Re:")));
    // The message has no To recipients, so a new message, a draft and a forward cannot be sent as
    // they stand. Reply and reply all may get their recipient from the sender, and the check
    // leaves both results open for them.
    QVERIFY(!session.canSend() || kind == ComposeSlot::Kind::reply || kind == ComposeSlot::Kind::replyAll);
}

void TestComposeWindow::lateStoredDraftKeepsEdits()
{
    // Two sessions open the same stored draft. The first is edited before the stored values arrive
    // and keeps its edit; the second is left alone and takes the stored subject and body.
    Ground g;
    const QUuid id = QUuid::createUuid();
    QVERIFY(await(g.f.store().saveDraft(id, g.accounts.first().id, {contact(QStringLiteral("a@b.c"))}, {}, {},
                                        QStringLiteral("stored"), QStringLiteral("stored body"), std::nullopt, {}))
                .ok());
    EmailMessage stored = *await(g.f.store().loadDraft(id));
    g.vm->editDraft(stored);
    {
        ComposeSession session(*g.vm, ComposeSlot::Kind::draft, stored, g.services());
        // The edit comes before the load on purpose, as when a user types while the database is
        // still reading.
        session.setSubjectText(QStringLiteral("typed first"));
        await(session.loadStoredDraft());
        QCOMPARE(session.subjectText(), QStringLiteral("typed first"));
    }
    ComposeSession untouched(*g.vm, ComposeSlot::Kind::draft, stored, g.services());
    await(untouched.loadStoredDraft());
    QCOMPARE(untouched.subjectText(), QStringLiteral("stored"));
    QCOMPARE(untouched.bodyText(), QStringLiteral("stored body"));
}

// A save counts only if its sequence number is not behind what was already saved for that draft.
// Saves can finish out of order, and without this rule an older text could overwrite a newer one.
void TestComposeWindow::olderSnapshotsAreDropped()
{
    Ground g;
    ComposeDraftSnapshot older;
    older.draftId = QUuid::createUuid();
    older.accountId = g.accounts.first().id;
    older.subject = QStringLiteral("older");
    older.sequence = 1;
    ComposeDraftSnapshot newer = older;
    newer.subject = QStringLiteral("newer");
    newer.sequence = 2;
    QVERIFY(await(g.saver.save(newer)).ok());
    // A dropped snapshot still reports success, so a late save does not show up as an error.
    QVERIFY(await(g.saver.save(older)).ok()); // arrives late: dropped
    QCOMPARE(await(g.f.store().loadDraft(older.draftId))->subject, QStringLiteral("newer"));
    // After retire() even a higher number is ignored: sequence 3 would beat 2, yet the stored
    // subject stays "newer". This keeps a sent message from being written back as a draft.
    g.saver.retire(older.draftId);
    newer.sequence = 3;
    newer.subject = QStringLiteral("after the send");
    QVERIFY(await(g.saver.save(newer)).ok());
    QCOMPARE(await(g.f.store().loadDraft(older.draftId))->subject, QStringLiteral("newer"));
}

// Qt Test turns a plain string literal in a row into a QString by reading it as UTF-8, so the
// Chinese titles fit the QString column.
void TestComposeWindow::titles_data()
{
    QTest::addColumn<ComposeSlot::Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("draft") << ComposeSlot::Kind::draft << "草稿";
    QTest::newRow("reply") << ComposeSlot::Kind::reply << "回复";
    QTest::newRow("replyAll") << ComposeSlot::Kind::replyAll << "回复全部";
    QTest::newRow("forward") << ComposeSlot::Kind::forward << "转发";
    QTest::newRow("new") << ComposeSlot::Kind::newMessage << "新邮件";
}

void TestComposeWindow::titles()
{
    QFETCH(ComposeSlot::Kind, kind);
    QFETCH(QString, title);
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        Q_UNUSED(language); // the titles are shown as they stand in every language
        Ground g;
        const EmailMessage m = g.message();
        EmailComposeWindowView window(
            *g.vm, kind, kind == ComposeSlot::Kind::newMessage ? std::nullopt : std::optional(m), g.services());
        QCOMPARE(window.titleLabel()->text(), title);
        QCOMPARE(window.findChild<QWidget *>(QStringLiteral("composeTitleBar"))->height(),
                 EmailComposeWindowView::titleBarHeight);
        QVERIFY(window.minimumWidth() >= 1040 && window.minimumHeight() >= 500);
        auto *bold = window.findChild<QToolButton *>(QStringLiteral("boldButton"));
        QCOMPARE(bold->size(), QSize(28, 26));
        // A button that takes no focus leaves the cursor and the selection in the editor when it
        // is clicked, so the format applies to the selected text.
        QCOMPARE(bold->focusPolicy(), Qt::NoFocus);
        // Both helpers return the offending widgets. Comparing with an empty list, rather than
        // testing for emptiness, gets the differing entries printed on failure.
        QCOMPARE(test::UiTestFixture::buttonsWithoutAccessibleName(&window), QStringList());
        QCOMPARE(test::UiTestFixture::labelsNotPlainText(&window), QStringList());
    }
}

// The expected count leaves out disabled accounts, so three with one disabled give 2. A sole
// disabled account still gives 1, because it is the selected one.
void TestComposeWindow::senderMenu_data()
{
    QTest::addColumn<int>("accounts");
    QTest::addColumn<int>("disabled");
    QTest::addColumn<int>("items");
    QTest::newRow("none") << 0 << -1 << 0;
    QTest::newRow("three, one disabled") << 3 << 1 << 2;
    QTest::newRow("all disabled") << 1 << 0 << 1;
}

void TestComposeWindow::senderMenu()
{
    QFETCH(int, accounts);
    QFETCH(int, disabled);
    QFETCH(int, items);
    Ground g(accounts, disabled);
    if (accounts == 0)
        g.vm->setSelectedAccountId(std::nullopt);
    EmailComposeWindowView window(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    QToolButton *sender = window.senderButton();
    QCOMPARE(sender->menu()->actions().size(), items);
    // With nothing to choose from, the button is disabled and shows a dash; the checks below need
    // at least one entry.
    if (items == 0) {
        QVERIFY(!sender->isEnabled());
        QCOMPARE(sender->text(), QStringLiteral("—"));
        return;
    }
    QVERIFY(sender->menu()->actions().first()->isChecked());
    if (items > 1) {
        // The last entry is me2, since me1 is disabled. Triggering it must move the check mark and
        // change the button's text, which shows that the choice reached the session and came back.
        sender->menu()->actions().last()->trigger();
        QCoreApplication::processEvents();
        QVERIFY(sender->menu()->actions().last()->isChecked());
        QVERIFY(!sender->menu()->actions().first()->isChecked());
        QVERIFY(sender->text().contains(g.accounts.last().emailAddress));
    }
}

// The height follows the text between a floor of 124 and a ceiling of 320. Forty lines reach the
// ceiling, and a short text brings the editor back to the floor.
void TestComposeWindow::editorGrows()
{
    Ground g;
    g.vm->startNewMessage();
    EmailComposeWindowView window(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The height is polled, since the layout may need some event loop turns before it settles.
    QTRY_COMPARE(window.editor()->height(), 124);
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("line %1").arg(i);
    window.editor()->setPlainText(lines.join(QLatin1Char('\n')));
    QTRY_COMPARE(window.editor()->height(), 320);
    window.editor()->setPlainText(QStringLiteral("short again"));
    QTRY_COMPARE(window.editor()->height(), 124);
    // The text was set on the editor, not on the session, so this shows that edits are passed on.
    QCOMPARE(window.session().bodyText(), QStringLiteral("short again"));
}

// Saving asks for less than sending: one recipient or one attachment is enough to save. Sending
// needs a recipient, valid addresses in the Cc field too, and a subject that is more than spaces.
void TestComposeWindow::enableRules_data()
{
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("attachment");
    QTest::addColumn<bool>("sendable");
    QTest::addColumn<bool>("savable");
    QTest::newRow("blank subject") << QStringList{"a@b.c"} << QStringList{} << "   " << false << false << true;
    QTest::newRow("bad Cc") << QStringList{"a@b.c"} << QStringList{"not an address"} << "s" << false << false << true;
    QTest::newRow("attachment only") << QStringList{} << QStringList{} << "" << true << false << true;
    QTest::newRow("empty") << QStringList{} << QStringList{} << "" << false << false << false;
    QTest::newRow("ready") << QStringList{"a@b.c"} << QStringList{} << "s" << false << true << true;
}

void TestComposeWindow::enableRules()
{
    QFETCH(QStringList, to);
    QFETCH(QStringList, cc);
    QFETCH(QString, subject);
    QFETCH(bool, attachment);
    QFETCH(bool, sendable);
    QFETCH(bool, savable);
    Ground g;
    g.vm->startNewMessage();
    EmailComposeWindowView window(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    QList<EmailContact> toList, ccList;
    for (const QString &a : to)
        toList << contact(a);
    for (const QString &a : cc)
        ccList << contact(a);
    window.session().setToContacts(toList);
    window.session().setCcContacts(ccList);
    window.session().setSubjectText(subject);
    if (attachment) {
        EmailAttachment a;
        a.filename = QStringLiteral("a.txt");
        // The attachment is added to the slot in the view model, not through the window. The draft
        // id passed along names the draft it belongs to.
        QVERIFY(ComposeSlot::addAttachment(*g.vm, ComposeSlot::Kind::newMessage, window.session().draftId(), a));
    }
    // Lets queued updates reach the buttons before their state is read.
    QCoreApplication::processEvents();
    QCOMPARE(window.sendButton()->isEnabled(), sendable);
    QCOMPARE(window.scheduleButton()->isEnabled(), sendable);
    QCOMPARE(window.saveButton()->isEnabled(), savable);
    // While sending, nothing sends again.
    g.vm->setIsSendingCompose(true);
    // This tells something new only in the "ready" row, where the button was enabled just before.
    QVERIFY(!window.sendButton()->isEnabled());
    g.vm->setIsSendingCompose(false);
    // The changes above may have started an autosave, which must not fire while the ground is
    // being torn down.
    window.session().cancelAutoSave();
}

// An autosave comes 2000 ms after the last edit, and each edit starts the wait again. Ten edits
// 1000 ms apart therefore save nothing, and one save follows the last of them.
void TestComposeWindow::autosaveOnceAfterTheLastEdit()
{
    Ground g;
    // Nothing is handed this scheduler, yet advancing it drives the session's timer. It is created
    // before the session, so that the timer is started on virtual time.
    timing::VirtualScheduler clock;
    g.vm->startNewMessage();
    ComposeSession session(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    for (int i = 0; i < 10; ++i) {
        session.setBodyText(QStringLiteral("edit %1").arg(i));
        clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(g.saver.lastSequence(session.draftId()), quint64(0));
    }
    // The loop already moved 1000 ms past the last edit. These 999 make 1999, one short of the
    // delay, and the next millisecond completes it.
    clock.advance(std::chrono::milliseconds(999));
    QCOMPARE(g.saver.lastSequence(session.draftId()), quint64(0));
    clock.advance(std::chrono::milliseconds(1));
    // The sequence went from 0 to 1, so the ten edits led to a single save.
    QCOMPARE(g.saver.lastSequence(session.draftId()), quint64(1));
    // QTRY_VERIFY evaluates the lambda again on each try, so each try moves virtual time by 5 ms
    // while the real event loop runs, until the write is done.
    QTRY_VERIFY([&] {
        clock.advance(std::chrono::milliseconds(5));
        return g.saver.pendingWrites() == 0;
    }());
    QCOMPARE(await(g.f.store().loadDraft(session.draftId()))->textBody,
             std::optional<QString>(QStringLiteral("edit 9")));
}

// Without an account the draft has no owner and cannot be stored. The window must then stay open
// with the error showing, because closing it would lose the text.
void TestComposeWindow::saveWithoutAccountKeepsTheWindow()
{
    Ground g(0);
    g.vm->setSelectedAccountId(std::nullopt);
    g.vm->startNewMessage();
    EmailComposeWindowView window(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    window.show();
    window.session().setSubjectText(QStringLiteral("s"));
    const Status<QString> saved = await(window.session().saveDraftAndClose());
    QVERIFY(!saved.ok());
    QCOMPARE(g.vm->errorMessage(), std::optional<QString>(QStringLiteral("保存草稿失败: 没有选中账号")));
    QVERIFY(window.isVisible());
    // The failed save must not count as a finished hand-over, or the session would treat its
    // content as dealt with.
    QVERIFY(!window.session().didFinishSendingOrQueueing());
    window.session().cancelAutoSave();
}

// A time in the past cannot be confirmed. The sheet starts two hours back with the button
// disabled, and moving the date two days ahead enables it.
void TestComposeWindow::schedulePicker()
{
    std::optional<QDateTime> chosen;
    SchedulePickerSheet past(clock::now().addSecs(-7200), [&](const QDateTime &d) { chosen = d; });
    QCOMPARE(past.width(), SchedulePickerSheet::sheetWidth);
    QCOMPARE(past.windowModality(), Qt::WindowModal);
    QVERIFY(!past.confirmButton()->isEnabled());
    // click() does nothing on a disabled button, so the callback is not run and no date is chosen.
    past.confirmButton()->click();
    QVERIFY(!chosen);
    const QDateTime later = clock::now().addSecs(2 * 86400);
    past.setDate(later);
    QVERIFY(past.confirmButton()->isEnabled());
    past.confirmButton()->click();
    QVERIFY(chosen);
    // Compared in whole minutes, so seconds lost in the picker do not matter: 12:34:56 and
    // 12:34:00 count as equal.
    QCOMPARE(chosen->toSecsSinceEpoch() / 60, later.toSecsSinceEpoch() / 60);
}

namespace {
// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by how
// bright the eye sees it. Black gives 0 and white gives 1.
double relativeLuminance(const QColor &c)
{
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The WCAG contrast ratio. The lighter colour goes on top, so the order of the arguments does not
// matter. Equal colours give 1, and black on white gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(const QColor &a, const QColor &b)
{
    const double x = relativeLuminance(a), y = relativeLuminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
} // namespace

void TestComposeWindow::scheduleCalendarWeekendsReadOnEverySkin()
{
    test::UiTestFixture f;
    // Starts from a known skin, so the applier does not pick up whatever was set before.
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    SkinApplier applier(*qApp, f.preferences());
    // One sheet open across every skin change, and one made under each skin.
    SchedulePickerSheet open(clock::now().addSecs(86400), [](const QDateTime &) {});
    for (const AppVisualSkin skin : allAppVisualSkins()) {
        f.preferences().setText(Setting::appVisualSkin, rawValue(skin));
        // Setting the preference is all the test does; the applier has to follow it by itself
        // before the colours are read.
        QCOMPARE(applier.appliedSkin(), skin);
        SchedulePickerSheet fresh(clock::now().addSecs(86400), [](const QDateTime &) {});
        // The open sheet has to recolour itself on a change, while the fresh one has to come up
        // right. Either can fail without the other.
        for (SchedulePickerSheet *sheet : {&open, &fresh}) {
            auto *calendar = sheet->findChild<QCalendarWidget *>();
            QVERIFY(calendar);
            const QPalette p = calendar->palette();
            for (const Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
                const QColor weekend = calendar->weekdayTextFormat(day).foreground().color();
                QVERIFY(weekend != p.color(QPalette::Text)); // still told apart from weekdays
                // Both palette backgrounds are tried, so the weekend colour has to read on plain
                // and on alternate cells.
                for (const QPalette::ColorRole ground : {QPalette::Base, QPalette::AlternateBase}) {
                    // The colour group is named because the sheets are not shown here, and the
                    // palette's current group need not be the active one.
                    const double ratio = contrast(weekend, p.color(QPalette::Active, ground));
                    // 4.5 is the WCAG AA minimum for text of normal size. The message names the
                    // skin and both colours, since the loops hide which case failed.
                    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2 on %3: %4")
                                                          .arg(rawValue(skin), weekend.name(),
                                                               p.color(QPalette::Active, ground).name())
                                                          .arg(ratio)));
                }
            }
        }
    }
    // The applier works on the whole application, so the starting skin is put back for the tests
    // that follow.
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
}

void TestComposeWindow::undoToastCountsDown()
{
    test::UiTestFixture f;
    timing::VirtualScheduler clock;
    UndoSendManager manager;
    int sent = 0;
    // Stands in for the real delivery and counts the calls, so that a send after the undo would
    // show.
    manager.onActualSend = [&](PendingSend) -> QCoro::Task<> {
        ++sent;
        co_return;
    };
    QWidget host;
    host.resize(600, 400);
    // The toast is declared after its parent and so destroyed first. Qt then takes it off the
    // parent's list, and it is not deleted twice.
    UndoSendToast toast(&manager, &host);
    QVERIFY(toast.isHidden());
    EmailAccount account;
    // The subject is left empty to bring out the placeholder, and the last argument is the delay
    // of 10 seconds.
    manager.schedule(account, {contact(QStringLiteral("a@b.c"))}, {}, {}, QString(), QStringLiteral("b"), std::nullopt,
                     {}, QUuid::createUuid(), std::nullopt, std::nullopt, 10);
    manager.startCountdown();
    // The host is not shown, so isVisible() would be false in any case. isHidden() tells whether
    // the toast itself was hidden.
    QVERIFY(!toast.isHidden());
    QVERIFY(toast.countdownLabel()->text().contains(QStringLiteral("10")));
    QCOMPARE(toast.subjectLabel()->text(), QStringLiteral("(无主题)"));
    clock.advance(std::chrono::milliseconds(1000));
    QVERIFY(toast.countdownLabel()->text().contains(QStringLiteral("9")));
    QVERIFY(toast.undoButton()->isEnabled());
    toast.undoButton()->click();
    QVERIFY(!manager.pendingSend());
    // 15 seconds go well past the 10-second delay, so a countdown that the undo had left running
    // would have sent the message by now.
    clock.advance(std::chrono::milliseconds(15000));
    QCOMPARE(sent, 0);
}

namespace {
// The lowest contrast of a region's strongest ink against its ground (its most frequent colour).
double inkContrast(const QImage &image, const QRect &region)
{
    // Counts the pixels of each exact colour. The ground is told from the ink by number alone, so
    // it has to cover more of the region than any single ink colour does.
    QHash<QRgb, int> count;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            ++count[image.pixel(x, y)];
    QRgb ground = 0;
    int most = 0;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    // 1 is the smallest ratio there can be, so a region of one colour gives 1. Smoothed edge
    // pixels lie between ink and ground and do not raise the result above that of the full ink.
    double best = 1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        best = std::max(best, contrast(QColor(it.key()), QColor(ground)));
    return best;
}
} // namespace

// The toast's lines, symbol and undo label read on its fill under every skin (some accents are
// light, and a theme icon is drawn dark).
void TestComposeWindow::undoToastReadsOnEverySkin()
{
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    SkinApplier applier(*qApp, f.preferences());
    UndoSendManager manager;
    manager.onActualSend = [](PendingSend) -> QCoro::Task<> { co_return; };
    QWidget host;
    host.resize(720, 200);
    UndoSendToast toast(&manager, &host);
    // The toast is a child of the host, so it comes on screen only when the host is shown.
    host.show();
    EmailAccount account;
    manager.schedule(account, {contact(QStringLiteral("a@b.c"))}, {}, {}, QStringLiteral("Quarterly plan"),
                     QStringLiteral("b"), std::nullopt, {}, QUuid::createUuid(), std::nullopt, std::nullopt, 10);
    // The toast is animated in. Waiting until no animation object is left under it keeps a
    // half-finished state out of the picture.
    QVERIFY(QTest::qWaitFor([&] { return !toast.findChild<QPropertyAnimation *>(); }));
    auto *icon = toast.findChild<QLabel *>(QStringLiteral("undoSendIcon"));
    QVERIFY(icon);
    for (const AppVisualSkin skin : allAppVisualSkins()) {
        f.preferences().setText(Setting::appVisualSkin, rawValue(skin));
        QCOMPARE(applier.appliedSkin(), skin);
        // The new style may cause queued layout and paint work, which has to run before the toast
        // is grabbed.
        QCoreApplication::processEvents();
        // The format has no alpha channel, so pixels that look the same also compare as the same
        // colour.
        const QImage image = toast.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // geometry() is given in the parent's coordinates, so these rectangles fit the grabbed
        // image only for widgets placed directly in the toast.
        const QList<std::pair<QString, QRect>> parts{
            {QStringLiteral("icon"), icon->geometry()},
            {QStringLiteral("countdown"), toast.countdownLabel()->geometry()},
            {QStringLiteral("subject"), toast.subjectLabel()->geometry()},
            // Inside the rounded corners.
            {QStringLiteral("undo"), toast.undoButton()->geometry().adjusted(4, 4, -4, -4)},
        };
        for (const auto &[name, rect] : parts) {
            // Clipped to the picture, because reading a pixel outside the image is not valid.
            const double ratio = inkContrast(image, rect & image.rect());
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2: %3").arg(rawValue(skin), name).arg(ratio)));
        }
    }
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
}

// The month arrows sit on the calendar's highlighted title bar: the one that leads on reads there,
// and the one kept disabled by the earliest date (no earlier month to go to) still shows.
void TestComposeWindow::scheduleCalendarMonthArrowsShowOnEverySkin()
{
    test::UiTestFixture f;
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
    SkinApplier applier(*qApp, f.preferences());
    // One hour ahead keeps the sheet near its earliest date, which is what leaves the arrow to the
    // previous month disabled.
    SchedulePickerSheet sheet(clock::now().addSecs(3600), [](const QDateTime &) {});
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    // These are the object names QCalendarWidget itself gives its two arrow buttons, so the lookup
    // depends on Qt's own naming; the check below catches a lookup that finds nothing.
    auto *previous = sheet.findChild<QToolButton *>(QStringLiteral("qt_calendar_prevmonth"));
    auto *next = sheet.findChild<QToolButton *>(QStringLiteral("qt_calendar_nextmonth"));
    QVERIFY(previous && next);
    QVERIFY(!previous->isEnabled());
    QVERIFY(next->isEnabled());
    for (const AppVisualSkin skin : allAppVisualSkins()) {
        f.preferences().setText(Setting::appVisualSkin, rawValue(skin));
        QCOMPARE(applier.appliedSkin(), skin);
        QCoreApplication::processEvents();
        // As drawn over the title bar.
        const QImage shown = sheet.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The usable arrow has to reach 3.0, the WCAG minimum for graphic controls. The disabled
        // one may be fainter, but at 1.8 it still stands out from the bar.
        for (const auto &[button, least] : {std::pair{next, 3.0}, std::pair{previous, 1.8}}) {
            // The arrows are nested inside the calendar, so their position is converted to the
            // sheet's coordinates, which are those of the picture.
            const double ratio = inkContrast(shown, QRect(button->mapTo(&sheet, QPoint(0, 0)), button->size()));
            QVERIFY2(ratio >= least,
                     qPrintable(QStringLiteral("%1 %2: %3").arg(rawValue(skin), button->objectName()).arg(ratio)));
        }
    }
    f.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
}

// Once the countdown ended and the real send runs, undo can no longer take the message back: the
// button is disabled, and the message goes out.
void TestComposeWindow::undoIsDisabledOnceTheSendRuns()
{
    test::UiTestFixture f;
    timing::VirtualScheduler clock;
    UndoSendManager manager;
    int sent = 0;
    // The send waits until the gate opens.
    QPromise<void> gate;
    gate.start();
    bool started = false;
    // The flag is set before the wait and the counter is raised after it. This gives the test a
    // stretch in which the send has begun but not ended.
    manager.onActualSend = [&](PendingSend) -> QCoro::Task<> {
        started = true;
        QFuture<void> opened = gate.future();
        co_await opened;
        ++sent;
    };
    QWidget host;
    host.resize(600, 400);
    UndoSendToast toast(&manager, &host);
    manager.schedule(EmailAccount(), {contact(QStringLiteral("a@b.c"))}, {}, {}, QStringLiteral("Plan"),
                     QStringLiteral("b"), std::nullopt, {}, QUuid::createUuid(), std::nullopt, std::nullopt, 10);
    manager.startCountdown();
    // At 9 of 10 seconds undo is still offered; the next second ends the countdown and starts the
    // send.
    clock.advance(std::chrono::milliseconds(9000));
    QVERIFY(toast.undoButton()->isEnabled());
    clock.advance(std::chrono::milliseconds(1000));
    QTRY_VERIFY(started);
    // The message is still the pending one while it is being sent, so having a pending message
    // does not by itself mean that it can be undone.
    QVERIFY(manager.isSending(manager.pendingSend()->id));
    toast.refresh();
    QVERIFY(!toast.undoButton()->isEnabled());
    // The click has no effect on a disabled button. The next line therefore calls undo() directly,
    // to show that the manager refuses by itself as well.
    toast.undoButton()->click();
    QVERIFY(!manager.undo());
    // Opening the gate lets the send run to its end. The message goes out once, and only then does
    // the manager drop it.
    gate.finish();
    QTRY_COMPARE(sent, 1);
    QTRY_VERIFY(!manager.pendingSend());
}

// While the explicit save runs: the indicator stands in the save button's label, and nothing
// that could start a second hand-over is enabled; the window closes once the draft is written.
void TestComposeWindow::savingShowsTheBusyIndicator()
{
    Ground g;
    g.vm->startNewMessage();
    QPointer<EmailComposeWindowView> window =
        new EmailComposeWindowView(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, g.services());
    window->show();
    window->session().setToContacts({contact(QStringLiteral("a@b.c"))});
    window->session().setSubjectText(QStringLiteral("Plan"));
    QCoreApplication::processEvents();
    QVERIFY(window->sendButton()->isEnabled());
    QVERIFY(!window->saveBusyIndicator()->isVisible());
    // The label disappears from the button while saving, so it is kept to check that the
    // accessible name still carries it.
    const QString label = window->saveButton()->text();
    QVERIFY(!label.isEmpty());
    // Read now, because the session is gone with the window by the time the draft is looked up.
    const QUuid draftId = window->session().draftId();
    // Seen when the session announces the save (the write may finish before the next turn).
    bool seenSaving = false;
    QStringList enabledWhileSaving;
    bool indicatorShown = false;
    // Starts as a text that is not empty, so the later check for an empty label cannot pass unless
    // the handler ran.
    QString textWhileSaving = QStringLiteral("unset");
    // The window connected to the session in its constructor, so a direct connection made here
    // runs after its own update. Only the first announcement with a save running is recorded.
    connect(&window->session(), &ComposeSession::changed, this, [&] {
        if (!window || !window->session().isSavingDraft() || seenSaving)
            return;
        seenSaving = true;
        indicatorShown = window->saveBusyIndicator()->isVisible();
        textWhileSaving = window->saveButton()->text();
        // The buttons may be of different classes, and a braced list needs one element type, hence
        // the casts. The names of enabled buttons are collected so that a failure shows which ones
        // they were.
        for (QAbstractButton *b : {static_cast<QAbstractButton *>(window->saveButton()),
                                   static_cast<QAbstractButton *>(window->sendButton()),
                                   static_cast<QAbstractButton *>(window->sendNowButton()),
                                   static_cast<QAbstractButton *>(window->cancelButton()),
                                   static_cast<QAbstractButton *>(window->scheduleButton())})
            if (b->isEnabled())
                enabledWhileSaving << b->objectName();
    });
    window->saveDraftAndClose();
    // No event loop turn lies between the call and this check, so the save has to be announced
    // before saveDraftAndClose() returns.
    QVERIFY(seenSaving);
    QVERIFY(indicatorShown);
    QVERIFY(textWhileSaving.isEmpty());
    QCOMPARE(enabledWhileSaving, QStringList());
    QCOMPARE(window->saveButton()->accessibleName(), label);
    QTRY_VERIFY(!window);
    QVERIFY(await(g.f.store().loadDraft(draftId)));
}

// The schedule's insert fails: the error shows, the window stays open with its content and the
// stored draft is kept.
void TestComposeWindow::failedScheduleKeepsTheWindowAndTheDraft()
{
    Ground g;
    timing::VirtualScheduler clock;
    RecordingNotificationCenter center;
    ScheduledSendService::Dependencies d;
    d.database = &g.f.database();
    d.store = &g.f.store();
    d.center = &center;
    ScheduledSendService scheduled(d);
    // A copy of the ground's services with the scheduled-send service added, which the other tests
    // of this class leave out.
    ComposeSession::Services services = g.services();
    services.scheduled = &scheduled;
    g.vm->startNewMessage();
    EmailComposeWindowView window(*g.vm, ComposeSlot::Kind::newMessage, std::nullopt, services);
    // The window is a local variable here. Deleting itself on close would free an object that was
    // not made with new.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    bool closed = false;
    // Recorded separately from visibility, so a request to close is noticed even if the window is
    // still showing.
    connect(&window.session(), &ComposeSession::closeRequested, this, [&] { closed = true; });
    window.session().setToContacts({contact(QStringLiteral("a@b.c"))});
    window.session().setSubjectText(QStringLiteral("Later"));
    window.session().setBodyText(QStringLiteral("Kept"));
    QVERIFY(await(window.session().saveDraft()).ok());
    // Dropping the table makes the insert fail in the database itself, so the real error path runs
    // from there up to the window.
    g.f.database().write([](SqliteConnection &c) { c.execute(QStringLiteral("DROP TABLE scheduled_messages")); });
    const Status<QString> outcome = window.session().scheduleAfter(1800);
    QVERIFY(!outcome);
    // The error shown to the user has to be the same text that the call returned.
    QCOMPARE(g.vm->errorMessage(), std::optional<QString>(outcome.error()));
    QVERIFY(!closed);
    QVERIFY(window.isVisible());
    QVERIFY(!window.session().didFinishSendingOrQueueing());
    // The entry must not stay in the service's list either, or a message the database does not
    // hold would look scheduled.
    QVERIFY(scheduled.scheduledMessages().isEmpty());
    QCOMPARE(window.subjectField()->text(), QStringLiteral("Later"));
    // After the failure the window has to be usable again, so that the user can still send the
    // message or try another time.
    QVERIFY(window.sendButton()->isEnabled());
    // Read from the store rather than from the session: the draft saved before the attempt must
    // still be there with its body.
    const auto draft = await(g.f.store().loadDraft(window.session().draftId()));
    QVERIFY(draft);
    QCOMPARE(draft->textBody, std::optional<QString>(QStringLiteral("Kept")));
    window.session().cancelAutoSave();
}

// As the class is defined in this source file, its moc output is included here.
ORVELLE_TEST(TestComposeWindow)
#include "test_compose_window.moc"
