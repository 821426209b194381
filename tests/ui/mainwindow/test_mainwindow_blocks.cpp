// The bulk action bar, the statistics sheet, the label picker and the label chips over a real
// database, store and label store.
#include "test_await.h"
#include "test_registry.h"
#include "ui_test_fixture.h"
#include "view_model_harness.h"

#include "database/email_stats_service.h"
#include "database/label_store.h"
#include "model/email_deep_link.h"
#include "model/localized_text.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "store/email_store.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/email_bulk_action_bar.h"
#include "ui/mainwindow/email_keyboard_shortcuts.h"
#include "ui/mainwindow/email_stats_dashboard.h"
#include "ui/mainwindow/label_chips_view.h"
#include "ui/mainwindow/label_picker_menu.h"
#include "ui/mainwindow/message_context_menu.h"
#include "ui/mainwindow/privacy_account_activity_monitor.h"
#include "ui/mainwindow/remote_resources_banner.h"
#include "ui/mainwindow/shortcut_help_view.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// The id is left to EmailMessage's own default. Tests that select or look up rows by id, such as
// the one that expects two selected ids after select-all, rely on those defaults being distinct.
EmailMessage row(const QUuid &account, const QString &subject, const QStringList &aiTags = {})
{
    EmailMessage m;
    m.accountId = account;
    m.subject = subject;
    m.aiTags = aiTags;
    return m;
}

// Separators are skipped, so the size of the result counts real entries. The texts come back as
// the actions hold them, with an ampersand still doubled.
QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

// Reads one number straight from the database, past the stores and services, so a test can hold
// their results against the tables. The reference captures are fine because read() hands back its
// result before this function returns.
qint64 scalar(UiTestFixture &f, const QString &sql, const SqliteArguments &args = {})
{
    return f.database().read([&](SqliteConnection &c) { return c.scalar(sql, args).toInteger(); });
}
} // namespace

// Qt Test runs each private slot as one test, and calls a slot ending in _data first to fill the
// rows for the slot of the same name. The tests share no members: what a test needs it builds as
// locals, so no state passes between them through this class.
class TestMainWindowBlocks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void barWithNothingSelected();
    void barMoveMenu();
    void barTagMenuAndPrompt();
    void dashboardOverTheSeed();
    void dashboardBars();
    void dashboardDropsALateLoad();
    void labelPicker();
    void labelPickerMarksAppliedLabels();
    void labelPickerDrawsAppliedIconsBare();
    void chipsShowThree();
    void shortcutsInTheWindow();
    void shortcutHelp();
    void shortcutHelpTextsFit_data();
    void shortcutHelpTextsFit();
    void remoteBanner_data();
    void remoteBanner();
    void activityMonitor();
    void contextMenuPresence_data();
    void contextMenuPresence();
    void contextMenuLinkLabelsAndDelete();
};

// Follows the bar through a whole selection: nothing selected, one row, all rows, then done. The
// bar is never told to refresh; it has to follow the view model's changes by itself.
void TestMainWindowBlocks::barWithNothingSelected()
{
    // The fixture comes first because locals are destroyed in reverse order: the bar goes before
    // the view model it refers to, and the harness before the fixture beneath it.
    UiTestFixture f;
    ViewModelHarness h(f);
    EmailViewModel &vm = h.vm();
    vm.setIsMultiSelectMode(true);
    int deletes = 0;
    // The callback just counts, so the test sees that a click on delete reaches the caller once
    // while no message is really deleted.
    ui::EmailBulkActionBar bar(vm, [&deletes] { ++deletes; });
    bar.show();
    QCOMPARE(bar.selectAllButton()->accessibleName(), ui::text(QStringLiteral("email.select.all"), "全选"));
    for (QToolButton *b :
         {bar.markReadButton(), bar.markUnreadButton(), bar.moveButton(), bar.tagButton(), bar.deleteButton()})
        QVERIFY2(!b->isEnabled(), qPrintable(b->accessibleName()));
    QVERIFY(bar.selectAllButton()->isEnabled());
    QVERIFY(bar.doneButton()->isEnabled());
    // Disabled, delete greys like the other actions instead of staying red.
    const auto textColour = [](QToolButton *b) { return b->palette().color(QPalette::Disabled, QPalette::ButtonText); };
    // The disabled and active colour groups are read separately: the red belongs to the active
    // group, and the disabled group has to match that of an ordinary action.
    QCOMPARE(textColour(bar.deleteButton()), textColour(bar.markReadButton()));
    QCOMPARE(bar.deleteButton()->palette().color(QPalette::Active, QPalette::ButtonText), QColor(0xFF, 0x3B, 0x30));
    QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(&bar).isEmpty());
    QVERIFY(UiTestFixture::labelsNotPlainText(&bar).isEmpty());

    // These rows exist in the view model alone, not in the database. That is enough here, since
    // selecting works on the displayed messages.
    const EmailViewModel::MessageList list{row(QUuid::createUuid(), "a"), row(QUuid::createUuid(), "b")};
    vm.setDisplayedMessages(list);
    vm.toggleSelection(list.at(0).id);
    QVERIFY(bar.deleteButton()->isEnabled());
    bar.deleteButton()->click();
    QCOMPARE(deletes, 1);
    // One of the two rows is already selected. The click has to add the other one rather than
    // clear the selection, and only with all rows selected does the button's name turn to
    // deselecting.
    bar.selectAllButton()->click();
    QCOMPARE(vm.selectedMessageIds().size(), 2);
    QCOMPARE(bar.selectAllButton()->accessibleName(), ui::text(QStringLiteral("email.deselect.all"), "取消全选"));
    bar.doneButton()->click();
    QVERIFY(!vm.isMultiSelectMode());
    QVERIFY(vm.selectedMessageIds().isEmpty());
}

