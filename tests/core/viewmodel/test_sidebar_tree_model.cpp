// The sidebar's account tree: header roles for locked, default and plain accounts, the rows under
// each account, counts from the off-thread cache, the delete-button condition and selection.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "viewmodel/sidebar_tree_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using Model = SidebarTreeModel;

// Reads SidebarTreeModel back through indexes and roles, as a view would, with a real view model
// and the fixture's store behind it. Each test builds its own ViewModelFixture, adds accounts and
// folders, publishes the folders, hands the store's accounts to the view model and then constructs
// the model on it. Account headers are the top-level rows; their children are three virtual
// folders followed by the real folders. Counts arrive later through countsRefreshed, so that test
// waits for the signal, while selection changes are checked as soon as the view model's setters
// return.
class TestSidebarTreeModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headers_data();
    void headers();
    void rowsUnderAnAccount();
    void countsAndTheDeleteCondition_data();
    void countsAndTheDeleteCondition();
    void selectionFollowsTheViewModel();
};

// The children column is the three virtual folders plus the single INBOX, so 4 for an open account
// and 0 for a locked one, whose rows are withheld.
void TestSidebarTreeModel::headers_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<int>("children");
    // Both flags are set on purpose: the lock must win over the default badge, and the fixed title
    // and prompt must replace the account's name and address.
    QTest::newRow("locked default") << true << true << "隐私账号"
                                    << "点击验证身份解锁"
                                    << "lock.fill" << 0;
    QTest::newRow("default") << false << true << "Work"
                             << "work@example.org"
                             << "envelope.badge.fill" << 4;
    QTest::newRow("plain") << false << false << "Work"
                           << "work@example.org"
                           << "envelope" << 4;
}

void TestSidebarTreeModel::headers()
{
    QFETCH(bool, locked);
    QFETCH(bool, isDefault);
    QFETCH(QString, name);
    QFETCH(QString, subtitle);
    QFETCH(QString, symbol);
    QFETCH(int, children);
    ViewModelFixture f(QStringLiteral("sidebar-headers"));
    const EmailAccount account = f.addAccount([&](EmailAccount &a) {
        a.displayName = QStringLiteral("Work");
        a.emailAddress = QStringLiteral("work@example.org");
        a.isDefault = isDefault;
        a.requiresBiometricUnlock = locked;
    });
    f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setAccounts(f.store().accounts());
    // The model refers to the view model, so it is declared after it and destroyed first.
    Model model(*vm);
    // In QtTest mode the tester reports a broken index, parent or row count as a failure of the
    // running test, even where no comparison below looks at it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex header = model.index(0, 0);
    QCOMPARE(header.data(Qt::DisplayRole).toString(), name);
    QCOMPARE(header.data(Model::SubtitleRole).toString(), subtitle);
    QCOMPARE(header.data(Model::SymbolRole).toString(), symbol);
    QCOMPARE(header.data(Model::IsLockedRole).toBool(), locked);
    QCOMPARE(model.rowCount(header), children);
    const QString accessible = header.data(Qt::AccessibleTextRole).toString();
    // Screen readers get this text, so it must carry the address and name of an open account and
    // neither of them for a locked one.
    QCOMPARE(accessible.contains(QStringLiteral("work@example.org")), !locked);
    QCOMPARE(accessible.contains(QStringLiteral("Work")), !locked);
}

void TestSidebarTreeModel::rowsUnderAnAccount()
{
    ViewModelFixture f(QStringLiteral("sidebar-rows"));
    const EmailAccount account = f.addAccount();
    f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.addFolder(account.id, QStringLiteral("Projects/2024/Q1"), EmailFolderType::custom);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setAccounts(f.store().accounts());
    Model model(*vm);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex header = model.index(0, 0);
    // Three virtual folders plus the two added above.
    QCOMPARE(model.rowCount(header), 5);
    QStringList kinds;
    for (int row = 0; row < 3; ++row)
        kinds << rawValue(*model.virtualFolderAt(model.index(row, 0, header)));
    // Compared as a list, so the order of the virtual rows is fixed too; the selection test relies
    // on starred being row 2.
    QCOMPARE(kinds, (QStringList{"unread", "attachments", "starred"}));
    QCOMPARE(model.index(1, 0, header).data(Model::SymbolRole).toString(), QStringLiteral("paperclip"));
    QStringList names;
    for (int row = 3; row < 5; ++row)
        names << model.index(row, 0, header).data().toString();
    // The row shows the last part of the path, Q1 for Projects/2024/Q1. The check uses contains,
    // so the order of the two real folders is left open.
    QVERIFY(names.contains(QStringLiteral("Q1")));
    QVERIFY(names.contains(QStringLiteral("INBOX")));
    // A child's parent must lead back to the same header index, here from the last row.
    QCOMPARE(model.parent(model.index(4, 0, header)), header);
}

