// The reader's sheets as the main window presents them: the delete confirmation acts on the
// window's request and flag, once; the headers sheet shows the selected message, or nothing.
#include "main_view_environment.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "ui/common/app_notifications.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/reader/delete_confirmation_view.h"
#include "ui/reader/message_headers_view.h"
#include "ui/reader/reader_sheets.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {
// Each call makes a new id, so keep the returned message when its id is needed later. The number
// only shows in the subject and the address.
EmailMessage shown(int i)
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Sheet %1").arg(i);
    m.from = EmailContact(QStringLiteral("S"), QStringLiteral("s%1@example.org").arg(i));
    m.date = QDateTime::currentDateTimeUtc();
    return m;
}
} // namespace

class TestReaderSheetFactory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deleteConfirmation();
    void headersSheet();
};

// Drives the whole path: the request opens the sheet, the sheet writes the server choice to the
// window's state, and confirming calls the registered action with the message and that choice.
void TestReaderSheetFactory::deleteConfirmation()
{
    UiTestFixture fixture;
    MainViewEnvironment env(fixture);
    AppNotifications hub;
    QList<std::pair<QUuid, bool>> deleted;
    MainViewActions actions;
    // Records the call in place of deleting. It captures a local list by reference, so the actions
    // have to be cleared before this function returns normally.
    actions.deleteMessage = [&](EmailViewModel &, EmailMessage m, bool onServer) -> QCoro::Task<> {
        deleted.append({m.id, onServer});
        co_return;
    };
    // Actions and sheet creators are registered before the view is built, and both are undone at
    // the end of the test.
    setMainViewActions(actions);
    registerReaderSheets();
    EmailView::Dependencies d;
    d.services = env.services();
    d.defaults = &fixture.defaults();
    d.notifications = &hub;
    // Held by pointer so that the view can be destroyed before the registrations it uses are taken
    // back.
    auto view = std::make_unique<EmailView>(d);
    view->resize(1000, 700);
    view->show();
    const EmailMessage a = shown(1);
    view->viewModel().setMessages({a, shown(2)});

    view->requestDelete(a);
    QDialog *dialog = view->sheetDialog(MainViewSheet::deleteConfirmation);
    QVERIFY(dialog);
    auto *sheet = dialog->findChild<DeleteConfirmationView *>();
    QVERIFY(sheet);
    QCOMPARE(sheet->question(), QStringLiteral("确定要删除这封邮件吗？"));
    QVERIFY(sheet->localOption()->isChecked());
    sheet->serverOption()->click();
    QVERIFY(view->state().deleteOnServer());
    // Picking the server option changes only the flag; no deletion happens before the
    // confirmation.
    QVERIFY(deleted.isEmpty());
    // Return presses the default button, Delete.
    QVERIFY(sheet->deleteButton()->isDefault());
    // The dialog may be deleted when it closes, and a plain pointer would then dangle. The check
    // below accepts either a deleted or a hidden dialog.
    QPointer<QDialog> open(dialog);
    // The key goes to the server option, not to the button, so this also covers Return pressed
    // elsewhere in the sheet.
    QTest::keyClick(sheet->serverOption(), Qt::Key_Return);
    QTRY_COMPARE(deleted.size(), 1);
    QCOMPARE(deleted.first(), (std::pair<QUuid, bool>{a.id, true}));
    QTRY_VERIFY(!open || !open->isVisible());
    QVERIFY(!view->state().showDeleteConfirmation());

    // Cancel: nothing deleted, the flag as it was left.
    view->requestDelete(a);
    // Looked up again, because the earlier sheet may be gone. The server option starts checked
    // this time, since the window's state kept the choice.
    sheet = view->sheetDialog(MainViewSheet::deleteConfirmation)->findChild<DeleteConfirmationView *>();
    QVERIFY(sheet && sheet->serverOption()->isChecked());
    sheet->cancelButton()->click();
    QTRY_VERIFY(!view->state().showDeleteConfirmation());
    // Still the one deletion from the first round.
    QCOMPARE(deleted.size(), 1);
    QVERIFY(view->state().deleteOnServer());

    // The view goes first, then the actions and creators. Both are shared beyond this test, so
    // leaving them set would carry over into the next one.
    view.reset();
    setMainViewActions({});
    resetMainViewCreators();
}

void TestReaderSheetFactory::headersSheet()
{
    UiTestFixture fixture;
    MainViewEnvironment env(fixture);
    AppNotifications hub;
    registerReaderSheets();
    EmailView::Dependencies d;
    d.services = env.services();
    d.defaults = &fixture.defaults();
    d.notifications = &hub;
    auto view = std::make_unique<EmailView>(d);
    view->show();

    // None selected: an empty sheet.
    view->state().setShowMessageHeaders(true);
    QDialog *dialog = view->sheetDialog(MainViewSheet::messageHeaders);
    QVERIFY(dialog);
    // With no selection the dialog still opens, but holds no headers view.
    QVERIFY(!dialog->findChild<MessageHeadersView *>());
    dialog->reject();
    // Rejecting the dialog has to clear the flag in the state too, or setting it again below would
    // be no change.
    QTRY_VERIFY(!view->state().showMessageHeaders());

    const EmailMessage a = shown(3);
    // The message must be in the list before its id is selected.
    view->viewModel().setMessages({a});
    view->viewModel().setSelectedMessageId(a.id);
    view->state().setShowMessageHeaders(true);
    auto *sheet = view->sheetDialog(MainViewSheet::messageHeaders)->findChild<MessageHeadersView *>();
    QVERIFY(sheet);
    // The rows are complete only once loading has ended, so the check below waits for that.
    QTRY_VERIFY(!sheet->isLoading());
    QVERIFY(sheet->fieldRows().contains(QStringLiteral("Subject: Sheet 3")));
    // Its own dismiss closes the sheet and resets the flag.
    Q_EMIT sheet->dismissRequested();
    QTRY_VERIFY(!view->state().showMessageHeaders());

    view.reset();
    resetMainViewCreators();
}

ORVELLE_TEST(TestReaderSheetFactory)
#include "test_reader_sheet_factory.moc"