// Takes the move menu through three cases: no possible target, one target, and no current folder.
// The menu isn't opened here, so it is rebuilt by hand after each change.
void TestMainWindowBlocks::barMoveMenu()
{
    UiTestFixture f;
    ViewModelHarness h(f);
    EmailViewModel &vm = h.vm();
    const QUuid account = QUuid::createUuid();
    const EmailFolder current(QUuid::createUuid(), account, QStringLiteral("INBOX"), EmailFolderType::inbox,
                              QStringLiteral("INBOX"), 0, 0);
    const EmailFolder rd(QUuid::createUuid(), account, QStringLiteral("Work/R&D"), EmailFolderType::custom,
                         QStringLiteral("Work/R&D"), 0, 0);
    // The one folder is also the selected one, and the current folder is no target for a move. The
    // menu then holds a single placeholder entry instead of being empty.
    vm.setFolders({current});
    vm.setSelectedFolderId(current.id);
    ui::EmailBulkActionBar bar(vm, {});
    bar.rebuildMoveMenu();
    QCOMPARE(actionTexts(bar.moveMenu()),
             QStringList{ui::menuText(ui::text(QStringLiteral("batch.toolbar.move.empty"), "没有可用的目标文件夹"))});
    vm.setFolders({current, rd});
    bar.rebuildMoveMenu();
    // "Work/R&D" is cut to its last part, "R&D", and the ampersand is doubled because a QAction
    // takes a single one as the mark of a shortcut letter.
    QCOMPARE(actionTexts(bar.moveMenu()), QStringList{"R&&D"}); // the leaf name, shown as written
    // With no folder selected there is nothing to leave out, so INBOX and "R&D" are both offered:
    // two entries.
    vm.setSelectedFolderId(std::nullopt);
    bar.rebuildMoveMenu();
    QCOMPARE(actionTexts(bar.moveMenu()).size(), 2);
}

// Covers the tag menu's entries, with their counts, and then the prompt for a new tag, whose
// result has to reach both the view model and the store. Real seeded messages are needed because
// the new tag is checked in the store as well.
void TestMainWindowBlocks::barTagMenuAndPrompt()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(5);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    // The messages of the inbox are read from the store just below, so this load has to be
    // finished first.
    await(f.store().loadMessages(seed.inbox, false));
    ViewModelHarness h(f);
    EmailViewModel &vm = h.vm();
    EmailViewModel::MessageList list = f.store().messages().value(seed.inbox);
    QVERIFY(!list.isEmpty());
    // All rows get the same tag, so the statistics come down to one entry whose count is the size
    // of the list. The ampersand in it tests the escaping in the menu.
    for (EmailMessage &m : list)
        m.aiTags = QStringList{QStringLiteral("a&b")};
    vm.setMessages(list);
    vm.setDisplayedMessages(list);
    vm.setTagStatsDirty(true);
    vm.setIsMultiSelectMode(true);
    vm.toggleSelection(list.at(0).id);

    ui::EmailBulkActionBar bar(vm, {});
    // Marking the statistics as dirty doesn't compute them: the cache is still empty at this
    // point.
    QCOMPARE(vm.cachedTagStats().size(), 0);
    bar.show(); // the statistics come up to date when the bar is shown
    QCOMPARE(vm.cachedTagStats().size(), 1);
    bar.rebuildTagMenu();
    const QStringList texts = actionTexts(bar.tagMenu());
    // Two texts but three actions: the tag at index 0, the divider at index 1, which actionTexts
    // leaves out, and the entry for a new tag.
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(0), ui::menuText(QStringLiteral("a&b (%1)").arg(list.size())));
    QCOMPARE(bar.tagMenu()->actions().at(1)->isSeparator(), true);

    bar.openNewTagPrompt();
    QVERIFY(bar.newTagPrompt());
    QCOMPARE(bar.newTagPrompt()->windowModality(), Qt::WindowModal);
    // The spaces round the name are there to be trimmed: the tag has to arrive as "x", and the
    // padded form must not appear on the message.
    bar.newTagField()->setText(QStringLiteral("  x "));
    // Accepting starts work that ends later, so the checks on the view model, the store and the
    // closed prompt below poll instead of looking once.
    bar.newTagPrompt()->accept();
    // The tagged row by its id: All Mail lists another folder's message of the same date beside it,
    // in either order.
    const auto tagsOfSelected = [&] {
        for (const EmailMessage &m : vm.messages())
            if (m.id == list.at(0).id)
                return m.aiTags;
        return QStringList();
    };
    QTRY_VERIFY(tagsOfSelected().contains(QStringLiteral("x")));
    QTRY_VERIFY(f.store().message(list.at(0).id)->aiTags.contains(QStringLiteral("x")));
    QVERIFY(!tagsOfSelected().contains(QStringLiteral("  x ")));
    QTRY_VERIFY(!bar.newTagPrompt());

    // No statistics: only the new-tag entry, without a divider.
    vm.setCachedTagStats({});
    bar.rebuildTagMenu();
    QCOMPARE(bar.tagMenu()->actions().size(), 1);
}