// Only an empty custom folder may be deleted. The last row is typed custom and empty as well, so
// its refusal has to come from its path.
void TestSidebarTreeModel::countsAndTheDeleteCondition_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("messages");
    QTest::addColumn<bool>("canDelete");
    QTest::newRow("empty custom") << "Projects" << int(EmailFolderType::custom) << 0 << true;
    QTest::newRow("custom with mail") << "Projects" << int(EmailFolderType::custom) << 3 << false;
    QTest::newRow("empty inbox") << "INBOX" << int(EmailFolderType::inbox) << 0 << false;
    QTest::newRow("empty local sent") << "__LocalSent__" << int(EmailFolderType::custom) << 0 << false;
}

void TestSidebarTreeModel::countsAndTheDeleteCondition()
{
    QFETCH(QString, path);
    QFETCH(int, type);
    QFETCH(int, messages);
    QFETCH(bool, canDelete);
    ViewModelFixture f(QStringLiteral("sidebar-counts"));
    const EmailAccount account = f.addAccount();
    const EmailFolder folder = f.addFolder(account.id, path, EmailFolderType(type));
    f.publishFolders();
    if (messages > 0)
        f.seedMessages(account.id, folder.id, messages, QStringLiteral("c"), 1);
    auto vm = f.makeViewModel();
    vm->setAccounts(f.store().accounts());
    Model model(*vm);
    // The spy has to exist before refreshCounts, or a signal sent early would be missed and the
    // wait would run out.
    QSignalSpy refreshed(&model, &Model::countsRefreshed);
    model.refreshCounts();
    QVERIFY(refreshed.wait(10000));
    const QModelIndex row = model.indexOfFolder(folder.id);
    QVERIFY(row.isValid());
    // The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(row.data(Model::TotalCountRole).toLongLong(), qint64(messages));
    QCOMPARE(row.data(Model::IsEmptyRole).toBool(), messages == 0);
    QCOMPARE(row.data(Model::CanDeleteFolderRole).toBool(), canDelete);
    if (messages > 0) {
        // every message is read (readEvery 1): the unread virtual folder counts none
        const QModelIndex header = model.indexOfAccount(account.id);
        // Row 0 is the unread folder; with 3 messages seeded it shows 0 while the folder row above
        // shows 3.
        QCOMPARE(model.index(0, 0, header).data(Model::TotalCountRole).toLongLong(), qint64(0));
        // The one-pass counts agree with the store's count of each kind.
        for (int row = 0; row < 3; ++row) {
            // The kind is taken from the row itself and cast back from int, so the store is asked
            // about the very folder the row claims to be.
            const auto kind =
                EmailVirtualFolderKind(model.index(row, 0, header).data(Model::VirtualFolderKindRole).toInt());
            QCOMPARE(model.index(row, 0, header).data(Model::TotalCountRole).toLongLong(),
                     f.store().getVirtualFolderMessageCount(account.id, kind));
        }
    }
}

void TestSidebarTreeModel::selectionFollowsTheViewModel()
{
    ViewModelFixture f(QStringLiteral("sidebar-selection"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setAccounts(f.store().accounts());
    Model model(*vm);
    // Created after the model is filled, so it counts just the changes that the two selections
    // below cause.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    vm->setSelectedAccountId(account.id);
    vm->setSelectedFolderId(inbox.id);
    QVERIFY(changed.count() > 0);
    const QModelIndex row = model.indexOfFolder(inbox.id);
    QVERIFY(row.data(Model::IsSelectedRole).toBool());
    // Selecting a folder leaves its account's header selected as well: both rows report it at
    // once.
    QVERIFY(model.indexOfAccount(account.id).data(Model::IsSelectedRole).toBool());
    vm->setSelectedFolderId(std::nullopt);
    vm->setSelectedVirtualFolder(EmailVirtualFolderKind::starred);
    // The same index is asked again after the switch, so the old folder row must have lost its
    // mark without the tree being rebuilt.
    QVERIFY(!row.data(Model::IsSelectedRole).toBool());
    QVERIFY(model.index(2, 0, model.indexOfAccount(account.id)).data(Model::IsSelectedRole).toBool());
}

ORVELLE_TEST(TestSidebarTreeModel)
#include "test_sidebar_tree_model.moc"
