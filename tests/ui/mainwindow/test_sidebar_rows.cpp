// The sidebar's row delegate (sizes, the hover-only delete button and its click) and the push
// status badge (colour and tooltip of each state, the pulse and the halo's loop).
#include "sidebar_test_support.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "store/email_store.h"
#include "ui/common/text_style.h"
#include "ui/mainwindow/idle_status_badge.h"
#include "ui/mainwindow/sidebar_row_delegate.h"
#include "viewmodel/sidebar_tree_model.h"
#include "viewmodel/three_column_layout.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

using namespace orvelle;
using namespace orvelle::test;
using Model = SidebarTreeModel;

namespace {
// Each waitFor blocks until its coroutine is done, so the save is complete before the folder list
// is read again. Callers can therefore use the returned id with a store that has already loaded
// the new folder.
QUuid addEmptyCustomFolder(UiTestFixture &f, const QUuid &accountId, const QString &path)
{
    const EmailFolder folder(QUuid::createUuid(), accountId, path, EmailFolderType::custom, path, 0, 0);
    QCoro::waitFor(f.store().saveFolder(folder));
    QCoro::waitFor(f.store().loadFolders());
    return folder.id;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot named X_data supplies the table for X,
// which then runs once per row. No test shares state with another: whatever fixture, rig, model or
// badge a test needs is a local built afresh for that run.
class TestSidebarRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deleteButtonOnlyWhenHoveredEmptyAndCustom_data();
    void deleteButtonOnlyWhenHoveredEmptyAndCustom();
    void clickOnTheHoveredDeleteButtonAsksTheViewModel();
    void rowsPaintAndKeepTheirHeights();
    void namesShowWholeBesideLargeCounts_data();
    void namesShowWholeBesideLargeCounts();
    void badgeStates_data();
    void badgeStates();
    void badgeWithoutAccountIsStopped();
    void connectingToIdleFlipsThePulse();
    void haloPaintsFewFramesAndRestsWhileMinimised();
};

// The first row meets all three conditions; each of the others switches off exactly one, so a
// failing row names the condition that is no longer respected.
void TestSidebarRows::deleteButtonOnlyWhenHoveredEmptyAndCustom_data()
{
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("shown");
    QTest::newRow("hovered empty custom") << true << true << true << true;
    QTest::newRow("not hovered") << false << true << true << false;
    QTest::newRow("hovered with mail") << true << false << true << false;
    QTest::newRow("hovered empty inbox") << true << true << false << false;
}

// Builds a folder that matches the row's flags, refreshes the model so that its counts reflect the
// database, then asks the delegate's static predicate directly. No view or painting is involved.
void TestSidebarRows::deleteButtonOnlyWhenHoveredEmptyAndCustom()
{
    QFETCH(bool, hovered);
    QFETCH(bool, empty);
    QFETCH(bool, custom);
    QFETCH(bool, shown);
    UiTestFixture f;
    const MailSeedResult seed = f.seed(empty ? 0 : 5);
    // Empty and custom gives a new folder, custom with mail gives the archive for the moment
    // (replaced just below), and not custom gives the inbox.
    QUuid folderId = empty && custom ? addEmptyCustomFolder(f, seed.account, QStringLiteral("Projects"))
        : custom                     ? seed.archive
                                     : seed.inbox;
    if (!empty && custom) {
        // The archive of the seed is typed archive; use a custom folder holding mail instead.
        folderId = addEmptyCustomFolder(f, seed.account, QStringLiteral("Filled"));
        // One message is moved out of the inbox by plain SQL, which is enough to make the folder
        // non-empty. The LIMIT sits in a subquery because SQLite accepts LIMIT directly on an
        // UPDATE only when built with that option.
        f.database().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("UPDATE email_messages SET folder_id = ? WHERE id IN "
                                      "(SELECT id FROM email_messages WHERE folder_id = ? LIMIT 1)"),
                       {uuid::toText(folderId), uuid::toText(seed.inbox)});
        });
    }
    SidebarViewModelRig rig(f);
    Model model(rig.viewModel());
    QSignalSpy refreshed(&model, &Model::countsRefreshed);
    model.refreshCounts();
    // QSignalSpy::wait succeeds only for a signal that arrives while it is waiting. The test thus
    // also relies on refreshCounts finishing through the event loop, and would fail here if the
    // signal were emitted inside the call.
    QVERIFY(refreshed.wait(10000));
    const QModelIndex index = model.indexOfFolder(folderId);
    QVERIFY(index.isValid());
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 240, 28);
    // The zero is wrapped in StateFlag so that both branches of the conditional have the same enum
    // type.
    option.state = QStyle::State_Enabled | (hovered ? QStyle::State_MouseOver : QStyle::StateFlag(0));
    QCOMPARE(ui::SidebarRowDelegate::showsDeleteButton(option, index), shown);
}