// Loads the statistics through the real service and compares them with counts made by plain SQL on
// the same database. The private account is left out on both sides.
void TestMainWindowBlocks::dashboardOverTheSeed()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(60);
    await(f.store().loadAccounts());
    ViewModelHarness h(f);
    const QList<QUuid> locked = ui::EmailStatsDashboard::lockedAccountIds(h.vm());
    QCOMPARE(locked, QList<QUuid>{seed.privateAccount});
    EmailStatsService service(f.database());
    ui::EmailStatsDashboard dashboard(service, locked);
    // The spy is attached before show() so that the end of the load can't be missed. The sheet
    // already reports that it is loading before it is shown.
    QSignalSpy loaded(&dashboard, &ui::EmailStatsDashboard::loaded);
    QVERIFY(dashboard.isLoading());
    dashboard.show();
    // The wait may take up to 20 seconds, well above the five that QTRY_COMPARE allows by default.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    const EmailStats &s = dashboard.stats();
    const QString open = uuid::toText(seed.account);
    const QString where = QStringLiteral(" FROM email_messages WHERE account_id != ?");
    const QString priv = uuid::toText(seed.privateAccount);
    QCOMPARE(s.totalEmails, scalar(f, QStringLiteral("SELECT COUNT(*)") + where, {priv}));
    QCOMPARE(s.unreadCount, scalar(f, QStringLiteral("SELECT COUNT(*)") + where + " AND is_read = 0", {priv}));
    QCOMPARE(s.starredCount, scalar(f, QStringLiteral("SELECT COUNT(*)") + where + " AND is_starred = 1", {priv}));
    // Shows that the private account does hold messages. Without that, the counts above would
    // agree even if no account were left out.
    QVERIFY(s.totalEmails < scalar(f, QStringLiteral("SELECT COUNT(*) FROM email_messages")));
    // The locked account's own senders are absent.
    const QStringList privateSenders = f.database().read([&](SqliteConnection &c) {
        // Senders who also wrote to the open account are taken out by the NOT IN part, since they
        // may rightly appear among the top senders.
        QStringList out;
        for (const SqliteRow &r :
             c.query(QStringLiteral("SELECT DISTINCT from_email FROM email_messages WHERE account_id = ? AND "
                                    "from_email NOT IN (SELECT from_email FROM email_messages WHERE account_id = ?)"),
                     {priv, open}))
            out << r.value(0).toText();
        return out;
    });
    // An empty list would let the loop below pass without testing anything.
    QVERIFY(!privateSenders.isEmpty());
    for (const EmailStats::Sender &sender : s.topSenders)
        QVERIFY2(!privateSenders.contains(sender.email), qPrintable(sender.email));
    QCOMPARE(dashboard.findChild<QLabel *>(QStringLiteral("stats.total"))->text(), QString::number(s.totalEmails));
    QVERIFY(UiTestFixture::labelsNotPlainText(&dashboard).isEmpty());
}

// Passes hand-made statistics to showStats, so the bar heights can be checked without a load or
// seeded messages.
void TestMainWindowBlocks::dashboardBars()
{
    UiTestFixture f;
    EmailStatsService service(f.database());
    ui::EmailStatsDashboard dashboard(service, {});
    EmailStats stats;
    stats.dailyVolume = {{QStringLiteral("2026-12-14"), 200, 0}, {QStringLiteral("2026-12-15"), 1, 0}};
    dashboard.showStats(stats);
    QList<int> heights;
    for (QWidget *bar : dashboard.findChildren<QWidget *>(QStringLiteral("volumeBar")))
        heights << bar->height();
    // Sorted because the order in which findChildren returns the bars isn't what is tested here.
    std::sort(heights.begin(), heights.end());
    // The figures fit three pixels an email with a floor of four: 200 emails give 600, while 1
    // would give 3 and is raised to 4. A day with no email gets the floor as well.
    QCOMPARE(heights, (QList<int>{4, 600}));
    QCOMPARE(ui::EmailStatsDashboard::barHeight(0), 4);
}

// Closes and deletes the sheet while its load is still waiting. The late result must find no one
// to report to, and must not touch the deleted sheet.
void TestMainWindowBlocks::dashboardDropsALateLoad()
{
    UiTestFixture f;
    f.seed(10);
    EmailStatsService service(f.database());
    // The database thread is held, so the sheet's load is still queued when it closes.
    QSemaphore held;
    // The semaphore starts at zero, so this job blocks the database thread until release() is
    // called. It has to be queued before show(), or the sheet's load could run ahead of it.
    auto holding = f.database().writeAsync([&held](SqliteConnection &) { held.acquire(); });
    // Made on the heap so that it can be deleted at a chosen moment, between the start of its load
    // and the end.
    auto *dashboard = new ui::EmailStatsDashboard(service, {});
    QSignalSpy loaded(dashboard, &ui::EmailStatsDashboard::loaded);
    dashboard->show();
    dashboard->close(); // closed before the count comes back
    delete dashboard;
    // Released only after the delete. The other way round, the load could finish while the sheet
    // still existed and the test would prove nothing.
    held.release();
    await(std::move(holding));
    // A second load queues behind the first on the database thread: once it is back, so is the
    // first, and it wrote nothing.
    await(service.loadStats());
    // Delivers what the database thread may have posted to this one, so that a late signal would
    // be counted before the check.
    QCoreApplication::processEvents();
    QCOMPARE(loaded.count(), 0);
}

