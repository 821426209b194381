// The stand-alone message view: the quick reply handed over once (blank does nothing, the text
// as typed, kept without a receiver), use-as-reply, images per window, and the lock gate.
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/sqlite_connection.h"
#include "preferences/user_preferences.h"
#include "rules/device_owner_authenticator.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/relock_timer.h"
#include "store/email_store.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/independent_email_view.h"

#include <QAction>
#include <QDialog>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {
// Approves each request at once, without a prompt, so the tests can unlock an account with nobody
// present.
class Yes : public DeviceOwnerAuthenticator
{
public:
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::success();
    }
};

// Shared setup: one account in the database and the store, a lock service, and a message held in
// memory only. The order of the members matters: the lock's lookup points into the store inside f,
// and as f is declared first it is destroyed last. Views take references to these members, so
// declare them after the Parts they use.
struct Parts {
    explicit Parts(bool locked)
    {
        account = EmailAccount({.emailAddress = QStringLiteral("me@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .isDefault = true,
                                .applyPreset = false});
        // Set before the upsert, so the row and the account that the store loads from it both
        // carry the requirement.
        account.requiresBiometricUnlock = locked;
        f.database().write([this](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
        await(f.store().loadAccounts());
        EmailStore *store = &f.store();
        // The lambda captures the store pointer and looks the account up by id on each call, so
        // the service sees the store's current account and not a copy made here.
        lock = std::make_unique<EmailPrivacyLockService>(std::make_shared<Yes>(), std::make_shared<QtRelockTimer>(),
                                                         [store](const QUuid &id) { return store->account(id); });
        message.id = QUuid::createUuid();
        message.accountId = account.id;
        message.subject = QStringLiteral("Hello");
        message.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
        message.textBody = QStringLiteral("Plain body");
    }
    UiTestFixture f;
    EmailAccount account;
    std::unique_ptr<EmailPrivacyLockService> lock;
    EmailMessage message;
};
} // namespace

class TestIndependentView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The four stages run on one view in a fixed order: send with no receiver, a blank send, a
    // real send, then use-as-reply.
    void quickReplyIsHandedOverOnce();
    void imagesArePerWindow();
    void lockHidesTheMail();
    void listRowShowsTheLoadedBody_data();
    void listRowShowsTheLoadedBody();
    void activityInTheWindowRestartsTheRelock();
};

void TestIndependentView::quickReplyIsHandedOverOnce()
{
    Parts p(false);
    IndependentEmailView view(p.message, false, p.f.preferences(), p.f.store(), *p.lock);
    view.show();
    // No receiver: the text stays.
    view.openQuickReply();
    view.replyEditor()->setPlainText(QStringLiteral("  thanks  "));
    // Nothing is connected to quickReplyRequested yet, so the dialog has to stay open with the
    // text untouched, down to its spaces.
    view.sendQuickReply();
    QVERIFY(view.replyDialog()->isVisible());
    QCOMPARE(view.replyEditor()->toPlainText(), QStringLiteral("  thanks  "));
    QList<std::pair<QUuid, QString>> received;
    // From here on a reply has somewhere to go. The list records the message id and the body of
    // each request.
    connect(&view, &IndependentEmailView::quickReplyRequested, this, [&](const EmailMessage &m, const QString &body) {
        received.append({m.id, body});
    });
    // Blank: nothing.
    view.replyEditor()->setPlainText(QStringLiteral(" \n "));
    // Whitespace and a line break alone count as blank, even with a receiver connected.
    view.sendQuickReply();
    QVERIFY(received.isEmpty());
    view.replyEditor()->setPlainText(QStringLiteral("  thanks  "));
    view.sendQuickReply();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.constFirst().first, p.message.id);
    // Trimming serves only to decide whether a reply is blank; the body goes out with the spaces
    // as typed.
    QCOMPARE(received.constFirst().second, QStringLiteral("  thanks  "));
    // Once handed over, the draft is emptied, so the same text is not waiting to be sent again.
    QVERIFY(view.replyDraft().isEmpty());
    // Use-as-reply replaces the draft.
    view.useAsReply(QStringLiteral("from the chat"));
    QCOMPARE(view.replyEditor()->toPlainText(), QStringLiteral("from the chat"));
}

void TestIndependentView::imagesArePerWindow()
{
    Parts p(false);
    IndependentEmailView view(p.message, true, p.f.preferences(), p.f.store(), *p.lock);
    QVERIFY(view.isChatVisible() || !view.isVisible());
    QAction *images = nullptr;
    // The images toggle is recognised by being checkable. If the toolbar gains a second checkable
    // action, the last one wins here, and the lock test below, which expects none, is affected
    // too.
    for (QAction *a : view.toolBar()->actions())
        if (a->isCheckable())
            images = a;
    QVERIFY(images);
    images->toggle();
    QVERIFY(view.showImages());
    // The toggle changes this window only; the stored preference stays off.
    QVERIFY(!p.f.preferences().get<Setting::emailShowImages>());
}