// Sends one and the same release event twice and changes only the hover state in between, so the
// difference in outcome can come from nothing but State_MouseOver.
void TestSidebarRows::clickOnTheHoveredDeleteButtonAsksTheViewModel()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(0);
    const QUuid folderId = addEmptyCustomFolder(f, seed.account, QStringLiteral("Projects"));
    SidebarViewModelRig rig(f);
    Model model(rig.viewModel());
    QSignalSpy refreshed(&model, &Model::countsRefreshed);
    model.refreshCounts();
    QVERIFY(refreshed.wait(10000));
    ui::SidebarRowDelegate delegate(rig.viewModel());
    QSignalSpy requested(&delegate, &ui::SidebarRowDelegate::deleteFolderRequested);
    const QModelIndex index = model.indexOfFolder(folderId);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 240, 28);
    // The position is taken from the delegate's own geometry, so the test keeps hitting the button
    // if its size or place in the row changes.
    const QPointF inside = ui::SidebarRowDelegate::deleteButtonRect(option.rect).center();
    QMouseEvent release(QEvent::MouseButtonRelease, inside, inside, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Without the hover flag, a release at the button's exact position must not ask for a
    // deletion.
    option.state = QStyle::State_Enabled;
    delegate.editorEvent(&release, &model, option, index);
    QCOMPARE(requested.count(), 0);
    option.state = QStyle::State_Enabled | QStyle::State_MouseOver;
    // A true result means the delegate consumed the event. The signal's first argument must then
    // carry the id of the folder under the pointer.
    QVERIFY(delegate.editorEvent(&release, &model, option, index));
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toUuid(), folderId);
}

// Walks the two levels of the tree, headers and their children. The heights are lower bounds, 36
// for a header and 28 for a child row. Painting is only exercised: no pixels are compared, and
// header rows are measured but not painted.
void TestSidebarRows::rowsPaintAndKeepTheirHeights()
{
    UiTestFixture f;
    f.seed(20);
    SidebarViewModelRig rig(f);
    Model model(rig.viewModel());
    ui::SidebarRowDelegate delegate(rig.viewModel());
    QImage image(260, 60, QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex header = model.index(row, 0);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 260, 40);
        QVERIFY(delegate.sizeHint(option, header).height() >= 36);
        for (int child = 0; child < model.rowCount(header); ++child) {
            const QModelIndex index = model.index(child, 0, header);
            QVERIFY(delegate.sizeHint(option, index).height() >= 28);
            // A new QImage holds uninitialised pixels, and later passes would otherwise paint over
            // the previous row.
            image.fill(Qt::transparent);
            // The painter is local to the loop body, so it has let go of the image before the next
            // pass fills it.
            QPainter painter(&image);
            option.state = QStyle::State_Enabled | QStyle::State_MouseOver;
            delegate.paint(&painter, option, index);
        }
    }
}

