// The sidebar and the window's navigation over the seeded store: the tree and its diffs, the
// selections behind the lock, reveals and deep links.
#include "main_view_environment.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "platform/sqlite_connection.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/private_account_gate.h"
#include "receive/system_notification_center.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "ui/common/app_notifications.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_command_context.h"
#include "ui/mainwindow/main_view_navigation.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_sidebar_model.h"
#include "ui/mainwindow/main_view_sidebar_widget.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/mainwindow/sidebar_row_delegate.h"

#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "ui/common/ui_text.h"

#include <QAbstractItemModelTester>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;
using Model = MainViewSidebarModel;

namespace {
// A shown EmailView over a seeded fixture, with the inbox of the seed loaded. The view is built
// last and taken down first, since it works on the hub, the services of env and the defaults of
// the fixture. vm(), sidebar() and model() go through the view on each call, so they must not be
// used once a test has reset it.
struct SidebarRig {
    UiTestFixture fixture;
    MainViewEnvironment env{fixture};
    AppNotifications hub;
    MailSeedResult seed;
    std::unique_ptr<EmailView> view;
    // Filled by the openMessageWindow action below: the message and the flag it was called with,
    // in call order. A test can so check what would have opened without a real window.
    QList<QPair<EmailMessage, bool>> windows;

    // The order matters: the seed has to exist before the inbox can be loaded, and the actions are
    // in place before the view that may call them is made.
    explicit SidebarRig(int messages = 40)
    {
        seed = fixture.seed(messages);
        MainViewActions a;
        // The lambda holds the address of the rig, while the actions are set outside it. That is
        // why the destructor replaces them with an empty set.
        a.openMessageWindow = [this](const EmailMessage &m, bool chat) { windows << qMakePair(m, chat); };
        // Does nothing, so the reply cases of deepLinks() see just the message and flag that reach
        // openMessageWindow.
        a.makeReplyDraft = [](EmailViewModel &, const EmailMessage &, ReplyDraft::ReplyType) {};
        setMainViewActions(a);
        EmailView::Dependencies d;
        d.services = env.services();
        d.defaults = &fixture.defaults();
        d.notifications = &hub;
        view = std::make_unique<EmailView>(d);
        view->resize(1200, 800);
        view->show();
        // Blocks until the loading task is done, then lets events run until the list and the
        // accounts have arrived. More than five messages are enough for the at(3) that deepLinks()
        // takes. The result of the second wait is dropped, so a list that stays short shows up in
        // the checks of the test, not here.
        QCoro::waitFor(env.loadInbox(&view->viewModel(), seed));
        (void)waitUntil([&] { return vm().displayedMessages().size() > 5 && !vm().accounts().isEmpty(); });
    }
    ~SidebarRig()
    {
        // The view goes while the hub, env and fixture are still alive. The actions follow,
        // because a later test must not call into this rig. Resetting a view that a test has
        // already reset is harmless.
        view.reset();
        setMainViewActions({});
    }
    EmailViewModel &vm() { return view->viewModel(); }
    MainViewSidebar *sidebar() { return view->findChild<MainViewSidebar *>(); }
    Model *model() { return sidebar()->model(); }
    // The lookup is dereferenced unchecked, so the id must be one of the seeded accounts.
    EmailAccount account(const QUuid &id) { return *fixture.store().account(id); }
    // The kinds of the direct children of the account's row, in row order. Groups are not
    // descended into, so folders inside the empty group do not appear here.
    QList<int> rowKinds(const QUuid &accountId)
    {
        QList<int> kinds;
        const QModelIndex a = model()->accountIndex(accountId);
        for (int i = 0; i < model()->rowCount(a); ++i)
            kinds << model()->index(i, 0, a).data(Model::RowKindRole).toInt();
        return kinds;
    }
    QModelIndex row(const QUuid &accountId, SidebarRowKind kind, int nth = 0)
    {
        const QModelIndex a = model()->accountIndex(accountId);
        for (int i = 0; i < model()->rowCount(a); ++i) {
            const QModelIndex r = model()->index(i, 0, a);
            // nth-- is evaluated only when the kind matches, so nth counts matching rows and not
            // all rows. With nth = 1 the first match lowers it to 0 and the second one is
            // returned. Too few matches give an invalid index.
            if (r.data(Model::RowKindRole).toInt() == int(kind) && nth-- == 0)
                return r;
        }
        return {};
    }
};
// A paint device that keeps the texts drawn on it with their boxes (nothing is rasterised).
class TextRecorder : public QPaintDevice
{
public:
    explicit TextRecorder(QSize size) : m_size(size) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    const QList<QPair<QString, QRectF>> &texts() const { return m_engine.texts; }

protected:
    // The answers QPainter and the font code ask a device for. They describe a plain 96 dpi
    // surface, so text is measured without a real screen or image behind it.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Pixels to millimetres at 96 dpi: 25.4 / 96, written as 254 / 960 to stay in
            // integers. A width of 800 gives 203200 / 960 = 211. It has to agree with the dpi
            // values below.
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        // Qt reads this ratio as a fixed-point number, so a ratio of 1 is the scale factor itself.
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    // QPainter hands its drawing to this engine, which keeps the text items and drops the shapes
    // and pixmaps. The list grows for as long as the device lives; begin() does not clear it.
    struct Engine : QPaintEngine {
        QList<QPair<QString, QRectF>> texts;
        QFont font;
        QTransform transform;
        // QPainter becomes active only when begin() reports success; with false nothing would be
        // drawn and the list would stay empty.
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        // Qt flags the parts of the state that changed since the last call. A part that is not
        // flagged keeps the value stored earlier.
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyFont)
                font = state.font();
            if (state.state() & DirtyTransform)
                transform = state.transform();
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &p, const QTextItem &item) override
        {
            // The point given is the start of the baseline, not the top left corner, so the ascent
            // is taken off to get the top. A baseline at y = 20 with an ascent of 12 and a height
            // of 16 gives a box from 8 to 28 - 4 = 24. The width is the advance of the text.
            const QFontMetricsF fm(item.font());
            const QRectF box(p.x(), p.y() - fm.ascent(), item.width(), fm.height());
            // The item comes in the painter's logical coordinates. Mapping the box makes it
            // comparable with rectangles of the device, also when the painter was translated
            // before drawing.
            texts.append({item.text(), transform.mapRect(box)});
        }
        Type type() const override { return User; }
    };
    QSize m_size;
    // Mutable because paintEngine() is const in QPaintDevice but has to return a pointer through
    // which the painter changes the engine.
    mutable Engine m_engine;
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the test of
// the same name. The tests build their own fixture and share no members, so what can leak between
// them is process-wide: the main view actions, the language table and the default locale. The
// class sits in a .cpp file, so its moc output is included at the end, after the declaration.
class TestSidebar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tree();
    void entriesFollowSettings();
    void badgesFollowTheServices();
    void noAccount();
    void operations_data();
    void operations();
    void emptyFolderMovesWithoutReset();
    void folderNotCountedYetIsNotEmpty();
    void emptyGroupKeepsItsCountWhenNarrow_data();
    void emptyGroupKeepsItsCountWhenNarrow();
    void emptyCustomFolderHasTheDeleteButton();
    void deepLinks_data();
    void deepLinks();
    void revealFromAnInbox();
    void commandContext();
};