namespace {
// A label picker entry that carries the trailing mark of an applied label (or chosen colour).
bool marked(const QAction *action)
{
    // A null action counts as unmarked, so a row that wasn't found fails a check for the mark
    // instead of crashing the test.
    return action && action->text().endsWith(QChar(0x2713));
}
} // namespace

// Applies a label through the menu, removes it again, then chooses a colour in the create submenu.
// Each change to the message's labels ends in a messageLabelsLoaded signal, and the test waits for
// the next count before it looks at the menu.
void TestMainWindowBlocks::labelPicker()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(3);
    LabelStore labels(f.database());
    await(labels.loadLabels());
    const std::optional<EmailLabel> work =
        await(labels.createLabel(QStringLiteral("Work & Co"), QStringLiteral("#FF3B30"), QStringLiteral("tag.fill")));
    QVERIFY(work);
    // Takes one message of the seeded inbox by its id. If there is none or the text doesn't parse,
    // the result is a null id, which the check below catches.
    const QUuid message = f.database().read([&](SqliteConnection &c) {
        return uuid::parse(c.scalar(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? LIMIT 1"),
                                    {uuid::toText(seed.inbox)})
                               .toText())
            .value_or(QUuid());
    });
    QVERIFY(!message.isNull());
    ui::LabelPickerMenu picker(message, labels);
    // Attached before show(), which sets off the first load. The count then goes to 1 on showing,
    // 2 after applying and 3 after removing.
    QSignalSpy reloaded(&picker, &ui::LabelPickerMenu::messageLabelsLoaded);
    picker.show();
    QTRY_COMPARE(reloaded.count(), 1);
    picker.rebuildMenu();
    QAction *entry = picker.labelMenu()->actions().at(0);
    // Cuts the text at the first tab, so only the name is compared and not what may follow it. The
    // ampersand in the name is doubled for the menu.
    QCOMPARE(entry->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("Work && Co"));
    QVERIFY(!marked(entry));
    entry->trigger();
    QTRY_COMPARE(reloaded.count(), 2);
    QCOMPARE(picker.messageLabels().size(), 1);
    // The entry is fetched again after the reload, so the test doesn't count on the old action
    // still being there.
    entry = picker.labelMenu()->actions().at(0);
    QVERIFY(marked(entry));
    auto usage = [&] {
        return scalar(f, QStringLiteral("SELECT usage_count FROM email_labels WHERE id = ?"), {uuid::toText(work->id)});
    };
    // Read after the label has been applied. The same value is expected after the removal, because
    // taking a label off must not lower its usage count.
    const qint64 used = usage();
    entry->trigger(); // applied: removes it
    QTRY_COMPARE(reloaded.count(), 3);
    QVERIFY(picker.messageLabels().isEmpty());
    QVERIFY(!marked(picker.labelMenu()->actions().at(0)));
    QCOMPARE(usage(), used);

    // The create submenu only chooses the colour.
    QMenu *create = picker.labelMenu()->actions().last()->menu();
    QVERIFY(create);
    QCOMPARE(create->actions().size(), EmailLabel::presetColors().size());
    // The mark stands at "#007AFF" (blue, the fifth preset) at first, then at the chosen colour.
    QVERIFY(marked(create->actions().at(4)));
    QVERIFY(!marked(create->actions().at(0)));
    create->actions().at(0)->trigger();
    QCOMPARE(picker.selectedColor(), EmailLabel::presetColors().at(0).colorHex);
    // Looked up again after the choice, for the same reason as the label entry above: the menu may
    // have been built anew.
    create = picker.labelMenu()->actions().last()->menu();
    QVERIFY(marked(create->actions().at(0)));
    QVERIFY(!marked(create->actions().at(4)));
    // Still the one label made at the start: choosing a colour has created nothing.
    QCOMPARE(labels.labels().size(), 1);
}

