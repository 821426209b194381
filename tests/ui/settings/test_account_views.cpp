// The account form (provider footers, collapsing and read-only presets, the enabling rule, the
// encryption warning and its question, Escape ends editing), the stage rows, the accounts tab
// (badges, default, enable, delete with the keychain and other accounts' rows) and the manager
// (delete asks; a private account survives a refusing owner), and rig tests through the form.
#include "account_test_support.h"
#include "test_env.h"
#include "test_registry.h"

#include "model/localized_text.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "store/email_store.h"
#include "ui/settings/account_edit_form_sheet.h"
#include "ui/settings/account_views.h"
#include "ui/settings/settings_view.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {
// Picks a provider the way a user would. setCurrentIndex() changes the shown entry but does not
// emit activated(), which Qt keeps for user action, so the signal is emitted by hand with the same
// index. If the type is not in the list, findData() gives -1 and the picker ends up with no
// selection.
void choose(AccountEditFormSheet &form, EmailServiceType type)
{
    QComboBox *picker = form.providerPicker();
    const int index = picker->findData(int(type));
    picker->setCurrentIndex(index);
    Q_EMIT picker->activated(index);
}

// Goes through key events instead of setText(), because QLineEdit emits textEdited() for user
// input but not for setText(). With an empty text the field is left empty, which the "no address"
// and "no password" rows of enabling() depend on.
void type(QLineEdit *field, const QString &text)
{
    // Erase as a user does, so the edit reaches the view model.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Fills the form for a custom account on the test rig. The provider is chosen first, because a
// choice resets the server fields and a preset provider would leave them read-only to the key
// events. Both encryptions are set on the view model directly, without going through the combo
// boxes.
void fillRigForm(AccountEditFormSheet &form, EmailAccountViewModel &vm, const QString &address, const QString &password,
                 int imapPort, EmailEncryption imapEncryption, int smtpPort, EmailEncryption smtpEncryption)
{
    choose(form, EmailServiceType::custom);
    type(form.emailField(), address);
    type(form.passwordField(), password);
    type(form.imapHostField(), rigValue("ORVELLE_RIG_IMAP_HOST"));
    type(form.findChild<QLineEdit *>(QStringLiteral("imapPort")), QString::number(imapPort));
    vm.setImapEncryption(imapEncryption);
    type(form.findChild<QLineEdit *>(QStringLiteral("smtpHost")), rigValue("ORVELLE_RIG_SMTP_HOST"));
    type(form.findChild<QLineEdit *>(QStringLiteral("smtpPort")), QString::number(smtpPort));
    vm.setSmtpEncryption(smtpEncryption);
}
} // namespace

// Tests that need accounts build their own AccountRig, so stored rows, passwords and the owner's
// answer do not carry over from one test to the next. The rig is declared before the form or list
// that refers to its view model and lock, so it is destroyed after them. Qt Test runs a slot named
// X_data before X and then calls X once for each row.
class TestAccountViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void providerFooterCollapseAndReadOnly_data();
    void providerFooterCollapseAndReadOnly();
    void accountFieldsShareOneColumn_data();
    void accountFieldsShareOneColumn();
    void enabling_data();
    void enabling();
    void savingDisablesBothButtons();
    void encryptionNoneWarnsAndAsksForARemoteHost();
    void addAfterAFailedTestAsksFirst();
    void escapeEndsEditing();
    void clearingThePrivateFlagNeedsTheOwner();
    void stagesKeepTheirOrder();
    void badgeOrder();
    void defaultEnableAndEditKeepTheMail();
    void deleteEmptiesTheKeychainAndKeepsOtherAccounts();
    void managerDeleteAsksAndTheOwnerGuardsPrivateAccounts();
    void managerRowNamesTheServiceInTheInterfaceLanguage();
    void rigStages_data();
    void rigStages();
    void rigEditedHostWithoutPasswordCannotTest();
    void customServersStartEmptyWithoutTheProviderFooter();
    void wheelOverAClosedComboKeepsItsValueAndTheResult();
    void settingsWindowShowsTheAccountsTab();
    void tabAddsAnAccountThroughTheForm();
    void cancelRightAfterAddLeavesNoAccountNorPassword();
    void cancelRightAfterSaveKeepsTheOldServersWithTheOldPassword();
};

// The provider travels as int and is cast back in the test. An empty footer stands for a footer
// that must be hidden. The type of each column has to match the type in the QFETCH that reads it,
// or the test aborts.
void TestAccountViews::providerFooterCollapseAndReadOnly_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("collapsible");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("gmail") << int(EmailServiceType::gmail) << false
                           << "客户端登录密码与网页登录密码不同，需要使用应用专用密码" << true << false << true << true;
    QTest::newRow("outlook") << int(EmailServiceType::outlook) << false
                             << "客户端登录密码与网页登录密码可能不同，请使用应用专用密码" << false << false << true
                             << true;
    QTest::newRow("qq") << int(EmailServiceType::qq) << false << "服务器配置已自动设置" << false << false << true
                        << true;
    QTest::newRow("custom") << int(EmailServiceType::custom) << false << "" << false << true << false << false;
    // The same provider as the first row, but for a stored account: the server section starts
    // open, cannot be collapsed, and its host can be edited. Presets are therefore read-only while
    // adding, not while editing.
    QTest::newRow("edit gmail") << int(EmailServiceType::gmail) << true
                                << "客户端登录密码与网页登录密码不同，需要使用应用专用密码" << true << true << false
                                << false;
}