void TestSidebar::tree()
{
    SidebarRig rig;
    // Checks the model's consistency at each change it signals and reports a violation as a test
    // failure. It lives to the end of the test, so the rows added by the unlock are checked as
    // well.
    QAbstractItemModelTester tester(rig.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The locked account shows only its locked row.
    QCOMPARE(rig.rowKinds(rig.seed.privateAccount), QList<int>{int(SidebarRowKind::locked)});
    QVERIFY(rig.model()->accountIndex(rig.seed.privateAccount).data(Model::LockedRole).toBool());
    const QList<int> main = rig.rowKinds(rig.seed.account);
    QCOMPARE(main.first(), int(SidebarRowKind::allMessages));
    QVERIFY(main.contains(int(SidebarRowKind::folder)));
    // The header is highlighted only while all messages are selected.
    for (const EmailFolder &f : rig.fixture.store().folders(rig.seed.account))
        if (f.id == rig.seed.inbox)
            rig.vm().selectFolder(f);
    // Read without a wait: the model has to show the new selection by the time selectFolder() or
    // selectAllMail() returns.
    QVERIFY(!rig.model()->accountIndex(rig.seed.account).data(Model::SelectedRole).toBool());
    rig.vm().selectAllMail();
    QVERIFY(rig.model()->accountIndex(rig.seed.account).data(Model::SelectedRole).toBool());
    QVERIFY(rig.row(rig.seed.account, SidebarRowKind::allMessages).data(Model::SelectedRole).toBool());
    // After the unlock the full tree appears, without a reset.
    QSignalSpy reset(rig.model(), &QAbstractItemModel::modelReset);
    // The task is kept but not awaited. The coroutine starts at once, and waitUntil() lets events
    // run until the rows are there. More than one row is the sign of success, as the locked
    // account was checked above to have exactly one.
    QCoro::Task<bool> unlocking = rig.vm().unlockPrivateAccount(rig.seed.privateAccount);
    QVERIFY(waitUntil([&] { return rig.rowKinds(rig.seed.privateAccount).size() > 1; }));
    QCOMPARE(rig.rowKinds(rig.seed.privateAccount).first(), int(SidebarRowKind::allMessages));
    QCOMPARE(reset.count(), 0);
    // Expansion is bound to expandedAccountIds both ways.
    QTreeView *tree = rig.sidebar()->tree();
    // First direction, state to tree: the new set replaces the old one, so the account named is
    // expanded and the private one is not.
    rig.view->state().setExpandedAccountIds({rig.seed.account});
    QVERIFY(tree->isExpanded(rig.model()->accountIndex(rig.seed.account)));
    QVERIFY(!tree->isExpanded(rig.model()->accountIndex(rig.seed.privateAccount)));
    // Second direction, tree to state: it was the single id in the set, so collapsing it has to
    // leave the set empty.
    tree->collapse(rig.model()->accountIndex(rig.seed.account));
    QVERIFY(rig.view->state().expandedAccountIds().isEmpty());
    // Rows carry accessible names.
    QVERIFY(!rig.row(rig.seed.account, SidebarRowKind::allMessages).data(Qt::AccessibleTextRole).toString().isEmpty());
}

void TestSidebar::entriesFollowSettings()
{
    SidebarRig rig(10);
    // The entry kinds in row order. Top-level rows of other node kinds, such as accounts, are
    // passed over, and the model is read anew on each call.
    auto entries = [&] {
        QList<int> kinds;
        for (int i = 0; i < rig.model()->rowCount(); ++i) {
            const QModelIndex top = rig.model()->index(i, 0);
            if (top.data(Model::NodeKindRole).toInt() == int(Model::NodeKind::entry))
                kinds << top.data(Model::EntryKindRole).toInt();
        }
        return kinds;
    };
    using K = SidebarEntryKind;
    QCOMPARE(entries(), (QList<int>{int(K::compose), int(K::actionInbox), int(K::followUpInbox)}));
    // Takes effect with no rebuild by the test: the model has to follow the preference by itself
    // and put the new entry after the other three.
    rig.fixture.preferences().set<Setting::featureTagSystemEnabled>(true);
    QCOMPARE(entries().last(), int(K::tagCloud));
    rig.model()->setFollowUpCounts(2, 0, 0);
    // Row 2 is the follow-up entry by the order checked above: compose 0, action inbox 1,
    // follow-up inbox 2.
    const QModelIndex follow = rig.model()->index(2, 0);
    QCOMPARE(follow.data(Model::BadgeRole).toLongLong(), 2);
    QCOMPARE(follow.data(Model::BadgeColorRole).toInt(), int(SidebarBadgeColor::orange));
    // The number in the first place stays 2; a second count above zero is enough to turn the badge
    // from orange to red.
    rig.model()->setFollowUpCounts(2, 1, 0);
    QCOMPARE(follow.data(Model::BadgeColorRole).toInt(), int(SidebarBadgeColor::red));
    // The tag cloud entry raises its flag.
    rig.sidebar()->activate(rig.model()->index(3, 0));
    QVERIFY(rig.view->state().showTagCloud());
}

// The running window's badges come from its action store and follow-up service, as they change.
void TestSidebar::badgesFollowTheServices()
{
    UiTestFixture fixture;
    MainViewEnvironment env(fixture);
    const MailSeedResult seed = fixture.seed(10);
    PrivateAccountGate gate;
    NoOpSystemNotificationCenter center;
    EmailActionStore actions({&fixture.database(), &fixture.store(), &gate, &center});
    EmailFollowUpService followUps(
        {&fixture.database(), &fixture.store(), &fixture.preferences(), &actions, &gate, &center});
    EmailView::Dependencies d;
    d.services = env.services();
    d.defaults = &fixture.defaults();
    d.actionStore = &actions;
    d.followUpService = &followUps;
    EmailView view(d);
    view.show();
    QCoro::waitFor(env.loadInbox(&view.viewModel(), seed));
    // Two messages are needed: the action item takes the first and the reply-later the second.
    QVERIFY(waitUntil(
        [&] { return view.viewModel().displayedMessages().size() >= 2 && !view.viewModel().accounts().isEmpty(); }));
    auto *model = view.findChild<MainViewSidebar *>()->findChild<MainViewSidebarModel *>();
    QVERIFY(model);
    // Returns -1 when the entry is missing. Without that, a missing entry could not be told from
    // one whose badge is 0 or unset, as toLongLong() gives 0 for an empty value.
    auto badge = [&](SidebarEntryKind kind) -> qint64 {
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex top = model->index(i, 0);
            if (top.data(Model::NodeKindRole).toInt() == int(Model::NodeKind::entry) &&
                top.data(Model::EntryKindRole).toInt() == int(kind))
                return top.data(Model::BadgeRole).toLongLong();
        }
        return -1;
    };
    QCOMPARE(badge(SidebarEntryKind::actionInbox), 0);
    QCOMPARE(badge(SidebarEntryKind::followUpInbox), 0);

    const QList<EmailMessage> shown = view.viewModel().displayedMessages();
    QVERIFY(shown.size() >= 2);
    // The wait covers storing the item. The badge may change a little later through signals, so it
    // is polled and not compared once.
    QCoro::waitFor(actions.addManualItem(QStringLiteral("Call Ann"), shown.at(0).id, seed.account, std::nullopt));
    QTRY_COMPARE(badge(SidebarEntryKind::actionInbox), 1);
    QCoro::waitFor(followUps.setReplyLater(shown.at(1), QDateTime::currentDateTimeUtc().addDays(1)));
    // The reply-later alone is not relied on to update the numbers; the counts are refreshed
    // explicitly, and the badge is then polled as above.
    QCoro::waitFor(followUps.refreshCounts());
    QTRY_COMPARE(badge(SidebarEntryKind::followUpInbox), 1);
}