void TestMainWindowBlocks::labelPickerMarksAppliedLabels()
{
    // The row as drawn: an applied label carries a mark after its name (the style's own sign of a
    // checked item with an icon is only a faint frame round the icon). A longer second name keeps
    // the menu wide, so the short row's trailing quarter holds only that mark.
    UiTestFixture f;
    const MailSeedResult seed = f.seed(1);
    LabelStore labels(f.database());
    await(labels.loadLabels());
    const std::optional<EmailLabel> work =
        await(labels.createLabel(QStringLiteral("Work"), QStringLiteral("#FF3B30"), QStringLiteral("tag.fill")));
    QVERIFY(work);
    // Needed only for its width: it makes the menu wide enough to leave the end of the short row
    // empty.
    QVERIFY(await(labels.createLabel(QStringLiteral("A label with a much longer name than the other"),
                                     QStringLiteral("#007AFF"), QStringLiteral("tag.fill"))));
    const QUuid message = f.database().read([&](SqliteConnection &c) {
        return uuid::parse(c.scalar(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? LIMIT 1"),
                                    {uuid::toText(seed.inbox)})
                               .toText())
            .value_or(QUuid());
    });
    QVERIFY(!message.isNull());
    ui::LabelPickerMenu picker(message, labels);
    QSignalSpy reloaded(&picker, &ui::LabelPickerMenu::messageLabelsLoaded);
    picker.show();
    QTRY_COMPARE(reloaded.count(), 1);
    // Finds the row by the label id kept in the action's data, so the order of the labels in the
    // menu doesn't matter, nor does a rebuilt menu.
    auto workAction = [&] {
        for (QAction *a : picker.labelMenu()->actions())
            if (a->data().value<QUuid>() == work->id)
                return a;
        return static_cast<QAction *>(nullptr);
    };
    // Pixels of the row's trailing quarter far from the row's most common colour.
    auto trailingInk = [&] {
        QMenu *menu = picker.labelMenu();
        // Polishing and sizing give the menu its final style and geometry without opening it, so
        // that actionGeometry fits the grabbed picture.
        menu->ensurePolished();
        menu->adjustSize();
        const QImage row =
            menu->grab().toImage().copy(menu->actionGeometry(workAction())).convertToFormat(QImage::Format_RGB32);
        QHash<QRgb, int> counts;
        for (int y = 0; y < row.height(); ++y)
            for (int x = 0; x < row.width(); ++x)
                ++counts[row.pixel(x, y)];
        // The search starts from a colour that doesn't occur in an RGB32 image, whose pixels have
        // full alpha. Its count is 0, so the first colour met replaces it and the most frequent
        // one remains.
        QRgb ground = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(ground))
                ground = it.key();
        int ink = 0;
        // In a row 400 pixels wide this looks at columns 300 to 395.
        for (int y = 0; y < row.height(); ++y)
            for (int x = row.width() * 3 / 4; x < row.width() - 4; ++x) // not the frame
                ink += std::abs(qGray(row.pixel(x, y)) - qGray(ground)) > 80;
        return ink;
    };
    QVERIFY(workAction());
    // The starting point: before the label is applied the area is empty, so ink found there later
    // has to come from the mark.
    QCOMPARE(trailingInk(), 0);
    workAction()->trigger();
    QTRY_COMPARE(reloaded.count(), 2);
    QVERIFY(marked(workAction()));
    QVERIFY2(trailingInk() > 0, "an applied label's row shows no mark");
    workAction()->trigger();
    QTRY_COMPARE(reloaded.count(), 3);
    // Removing the label has to take the mark away again, not just add it once.
    QCOMPARE(trailingInk(), 0);
}

void TestMainWindowBlocks::labelPickerDrawsAppliedIconsBare()
{
    // An applied label shows its mark after the name only: its icon is drawn as on any other row,
    // with no sunken frame round it (the style's sign of a checked item that has an icon).
    UiTestFixture f;
    const MailSeedResult seed = f.seed(1);
    LabelStore labels(f.database());
    await(labels.loadLabels());
    // Both labels have the same colour and icon, so their rows can differ in the leading column
    // only through one of them being applied.
    const std::optional<EmailLabel> on =
        await(labels.createLabel(QStringLiteral("Label one"), QStringLiteral("#34C759"), QStringLiteral("tag.fill")));
    const std::optional<EmailLabel> off =
        await(labels.createLabel(QStringLiteral("Label two"), QStringLiteral("#34C759"), QStringLiteral("tag.fill")));
    QVERIFY(on && off);
    const QUuid message = f.database().read([&](SqliteConnection &c) {
        return uuid::parse(c.scalar(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? LIMIT 1"),
                                    {uuid::toText(seed.inbox)})
                               .toText())
            .value_or(QUuid());
    });
    // Applied through the store before the picker exists, so the picker's first load already finds
    // it and one signal is enough.
    await(labels.addLabel(*on, message));
    ui::LabelPickerMenu picker(message, labels);
    QSignalSpy reloaded(&picker, &ui::LabelPickerMenu::messageLabelsLoaded);
    picker.show();
    QTRY_COMPARE(reloaded.count(), 1);
    QMenu *menu = picker.labelMenu();
    menu->ensurePolished();
    menu->adjustSize();
    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto rowOf = [&](const QUuid &id) {
        for (QAction *a : menu->actions())
            if (a->data().value<QUuid>() == id)
                return a;
        return static_cast<QAction *>(nullptr);
    };
    // Makes sure that the two rows really are in different states; two unapplied rows would look
    // alike in any case.
    QVERIFY(marked(rowOf(on->id)) && !marked(rowOf(off->id)));
    const QRect applied = menu->actionGeometry(rowOf(on->id));
    const QRect bare = menu->actionGeometry(rowOf(off->id));
    // The leading column, up to the names' common start ("Lab"): the two rows look the same there
    // (inside the menu's frame, which runs along the first row's top).
    const int column = menu->fontMetrics().height() + 14;
    int differing = 0;
    // Each pixel is addressed from the top left of its own row, so the two rows can be laid over
    // each other although they stand at different heights. A single differing pixel fails the
    // test.
    for (int y = 2; y < applied.height() - 2; ++y)
        for (int x = 2; x < column; ++x)
            differing +=
                image.pixel(applied.left() + x, applied.top() + y) != image.pixel(bare.left() + x, bare.top() + y);
    QCOMPARE(differing, 0);
}

// Five labels go in and three are shown. An empty list gives a size hint of zero, so a message
// without labels reserves no room for chips.
void TestMainWindowBlocks::chipsShowThree()
{
    QList<EmailLabel> list;
    for (int i = 0; i < 5; ++i)
        list << EmailLabel({.name = QStringLiteral("L%1").arg(i)});
    ui::LabelChipsView chips(list);
    QCOMPARE(chips.shown().size(), 3);
    QVERIFY(chips.sizeHint().width() > 0);
    ui::LabelChipsView none({});
    QCOMPARE(none.sizeHint(), QSize(0, 0));
}