// Two window widths times four names give eight rows. The width goes into each tag so that the
// tags stay distinct.
void TestSidebarRows::namesShowWholeBesideLargeCounts_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<bool>("isVirtual");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("selected");
    for (const int width : {1280, 800}) {
        const QByteArray at = QByteArray::number(width);
        QTest::newRow(QByteArray(at + " all messages").constData()) << width << true << "All Messages" << false;
        QTest::newRow(QByteArray(at + " all messages, zh").constData()) << width << true << "所有邮件" << false;
        QTest::newRow(QByteArray(at + " inbox, selected").constData()) << width << false << "Inbox" << true;
        QTest::newRow(QByteArray(at + " inbox, zh").constData()) << width << false << "收件箱" << false;
    }
}

void TestSidebarRows::namesShowWholeBesideLargeCounts()
{
    // A folder row at the sidebar width of a window (the default one, and 800 wide): the name is
    // shown whole even beside six-digit counts, and nothing drawn after it overlaps it.
    QFETCH(int, windowWidth);
    QFETCH(bool, isVirtual);
    QFETCH(QString, name);
    QFETCH(bool, selected);
    // folderRowParts is static and takes just an option and an index, so a plain item model
    // carrying the roles set here is enough; no store or view model is needed.
    QStandardItemModel model;
    auto *item = new QStandardItem(name);
    item->setData(int(isVirtual ? Model::RowKind::virtualFolder : Model::RowKind::folder), Model::RowKindRole);
    item->setData(selected, Model::IsSelectedRole);
    item->setData(qint64(100000), Model::TotalCountRole);
    // Virtual rows get no unread count, which is why the unread checks further down apply to
    // folder rows only.
    item->setData(qint64(isVirtual ? 0 : 2000), Model::UnreadCountRole);
    model.appendRow(item);
    QStyleOptionViewItem option;
    // Folder rows sit one indentation step (12) in from the sidebar's leading edge.
    const int sidebar = int(threeColumnWidths(windowWidth, std::nullopt, std::nullopt).sidebar);
    // The width loses the same 12 the left edge gains, so the row still ends at the sidebar's
    // edge. QRect::right() is left + width - 1, here sidebar - 1, and that is the limit the checks
    // below compare with.
    option.rect = QRect(12, 0, sidebar - 12, 32);
    const auto parts = ui::SidebarRowDelegate::folderRowParts(option, model.index(0, 0));
    // An elided name would differ from the original text, so equality rules out shortening. The
    // width check below is separate: it makes sure the rectangle really has room for that text.
    QCOMPARE(parts.shownName, name);
    // The font is rebuilt here to measure the name independently of the delegate. Size and weight
    // have to follow the ones the delegate draws with; the heavier weight of a selected row
    // usually needs more room.
    QFont f = ui::textStyleFont(ui::TextStyle::body);
    f.setPixelSize(14);
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    QVERIFY2(parts.name.width() >= QFontMetricsF(f).horizontalAdvance(name),
             qPrintable(QString::number(parts.name.width())));
    QVERIFY(parts.name.left() >= parts.icon.right());
    QVERIFY(parts.name.right() <= option.rect.right());
    // The total count may be left out when space is short, so its position is checked only if it
    // is shown. Only the 1280 rows insist on it, at the end of the test.
    if (parts.showsCount)
        QVERIFY(parts.count.left() >= parts.name.right());
    if (parts.showsBadge)
        QVERIFY(parts.badge.left() >= parts.name.right() && parts.badge.right() <= option.rect.right());
    if (!isVirtual) {
        // The unread count stays, after the name.
        QVERIFY(parts.showsUnread);
        QVERIFY(parts.unread.left() >= parts.name.right());
        QVERIFY(parts.unread.right() <= option.rect.right());
    }
    if (windowWidth == 1280) {
        // At the default width the count stays beside the name.
        QVERIFY(parts.showsCount);
    }
}