// The fixture is left unseeded, so there is no account. The rig cannot serve here, as it always
// seeds and loads an inbox.
void TestSidebar::noAccount()
{
    UiTestFixture fixture;
    MainViewEnvironment env(fixture);
    EmailView::Dependencies d;
    d.services = env.services();
    d.defaults = &fixture.defaults();
    EmailView view(d);
    view.show();
    auto *sidebar = view.findChild<MainViewSidebar *>();
    QVERIFY(sidebar->showsNoAccount());
    // Not even the compose and inbox entries are listed: without an account the model has no rows
    // at all.
    QCOMPARE(sidebar->model()->rowCount(), 0);
    sidebar->addAccountButton()->click();
    QVERIFY(view.state().showAccountManagement());
}

// Four operations with three combinations each, so 12 rows: same account unlocked, private account
// unlocked, and private account with a failed unlock.
void TestSidebar::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("otherAccount");
    QTest::addColumn<bool>("unlocks");
    for (const char *op : {"account", "allMessages", "folder", "virtualFolder"})
        for (bool other : {false, true})
            for (bool unlocks : {true, false}) {
                if (!other && !unlocks)
                    continue; // the main account needs no unlock
                QTest::addRow("%s, %s, %s", op, other ? "private account" : "same account",
                              unlocks ? "unlocked" : "unlock failed")
                    << QString::fromLatin1(op) << other << unlocks;
            }
}