// Sends real key presses to three places: a plain widget inside the content, a text field inside
// it, and a widget outside it. The selected message is the main witness for whether a key was
// acted on.
void TestMainWindowBlocks::shortcutsInTheWindow()
{
    UiTestFixture f;
    ViewModelHarness h(f);
    EmailViewModel &vm = h.vm();
    EmailViewModel::MessageList list;
    for (int i = 0; i < 3; ++i)
        list << row(QUuid::createUuid(), QStringLiteral("m%1").arg(i));
    vm.setMessages(list);
    vm.setDisplayedMessages(list);
    vm.setSelectedMessageId(list.at(0).id);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // The shortcuts are attached to this widget and not to the window, which is what makes the
    // button added beside it another part of the window.
    auto *content = new QWidget(&window);
    auto *contentLayout = new QVBoxLayout(content);
    auto *search = new QLineEdit(content);
    auto *listArea = new QToolButton(content); // stands for the message list: takes focus, no typing
    listArea->setFocusPolicy(Qt::StrongFocus);
    contentLayout->addWidget(search);
    contentLayout->addWidget(listArea);
    layout->addWidget(content);
    auto *other = new QToolButton(&window); // another part of the window
    other->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(other);
    QList<QUuid> starred;
    ui::EmailKeyboardShortcuts::Hooks hooks;
    hooks.toggleStar = [&starred](const EmailMessage &m) { starred << m.id; };
    bool modal = false;
    // The variable is captured by reference, so flipping it below switches the modal state without
    // setting the hooks again.
    hooks.isAnyModalActive = [&modal] { return modal; };
    new ui::EmailKeyboardShortcuts(content, vm, hooks);
    window.show();
    // Focus and key events need a window that is really up, so the test waits for it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    listArea->setFocus();
    // From "m0", selected at the start, J moves on to "m1". The selection has to stay there
    // through all the presses that follow.
    QTest::keyClick(listArea, Qt::Key_J);
    QCOMPARE(vm.selectedMessageId(), std::optional<QUuid>(list.at(1).id));
    QTest::keyClick(listArea, 'J', Qt::ShiftModifier); // "J": nothing
    QCOMPARE(vm.selectedMessageId(), std::optional<QUuid>(list.at(1).id));
    QTest::keyClick(listArea, Qt::Key_S); // the message taken at the press
    QCOMPARE(starred, QList<QUuid>{list.at(1).id});
    // Has no check of its own; the one after the next press covers it too.
    QTest::keyClick(listArea, Qt::Key_E, Qt::AltModifier);
    modal = true;
    QTest::keyClick(listArea, Qt::Key_J);
    QCOMPARE(vm.selectedMessageId(), std::optional<QUuid>(list.at(1).id));
    modal = false;

    // In a text field the same letters are typing: they have to arrive in the field and leave the
    // selection alone.
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("jk?"));
    QCOMPARE(search->text(), QStringLiteral("jk?"));
    QCOMPARE(vm.selectedMessageId(), std::optional<QUuid>(list.at(1).id));

    // Escape acts from the text field: it leaves multi-select mode.
    vm.toggleMultiSelectMode();
    QTest::keyClick(search, Qt::Key_Escape);
    QVERIFY(!vm.isMultiSelectMode());

    // Keys of another part of the window are not the content's.
    other->setFocus();
    QTest::keyClick(other, Qt::Key_J);
    QCOMPARE(vm.selectedMessageId(), std::optional<QUuid>(list.at(1).id));
}

// Checks the fixed frame of the help sheet: its size, its modality, and the list of keys with
// their layout.
void TestMainWindowBlocks::shortcutHelp()
{
    UiTestFixture f;
    ui::ShortcutHelpView help;
    QCOMPARE(help.size(), QSize(620, 360));
    QCOMPARE(help.windowModality(), Qt::WindowModal);
    const QStringList caps = help.keyCaps();
    QCOMPARE(caps.size(), 14);
    QCOMPARE(caps.first(), QStringLiteral("j / \u2193"));
    QVERIFY(caps.contains(QStringLiteral("\u232B")));
    QVERIFY(!caps.contains(QStringLiteral("l")) && !caps.contains(QStringLiteral("w")));
    // Equal width and right alignment keep the key caps in one straight column, whatever the
    // length of their texts.
    for (QLabel *cap : help.findChildren<QLabel *>(QStringLiteral("keyCap"))) {
        QCOMPARE(cap->width(), ui::ShortcutHelpView::keyCapWidth);
        QVERIFY(cap->alignment() & Qt::AlignRight);
    }
    QVERIFY(UiTestFixture::labelsNotPlainText(&help).isEmpty());
    QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(&help).isEmpty());
}

// One row for each language whose texts are measured. A language added here gets the same check
// with no other change.
void TestMainWindowBlocks::shortcutHelpTextsFit_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans");
}

