// The list pane's item models through switches, rebuilds and in-place changes.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "viewmodel/email_message_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Pushes message lists through the view model and counts the signals its two item models send in
// answer. Messages are matched by id, so a changed row should give dataChanged and new or missing
// rows should give inserts and removals, while another order or another folder resets the model.
// Both tests get their lists from make, which spaces messages a minute apart with the newest first
// and puts neighbours in pairs into one thread. The spies keep counting through a test, so each
// expected number includes the steps before it.
EmailViewModel::MessageList make(const QUuid &account, int count, int offset = 0)
{
    EmailViewModel::MessageList list;
    for (int i = 0; i < count; ++i) {
        // A larger offset makes older mail and a negative one newer: offset -2 gives 120 and 60
        // seconds ahead of the message at position 0.
        EmailMessage m = StoreFixture::message(account, std::nullopt, -60.0 * (i + offset),
                                               QStringLiteral("<x%1@example.org>").arg(i + offset));
        // Integer division pairs the messages: positions 4 and 5 give T2, 100 and 101 give T50.
        m.threadId = QStringLiteral("T%1").arg((i + offset) / 2);
        list << m;
    }
    return list;
}
} // namespace

class TestViewModelModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageModelDiffsById();
    void conversationModelDiffsById();
};

void TestViewModelModels::messageModelDiffsById()
{
    ViewModelFixture f(QStringLiteral("vm-model"));
    auto vm = f.makeViewModel();
    EmailMessageListModel model(vm.get());
    // Checks the model's consistency on each signal it sends and reports a breach as a failure of
    // this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QUuid account = QUuid::createUuid();
    EmailViewModel::MessageList list = make(account, 10);
    vm->setMessages(list);
    QCOMPARE(model.rowCount(), 10);

    // The spies are created after the first fill, so the signals of that fill are not in their
    // counts.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // A rebuild that changes one row: dataChanged for that row only.
    list[3].isRead = !list[3].isRead;
    vm->setMessages(list);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 3);
    QCOMPARE(reset.count(), 0);

    // An in-place change of the list.
    vm->modifyMessages([](EmailViewModel::MessageList &l) { l[0].isStarred = true; });
    QCOMPARE(changed.count(), 2);

    // New mail on top, a message gone in the middle.
    EmailViewModel::MessageList next = make(account, 2, -2) + list;
    next.removeAt(5);
    vm->setMessages(next);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model.rowCount(), 11);
    QCOMPARE(model.messageAt(0)->id, next.at(0).id);
    QCOMPARE(reset.count(), 0);

    // Another order (a sort change) resets; so does a switch of folder.
    EmailViewModel::MessageList reversed(next.crbegin(), next.crend());
    vm->setMessages(reversed);
    QCOMPARE(reset.count(), 1);
    // The selection changes before the list does, as in a real folder switch; the model resets
    // when the new list arrives.
    vm->setSelectedFolderId(QUuid::createUuid());
    vm->setMessages(make(account, 4, 100));
    QCOMPARE(reset.count(), 2);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.data(model.index(0, 0), EmailMessageListModel::SubjectRole).toString(),
             vm->displayedMessages().constFirst().subject);
    vm->setMessages({});
    QCOMPARE(model.rowCount(), 0);
}

void TestViewModelModels::conversationModelDiffsById()
{
    ViewModelFixture f(QStringLiteral("vm-model-groups"));
    auto vm = f.makeViewModel();
    ConversationListModel model(vm.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QUuid account = QUuid::createUuid();
    EmailViewModel::MessageList list = make(account, 8);
    vm->setMessages(list);
    // Eight messages, two to a thread, make the four rows T0 to T3.
    QCOMPARE(model.rowCount(), 4);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Message 5 belongs to thread 5 / 2 = 2, so only row 2 may report a change.
    list[5].isRead = !list[5].isRead;
    vm->setMessages(list);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 2);
    QCOMPARE(reset.count(), 0);
    // Positions 100 and 101 form the single thread T50. It is older than the rest, so it becomes
    // row 4, with two messages and no reset.
    vm->setMessages(list + make(account, 2, 100));
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model.groupAt(4)->id, QStringLiteral("T50"));
    QCOMPARE(model.data(model.index(4, 0), ConversationListModel::MessageCountRole).toInt(), 2);
    vm->setSelectedVirtualFolder(EmailVirtualFolderKind::starred);
    // Positions 50, 51 and 52 give threads T25, T25 and T26, hence two rows. The switch to a
    // virtual folder causes the reset, as a switch of folder does.
    vm->setMessages(make(account, 3, 50));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 2);
}

ORVELLE_TEST(TestViewModelModels)
#include "test_view_model_models.moc"