void TestSidebar::operations()
{
    QFETCH(QString, operation);
    QFETCH(bool, otherAccount);
    QFETCH(bool, unlocks);
    SidebarRig rig(20);
    rig.env.authenticator().answer = unlocks ? AnsweringAuthenticator::Answer::yes : AnsweringAuthenticator::Answer::no;
    // Starts with nothing expanded. Otherwise the check for expansion below could pass on an
    // account that was open already.
    rig.view->state().setExpandedAccountIds({});
    const QUuid accountId = otherAccount ? rig.seed.privateAccount : rig.seed.account;
    const EmailAccount account = rig.account(accountId);
    // The archive differs from the folder the rig starts in, so a selection that did nothing would
    // be noticed.
    const QUuid folderId = otherAccount ? rig.seed.privateInbox : rig.seed.archive;
    // Starts as a copy of the account's first folder, so the account needs at least one; the loop
    // then replaces it with the wanted one.
    EmailFolder folder = *rig.vm().emailStore().folders(accountId).begin();
    for (const EmailFolder &f : rig.vm().emailStore().folders(accountId))
        if (f.id == folderId)
            folder = f;
    // Created after the rig has loaded, so it counts the changes made by the operation and not
    // those of the start-up.
    QSignalSpy accountSelected(&rig.vm(), &EmailViewModel::selectedAccountIdChanged);
    const auto beforeFolder = rig.vm().selectedFolderId();
    QPointer<EmailView> view(rig.view.get());
    QCoro::Task<bool> op = operation == QLatin1String("account") ? MainViewNavigation::selectAccount(view, account)
        : operation == QLatin1String("allMessages")              ? MainViewNavigation::selectAllMessages(view, account)
        : operation == QLatin1String("folder")
        ? MainViewNavigation::selectFolder(view, account, folder)
        : MainViewNavigation::selectVirtualFolder(view, account, EmailVirtualFolderKind::starred);
    const bool ok = QCoro::waitFor(std::move(op));
    // The result tells whether the operation went through. For the seed's main account the table
    // always expects true, as no unlock stands in its way.
    QCOMPARE(ok, unlocks);
    // Every operation but the palette's account selection expands first, also when the unlock fails.
    QCOMPARE(rig.view->state().expandedAccountIds().contains(accountId), operation != QLatin1String("account"));
    if (!unlocks) {
        // A failed unlock must leave both selections where they were. The user learns of it
        // through the error message and the alert. The message is compared with the literal text
        // because no language table is installed in this test.
        QCOMPARE(rig.vm().selectedFolderId(), beforeFolder);
        QCOMPARE(rig.vm().selectedAccountId(), std::optional(rig.seed.account));
        QCOMPARE(rig.vm().errorMessage(), std::optional<QString>(QStringLiteral("未能解锁隐私账号")));
        QVERIFY(rig.view->alert());
        return;
    }
    QCOMPARE(rig.vm().selectedAccountId(), std::optional(accountId));
    if (operation == QLatin1String("folder"))
        QCOMPARE(rig.vm().selectedFolderId(), std::optional(folderId));
    if (operation == QLatin1String("virtualFolder"))
        QCOMPARE(rig.vm().selectedVirtualFolder(), std::optional(EmailVirtualFolderKind::starred));
    // The same account is not selected again by a folder or virtual-folder click.
    const bool reselects = operation == QLatin1String("account") || otherAccount;
    // Zero or not is what counts, since one selection may signal more than once. For the same
    // account, allMessages belongs to the operations that must not signal, like the two folder
    // ones.
    QCOMPARE(accountSelected.count() > 0, reselects);
    // All messages is the state with neither a folder nor a virtual folder selected.
    if (operation == QLatin1String("allMessages") && !otherAccount) {
        QVERIFY(!rig.vm().selectedFolderId());
        QVERIFY(!rig.vm().selectedVirtualFolder());
    }
}

void TestSidebar::emptyFolderMovesWithoutReset()
{
    SidebarRig rig(20);
    rig.vm().setShowEmptyFolders(true);
    // Archive holds nothing yet: it is in the empty group.
    auto inEmptyGroup = [&] {
        // Looked up on each call, because rebuild() can shift the rows and an index from before it
        // would be stale.
        const QModelIndex group = rig.model()->emptyFoldersIndex(rig.seed.account);
        for (int i = 0; i < rig.model()->rowCount(group); ++i)
            if (rig.model()->index(i, 0, group).data(Model::FolderIdRole).toUuid() == rig.seed.archive)
                return true;
        return false;
    };
    // The count is written straight into the cache, with no message moved. The model is told
    // through rebuild().
    rig.fixture.store().countCache().setCount(0, rig.seed.archive);
    rig.model()->rebuild();
    QVERIFY(inEmptyGroup());
    // The spies come after the first rebuild, so they see the second one alone: the move out of
    // the group.
    QSignalSpy reset(rig.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rig.model(), &QAbstractItemModel::rowsInserted);
    // New mail counted off the main thread moves it into the folders with mail.
    rig.fixture.store().countCache().setCount(1, rig.seed.archive);
    rig.model()->rebuild();
    QVERIFY(!inEmptyGroup());
    QVERIFY(rig.row(rig.seed.account, SidebarRowKind::folder).isValid());
    // rebuild() must apply differences and not reset, as a reset would drop the tree's expansion
    // and scroll position. The inserted row shows that the move was really signalled.
    QCOMPARE(reset.count(), 0);
    QVERIFY(inserted.count() >= 1);
}