void TestMainWindowBlocks::shortcutHelpTextsFit()
{
    // The sheet's size is fixed; its texts must fit it whole in every language.
    QFETCH(QString, language);
    StringTables::installLanguage(language);
    // The language applies to the whole process. The guard puts it back on each way out, including
    // the early return of a failed check; otherwise later tests would run in this language.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    ui::ShortcutHelpView help;
    help.show();
    // The labels get their final places and sizes from the layout once the sheet is shown, so
    // measuring has to wait until then.
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QCoreApplication::processEvents();
    // Gathers all texts that don't fit, so one failure names them together instead of stopping at
    // the first.
    QStringList cut;
    for (QLabel *label : help.findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        // The label's rectangle in the sheet's coordinates, since a label may sit inside nested
        // widgets. It must keep 24 pixels from each edge: of 620 by 360, that leaves 572 by 312.
        const QRect box(label->mapTo(&help, QPoint(0, 0)), label->size());
        const QRect inner = help.rect().marginsRemoved(QMargins(24, 24, 24, 24));
        // A wrapped label needs the height its text takes at the present width. A single line
        // needs the height of its glyphs and, below, the full width of its text; for wrapped text
        // that width is set to 0 and so always passes.
        const int needed = label->wordWrap() ? label->heightForWidth(label->contentsRect().width())
                                             : label->fontMetrics().boundingRect(label->text()).height();
        const int wide = label->wordWrap() ? 0 : label->fontMetrics().horizontalAdvance(label->text());
        if (!inner.contains(box) || label->contentsRect().height() < needed || label->contentsRect().width() < wide)
            cut << label->text();
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
}

void TestMainWindowBlocks::remoteBanner_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("this message only") << false;
    QTest::newRow("remember") << true;
}

// Runs twice, with and without the remember box. In both cases the pictures of this message show;
// only with the box ticked is anything stored for the sender.
void TestMainWindowBlocks::remoteBanner()
{
    QFETCH(bool, remember);
    UiTestFixture f;
    ViewModelHarness h(f);
    EmailViewModel &vm = h.vm();
    EmailImageDisplayPreferences images(f.defaults());
    EmailMessage message = row(QUuid::createUuid(), QStringLiteral("pictures"));
    // The address is in mixed case on purpose: the choice is expected under the lower-case address
    // and also under its domain.
    message.from = EmailContact(QStringLiteral("News"), QStringLiteral("News@Example.ORG"));
    // Both start switched off, the stored setting and the view model's state, so that a later "on"
    // can come only from the button.
    f.preferences().set<Setting::emailShowImages>(false);
    vm.setShowImages(false);
    ui::RemoteResourcesBanner banner(message, vm, f.preferences());
    QVERIFY(!banner.isPrivacyMode());
    // isHidden() and not isVisible(), because the banner itself is never shown here: a child of an
    // unshown widget isn't visible, but it counts as hidden only if it was hidden explicitly.
    QVERIFY(!banner.showButton()->isHidden());
    QVERIFY(UiTestFixture::labelsNotPlainText(&banner).isEmpty());
    banner.rememberBox()->setChecked(remember);
    banner.showButton()->click();
    QVERIFY(vm.showImages());
    QCOMPARE(f.preferences().get<Setting::emailShowImages>(), false); // never the global setting
    const QMap<QString, bool> stored = images.preferences();
    // A missing entry reads as false, so one comparison serves both rows: stored as true when
    // remembered, absent otherwise.
    QCOMPARE(stored.value(QStringLiteral("news@example.org"), false), remember);
    QCOMPARE(stored.value(QStringLiteral("example.org"), false), remember);

    // Super privacy turns the card at once: no button, no checkbox, and nothing shows.
    f.preferences().set<Setting::emailSuperPrivacyMode>(true);
    QVERIFY(banner.isPrivacyMode());
    QVERIFY(banner.showButton()->isHidden());
    QVERIFY(banner.rememberBox()->isHidden());
    QCOMPARE(banner.titleLabel()->text(), ui::text(QStringLiteral("超级隐私模式已启用"), "超级隐私模式已启用"));
    // Asks for the pictures as strongly as possible and must still get none. They were showing
    // since the click above, so this also proves that super privacy ends that state.
    vm.applyImageDisplayChoice(message, true, true);
    QVERIFY(!vm.showImages());
}

void TestMainWindowBlocks::activityMonitor()
{
    // Time moves only through advance(), so the throttle can be tested to the millisecond without
    // waiting.
    timing::VirtualScheduler clock;
    QWidget monitored;
    auto *button = new QToolButton(&monitored);
    button->setFocusPolicy(Qt::StrongFocus);
    int calls = 0;
    auto *monitor = new ui::PrivacyAccountActivityMonitor([&calls] { ++calls; }, &monitored);
    QWidget other;
    auto *otherButton = new QToolButton(&other);
    monitored.show();
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitored));

    // The presses trace the throttle: at 0 ms a key counts, at 500 a click doesn't, at 1000 a key
    // does. The interval is thus longer than 500 ms and at most 1000.
    QTest::keyClick(button, Qt::Key_A);
    QCOMPARE(calls, 1);
    clock.advance(std::chrono::milliseconds(500));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(calls, 1);
    clock.advance(std::chrono::milliseconds(500));
    QTest::keyClick(button, Qt::Key_B);
    QCOMPARE(calls, 2);
    // Lets the interval run out first, so that if the next input isn't counted, the reason is the
    // other window and not the throttle.
    clock.advance(std::chrono::milliseconds(2000));
    QTest::mouseClick(otherButton, Qt::LeftButton); // another window
    QTest::keyClick(otherButton, Qt::Key_C);
    QCOMPARE(calls, 2);
    // A new callback keeps the throttle's time.
    int replaced = 0;
    monitor->setOnActivity([&replaced] { ++replaced; });
    // Counts at the same instant as the ignored input of the other window, which therefore hasn't
    // used up the interval.
    QTest::keyClick(button, Qt::Key_D);
    QCOMPARE(replaced, 1);
    // Deleting the monitor also takes it off its parent, so it isn't deleted twice. With the
    // interval over, a further key must no longer reach the callback.
    delete monitor;
    clock.advance(std::chrono::milliseconds(2000));
    QTest::keyClick(button, Qt::Key_E);
    QCOMPARE(replaced, 1);
}