// The invalid QColor in the "stopped" row marks a state whose colour comes from the widget's
// palette; badgeStates replaces it with the placeholder text colour.
void TestSidebarRows::badgeStates_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("idle") << "idle" << QColor(52, 199, 89) << "实时推送已连接：服务器有新邮件会立即送达";
    QTest::newRow("connecting") << "connecting" << QColor(0, 122, 255) << "正在建立实时推送连接…";
    QTest::newRow("reconnecting") << "reconnecting" << QColor(255, 149, 0) << "实时推送已断开，正在自动重连";
    QTest::newRow("unsupported") << "unsupported" << QColor(142, 142, 147)
                                 << "该邮箱服务器不支持 IDLE 实时推送，依赖定时同步";
    QTest::newRow("stopped") << "stopped" << QColor() << "实时推送未启用";
}

// The badge is created and shown before the status is set, so each row checks that a visible badge
// follows a change in the view model, not merely that it reads the right state at construction.
void TestSidebarRows::badgeStates()
{
    QFETCH(QString, status);
    QFETCH(QColor, colour);
    QFETCH(QString, tooltip);
    UiTestFixture f;
    const MailSeedResult seed = f.seed(0);
    SidebarViewModelRig rig(f);
    auto &vm = rig.viewModel();
    vm.setSelectedAccountId(seed.account);
    ui::IdleStatusBadge badge(vm);
    badge.show();
    // The raw text is dereferenced without a check, so each status in the table must be one that
    // idleStatusFromRawValue knows. The next line converts the state back and compares it with the
    // same text.
    vm.modifyIdleStatusByAccount([&](auto &map) { map.insert(seed.account, *idleStatusFromRawValue(status)); });
    QCOMPARE(rawValue(badge.state()), status);
    QCOMPARE(badge.toolTip(), tooltip);
    const QColor expected = colour.isValid() ? colour : badge.palette().color(QPalette::PlaceholderText);
    QCOMPARE(ui::IdleStatusBadge::colorFor(badge.state(), badge.palette()), expected);
    QCOMPARE(badge.isHaloRunning(), status == "idle");
    QCOMPARE(badge.size(), QSize(18, 18));
    // Only the "idle" row has a running halo to stop here; in the other rows this confirms that
    // hiding does not start one.
    badge.hide();
    QVERIFY(!badge.isHaloRunning());
}

void TestSidebarRows::badgeWithoutAccountIsStopped()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(0);
    SidebarViewModelRig rig(f);
    auto &vm = rig.viewModel();
    vm.setSelectedAccountId(std::nullopt);
    // The map does hold an idle entry, but for an account that is not selected. The badge must not
    // pick it up.
    vm.modifyIdleStatusByAccount([&](auto &map) { map.insert(seed.account, IdleStatus::idle); });
    ui::IdleStatusBadge badge(vm);
    badge.show();
    QCOMPARE(badge.state(), IdleStatus::stopped);
    QCOMPARE(badge.toolTip(), QStringLiteral("实时推送未启用"));
    QVERIFY(!badge.isHaloRunning());
    // A selected account without an entry is stopped too.
    vm.setSelectedAccountId(seed.privateAccount);
    QCOMPARE(badge.state(), IdleStatus::stopped);
}