void TestSidebar::folderNotCountedYetIsNotEmpty()
{
    SidebarRig rig(20);
    rig.vm().setShowEmptyFolders(true);
    // Listed by the server, never synced: nothing stored, but nothing known either.
    EmailFolder projects(QUuid::createUuid(), rig.seed.account, QStringLiteral("Projects"), EmailFolderType::custom,
                         QStringLiteral("Projects"), 0, 0);
    QCoro::waitFor(rig.fixture.store().saveFolder(projects));
    // The count is 0 in both halves of the test. What differs is lastSyncDate, unset here and set
    // later, and that alone decides where the folder goes.
    rig.fixture.store().countCache().setCount(0, projects.id);
    rig.model()->rebuild();
    auto inGroup = [&](const QUuid &folderId) {
        const QModelIndex group = rig.model()->emptyFoldersIndex(rig.seed.account);
        for (int i = 0; i < rig.model()->rowCount(group); ++i)
            if (rig.model()->index(i, 0, group).data(Model::FolderIdRole).toUuid() == folderId)
                return true;
        return false;
    };
    // Looks at the direct children of the account, where inGroup() looks one level deeper. A
    // folder has to be found by exactly one of the two.
    auto listed = [&](const QUuid &folderId) {
        const QModelIndex a = rig.model()->accountIndex(rig.seed.account);
        for (int i = 0; i < rig.model()->rowCount(a); ++i)
            if (rig.model()->index(i, 0, a).data(Model::FolderIdRole).toUuid() == folderId)
                return true;
        return false;
    };
    QVERIFY(listed(projects.id));
    QVERIFY(!inGroup(projects.id));
    // Its first sync counted it: now it is known to be empty.
    projects.lastSyncDate = QDateTime::currentDateTimeUtc();
    // Saved again under the same id, so this updates the folder and does not add a second one.
    QCoro::waitFor(rig.fixture.store().saveFolder(projects));
    rig.model()->rebuild();
    QVERIFY(inGroup(projects.id));
    QVERIFY(!listed(projects.id));
}

void TestSidebar::emptyGroupKeepsItsCountWhenNarrow_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en", "zh-Hans", "ja", "ko", "yue"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

void TestSidebar::emptyGroupKeepsItsCountWhenNarrow()
{
    QFETCH(QString, language);
    // The other tests read the keys' fallbacks: no table once this one ends.
    struct Tables {
        // The default locale from before the language is installed; QLocale() reads it when
        // restore is made.
        QLocale locale;
        // A destructor, so that it also runs when a failed check returns early. The rig is
        // declared later and so is gone by then: no window is left to read texts without the
        // table.
        ~Tables()
        {
            localized::setLookup({});
            QLocale::setDefault(locale);
        }
    } restore{QLocale()};
    // Before the rig is built, so the window is created with its texts in this language.
    StringTables::installLanguage(language);
    SidebarRig rig(20);
    rig.view->resize(800, 600);
    rig.fixture.store().countCache().setCount(0, rig.seed.archive);
    rig.fixture.store().countCache().setCount(0, rig.seed.drafts);
    rig.model()->rebuild();
    QTreeView *tree = rig.sidebar()->tree();
    const QModelIndex group = rig.model()->emptyFoldersIndex(rig.seed.account);
    QVERIFY(group.isValid());
    tree->scrollTo(group);
    // The row has no visible rectangle until the tree has been laid out at the new size, hence the
    // polling.
    QTRY_VERIFY(tree->visualRect(group).width() > 0);
    QStyleOptionViewItem option;
    // Stands in for the option the tree would pass: palette, font and state from the viewport, and
    // the row's rectangle in viewport coordinates. The recorder has the viewport's size, so its
    // boxes use the same coordinates.
    option.initFrom(tree->viewport());
    option.rect = tree->visualRect(group);
    // What the row's painting draws, text by text.
    TextRecorder recorder(tree->viewport()->size());
    {
        // The inner scope ends the painter before the recorded texts are read and before the
        // recorder goes away.
        QPainter painter(&recorder);
        tree->itemDelegate()->paint(&painter, option, group);
    }
    // Taken from the model and not written as a fixed 2, since the seed may hold further empty
    // folders.
    const QString count = QStringLiteral("(%1)").arg(rig.model()->rowCount(group));
    const QString name = text(QStringLiteral("email.empty.folders"));
    // The count whole, inside the row; the name (drawn in runs, one per script) whole or elided.
    bool countShown = false;
    QString shownName;
    for (const auto &[drawn, box] : recorder.texts()) {
        // The count has to be drawn as one text equal to the expected one. If it were elided or
        // split, it would land in shownName and countShown would stay false.
        if (drawn == count) {
            countShown = true;
            // QRect::right() is left + width - 1, while QRectF::right() is left + width. For a row
            // from 0 with a width of 200, option.rect.right() is 199 and a box may reach 200,
            // hence the + 1.
            QVERIFY2(box.right() <= option.rect.right() + 1, qPrintable(language));
        } else {
            shownName += drawn;
        }
    }
    QVERIFY2(countShown, qPrintable(language + QStringLiteral(": ") + shownName));
    // Spaces are taken out on both sides, so breaks between runs do not matter. With a name like
    // "Empty folders", a drawn "Empty fol…" becomes "Emptyfol…"; without the ellipsis, U+2026, it
    // is "Emptyfol", a prefix of "Emptyfolders", and passes.
    shownName.remove(QLatin1Char(' '));
    const QString whole = QString(name).remove(QLatin1Char(' '));
    QVERIFY2(shownName == whole || (shownName.endsWith(QChar(0x2026)) && whole.startsWith(shownName.chopped(1))),
             qPrintable(shownName));
    rig.view.reset();
}