void TestAccountViews::providerFooterCollapseAndReadOnly()
{
    QFETCH(int, provider);
    QFETCH(bool, edit);
    QFETCH(QString, footer);
    QFETCH(bool, link);
    QFETCH(bool, open);
    QFETCH(bool, collapsible);
    QFETCH(bool, readOnly);
    AccountRig rig;
    // The view model is put into edit or add mode before the form is built over it. An edited
    // account brings its provider along, so the picker is used only in the add rows.
    if (edit) {
        const EmailAccount stored = rig.addStoredAccount([&](EmailAccount &a) {
            a.serviceType = EmailServiceType(provider);
            a.imapHost = QStringLiteral("imap.gmail.com");
            a.imapPort = 993;
            a.smtpHost = QStringLiteral("smtp.gmail.com");
            a.smtpPort = 465;
            a.smtpEncryption = EmailEncryption::ssl;
        });
        rig.vm->loadAccountForEditing(stored);
    } else {
        rig.vm->startAddingAccount();
    }
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    if (!edit)
        choose(form, EmailServiceType(provider));
    // isVisible() is true only when the parents are shown too, so these checks depend on the
    // show() above.
    QCOMPARE(form.accountFooter()->isVisible(), !footer.isEmpty());
    if (!footer.isEmpty())
        QCOMPARE(form.accountFooter()->text(), footer);
    QCOMPARE(form.findChild<QPushButton *>(QStringLiteral("appPasswordLink"))->isVisible(), link);
    QCOMPARE(form.serverContent()->isVisible(), open);
    QCOMPARE(form.serverToggle()->isEnabled(), collapsible);
    QCOMPARE(form.imapHostField()->isReadOnly(), readOnly);
    QCOMPARE(form.confirmButton()->text(), edit ? QStringLiteral("保存") : QStringLiteral("添加"));
    // The collapsible rows are the ones that start closed, so one click must open the section. For
    // "qq", open is false before the click; afterwards the content is visible and
    // showAdvancedSettings() is true. In the other rows the toggle is disabled and a click would
    // do nothing.
    if (collapsible) {
        form.serverToggle()->click();
        QVERIFY(form.serverContent()->isVisible());
        QVERIFY(rig.vm->showAdvancedSettings());
    }
}

void TestAccountViews::accountFieldsShareOneColumn_data()
{
    QTest::addColumn<bool>("edit");
    QTest::newRow("add") << false;
    QTest::newRow("edit") << true;
}

// The address, name and password fields fill the row after their titles and start where the
// provider picker starts; the non-collapsible server toggle is drawn like an enabled heading.
void TestAccountViews::accountFieldsShareOneColumn()
{
    // Runs for both modes because the form is laid out for adding and for editing, and the
    // alignment has to hold in each.
    QFETCH(bool, edit);
    AccountRig rig;
    if (edit)
        rig.vm->loadAccountForEditing(rig.addStoredAccount([](EmailAccount &) {}));
    else
        rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    // A fixed size and a wait for the window to be exposed come before measuring, since widget
    // geometry means little until the layout has run.
    form.resize(600, 900);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<QWidget *> fields{form.providerPicker(), form.emailField(),
                                  form.findChild<QLineEdit *>(QStringLiteral("displayNameField")),
                                  form.passwordField()};
    // Positions are mapped to the form, because x() alone is relative to each widget's own parent
    // and could not be compared between fields in different containers.
    const int left = form.providerPicker()->mapTo(&form, QPoint()).x();
    for (QWidget *field : fields) {
        // At a form width of 600, a field must take more than half of it. The equality below would
        // not notice if the picker and the fields were all equally narrow.
        QVERIFY2(field->width() > 300, qPrintable(field->objectName()));
        QCOMPARE(field->mapTo(&form, QPoint()).x(), left);
        QCOMPARE(field->width(), form.providerPicker()->width());
    }
    QToolButton *toggle = form.serverToggle();
    // The expected state is worked out from the provider that add mode starts with, so the check
    // does not depend on which one that is. In edit mode the toggle is expected to be disabled.
    QCOMPARE(toggle->isEnabled(), !edit && rig.vm->serviceType() != EmailServiceType::custom);
    // Compares the text colour for the disabled state with the active one, so a toggle that cannot
    // be clicked is not greyed out.
    QCOMPARE(toggle->palette().color(QPalette::Disabled, QPalette::ButtonText),
             toggle->palette().color(QPalette::Active, QPalette::ButtonText));
}

// The rule behind the rows: an address is needed in both modes, a password is needed when adding
// or when the host of a stored account was changed, and a running test blocks the buttons whatever
// the fields hold.
void TestAccountViews::enabling_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("testing");
    QTest::addColumn<QString>("changedHost");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("add, no address") << false << ""
                                     << "pw" << false << "" << false;
    QTest::newRow("add, no password") << false << "me@qq.com"
                                      << "" << false << "" << false;
    QTest::newRow("add, filled") << false << "me@qq.com"
                                 << "pw" << false << "" << true;
    QTest::newRow("add, testing") << false << "me@qq.com"
                                  << "pw" << true << "" << false;
    // An empty password is accepted here because the account is already stored and its servers are
    // unchanged.
    QTest::newRow("edit, empty password") << true << "me@example.org"
                                          << "" << false << "" << true;
    QTest::newRow("edit, no address") << true << ""
                                      << "" << false << "" << false;
    QTest::newRow("edit, testing") << true << "me@example.org"
                                   << "" << true << "" << false;
    // The same empty password as two rows up no longer suffices once the host differs from the
    // stored one. The next row types a password for the new host and the buttons are enabled
    // again.
    QTest::newRow("edit, host changed") << true << "me@example.org"
                                        << "" << false << "evil.example.net" << false;
    QTest::newRow("edit, host changed, password") << true << "me@example.org"
                                                  << "pw" << false << "evil.example.net" << true;
}