// Each row gives the message's state as letters and the menu keys that must and must not be there.
// Keys that a row doesn't name aren't checked.
void TestMainWindowBlocks::contextMenuPresence_data()
{
    QTest::addColumn<QString>("state"); // d draft, r read, s starred, z snoozed, l reply later, w waiting
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("unread") << ""
                            << QStringList{"context.mark.read", "context.star", "snooze.title",
                                           "followup.reply_later.title", "followup.waiting_on.title"}
                            << QStringList{"context.mark.unread", "context.unstar", "snooze.cancel"};
    QTest::newRow("read and starred") << "rs" << QStringList{"context.mark.unread", "context.unstar"}
                                      << QStringList{"context.mark.read", "context.star"};
    // A draft can be starred and deleted, but has neither of the two read entries.
    QTest::newRow("draft") << "d" << QStringList{"context.star", "context.delete"}
                           << QStringList{"context.mark.read", "context.mark.unread"};
    QTest::newRow("snoozed") << "z" << QStringList{"snooze.cancel"} << QStringList{"snooze.title"};
    QTest::newRow("reply later") << "l" << QStringList{"followup.reply_later.cancel"}
                                 << QStringList{"followup.reply_later.title"};
    QTest::newRow("waiting") << "w" << QStringList{"followup.waiting_on.cancel"}
                             << QStringList{"followup.waiting_on.title"};
}

// Sets the message's fields from the letters, builds the menu once and looks the entries up by
// key, so translated texts play no part.
void TestMainWindowBlocks::contextMenuPresence()
{
    QFETCH(QString, state);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    UiTestFixture f;
    ViewModelHarness h(f);
    EmailMessage m = row(QUuid::createUuid(), QStringLiteral("menu"));
    m.isDraft = state.contains(u'd');
    m.isRead = state.contains(u'r');
    m.isStarred = state.contains(u's');
    // Snooze and reply-later hold a time ahead, so they are set a day on. Waiting holds the time
    // it began, so it gets the present.
    if (state.contains(u'z'))
        m.snoozedUntil = QDateTime::currentDateTimeUtc().addDays(1);
    if (state.contains(u'l'))
        m.replyLaterUntil = QDateTime::currentDateTimeUtc().addDays(1);
    if (state.contains(u'w'))
        m.waitingSince = QDateTime::currentDateTimeUtc();
    ui::MessageContextMenu menu(m, h.vm(), {});
    for (const QString &key : present)
        QVERIFY2(menu.item(key), qPrintable(key));
    for (const QString &key : absent)
        QVERIFY2(!menu.item(key), qPrintable(key));
}

// Runs the menu on a stored message, since deleting has to show in the database too. The link is
// checked for a message without a thread and then for one with a thread.
void TestMainWindowBlocks::contextMenuLinkLabelsAndDelete()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(3);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    await(f.store().loadMessages(seed.inbox, false));
    ViewModelHarness h(f);
    EmailViewModel &vm = h.vm();
    vm.setSelectedAccountId(seed.account);
    const EmailViewModel::MessageList list = f.store().messages().value(seed.inbox);
    vm.setMessages(list);
    EmailMessage m = list.at(0);
    // Without a thread id the copied link has to point to the message itself. The id is cleared
    // before the menu is built from this message.
    m.threadId.reset();
    LabelStore labels(f.database());
    await(labels.loadLabels());
    ui::MessageContextMenu::Hooks hooks;
    hooks.labels = &labels;
    ui::MessageContextMenu menu(m, vm, hooks);
    // The label store is loaded but no label was created, so the label menu shows a disabled entry
    // saying there is none.
    QCOMPARE(menu.item(QStringLiteral("label.none"))->isEnabled(), false);
    menu.item(QStringLiteral("share.copyDeepLink"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), EmailDeepLink::message(m.id).url());
    // Set on the local message for the direct call below: once there is a thread id, the link goes
    // to the thread instead of the message.
    m.threadId = QStringLiteral("T-1");
    QCOMPARE(ui::MessageContextMenu::deepLinkText(m), EmailDeepLink::thread(QStringLiteral("T-1")).url());

    // Delete asks nothing and stays local.
    menu.item(QStringLiteral("context.delete"))->trigger();
    // The message leaves the view model's list some time after the trigger, so the test polls for
    // it.
    QTRY_VERIFY(std::none_of(vm.messages().cbegin(), vm.messages().cend(),
                             [&m](const EmailMessage &e) { return e.id == m.id; }));
    // The row stays in the table and is only flagged as deleted, so the check reads the flag
    // rather than looking for a missing row.
    QTRY_VERIFY(f.database().read([&](SqliteConnection &c) {
        return c.scalar(QStringLiteral("SELECT is_deleted FROM email_messages WHERE id = ?"), {uuid::toText(m.id)})
                   .toInteger() == 1;
    }));
}

ORVELLE_TEST(TestMainWindowBlocks)
#include "test_mainwindow_blocks.moc"