void TestSidebar::emptyCustomFolderHasTheDeleteButton()
{
    SidebarRig rig(20);
    // Given a sync date, as otherwise it would count as not yet known and stay out of the empty
    // group; see folderNotCountedYetIsNotEmpty().
    const EmailFolder projects(QUuid::createUuid(), rig.seed.account, QStringLiteral("Projects"),
                               EmailFolderType::custom, QStringLiteral("Projects"), 0, 0,
                               QDateTime::currentDateTimeUtc());
    QCoro::waitFor(rig.fixture.store().saveFolder(projects));
    QCoro::waitFor(rig.fixture.store().loadFolders());
    rig.fixture.store().countCache().setCount(0, projects.id);
    // Puts a system folder into the same group, for the counter-check in the second half.
    rig.fixture.store().countCache().setCount(0, rig.seed.archive);
    rig.vm().setShowEmptyFolders(true);
    rig.model()->rebuild();
    QTreeView *tree = rig.sidebar()->tree();
    // A row under a collapsed parent has an empty visualRect(), and the clicks need real
    // positions.
    tree->expandAll();
    auto rowOf = [&](const QUuid &folderId) {
        const QModelIndex group = rig.model()->emptyFoldersIndex(rig.seed.account);
        for (int i = 0; i < rig.model()->rowCount(group); ++i)
            if (rig.model()->index(i, 0, group).data(Model::FolderIdRole).toUuid() == folderId)
                return rig.model()->index(i, 0, group);
        return QModelIndex();
    };
    const QModelIndex row = rowOf(projects.id);
    QVERIFY(row.isValid());
    tree->scrollTo(row);
    const QRect rect = tree->visualRect(row);
    // The delegate is asked for the place, so the test follows a change of the row's layout.
    const QPoint button = ui::SidebarRowDelegate::deleteButtonRect(rect).center();
    const std::optional<QUuid> selectedBefore = rig.vm().selectedFolderId();
    // The click reaches the view model, which deletes the folder.
    QTest::mouseMove(tree->viewport(), button);
    // Sent to the viewport, which is what receives mouse events in an item view and what
    // visualRect() is relative to.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, button);
    // The deletion finishes some time after the click, so the store is polled, for up to ten
    // seconds.
    QVERIFY(QTest::qWaitFor([&] { return !rig.fixture.store().folder(projects.id); }, 10000));
    QCOMPARE(rig.vm().selectedFolderId(), selectedBefore); // the button is not a click on the row
    // An empty system folder has no button: the same place selects the folder and deletes nothing.
    rig.model()->rebuild();
    // Looked up after the deletion and the rebuild, since the rows of the group have changed.
    const QModelIndex archive = rowOf(rig.seed.archive);
    QVERIFY(archive.isValid());
    // The same rule applied to the archive's row, so the click falls where the button would be if
    // this row had one.
    const QPoint same = ui::SidebarRowDelegate::deleteButtonRect(tree->visualRect(archive)).center();
    QTest::mouseMove(tree->viewport(), same);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, same);
    QVERIFY(QTest::qWaitFor([&] { return rig.vm().selectedFolderId() == std::optional<QUuid>(rig.seed.archive); }));
    QVERIFY(rig.fixture.store().folder(rig.seed.archive).has_value());
}

void TestSidebar::deepLinks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("where"); // shown, otherFolder, stored, missing, locked, lockedFails
    // Five kinds in five places make 25 rows; the four stored ones and the two single cases bring
    // the table to 31. The thread kind has no stored row.
    for (const char *kind : {"message", "thread", "draft", "email", "reply"})
        for (const char *where : {"shown", "otherFolder", "missing", "locked", "lockedFails"})
            QTest::addRow("%s, %s", kind, where) << QString::fromLatin1(kind) << QString::fromLatin1(where);
    // A message of a folder not opened since start: only its row exists.
    for (const char *kind : {"message", "draft", "email", "reply"})
        QTest::addRow("%s, stored", kind) << QString::fromLatin1(kind) << "stored";
    QTest::newRow("account, locked: no prompt") << "account"
                                                << "locked";
    QTest::newRow("drafts: the drafts folder") << "drafts"
                                               << "shown";
}