void TestAccountViews::enabling()
{
    QFETCH(bool, edit);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, testing);
    QFETCH(QString, changedHost);
    QFETCH(bool, enabled);
    AccountRig rig;
    if (edit)
        rig.vm->loadAccountForEditing(rig.addStoredAccount());
    else
        rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    if (!edit)
        choose(form, EmailServiceType::qq);
    // In the edit rows this replaces the loaded address, so "edit, no address" really erases it
    // instead of keeping the stored value.
    type(form.emailField(), email);
    type(form.passwordField(), password);
    if (!changedHost.isEmpty())
        type(form.imapHostField(), changedHost);
    // The flag is raised directly, so the testing state can be checked without a connection being
    // made.
    if (testing)
        rig.vm->setIsTestingConnection(true);
    QCOMPARE(form.testButton()->isEnabled(), enabled);
    QCOMPARE(form.confirmButton()->isEnabled(), enabled);
    // Checked in each row, including the testing ones: the user must be able to leave the form
    // whatever state it is in.
    QVERIFY(form.cancelButton()->isEnabled());
}

void TestAccountViews::savingDisablesBothButtons()
{
    AccountRig rig;
    rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    choose(form, EmailServiceType::qq);
    type(form.emailField(), QStringLiteral("me@qq.com"));
    type(form.passwordField(), QStringLiteral("pw"));
    // The spy has to exist before save() starts, or an early finished() would go unrecorded.
    QSignalSpy finished(&form, &QDialog::finished);
    // save() is a coroutine that runs up to its first suspension and then returns. The two checks
    // below therefore see the form in the middle of saving, before the event loop has run again.
    auto saving = form.save();
    QVERIFY(!form.confirmButton()->isEnabled());
    QVERIFY(!form.testButton()->isEnabled());
    // wait() runs the event loop, which lets the coroutine continue. It succeeds only for a signal
    // that arrives during the wait, so this also shows that the form had not finished inside
    // save() itself.
    QVERIFY(finished.wait(10000));
    QCOMPARE(rig.fixture.store().accounts().size(), 1);
    QVERIFY(!rig.vm->isAddingAccount());
}

void TestAccountViews::encryptionNoneWarnsAndAsksForARemoteHost()
{
    AccountRig rig;
    rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    // Both values are captured by reference, so the test can change the answer between two saves
    // and count how often the question was put.
    int asked = 0;
    bool agree = false;
    form.setPlainTextConfirmation([&](QWidget *, const QString &) {
        ++asked;
        return agree;
    });
    form.show();
    choose(form, EmailServiceType::custom);
    type(form.emailField(), QStringLiteral("me@example.org"));
    type(form.passwordField(), QStringLiteral("pw"));
    // One remote and one loopback server, so the two sides can be told apart: the question is
    // about sending unencrypted data to a remote host.
    type(form.imapHostField(), QStringLiteral("mail.example.org"));
    type(form.findChild<QLineEdit *>(QStringLiteral("smtpHost")), QStringLiteral("127.0.0.1"));
    auto *imapEncryption = form.findChild<QComboBox *>(QStringLiteral("imapEncryption"));
    const int none = imapEncryption->findData(int(EmailEncryption::none));
    // As in choose(), the index change alone is not a user action, so activated() is emitted as
    // well.
    imapEncryption->setCurrentIndex(none);
    Q_EMIT imapEncryption->activated(none);
    // Each server has its own warning label. Only IMAP was set to no encryption, so the SMTP label
    // must stay hidden.
    QVERIFY(form.findChild<QLabel *>(QStringLiteral("imapNoneWarning"))->isVisible());
    QVERIFY(!form.findChild<QLabel *>(QStringLiteral("smtpNoneWarning"))->isVisible());
    QCoro::waitFor(form.save());
    // The first save asks once, is refused and must leave the store empty.
    QCOMPARE(asked, 1);
    QVERIFY(rig.fixture.store().accounts().isEmpty());
    QVERIFY(AccountEditFormSheet::isLoopbackHost(QStringLiteral("localhost")));
    QVERIFY(AccountEditFormSheet::isLoopbackHost(QStringLiteral("::1")));
    QVERIFY(!AccountEditFormSheet::isLoopbackHost(QStringLiteral("mail.example.org")));
    agree = true;
    QCoro::waitFor(form.save());
    // The count goes from 1 to 2: an earlier refusal is not remembered, and the second save puts
    // the question again before it stores the account.
    QCOMPARE(asked, 2);
    QCOMPARE(rig.fixture.store().accounts().size(), 1);
}