// The pulse is a toggle, not a level: what counts is that it changes, not which value it has.
// Traced through the test it goes false when built, true when shown, false on idle, still false on
// a repeated idle, and true on reconnecting.
void TestSidebarRows::connectingToIdleFlipsThePulse()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(0);
    SidebarViewModelRig rig(f);
    auto &vm = rig.viewModel();
    vm.setSelectedAccountId(seed.account);
    vm.modifyIdleStatusByAccount([&](auto &map) { map.insert(seed.account, IdleStatus::connecting); });
    ui::IdleStatusBadge badge(vm);
    QVERIFY(!badge.pulse());
    badge.show();
    QVERIFY(badge.pulse()); // coming on screen
    vm.modifyIdleStatusByAccount([&](auto &map) { map.insert(seed.account, IdleStatus::idle); });
    QVERIFY(!badge.pulse());
    QVERIFY(badge.isHaloRunning());
    QCOMPARE(ui::IdleStatusBadge::haloMillis, 1400);
    vm.modifyIdleStatusByAccount([&](auto &map) { map.insert(seed.account, IdleStatus::idle); });
    QVERIFY(!badge.pulse()); // the same state again flips nothing
    vm.modifyIdleStatusByAccount([&](auto &map) { map.insert(seed.account, IdleStatus::reconnecting); });
    QVERIFY(badge.pulse());
    QVERIFY(!badge.isHaloRunning());
}

// Time moves only when the test advances the virtual clock, so frames can be counted exactly. The
// halo is followed through four phases: visible, minimised, restored and hidden.
void TestSidebarRows::haloPaintsFewFramesAndRestsWhileMinimised()
{
    UiTestFixture f;
    const MailSeedResult seed = f.seed(0);
    SidebarViewModelRig rig(f);
    auto &vm = rig.viewModel();
    vm.setSelectedAccountId(seed.account);
    vm.modifyIdleStatusByAccount([&](auto &map) { map.insert(seed.account, IdleStatus::idle); });
    // Locals are destroyed in reverse order, so top, and the badge it owns as parent, are gone
    // before the clock and the view model.
    timing::VirtualScheduler clock;
    QWidget top;
    top.resize(200, 60);
    auto *badge = new ui::IdleStatusBadge(vm, &top);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QVERIFY(badge->isHaloRunning());
    // Twenty steps of 50 ms make one virtual second. Events are processed after each step because
    // Qt merges pending updates of a widget; a single pass at the end could fold many repaints
    // into one. The result is the growth of the frame counter, so earlier frames don't count.
    const auto second = [&] {
        const int before = badge->haloFrames();
        for (int i = 0; i < 20; ++i) {
            clock.advance(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
        }
        return badge->haloFrames() - before;
    };
    // One halo a second at the frame rate, each frame a repaint of the badge alone. The first
    // second may also hold the window's late first exposures (a loaded machine), so the second one
    // is counted.
    second();
    const int frames = second();
    // One frame of tolerance either way allows for where the frame ticks fall against the start
    // and end of the measured second.
    QVERIFY2(frames >= ui::IdleStatusBadge::haloFramesPerSecond - 1 &&
                 frames <= ui::IdleStatusBadge::haloFramesPerSecond + 1,
             qPrintable(QString::number(frames)));
    const double at = badge->haloValue();
    QVERIFY(at >= 0.0 && at <= 1.0);

    top.showMinimized();
    // The window system may apply the state change later, so the test polls for it instead of
    // checking once.
    QTRY_VERIFY(top.isMinimized());
    // A whole second passes without a frame while minimised. Running it first also lets pending
    // events be handled before the halo's flag is read.
    QCOMPARE(second(), 0);
    QVERIFY(!badge->isHaloRunning());
    top.showNormal();
    QTRY_VERIFY(!top.isMinimized());
    // Advancing by zero gives work that is already due a chance to run without moving time on.
    clock.advance(std::chrono::milliseconds(0));
    QCoreApplication::processEvents();
    QTRY_VERIFY(badge->isHaloRunning());
    // After the restart only some movement is required, not the full rate, which was already
    // measured above.
    QVERIFY(second() > 0);
    // Hiding the parent hides the badge with it, and the halo must have stopped by the time hide()
    // returns, with no events processed in between.
    top.hide();
    QVERIFY(!badge->isHaloRunning());
    QCOMPARE(second(), 0);
}

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included here,
// after the class definition, for its meta-object code to be compiled.
ORVELLE_TEST(TestSidebarRows)
#include "test_sidebar_rows.moc"