// The column where picks the target message and the authenticator's answer, and kind picks the
// link made from it. After the link is handled there are four outcomes: an account or the drafts
// folder is selected, nothing changes, a message window opens, or the message is revealed in its
// folder.
void TestSidebar::deepLinks()
{
    QFETCH(QString, kind);
    QFETCH(QString, where);
    SidebarRig rig(30);
    EmailStore &store = rig.fixture.store();
    const bool locked = where.startsWith(QLatin1String("locked"));
    rig.env.authenticator().answer = where == QLatin1String("lockedFails") ? AnsweringAuthenticator::Answer::cancel
                                                                           : AnsweringAuthenticator::Answer::yes;
    // Stays empty for "missing", which later makes the link point to a fresh id.
    std::optional<EmailMessage> target;
    if (where == QLatin1String("shown")) {
        target = rig.vm().displayedMessages().at(3);
    } else if (where == QLatin1String("otherFolder")) {
        // The sent folder's copy: loaded in the store, not shown.
        QCoro::waitFor(store.loadMessages(rig.seed.sent));
        if (!store.messages().value(rig.seed.sent).isEmpty())
            target = store.messages().value(rig.seed.sent).first();
    } else if (where == QLatin1String("stored")) {
        // Read from the database directly, because loading through the store would bring the
        // message into memory and spoil the case. The id is used only if the store does not have
        // the message yet.
        const auto row = rig.fixture.database().read([&](SqliteConnection &c) {
            return c.query(QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? ORDER BY date LIMIT 1"),
                           {uuid::toText(rig.seed.sent)});
        });
        if (!row.isEmpty())
            if (const auto id = uuid::parse(row.first()[QStringLiteral("id")].text().value_or(QString())))
                if (!store.message(*id))
                    target = QCoro::waitFor(store.storedMessage(*id));
        if (!target)
            QSKIP("the seed has no sent mail that is not loaded");
    } else if (locked) {
        // The store is asked directly, past the window's navigation, so the message exists while
        // the account is still locked for the link.
        QCoro::waitFor(store.loadMessages(rig.seed.privateInbox));
        if (!store.messages().value(rig.seed.privateInbox).isEmpty())
            target = store.messages().value(rig.seed.privateInbox).first();
    }
    // Without a target the link would carry a random id and the row would silently test the
    // missing case, so it is skipped instead.
    if ((where == QLatin1String("otherFolder") || locked) && kind != QLatin1String("account") && !target)
        QSKIP("the seed has no such message");
    if (kind == QLatin1String("thread") && target && target->threadId.value_or(QString()).isEmpty())
        QSKIP("the seed gives this message no thread of its own");
    // The state before the link, for the cases that must change nothing. The authenticator's
    // counter is compared as a difference, so earlier questions do not matter.
    const auto beforeMessage = rig.vm().selectedMessageId();
    const auto beforeFolder = rig.vm().selectedFolderId();
    const int asked = rig.env.authenticator().asked;
    EmailDeepLink link;
    const QUuid id = target ? target->id : QUuid::createUuid();
    if (kind == QLatin1String("message"))
        link = EmailDeepLink::message(id);
    else if (kind == QLatin1String("draft"))
        link = EmailDeepLink::draft(id);
    else if (kind == QLatin1String("thread"))
        link = EmailDeepLink::thread(target && target->threadId ? *target->threadId : QStringLiteral("no-such-thread"));
    else if (kind == QLatin1String("email"))
        link = EmailDeepLink::email(id, true);
    else if (kind == QLatin1String("reply"))
        link = EmailDeepLink::reply(id, true);
    else if (kind == QLatin1String("account"))
        link = EmailDeepLink::account(rig.seed.privateAccount);
    else
        link = EmailDeepLink::drafts();
    QCoro::waitFor(MainViewNavigation::handleDeepLink(rig.view.get(), link));

    if (kind == QLatin1String("account")) {
        QCOMPARE(rig.vm().selectedAccountId(), std::optional(rig.seed.privateAccount));
        // Selecting a locked account by link does not ask for the unlock; a link to a message
        // inside it does, as checked further down.
        QCOMPARE(rig.env.authenticator().asked, asked);
        return;
    }
    if (kind == QLatin1String("drafts")) {
        QCOMPARE(rig.vm().selectedFolderId(), std::optional(rig.seed.drafts));
        return;
    }
    const bool window = kind == QLatin1String("email") || kind == QLatin1String("reply");
    // The link names a thread and not a message, so the expected target is worked out here. Each
    // newer message of the same thread replaces it; on equal dates the one found first stays.
    if (kind == QLatin1String("thread") && target) {
        // The newest message of the thread anywhere in memory is the target.
        for (const QList<EmailMessage> &list : store.messages())
            for (const EmailMessage &m : list)
                if (m.threadId == target->threadId && m.date > target->date)
                    target = m;
        // The newest message then lies outside the locked account, so the row would no longer test
        // the lock.
        if (target->accountId != rig.seed.privateAccount && locked)
            QSKIP("the thread's newest message is not in the private account");
    }
    // No window and no change of selection, whether the message does not exist or the unlock was
    // cancelled.
    if (where == QLatin1String("missing") || where == QLatin1String("lockedFails")) {
        QVERIFY(rig.windows.isEmpty());
        QCOMPARE(rig.vm().selectedMessageId(), beforeMessage);
        QCOMPARE(rig.vm().selectedFolderId(), beforeFolder);
        if (where == QLatin1String("lockedFails")) {
            QVERIFY(rig.env.authenticator().asked > asked);
            // Nothing was marked read: the stored copy keeps its state.
            QCOMPARE(store.message(target->id)->isRead, target->isRead);
        }
        return;
    }
    if (locked)
        QVERIFY(rig.env.authenticator().asked > asked);
    if (window) {
        // Exactly one window, for the right message, with the flag that was given as true when the
        // link was made.
        QCOMPARE(rig.windows.size(), 1);
        QCOMPARE(rig.windows.at(0).first.id, target->id);
        QVERIFY(rig.windows.at(0).second);
        return;
    }
    // The message is revealed: its folder is shown and it is selected.
    QVERIFY(waitUntil([&] { return rig.vm().selectedMessageId() == target->id; }));
    const auto selected = rig.vm().selectedMessage();
    QVERIFY(selected);
    // A folder not opened before fills its list from the database after the selection.
    QVERIFY(waitUntil([&] {
        // Compared with the id of the selected message, so the selection also has to be visible in
        // the list and not merely set.
        for (const EmailMessage &m : rig.vm().displayedMessages())
            if (m.id == selected->id)
                return true;
        return false;
    }));
}