// Add right after a failed connection test: a question naming the stage that failed; no answer
// stores nothing, yes stores the account. No test result (or a passed one) asks nothing.
void TestAccountViews::addAfterAFailedTestAsksFirst()
{
    // No server is involved; the failed result is built by hand and handed to the view model.
    AccountRig rig;
    rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    QStringList asked;
    bool agree = false;
    form.setFailedTestConfirmation([&](QWidget *, const QString &text) {
        asked << text;
        return agree;
    });
    form.show();
    choose(form, EmailServiceType::qq);
    type(form.emailField(), QStringLiteral("me@qq.com"));
    type(form.passwordField(), QStringLiteral("pw"));
    ConnectionTestResult failed;
    failed.message = QStringLiteral("连接失败");
    // One stage fails and one passes, so the question has a single stage to name. The detail
    // carries the reason, which must reach the user too.
    failed.stages = {ConnectionTestStageResult{uuid::create(), QStringLiteral("接收服务器 (IMAP)"), false,
                                               QStringLiteral("IMAP 连接失败: 服务器的证书不受信任")},
                     ConnectionTestStageResult{uuid::create(), QStringLiteral("发送服务器 (SMTP)"), true,
                                               QStringLiteral("连接和登录成功")}};
    // Set after the form has been filled, because changing a connection setting can clear the
    // result, and then there would be nothing to ask about.
    rig.vm->setConnectionTestResult(failed);
    QCoro::waitFor(form.save());
    QCOMPARE(asked.size(), 1);
    // The question must contain three things: the name of the failed stage, the reason taken from
    // its detail, and the closing question itself.
    QVERIFY2(asked.first().contains(QStringLiteral("接收服务器 (IMAP)")) &&
                 asked.first().contains(QStringLiteral("服务器的证书不受信任")) &&
                 asked.first().contains(QStringLiteral("仍要添加此账号吗？")),
             qPrintable(asked.first()));
    QVERIFY(rig.fixture.store().accounts().isEmpty());
    // A refusal leaves the form open, so the same form can be saved again below with the other
    // answer.
    QVERIFY(form.isVisible());
    agree = true;
    QSignalSpy finished(&form, &QDialog::finished);
    QCoro::waitFor(form.save());
    QCOMPARE(asked.size(), 2);
    QTRY_COMPARE(rig.fixture.store().accounts().size(), 1);
}

void TestAccountViews::escapeEndsEditing()
{
    AccountRig rig;
    rig.vm->loadAccountForEditing(rig.addStoredAccount());
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Return in a field must not close the form or press one of its buttons by default; only then
    // does the Escape below prove anything.
    QTest::keyClick(form.emailField(), Qt::Key_Return);
    QVERIFY(form.isVisible());
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    // Closing the window is not enough. The view model has to leave editing as well, or it would
    // still hold the account after the form is gone.
    QVERIFY(!rig.vm->editingAccount());
    QVERIFY(!rig.vm->isAddingAccount());
}

void TestAccountViews::clearingThePrivateFlagNeedsTheOwner()
{
    AccountRig rig;
    const EmailAccount stored = rig.addStoredAccount([](EmailAccount &a) { a.requiresBiometricUnlock = true; });
    rig.vm->loadAccountForEditing(stored);
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    auto *toggle = form.findChild<QAbstractButton *>(QStringLiteral("biometricToggle"));
    QVERIFY(toggle->isChecked());
    // The fake owner refuses first. The answer comes back asynchronously, so the test waits for
    // the request to be counted, then checks that both the toggle and the view model still say
    // private.
    rig.owner->allow = false;
    toggle->click();
    QTRY_COMPARE(rig.owner->asked, 1);
    QVERIFY(toggle->isChecked());
    QVERIFY(rig.vm->requiresBiometricUnlock());
    rig.owner->allow = true;
    // Locks everything again so that the second click starts from a locked state and needs the
    // owner's consent.
    rig.lock->lockAll();
    toggle->click();
    // The view model is waited for because the flag is cleared only after the owner has agreed;
    // the toggle must then show the same state.
    QTRY_VERIFY(!rig.vm->requiresBiometricUnlock());
    QVERIFY(!toggle->isChecked());
}