// The same view goes through locked, unlocked and locked again, so it has to follow the lock
// service while it is open.
void TestIndependentView::lockHidesTheMail()
{
    Parts p(true);
    IndependentEmailView view(p.message, false, p.f.preferences(), p.f.store(), *p.lock);
    QVERIFY(view.isLockedPlaceholderShown());
    // A private account's mail has no images toggle.
    for (QAction *a : view.toolBar()->actions())
        QVERIFY(!a->isCheckable());
    // Succeeds at once, since the authenticator in Parts approves each request.
    QVERIFY(await(p.lock->unlock(p.account)));
    QVERIFY(!view.isLockedPlaceholderShown());
    p.lock->lock(p.account);
    QVERIFY(view.isLockedPlaceholderShown());
}

// The row passed to the view never holds a body. The two cases differ in whether the database
// already has it when the window opens.
void TestIndependentView::listRowShowsTheLoadedBody_data()
{
    QTest::addColumn<bool>("rowHasBody");
    QTest::newRow("the row holds the body") << true;
    QTest::newRow("the body arrives after opening") << false;
}

// Opened from the list, whose row carries the preview only: the window shows the message's body.
void TestIndependentView::listRowShowsTheLoadedBody()
{
    QFETCH(bool, rowHasBody);
    Parts p(false);
    const EmailFolder inbox(QUuid::createUuid(), p.account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 1);
    EmailMessage stored = p.message;
    stored.folderId = inbox.id;
    stored.uid = 3;
    stored.preview = QStringLiteral("Quarterly report attached");
    // For the second case the body is absent rather than empty, and isBodyLoaded says so too.
    stored.textBody = rowHasBody ? std::optional<QString>(QStringLiteral("The whole report")) : std::nullopt;
    stored.isBodyLoaded = rowHasBody;
    // The folder is written before the message that refers to it by folderId.
    p.f.database().write([&](SqliteConnection &c) {
        EmailFolderRow::upsert(c, inbox);
        EmailMessageRow::upsert(c, stored);
    });
    await(p.f.store().loadFolders());
    // Only the second case loads the message list into the store, where updateMessage below will
    // change it. In the first case the test leaves the list unloaded, although the body is in the
    // database.
    if (!rowHasBody)
        await(p.f.store().loadMessages(inbox.id));
    EmailMessage row = stored;
    // Stripped in both cases: this stands for a list row, which has the preview but neither form
    // of the body.
    row.textBody.reset();
    row.htmlBody.reset();
    row.isBodyLoaded = false;

    IndependentEmailView view(row, false, p.f.preferences(), p.f.store(), *p.lock);
    view.show();
    QTextEdit *text = view.bodyView()->textView();
    QVERIFY(text);
    if (!rowHasBody) {
        // Until a body arrives, the preview stands in for it.
        QCOMPARE(text->toPlainText(), QStringLiteral("Quarterly report attached"));
        EmailMessage loaded = stored;
        loaded.textBody = QStringLiteral("The whole report");
        loaded.isBodyLoaded = true;
        // The store is the only channel used here: the view is told nothing directly and has to
        // pick up the change by itself.
        QVERIFY(await(p.f.store().updateMessage(loaded)));
    }
    // Polled because the body reaches the view asynchronously in both cases.
    QTRY_COMPARE(text->toPlainText(), QStringLiteral("The whole report"));
}

namespace {
// Counts the relock countdowns the lock starts (each one replaces the one before).
class CountingTimer : public RelockTimer
{
public:
    int starts = 0;
    // The delay is ignored and the callback dropped, so the account never locks by itself during
    // the waits of the test.
    std::unique_ptr<Pending> start(qint64, std::function<void()>) override
    {
        ++starts;
        return std::make_unique<Pending>();
    }
};
} // namespace

void TestIndependentView::activityInTheWindowRestartsTheRelock()
{
    Parts p(true);
    auto timer = std::make_shared<CountingTimer>();
    EmailStore *store = &p.f.store();
    // A second service over the same store, used in place of the one in Parts because its timer
    // has to be the counting one.
    EmailPrivacyLockService lock(std::make_shared<Yes>(), timer,
                                 [store](const QUuid &id) { return store->account(id); });
    QVERIFY(await(lock.unlock(p.account)));
    IndependentEmailView view(p.message, false, p.f.preferences(), p.f.store(), lock);
    // A baseline rather than a fixed number, so the test does not depend on how many countdowns
    // unlocking starts.
    const int afterUnlock = timer->starts;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Coming on screen counts as activity.
    QCOMPARE(timer->starts, afterUnlock + 1);
    // Longer than the one second in which further activity is ignored, so the next key is free to
    // restart the countdown.
    QTest::qWait(1100);
    // A key typed in a child of the window, then a second one within the second: one restart.
    QWidget *child = view.toolBar();
    // Sent to the toolbar and not to the view: input that lands in a child widget must count as
    // activity in the window.
    QTest::keyClick(child, Qt::Key_A);
    QCOMPARE(timer->starts, afterUnlock + 2);
    QTest::keyClick(child, Qt::Key_B);
    QCOMPARE(timer->starts, afterUnlock + 2);
    // A locked account is never touched.
    lock.lock(p.account);
    // Taken after locking, so that whatever the lock call does to the timer is left out.
    const int locked = timer->starts;
    // Lets the one-second window pass again. Otherwise the missing restart could be due to that
    // limit and not to the lock.
    QTest::qWait(1100);
    QTest::mouseClick(child, Qt::LeftButton);
    QCOMPARE(timer->starts, locked);
}

ORVELLE_TEST(TestIndependentView)
#include "test_independent_view.moc"