void TestSidebar::revealFromAnInbox()
{
    SidebarRig rig(20);
    // A message that is in memory but in no shown list is navigated to, then selected.
    QCoro::waitFor(rig.fixture.store().loadMessages(rig.seed.sent));
    // Keep this list in mind when changing the loading above: its first message is the one looked
    // for in the rest of the test.
    const auto sent = rig.fixture.store().messages().value(rig.seed.sent);
    if (sent.isEmpty())
        QSKIP("the seed has no sent mail");
    // The INBOX is shown, so the sent message is in no shown list.
    for (const EmailFolder &f : rig.fixture.store().folders(rig.seed.account))
        if (f.id == rig.seed.inbox)
            rig.vm().selectFolder(f);
    // The selected id alone is not enough, as the list may still be filling. The message check
    // after this needs a complete INBOX list.
    QVERIFY(waitUntil([&] {
        return rig.vm().selectedFolderId() == rig.seed.inbox && !rig.vm().displayedMessages().isEmpty() &&
            !rig.vm().isLoading();
    }));
    // Makes sure of the starting point: if the message were listed already, selecting it would not
    // prove any navigation.
    for (const EmailMessage &m : rig.vm().displayedMessages())
        QVERIFY(m.id != sent.first().id);
    rig.view->state().setShowActionInbox(true);
    // The sheet has to be closed when the call returns, while the folder change and the selection
    // may take longer and are waited for.
    rig.view->selectFromActionInbox(sent.first().id);
    QVERIFY(!rig.view->state().showActionInbox());
    QVERIFY(waitUntil([&] { return rig.vm().selectedMessageId() == sent.first().id; }));
    QCOMPARE(rig.vm().selectedFolderId(), std::optional(rig.seed.sent));
    // An id that is not in memory selects nothing, and the sheet still closes.
    rig.view->state().setShowNotesInbox(true);
    rig.view->selectFromNotesInbox(QUuid::createUuid());
    QVERIFY(!rig.view->state().showNotesInbox());
    // The earlier selection stays; an unknown id does not clear it.
    QCOMPARE(rig.vm().selectedMessageId(), std::optional(sent.first().id));
}

void TestSidebar::commandContext()
{
    SidebarRig rig(20);
    // Built once and used for the rest of the test, so its commands have to read the window's
    // current state at each call and not what held when it was built.
    search::CommandContext c = buildCommandContext(*rig.view, rig.hub);
    QCOMPARE(c.viewModel, &rig.vm());
    // The question overlay follows the live selection.
    rig.vm().setSelectedMessageId(std::nullopt);
    // Without a selected message there is nothing to ask about, so the overlay stays closed.
    c.openAIQA();
    QVERIFY(!rig.view->state().showQAOverlay());
    rig.vm().selectMessage(rig.vm().displayedMessages().at(0));
    c.openAIQA();
    QVERIFY(rig.view->state().showQAOverlay());
    // Settings go to the shell through the hub; the window's sheets stay as they are.
    QSignalSpy settings(&rig.hub, &AppNotifications::openSettings);
    c.openSettings();
    QCOMPARE(settings.count(), 1);
    QVERIFY(!rig.view->state().showAccountManagement());
    c.openStatsDashboard();
    QVERIFY(rig.view->state().showStatsDashboard());
    // A folder of a collapsed account expands it, as a click in the sidebar does.
    rig.view->state().setExpandedAccountIds({});
    EmailFolder archive;
    for (const EmailFolder &f : rig.fixture.store().folders(rig.seed.account))
        if (f.id == rig.seed.archive)
            archive = f;
    // The account was collapsed just before, so finding it expanded afterwards is the work of this
    // command.
    c.selectFolder(archive, rig.account(rig.seed.account));
    QVERIFY(waitUntil([&] { return rig.vm().selectedFolderId() == rig.seed.archive; }));
    QVERIFY(rig.view->state().expandedAccountIds().contains(rig.seed.account));
    c.setSkin(AppVisualSkin::midnight);
    // The command writes to the user preferences, so the skin is checked there and not on the
    // window.
    QCOMPARE(rig.fixture.preferences().visualSkin(), AppVisualSkin::midnight);
    c.toggleViewMode();
    QCOMPARE(rig.vm().viewMode(), EmailViewModel::ViewMode::thread);
    // A context of a window that is gone does nothing.
    rig.view.reset();
    // The view has been destroyed, but the context still holds its commands. Nothing is compared
    // after these calls: the test passes if they return without touching the window. The
    // destructor of the rig copes with the empty view.
    c.openComposeNew();
    c.openAIQA();
    c.triggerSync();
}

ORVELLE_TEST(TestSidebar)
#include "test_sidebar.moc"