void TestAccountViews::stagesKeepTheirOrder()
{
    ConnectionStagesView view;
    // An empty list is valid and gives no rows.
    view.setStages({});
    QCOMPARE(view.rowCount(), 0);
    view.setStages(
        {{QUuid::createUuid(), QStringLiteral("接收服务器 (IMAP)"), false, QStringLiteral("IMAP 登录失败: x")},
         {QUuid::createUuid(), QStringLiteral("发送服务器 (SMTP)"), true, QStringLiteral("连接和登录成功")}});
    QCOMPARE(view.rowCount(), 2);
    // findChildren() returns siblings in the order they were added, so index 0 is the detail of
    // the first stage, the failed one. Its text must be drawn in the failure colour.
    const auto details = view.findChildren<QLabel *>(QStringLiteral("stageDetail"));
    QCOMPARE(details.at(0)->text(), QStringLiteral("IMAP 登录失败: x"));
    QCOMPARE(details.at(0)->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    QVERIFY(view.findChild<QLabel *>(QStringLiteral("stageFailed")));
}

void TestAccountViews::badgeOrder()
{
    EmailAccount a;
    a.isDefault = true;
    a.requiresBiometricUnlock = true;
    a.isPrivacyModeEnabled = true;
    a.isEnabled = false;
    // The account has all four flags set, which fixes the order of the badges. The accounts tab
    // shows the disabled state as a badge; the manager leaves it out, and its row text carries the
    // state instead, as in "Custom • Enabled".
    QCOMPARE(AccountSettingsTab::badgeTexts(a), (QStringList{"默认", "隐私", "隐私模式", "已停用"}));
    QCOMPARE(EmailAccountManagementView::badgeTexts(a), (QStringList{"默认", "隐私", "隐私模式"}));
    a = EmailAccount();
    QVERIFY(AccountSettingsTab::badgeTexts(a).isEmpty());
}

void TestAccountViews::defaultEnableAndEditKeepTheMail()
{
    AccountRig rig;
    // The seeded account owns folders and mail, while the second one exists to take the default
    // flag away and give it back.
    const MailSeedResult seed = rig.fixture.seed(30);
    QCoro::waitFor(rig.fixture.store().loadAccounts());
    const EmailAccount second =
        rig.addStoredAccount([](EmailAccount &a) { a.emailAddress = QStringLiteral("b@x.org"); });
    rig.vm->loadAccounts();
    const QString id = uuid::toText(seed.account);
    const qint64 folders = rig.count(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE account_id = ?"), id);
    const qint64 mail = rig.count(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE account_id = ?"), id);
    // Guards the comparisons at the end: without any mail, they would compare 0 with 0 and pass
    // even if a save had lost messages.
    QVERIFY(mail > 0);
    AccountSettingsTab tab(AccountListBase::Services{rig.vm.get(), rig.lock.get()});
    tab.show();
    // The default moves to the second account and then back, so both directions are exercised.
    // Each step takes the account fresh from the store, since the previous step has changed the
    // stored flags.
    QCoro::waitFor(tab.setDefault(*rig.fixture.store().account(second.id)));
    QVERIFY(rig.fixture.store().account(second.id)->isDefault);
    QCoro::waitFor(tab.setDefault(*rig.fixture.store().account(seed.account)));
    // Adds up the flags as 0 or 1. A sum of 1 shows that setting a new default also cleared the
    // old one.
    int defaults = 0;
    for (const EmailAccount &a : rig.vm->accounts())
        defaults += a.isDefault;
    QCOMPARE(defaults, 1);
    // The default account's card comes first and carries a single badge. Its menu does not offer
    // to make it the default again, but the other account's menu does.
    QCOMPARE(tab.cards().first()->property("accountId").toUuid(), seed.account);
    QCOMPARE(tab.cards().first()->findChildren<QWidget *>(QStringLiteral("accountBadge")).size(), 1);
    QVERIFY(!tab.menuFor(seed.account)->findChild<QAction *>(QStringLiteral("setDefault")));
    QVERIFY(tab.menuFor(second.id)->findChild<QAction *>(QStringLiteral("setDefault")));
    QCoro::waitFor(tab.toggleEnabled(*rig.fixture.store().account(seed.account)));
    QVERIFY(!rig.fixture.store().account(seed.account)->isEnabled);
    QVERIFY(tab.menuFor(seed.account)->findChild<QAction *>(QStringLiteral("enable")));
    // Read from the store again so that editing starts from the row as it is now, disabled and
    // default, and not from an older copy.
    rig.vm->loadAccountForEditing(*rig.fixture.store().account(seed.account));
    rig.vm->setDisplayName(QStringLiteral("Renamed"));
    QVERIFY(QCoro::waitFor(rig.vm->saveAccount()).ok());
    // The counts taken at the start must survive two default changes, a disable and a rename.
    // Writing the account row must not disturb the rows that refer to it.
    QCOMPARE(rig.count(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE account_id = ?"), id), folders);
    QCOMPARE(rig.count(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE account_id = ?"), id), mail);
    // formSheet() may be null here, and deleting a null pointer does nothing.
    delete tab.formSheet();
}

void TestAccountViews::deleteEmptiesTheKeychainAndKeepsOtherAccounts()
{
    AccountRig rig;
    const MailSeedResult seed = rig.fixture.seed(20);
    QCoro::waitFor(rig.fixture.store().loadAccounts());
    const EmailAccount doomed =
        rig.addStoredAccount([](EmailAccount &a) { a.emailAddress = QStringLiteral("gone@x.org"); });
    // Both accounts get a password, so the test can tell removing one entry from emptying the
    // whole keychain.
    rig.credentials.savePassword(QStringLiteral("secret"), doomed.id);
    rig.credentials.savePassword(QStringLiteral("kept"), seed.account);
    const QString kept = uuid::toText(seed.account);
    const qint64 mail = rig.count(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE account_id = ?"), kept);
    AccountSettingsTab tab(AccountListBase::Services{rig.vm.get(), rig.lock.get()});
    // Records the message for each question; agree decides the answer and is changed between the
    // two calls.
    QStringList asked;
    bool agree = false;
    tab.setDeleteConfirmation([&](QWidget *, const EmailAccount &a) {
        asked << AccountListBase::deleteMessage(a);
        return agree;
    });
    // The first call is refused, so the account must still be in the store. The second is
    // accepted, which makes two questions in all.
    QCoro::waitFor(tab.remove(doomed));
    QVERIFY(rig.fixture.store().account(doomed.id));
    agree = true;
    QCoro::waitFor(tab.remove(doomed));
    QCOMPARE(asked.size(), 2);
    QVERIFY(asked.first().contains(QStringLiteral("「gone@x.org」")));
    QVERIFY(!rig.fixture.store().account(doomed.id));
    // Deleting has to remove the password along with the row; the other account's password and
    // mail stay as they were.
    QVERIFY(!rig.credentials.password(doomed.id));
    QCOMPARE(rig.credentials.password(seed.account), std::optional<QString>(QStringLiteral("kept")));
    QCOMPARE(rig.count(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE account_id = ?"), kept), mail);
}

void TestAccountViews::managerDeleteAsksAndTheOwnerGuardsPrivateAccounts()
{
    AccountRig rig;
    const EmailAccount privateAccount = rig.addStoredAccount([](EmailAccount &a) { a.requiresBiometricUnlock = true; });
    EmailAccountManagementView manager(AccountListBase::Services{rig.vm.get(), rig.lock.get()});
    int asked = 0;
    manager.setDeleteConfirmation([&](QWidget *, const EmailAccount &) {
        ++asked;
        return true;
    });
    QCOMPARE(manager.rows().size(), 1);
    // The owner is asked before the delete question. With a refusal the owner count is 1, the
    // question count stays 0 and the account remains.
    rig.owner->allow = false;
    QCoro::waitFor(manager.remove(privateAccount));
    QCOMPARE(rig.owner->asked, 1);
    QCOMPARE(asked, 0);
    QVERIFY(rig.fixture.store().account(privateAccount.id));
    // Editing is guarded in the same way: after a refusal the view model must not have begun to
    // edit the account.
    QCoro::waitFor(manager.edit(privateAccount));
    QVERIFY(!rig.vm->editingAccount());
    // Once the owner agrees, the question is put once and the account goes. The empty notice is
    // waited for because the list may be rebuilt a little later.
    rig.owner->allow = true;
    QCoro::waitFor(manager.remove(privateAccount));
    QCOMPARE(asked, 1);
    QVERIFY(!rig.fixture.store().account(privateAccount.id));
    QTRY_VERIFY(manager.findChild<QWidget *>(QStringLiteral("accountsEmpty")));
}

void TestAccountViews::managerRowNamesTheServiceInTheInterfaceLanguage()
{
    // Installed before the manager is created, so its rows are built with the English texts.
    StringTables::installLanguage(QStringLiteral("en"));
    // Other tests here compare Chinese texts, so the language must not leak out of this one. The
    // guard also runs when a failing QCOMPARE returns early.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    AccountRig rig;
    rig.addStoredAccount({});
    EmailAccountManagementView manager(AccountListBase::Services{rig.vm.get(), rig.lock.get()});
    QCOMPARE(manager.rows().size(), 1);
    auto *info = manager.rows().first()->findChild<QLabel *>(QStringLiteral("accountInfo"));
    QVERIFY(info);
    QCOMPARE(info->text(), QStringLiteral("Custom • Enabled"));
}

// The port columns hold the names of rig settings, not numbers; the test looks them up with
// rigValue() when it runs, so the table can be built without the rig.
void TestAccountViews::rigStages_data()
{
    QTest::addColumn<QString>("imapPortVariable");
    QTest::addColumn<int>("imapEncryption");
    QTest::addColumn<QString>("smtpPortVariable");
    QTest::addColumn<int>("smtpEncryption");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("imapDetailStart");
    QTest::addColumn<bool>("smtpPasses");
    QTest::newRow("ssl") << "ORVELLE_RIG_IMAP_TLS_PORT" << int(EmailEncryption::ssl) << "ORVELLE_RIG_SMTP_TLS_PORT"
                         << int(EmailEncryption::ssl) << false << "连接和登录成功" << true;
    QTest::newRow("starttls") << "ORVELLE_RIG_IMAP_STARTTLS_PORT" << int(EmailEncryption::startTLS)
                              << "ORVELLE_RIG_SMTP_STARTTLS_PORT" << int(EmailEncryption::startTLS) << false
                              << "连接和登录成功" << true;
    // The IMAP stage must fail while the SMTP stage still passes, so a failure on the first server
    // does not stop the second from being tested. Only the start of the detail is given, since the
    // reason after it is not fixed here.
    QTest::newRow("untrusted imap") << "ORVELLE_RIG_UNTRUSTED_IMAP_PORT" << int(EmailEncryption::ssl)
                                    << "ORVELLE_RIG_SMTP_TLS_PORT" << int(EmailEncryption::ssl) << false
                                    << "IMAP 连接失败: " << true;
}

void TestAccountViews::rigStages()
{
    // Without the rig the rows are reported as skipped, not failed.
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QFETCH(QString, imapPortVariable);
    QFETCH(int, imapEncryption);
    QFETCH(QString, smtpPortVariable);
    QFETCH(int, smtpEncryption);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, imapDetailStart);
    QFETCH(bool, smtpPasses);
    const QString address = rigValue("ORVELLE_RIG_USER1");
    const QString password = rigValue("ORVELLE_RIG_PASS1");
    AccountRig rig;
    rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    fillRigForm(form, *rig.vm, address, wrongPassword ? QStringLiteral("wrong") : password,
                rigValue(qPrintable(imapPortVariable)).toInt(), EmailEncryption(imapEncryption),
                rigValue(qPrintable(smtpPortVariable)).toInt(), EmailEncryption(smtpEncryption));
    form.testButton()->click();
    // The wait ends as soon as the flag is down, so it relies on the click having raised it
    // already. Both servers are contacted, hence the long limit of 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.vm->isTestingConnection(), 60000);
    const auto result = rig.vm->connectionTestResult();
    QVERIFY(result);
    // One stage for each server, IMAP at index 0 and SMTP at index 1.
    QCOMPARE(result->stages.size(), 2);
    QVERIFY2(result->stages.at(0).detail.startsWith(imapDetailStart), qPrintable(result->stages.at(0).detail));
    QCOMPARE(result->stages.at(1).success, smtpPasses);
    // The summary claims that both servers passed, so it is checked only in the rows where IMAP
    // succeeds; SMTP passes in those rows as well.
    if (imapDetailStart == QLatin1String("连接和登录成功"))
        QCOMPARE(form.resultMessage()->text(), QStringLiteral("IMAP 与 SMTP 均已通过"));
}

void TestAccountViews::rigEditedHostWithoutPasswordCannotTest()
{
    AccountRig rig;
    const EmailAccount stored = rig.addStoredAccount([](EmailAccount &a) {
        a.imapHost = QStringLiteral("127.0.0.1");
        a.smtpHost = QStringLiteral("127.0.0.1");
    });
    // Needs no running server. With a password in the keychain and the servers unchanged, testing
    // is allowed although the password field was not filled in.
    rig.credentials.savePassword(QStringLiteral("stored"), stored.id);
    rig.vm->loadAccountForEditing(stored);
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    QVERIFY(form.testButton()->isEnabled());
    // Both names mean the local machine, yet the new text still counts as a changed host, so a
    // password has to be typed again.
    type(form.imapHostField(), QStringLiteral("localhost"));
    QVERIFY(!form.testButton()->isEnabled());
    // Called directly because a disabled button would swallow the click; the form has to apply the
    // rule itself and not rely on the button.
    form.test(); // refused by the form: nothing runs
    QVERIFY(!rig.vm->isTestingConnection());
    QVERIFY(!rig.vm->connectionTestResult());
}

void TestAccountViews::customServersStartEmptyWithoutTheProviderFooter()
{
    AccountRig rig;
    rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.show();
    // The hosts must come up empty for a custom account, with no values left over from another
    // provider.
    choose(form, EmailServiceType::custom);
    QCOMPARE(form.imapHostField()->text(), QString());
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("smtpHost"))->text(), QString());
    // No label under the servers claims they came from a provider.
    for (const QLabel *label : form.findChildren<QLabel *>())
        if (label->isVisible())
            QVERIFY2(label->text() != QStringLiteral("这些设置已根据您选择的邮箱服务自动配置"),
                     "provider footer shown");
    // A named provider brings its presets and the footer back.
    choose(form, EmailServiceType::qq);
    QCOMPARE(form.imapHostField()->text(), QStringLiteral("imap.qq.com"));
    // Hidden labels are passed over, since the footer can exist without being shown. One visible
    // label with this text is enough.
    bool shown = false;
    for (const QLabel *label : form.findChildren<QLabel *>())
        shown =
            shown || (label->isVisible() && label->text() == QStringLiteral("这些设置已根据您选择的邮箱服务自动配置"));
    QVERIFY(shown);
}

void TestAccountViews::wheelOverAClosedComboKeepsItsValueAndTheResult()
{
    AccountRig rig;
    rig.vm->startAddingAccount();
    AccountEditFormSheet form(*rig.vm, rig.lock.get());
    form.resize(560, 640);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    choose(form, EmailServiceType::custom);
    type(form.emailField(), QStringLiteral("me@example.org"));
    type(form.passwordField(), QStringLiteral("pw"));
    auto *encryption = form.findChild<QComboBox *>(QStringLiteral("imapEncryption"));
    QVERIFY(encryption && encryption->isEnabled());
    // Starts from a known value and a passed result, so a change to either can be seen afterwards.
    rig.vm->setImapEncryption(EmailEncryption::ssl);
    rig.vm->setConnectionTestResult(ConnectionTestResult{true, QStringLiteral("IMAP 与 SMTP 均已通过"), {}});
    const QPoint centre = encryption->rect().center();
    // Wheel steps go both ways because one direction has no effect at the end of a list. If SSL
    // were the last entry, -120 would do nothing but 120 would move the selection.
    for (int delta : {-120, 120, -120}) {
        QWheelEvent wheel(QPointF(centre), QPointF(encryption->mapToGlobal(centre)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Sent straight to the combo and handled before the call returns, so no waiting is needed.
        QApplication::sendEvent(encryption, &wheel);
    }
    QCOMPARE(encryption->currentData().toInt(), int(EmailEncryption::ssl));
    QCOMPARE(rig.vm->imapEncryption(), EmailEncryption::ssl);
    // The value alone is not enough: a step away and a step back would end on SSL again, but would
    // have cleared the result on the way.
    QVERIFY(rig.vm->connectionTestResult());
    // A real change clears the result.
    const int starttls = encryption->findData(int(EmailEncryption::startTLS));
    encryption->setCurrentIndex(starttls);
    Q_EMIT encryption->activated(starttls);
    QCOMPARE(rig.vm->imapEncryption(), EmailEncryption::startTLS);
    QVERIFY(!rig.vm->connectionTestResult());
    QVERIFY(!form.resultMessage()->isVisible());
}

void TestAccountViews::settingsWindowShowsTheAccountsTab()
{
    // Opens the settings window directly on the accounts page and checks that the real tab is
    // there instead of a placeholder.
    SettingsView view(SettingsTab::accounts);
    QVERIFY(qobject_cast<AccountSettingsTab *>(view.currentPage()));
    QVERIFY(!view.findChild<QWidget *>(QStringLiteral("settingsSlotPlaceholder")));
}

void TestAccountViews::tabAddsAnAccountThroughTheForm()
{
    AccountRig rig;
    AccountSettingsTab tab(AccountListBase::Services{rig.vm.get(), rig.lock.get()});
    tab.show();
    QVERIFY(tab.findChild<QWidget *>(QStringLiteral("accountsEmpty")));
    tab.providerChosen(EmailServiceType::custom);
    // The sheet may open a little later than the call, so it is waited for before it is
    // dereferenced.
    QTRY_VERIFY(tab.formSheet());
    // The reference is valid only while the sheet is open. After the tab has dropped it, the test
    // looks at the cards and the store instead.
    AccountEditFormSheet &form = *tab.formSheet();
    type(form.emailField(), QStringLiteral("second@example.org"));
    type(form.passwordField(), QStringLiteral("pw"));
    type(form.imapHostField(), QStringLiteral("127.0.0.1"));
    type(form.findChild<QLineEdit *>(QStringLiteral("smtpHost")), QStringLiteral("127.0.0.1"));
    // No connection test was run, so no question about a failed one stands in the way of adding.
    form.confirmButton()->click();
    QTRY_COMPARE(tab.cards().size(), 1);
    QTRY_VERIFY(!tab.formSheet());
    QCOMPARE(rig.fixture.store().accounts().size(), 1);
    QCOMPARE(rig.fixture.store().accounts().first().emailAddress, QStringLiteral("second@example.org"));
}

// Cancel pressed while Add is still under way (the keychain taking the password): the account is
// not added behind the closed form, and its password does not stay in the keychain.
void TestAccountViews::cancelRightAfterAddLeavesNoAccountNorPassword()
{
    // The tab owns the sheet here, so the test covers the way the tab closes it as well as the
    // form's own cancelling.
    AccountRig rig;
    AccountSettingsTab tab(AccountListBase::Services{rig.vm.get(), rig.lock.get()});
    tab.show();
    tab.providerChosen(EmailServiceType::qq);
    QTRY_VERIFY(tab.formSheet());
    AccountEditFormSheet &form = *tab.formSheet();
    type(form.emailField(), QStringLiteral("changed-mind@qq.com"));
    type(form.passwordField(), QStringLiteral("pw"));
    form.confirmButton()->click();
    QPushButton *cancel = form.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    // Cancel must stay enabled during saving. There is no wait between the two clicks, so the
    // event loop does not run in the test and the save is caught where it first suspended.
    QVERIFY(cancel && cancel->isEnabled());
    cancel->click();
    QTRY_VERIFY(!tab.formSheet());
    // Gives a save that was still under way time to finish. Without the pause the checks below
    // could pass before a late write reached the store or the keychain.
    QTest::qWait(500);
    QVERIFY(!rig.vm->isSaving());
    QCOMPARE(rig.fixture.store().accounts().size(), 0);
    QCOMPARE(tab.cards().size(), 0);
    // Counts the entries themselves, so a password left under the id of an account that was never
    // stored would be found as well.
    QCOMPARE(rig.secrets->itemCount(), 0);
}

// Cancel pressed while Save of an edit is under way: the row keeps its servers, and the keychain
// the password that goes with them, not the one typed for the new servers.
void TestAccountViews::cancelRightAfterSaveKeepsTheOldServersWithTheOldPassword()
{
    AccountRig rig;
    const EmailAccount stored = rig.addStoredAccount([](EmailAccount &a) {
        a.serviceType = EmailServiceType::custom;
        a.imapHost = QStringLiteral("imap.old.example.org");
    });
    // The old password is put in the keychain first, so that the test can tell whether it was
    // kept, replaced or removed.
    rig.credentials.savePassword(QStringLiteral("old-pw"), stored.id);
    rig.vm->loadAccounts();
    AccountSettingsTab tab(AccountListBase::Services{rig.vm.get(), rig.lock.get()});
    tab.show();
    QCoro::waitFor(tab.edit(stored));
    QTRY_VERIFY(tab.formSheet());
    // Typing starts only when the form's data has been loaded, so that loaded values cannot arrive
    // over the typed ones.
    QTRY_VERIFY(!rig.vm->isLoadingEditData());
    AccountEditFormSheet &form = *tab.formSheet();
    // Server and password are changed together, because the two must be kept or dropped as a pair:
    // the new password with the old server would leave an account that cannot log in.
    type(form.imapHostField(), QStringLiteral("imap.new.example.org"));
    type(form.passwordField(), QStringLiteral("new-pw"));
    form.confirmButton()->click();
    QPushButton *cancel = form.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QVERIFY(cancel && cancel->isEnabled());
    cancel->click();
    QTRY_VERIFY(!tab.formSheet());
    // As in the test above, a late write gets time to show itself before the row and the keychain
    // are read.
    QTest::qWait(500);
    QVERIFY(!rig.vm->isSaving());
    QCOMPARE(rig.fixture.store().account(stored.id)->imapHost, QStringLiteral("imap.old.example.org"));
    QCOMPARE(rig.credentials.password(stored.id), std::optional<QString>(QStringLiteral("old-pw")));
    // One entry, the old one: the password typed for the new server must not remain beside it
    // either.
    QCOMPARE(rig.secrets->itemCount(), 1);
}

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file,
// so its generated code has to be compiled in the same unit.
ORVELLE_TEST(TestAccountViews)
#include "test_account_views.moc"
