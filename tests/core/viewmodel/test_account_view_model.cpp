// The account form: presets and the loading guard, port texts, saving with and without a password,
// the default flag, and the two-stage connection test (offline rules and against the rig).
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "database/email_credential_store.h"
#include "database/room_wait.h"
#include "model/localized_text.h"
#include "platform/memory_secret_store.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "viewmodel/email_account_view_model.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A view model over the fixture's store and mail service, with an in-memory keychain that the
// store's account deletion uses too.
struct AccountForm {
    // The store's other services are kept and only the credential store is swapped, so the form
    // and the store's account deletion work on the same keychain. This is done before the view
    // model is made from the same pointers.
    explicit AccountForm(ViewModelFixture &f) : secrets(std::make_shared<MemorySecretStore>()), credentials(secrets)
    {
        EmailStore::Services services = f.store().services();
        services.credentials = &credentials;
        f.store().setServices(services);
        vm = std::make_unique<EmailAccountViewModel>(
            EmailAccountViewModel::Services{&f.store(), &f.mail(), &credentials});
    }
    // Kept beside the credential store so that a test can count items and writes, or put in raw
    // bytes, without going through it.
    std::shared_ptr<MemorySecretStore> secrets;
    EmailCredentialStore credentials;
    // Declared last and so destroyed first, while the credential store it points to still exists.
    std::unique_ptr<EmailAccountViewModel> vm;
};

// Joins the server part of the form into one text, so a single comparison covers seven fields. An
// empty field shows as two spaces in a row.
QString serverFields(const EmailAccountViewModel &vm)
{
    return QStringList{vm.imapHost(),
                       vm.imapPort(),
                       rawValue(vm.imapEncryption()),
                       vm.smtpHost(),
                       vm.smtpPort(),
                       rawValue(vm.smtpEncryption()),
                       vm.showAdvancedSettings() ? "open" : "closed"}
        .join(u' ');
}

// A loopback port nobody listens on.
quint16 closedPort()
{
    // Listening without a port number lets the system pick a free one. After the close a
    // connection to it is refused at once, so the tests need no timeout.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A custom account in the form whose servers are both 127.0.0.1:port.
void fillLoopback(EmailAccountViewModel &vm, quint16 port)
{
    // The provider is chosen before the hosts are typed, because the change handler rewrites
    // server fields. The encryptions are left as the form has them.
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    vm.setEmailAddress(QStringLiteral("me@example.org"));
    vm.setPassword(QStringLiteral("pw"));
    vm.setImapHost(QStringLiteral("127.0.0.1"));
    vm.setImapPort(QString::number(port));
    vm.setSmtpHost(QStringLiteral("127.0.0.1"));
    vm.setSmtpPort(QString::number(port));
}

} // namespace

// Each test builds its own fixture and form, so accounts and passwords do not carry over. Tests
// whose names begin with rig talk to real servers and are skipped without them; the others run
// without any, at most trying loopback ports where nothing answers.
class TestAccountViewModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freshFormHoldsTheGmailPresets();
    void customThenNamedProviderWhileAdding();
    void editingACustomisedGmailAccountKeepsItsFields();
    void portTexts_data();
    void portTexts();
    void newAccountWithoutPasswordStoresNothing();
    void blankPasswordEditLeavesTheKeychainAlone();
    void firstAccountBecomesDefault();
    void closingTheFormDuringAnAddKeepsItWhole_data();
    void closingTheFormDuringAnAddKeepsItWhole();
    void closingTheFormDuringAnEditKeepsItWhole_data();
    void closingTheFormDuringAnEditKeepsItWhole();
    void editReplacesAStoredPasswordThatIsNotText();
    void namedProviderSavesItsPresetServers();
    void defaultChangeKeepsASyncDateWrittenMeanwhile();
    void enableToggleWritesOnlyItsFlag();
    void testWithoutPasswordContactsNoServer();
    void changedServersNeedThePasswordAgain_data();
    void changedServersNeedThePasswordAgain();
    void theLastStartedTestPublishes();
    void rigBothStagesPass();
    void rigWrongImapPortFailsOnlyImap();
    void rigEditedExchangeAccountIsTestedOnItsOwnHost();
    void rigFailuresSayWhatFailed_data();
    void rigFailuresSayWhatFailed();
    void failureSentencesFollowTheInterfaceLanguage();
    void changeAfterATestDropsItsResult_data();
    void changeAfterATestDropsItsResult();
    void changeDuringATestDropsItsResult();
    void customAccountStartsWithoutTheProvidersHosts();
};

void TestAccountViewModel::freshFormHoldsTheGmailPresets()
{
    ViewModelFixture f(QStringLiteral("avm-fresh"));
    AccountForm form(f);
    QCOMPARE(form.vm->serviceType(), EmailServiceType::gmail);
    // The presets are there before startAddingAccount is called, and that the form is filled does
    // not mean an account is being added.
    QCOMPARE(serverFields(*form.vm), QStringLiteral("imap.gmail.com 993 ssl smtp.gmail.com 465 ssl closed"));
    QVERIFY(!form.vm->isAddingAccount());
    QVERIFY(!form.vm->editingAccount());
}

void TestAccountViewModel::customThenNamedProviderWhileAdding()
{
    ViewModelFixture f(QStringLiteral("avm-custom"));
    AccountForm form(f);
    auto &vm = *form.vm;
    vm.startAddingAccount();
    // Only the IMAP host and the SMTP port are typed. The switch to custom must tell these two
    // from the values that merely came from the Gmail preset.
    vm.setImapHost(QStringLiteral("mail.example.org"));
    vm.setSmtpPort(QStringLiteral("2525"));
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    // The host the user typed stays; the provider's host does not come along.
    QCOMPARE(serverFields(vm), QStringLiteral("mail.example.org 993 ssl  2525 ssl open"));
    // Created after the switch to custom, so the count covers the move to the named provider
    // alone: one signal, not an extra one for an emptied field in between.
    QSignalSpy imapHost(&vm, &EmailAccountViewModel::imapHostChanged);
    vm.setServiceType(EmailServiceType::qq);
    vm.serviceTypeChanged();
    QCOMPARE(imapHost.count(), 1);
    // A named provider replaces everything, typed values included, and closes the advanced part
    // again.
    QCOMPARE(serverFields(vm), QStringLiteral("imap.qq.com 993 ssl smtp.qq.com 465 ssl closed"));
}

void TestAccountViewModel::editingACustomisedGmailAccountKeepsItsFields()
{
    ViewModelFixture f(QStringLiteral("avm-edit-gmail"));
    const EmailAccount account = f.addAccount([](EmailAccount &a) {
        a.serviceType = EmailServiceType::gmail;
        a.imapHost = QStringLiteral("imap.gmail.com");
        a.imapPort = 993;
        a.imapEncryption = EmailEncryption::ssl;
        a.smtpHost = QStringLiteral("smtp.gmail.com");
        // Port 587 with STARTTLS differs from the Gmail preset of 465 with TLS, so a preset
        // applied by mistake would show in the fields.
        a.smtpPort = 587;
        a.smtpEncryption = EmailEncryption::startTLS;
    });
    AccountForm form(f);
    auto &vm = *form.vm;
    // A combo box fires its change handler while the form fills: the guard is still set.
    connect(&vm, &EmailAccountViewModel::serviceTypeChanged_, &vm, [&vm] { vm.serviceTypeChanged(); });
    vm.loadAccountForEditing(account);
    // The guard outlasts the call and falls only once the event loop runs, so a change handler
    // that fires late is still held off.
    QVERIFY(vm.isLoadingEditData());
    QCOMPARE(serverFields(vm), QStringLiteral("imap.gmail.com 993 ssl smtp.gmail.com 587 startTLS open"));
    QTRY_VERIFY(!vm.isLoadingEditData());
    // After loading, another provider in edit mode still leaves the servers as they are.
    vm.setServiceType(EmailServiceType::outlook);
    QCOMPARE(serverFields(vm), QStringLiteral("imap.gmail.com 993 ssl smtp.gmail.com 587 startTLS open"));
    // Loading does not bring the stored password into the form. The blank field is what later
    // means that the password is unchanged.
    QVERIFY(vm.password().isEmpty());
}

// A text that gives no port from 1 to 65535 is replaced by a fallback, 993 for IMAP and 587 for
// SMTP. The latter is not the 465 of the presets shown above. "+993" parses as 993, so the SMTP
// side saves 993 too and not its fallback.
void TestAccountViewModel::portTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("imapSaved");
    QTest::addColumn<qint64>("smtpSaved");
    QTest::newRow("empty") << "" << qint64(993) << qint64(587);
    QTest::newRow("letters") << "abc" << qint64(993) << qint64(587);
    QTest::newRow("plus sign") << "+993" << qint64(993) << qint64(993);
    QTest::newRow("zero") << "0" << qint64(993) << qint64(587);
    QTest::newRow("too large") << "70000" << qint64(993) << qint64(587);
    QTest::newRow("plain") << "1143" << qint64(1143) << qint64(1143);
}

void TestAccountViewModel::portTexts()
{
    QFETCH(QString, text);
    QFETCH(qint64, imapSaved);
    QFETCH(qint64, smtpSaved);
    ViewModelFixture f(QStringLiteral("avm-ports"));
    AccountForm form(f);
    auto &vm = *form.vm;
    vm.startAddingAccount();
    // The custom type matters here: a named provider saves its preset servers, and the port text
    // under test would have no effect.
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    vm.setEmailAddress(QStringLiteral("me@example.org"));
    vm.setPassword(QStringLiteral("secret"));
    vm.setImapHost(QStringLiteral("imap.example.org"));
    vm.setSmtpHost(QStringLiteral("smtp.example.org"));
    vm.setImapPort(text);
    vm.setSmtpPort(text);
    const auto saved = await(vm.saveAccount());
    QVERIFY(saved.ok());
    QCOMPARE(f.store().accounts().size(), 1);
    QCOMPARE(f.store().accounts().constFirst().imapPort, imapSaved);
    QCOMPARE(f.store().accounts().constFirst().smtpPort, smtpSaved);
}

void TestAccountViewModel::newAccountWithoutPasswordStoresNothing()
{
    ViewModelFixture f(QStringLiteral("avm-nopass"));
    AccountForm form(f);
    auto &vm = *form.vm;
    vm.startAddingAccount();
    vm.setEmailAddress(QStringLiteral("me@gmail.com"));
    const auto saved = await(vm.saveAccount());
    QVERIFY(!saved.ok());
    // Refused before anything is written: no account, no keychain item. The form stays open with
    // the address still in it, so the user only has to add the password.
    QCOMPARE(saved.error(), QStringLiteral("配置无效: 密码不能为空"));
    QVERIFY(f.store().accounts().isEmpty());
    QCOMPARE(form.secrets->itemCount(), 0);
    QVERIFY(vm.isAddingAccount());
    QCOMPARE(vm.emailAddress(), QStringLiteral("me@gmail.com"));

    // The other half of the check: a password without an address is refused with a sentence of its
    // own.
    vm.setEmailAddress(QString());
    vm.setPassword(QStringLiteral("x"));
    QCOMPARE(await(vm.saveAccount()).error(), QStringLiteral("配置无效: 邮箱地址不能为空"));
}

void TestAccountViewModel::blankPasswordEditLeavesTheKeychainAlone()
{
    ViewModelFixture f(QStringLiteral("avm-blank-edit"));
    const EmailAccount account = f.addAccount();
    AccountForm form(f);
    form.credentials.savePassword(QStringLiteral("stored"), account.id);
    // Counts writes and not items, because storing the same password over itself would leave the
    // number of items as it was.
    const int writes = form.secrets->storeCount();
    auto &vm = *form.vm;
    vm.loadAccountForEditing(account);
    vm.setDisplayName(QStringLiteral("Renamed"));
    const auto saved = await(vm.saveAccount());
    QVERIFY(saved.ok());
    // A blank password in an edit means keep the old one. Taken literally, it would replace the
    // stored password with an empty one.
    QCOMPARE(form.secrets->storeCount(), writes);
    QCOMPARE(form.credentials.password(account.id), std::optional<QString>(QStringLiteral("stored")));
    QCOMPARE(f.store().account(account.id)->displayName, QStringLiteral("Renamed"));
    // A successful save closes the form; a refused one, as in the test before, leaves it open.
    QVERIFY(!vm.editingAccount());
    QVERIFY(!vm.isAddingAccount());
}

void TestAccountViewModel::firstAccountBecomesDefault()
{
    ViewModelFixture f(QStringLiteral("avm-first-default"));
    AccountForm form(f);
    auto &vm = *form.vm;
    // The form goes through startAddingAccount again for the second account, as the first save has
    // closed it.
    for (const QString &address : {QStringLiteral("one@qq.com"), QStringLiteral("two@qq.com")}) {
        vm.startAddingAccount();
        vm.setServiceType(EmailServiceType::qq);
        vm.serviceTypeChanged();
        vm.setEmailAddress(address);
        vm.setPassword(QStringLiteral("pw"));
        QVERIFY(await(vm.saveAccount()).ok());
    }
    QCOMPARE(vm.accounts().size(), 2);
    int defaults = 0;
    for (const EmailAccount &a : f.store().accounts()) {
        // Two checks together: there is one default, counted after the loop, and it is the first
        // account, so adding the second has not moved the flag.
        if (a.isDefault) {
            ++defaults;
            QCOMPARE(a.emailAddress, QStringLiteral("one@qq.com"));
        }
        QCOMPARE(form.credentials.password(a.id), std::optional<QString>(QStringLiteral("pw")));
    }
    QCOMPARE(defaults, 1);
}

// The second column says whether the account must exist afterwards. It does only where the row was
// committed before the form closed; in the other two cases closing has to undo the password as
// well.
void TestAccountViewModel::closingTheFormDuringAnAddKeepsItWhole_data()
{
    // When the form closes: while the keychain takes the password; on a full disk, once there is
    // room again, while the retry of the account's row waits in the database's queue; or once that
    // retry is committed, before its answer is back.
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("added");
    QTest::newRow("keychain") << QStringLiteral("keychain") << false;
    QTest::newRow("retry-queued") << QStringLiteral("queued") << false;
    QTest::newRow("retry-committed") << QStringLiteral("committed") << true;
}

// Saving writes the password to the keychain first and then the account's row, and closing the
// form can fall between the two. The test stops the save at a chosen moment, by a full database or
// by blocking its write queue, closes the form there, and then checks that password and account
// are either both present or both absent.
void TestAccountViewModel::closingTheFormDuringAnAddKeepsItWhole()
{
    QFETCH(QString, moment);
    QFETCH(bool, added);
    ViewModelFixture f(QStringLiteral("avm-close-") + moment);
    AccountForm form(f);
    auto &vm = *form.vm;
    EmailDatabase &db = f.store().database();
    const QString address = QStringLiteral("closed@qq.com");
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::qq);
    vm.serviceTypeChanged();
    vm.setEmailAddress(address);
    vm.setPassword(QStringLiteral("pw"));
    const bool diskFull = moment != QLatin1String("keychain");
    if (diskFull) {
        // A name long enough that the row needs pages the file may not grow by.
        vm.setDisplayName(QString(200000, QLatin1Char('n')));
        // Limits the file to the pages it has now. A write that needs another page then fails the
        // way it would on a full disk.
        db.write([](SqliteConnection &c) {
            const qint64 pages = c.queryOne(QStringLiteral("PRAGMA page_count"))->value(0).toInteger();
            c.execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        });
    }
    // The task runs up to its first suspension and returns here, so the save is under way while
    // the test goes on.
    auto saving = vm.saveAccount();
    // Both semaphores start empty. A database write that acquires one blocks the queue until the
    // test releases it.
    QSemaphore first;
    QSemaphore second;
    // Set by a write on the database's side while the test thread is waiting for it, hence atomic.
    std::atomic<bool> secondRuns{false};
    // Filled only in the cases that block the queue. The tasks must be awaited before the function
    // ends, because their lambdas refer to the semaphores on this stack.
    std::optional<QCoro::Task<>> holding;
    std::optional<QCoro::Task<>> holdingAfter;
    if (!diskFull) {
        // No event has been processed since the save began, so the form closes before the
        // keychain's answer can have come back.
        vm.cancelEditing();
    } else {
        // True once the row has failed for lack of space and the view model has settled down to
        // retry.
        QVERIFY(spinUntil([&] { return vm.isWaitingForRoom(); }));
        // The password is already stored at this point although the account has no row yet. This
        // is the half state that closing must not leave behind.
        QCOMPARE(form.secrets->itemCount(), 1);
        // Lifts the limit again, so the retry can succeed if it is allowed to run.
        db.write([](SqliteConnection &c) { c.execute(QStringLiteral("PRAGMA max_page_count = 1073741823")); });
        // Occupies the write queue before the retry is due, so the retry has to line up behind it.
        holding.emplace(db.writeAsync([&first](SqliteConnection &) { first.acquire(); }));
        // The retry hangs on the fixture's clock, which the test moves by hand. With nothing
        // pending, the step below would fire nothing and the test would prove nothing.
        QVERIFY(f.clock()->pendingCount() > 0);
        f.clock()->advance(roomWait::retrySpacing);
        // Lets the event loop run so that the woken retry can get into the queue behind the
        // blocking write.
        QTest::qWait(200);
        if (moment == QLatin1String("committed")) {
            // Queued behind the retry, so the order is first, retry, second. When this one starts,
            // the retry must have finished, which is how the test knows that the row is committed
            // without asking the save.
            holdingAfter.emplace(db.writeAsync([&](SqliteConnection &) {
                secondRuns = true;
                second.acquire();
            }));
            // Lets the retry through, then waits until the second blocker runs. The form is closed
            // while that one still holds the queue.
            first.release();
            QVERIFY(spinUntil([&] { return secondRuns.load(); }));
            vm.cancelEditing();
            second.release();
        } else {
            // The retry is queued but has not started. Closing first and releasing afterwards
            // means it must notice the cancellation when its turn comes and write nothing.
            vm.cancelEditing();
            first.release();
        }
    }
    // The save is awaited in every case, closed form or not, since it does its clearing up before
    // it answers.
    const Status<QString> saved = await(std::move(saving));
    if (holding)
        await(std::move(*holding));
    if (holdingAfter)
        await(std::move(*holdingAfter));
    // Reads the rows anew, so the checks below see what is in the database and not a list in
    // memory.
    await(f.store().loadAccounts());
    const auto stored = std::find_if(f.store().accounts().cbegin(), f.store().accounts().cend(),
                                     [&](const EmailAccount &a) { return a.emailAddress == address; });
    QCOMPARE(stored != f.store().accounts().cend(), added);
    // Never an account without its password, nor a password without its account.
    QCOMPARE(form.secrets->itemCount(), added ? 1 : 0);
    if (added) {
        QCOMPARE(form.credentials.password(stored->id), std::optional<QString>(QStringLiteral("pw")));
        // Though the form was closed, the view model's own list must have taken in the new
        // account.
        QVERIFY(std::any_of(vm.accounts().cbegin(), vm.accounts().cend(),
                            [&](const EmailAccount &a) { return a.id == stored->id; }));
    }
    // The answer has to match the outcome: a save cancelled after its commit still reports
    // success, one cancelled before it does not.
    QCOMPARE(saved.ok(), added);
    QVERIFY(!vm.isWaitingForRoom());
    QVERIFY(!vm.isSaving());
}

void TestAccountViewModel::closingTheFormDuringAnEditKeepsItWhole_data()
{
    // The moments of the add above, for an edit that gives new servers and a new password.
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("saved");
    QTest::newRow("keychain") << QStringLiteral("keychain") << false;
    QTest::newRow("retry-queued") << QStringLiteral("queued") << false;
    QTest::newRow("retry-committed") << QStringLiteral("committed") << true;
}

// The same three moments as for adding, but now there is an old state to return to. A save that is
// cancelled in time must put the old password back, because the new one goes into the keychain
// before the row is written.
void TestAccountViewModel::closingTheFormDuringAnEditKeepsItWhole()
{
    QFETCH(QString, moment);
    QFETCH(bool, saved);
    ViewModelFixture f(QStringLiteral("avm-edit-close-") + moment);
    AccountForm form(f);
    auto &vm = *form.vm;
    EmailDatabase &db = f.store().database();
    const EmailAccount account = f.addAccount([](EmailAccount &a) {
        a.serviceType = EmailServiceType::custom;
        a.imapHost = QStringLiteral("imap.old.example.org");
        a.smtpHost = QStringLiteral("smtp.old.example.org");
    });
    form.credentials.savePassword(QStringLiteral("old-pw"), account.id);
    // The account was added after the form was made, so the view model's list has to be read again
    // before the edit.
    vm.loadAccounts();
    vm.loadAccountForEditing(*f.store().account(account.id));
    // The fields are changed only after the loading guard has fallen, as a user would do it.
    QTRY_VERIFY(!vm.isLoadingEditData());
    vm.setImapHost(QStringLiteral("imap.new.example.org"));
    vm.setSmtpHost(QStringLiteral("smtp.new.example.org"));
    vm.setPassword(QStringLiteral("new-pw"));
    const bool diskFull = moment != QLatin1String("keychain");
    if (diskFull) {
        // 200000 characters take more than three pages even at SQLite's largest page size of 65536
        // bytes, so the row cannot fit into the space left in the page it has.
        vm.setDisplayName(QString(200000, QLatin1Char('n')));
        db.write([](SqliteConnection &c) {
            const qint64 pages = c.queryOne(QStringLiteral("PRAGMA page_count"))->value(0).toInteger();
            c.execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        });
    }
    auto saving = vm.saveAccount();
    QSemaphore first;
    QSemaphore second;
    std::atomic<bool> secondRuns{false};
    std::optional<QCoro::Task<>> holding;
    std::optional<QCoro::Task<>> holdingAfter;
    if (!diskFull) {
        // Closes before the keychain has answered. The old password must be in place at the end,
        // whether or not the new one got there in between.
        vm.cancelEditing();
    } else {
        QVERIFY(spinUntil([&] { return vm.isWaitingForRoom(); }));
        // While it waits the keychain already holds the new password; the row still the old servers.
        QCOMPARE(form.credentials.password(account.id), std::optional<QString>(QStringLiteral("new-pw")));
        db.write([](SqliteConnection &c) { c.execute(QStringLiteral("PRAGMA max_page_count = 1073741823")); });
        // The same queue as in the add: this blocker, then the retry, then, for the committed
        // case, a second blocker whose start proves that the retry is done.
        holding.emplace(db.writeAsync([&first](SqliteConnection &) { first.acquire(); }));
        QVERIFY(f.clock()->pendingCount() > 0);
        f.clock()->advance(roomWait::retrySpacing);
        QTest::qWait(200);
        if (moment == QLatin1String("committed")) {
            holdingAfter.emplace(db.writeAsync([&](SqliteConnection &) {
                secondRuns = true;
                second.acquire();
            }));
            first.release();
            QVERIFY(spinUntil([&] { return secondRuns.load(); }));
            // The row with the new servers is committed, so it is too late to undo anything: the
            // new password has to stay.
            vm.cancelEditing();
            second.release();
        } else {
            // Closed while the retry waits behind the blocker: the row keeps the old servers, and
            // the keychain has to go back from the new password to the old one.
            vm.cancelEditing();
            first.release();
        }
    }
    const Status<QString> answer = await(std::move(saving));
    if (holding)
        await(std::move(*holding));
    if (holdingAfter)
        await(std::move(*holdingAfter));
    await(f.store().loadAccounts());
    const std::optional<EmailAccount> stored = f.store().account(account.id);
    QVERIFY(stored);
    // Servers and password always belong together: both new, or both as they were.
    QCOMPARE(stored->imapHost, saved ? QStringLiteral("imap.new.example.org") : QStringLiteral("imap.old.example.org"));
    QCOMPARE(stored->smtpHost, saved ? QStringLiteral("smtp.new.example.org") : QStringLiteral("smtp.old.example.org"));
    QCOMPARE(form.credentials.password(account.id),
             std::optional<QString>(saved ? QStringLiteral("new-pw") : QStringLiteral("old-pw")));
    // One item in each case: the password is replaced under the same account and not added beside
    // the old one, and undoing the edit does not delete it.
    QCOMPARE(form.secrets->itemCount(), 1);
    QCOMPARE(answer.ok(), saved);
    QVERIFY(!vm.isWaitingForRoom());
    QVERIFY(!vm.isSaving());
}

// The old password is read first, to be put back if the edit ends unwritten; one that is not
// text cannot be, and does not stand in the way of the new one.
void TestAccountViewModel::editReplacesAStoredPasswordThatIsNotText()
{
    ViewModelFixture f(QStringLiteral("avm-edit-bad-secret"));
    AccountForm form(f);
    auto &vm = *form.vm;
    const EmailAccount account = f.addAccount();
    // Written straight into the secret store, since the credential store takes text. The bytes
    // 0xff, 0xfe and 0xfd do not occur in UTF-8, so reading them back as a password has to fail.
    QVERIFY(
        form.secrets->store(EmailCredentialStore::service, uuid::toText(account.id), QByteArray("\xff\xfe\xfd")).ok());
    vm.loadAccounts();
    vm.loadAccountForEditing(*f.store().account(account.id));
    QTRY_VERIFY(!vm.isLoadingEditData());
    vm.setPassword(QStringLiteral("new-pw"));
    // Failing to read the old password must not make the save fail.
    QVERIFY(await(vm.saveAccount()).ok());
    QCOMPARE(form.credentials.password(account.id), std::optional<QString>(QStringLiteral("new-pw")));
}

void TestAccountViewModel::namedProviderSavesItsPresetServers()
{
    ViewModelFixture f(QStringLiteral("avm-preset-save"));
    AccountForm form(f);
    auto &vm = *form.vm;
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::qq);
    vm.serviceTypeChanged();
    // Typed after the preset was applied, so the field differs from the provider's host at the
    // moment of saving. The saved account has the preset all the same.
    vm.setImapHost(QStringLiteral("evil.example.org"));
    vm.setEmailAddress(QStringLiteral("me@qq.com"));
    vm.setPassword(QStringLiteral("pw"));
    QVERIFY(await(vm.saveAccount()).ok());
    QCOMPARE(f.store().accounts().constFirst().imapHost, QStringLiteral("imap.qq.com"));
    // No display name was given, so the address takes its place.
    QCOMPARE(f.store().accounts().constFirst().displayName, QStringLiteral("me@qq.com"));
}

void TestAccountViewModel::defaultChangeKeepsASyncDateWrittenMeanwhile()
{
    ViewModelFixture f(QStringLiteral("avm-default"));
    const EmailAccount first = f.addAccount([](EmailAccount &a) { a.isDefault = true; });
    const EmailAccount second = f.addAccount([](EmailAccount &a) { a.isDefault = false; });
    AccountForm form(f);
    auto &vm = *form.vm;
    // The list is already filled when the form is made, without a call to loadAccounts. It is this
    // early copy that goes out of date below.
    QCOMPARE(vm.accounts().size(), 2);
    // The list copy is older than the store's row: a sync wrote a date after the list was read.
    const QDateTime synced = QDateTime::fromSecsSinceEpoch(1700000123, Qt::UTC);
    EmailAccount newer = *f.store().account(second.id);
    newer.lastSyncDate = synced;
    QVERIFY(await(f.store().updateAccount(newer)).ok());
    // Passes the copy from before the sync, which has no date. If the view model wrote that copy
    // back as a whole, the date would be lost; it may change only the default flag.
    await(vm.setDefaultAccount(second));
    QCOMPARE(f.store().account(second.id)->lastSyncDate, std::optional<QDateTime>(synced));
    QVERIFY(f.store().account(second.id)->isDefault);
    QVERIFY(!f.store().account(first.id)->isDefault);
    // With two accounts, flags that differ mean exactly one default, so the view model's list has
    // followed the store.
    QVERIFY(vm.accounts().at(0).isDefault != vm.accounts().at(1).isDefault);
}

void TestAccountViewModel::enableToggleWritesOnlyItsFlag()
{
    ViewModelFixture f(QStringLiteral("avm-enable"));
    const EmailAccount account = f.addAccount();
    AccountForm form(f);
    auto &vm = *form.vm;
    // Renames the account behind the view model's back. Its list still has the old name when the
    // switch is used.
    EmailAccount renamed = *f.store().account(account.id);
    renamed.displayName = QStringLiteral("Written meanwhile");
    QVERIFY(await(f.store().updateAccount(renamed)).ok());
    // The account is handed over with the old name in it. Afterwards it is off in the store and in
    // the list, and the newer name has survived, so only the flag was written.
    await(vm.updateAccount(vm.accounts().constFirst()));
    QVERIFY(!f.store().account(account.id)->isEnabled);
    QCOMPARE(f.store().account(account.id)->displayName, QStringLiteral("Written meanwhile"));
    QVERIFY(!vm.accounts().constFirst().isEnabled);
}

void TestAccountViewModel::testWithoutPasswordContactsNoServer()
{
    ViewModelFixture f(QStringLiteral("avm-test-nopass"));
    AccountForm form(f);
    auto &vm = *form.vm;
    vm.startAddingAccount();
    vm.setEmailAddress(QStringLiteral("me@gmail.com"));
    await(vm.testConnection());
    QVERIFY(vm.connectionTestResult());
    // The refusal is published as a result without stages, as no server was tried, and also as the
    // error message. A test that did reach the stage of connecting leaves the error message empty.
    QCOMPARE(vm.connectionTestResult()->message, QStringLiteral("密码不能为空"));
    QVERIFY(vm.connectionTestResult()->stages.isEmpty());
    QCOMPARE(vm.errorMessage(), std::optional<QString>(QStringLiteral("密码不能为空")));
    QVERIFY(!vm.isTestingConnection());

    // A custom account without an IMAP host: the service refuses before any connection.
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    // With a password present the form's own check passes, and the missing host is found one step
    // later, with a different sentence.
    vm.setImapHost(QString());
    vm.setPassword(QStringLiteral("pw"));
    await(vm.testConnection());
    QCOMPARE(vm.connectionTestResult()->message, QStringLiteral("配置无效: 服务器地址或密码不能为空"));
    QCOMPARE(vm.errorMessage(), std::optional<QString>(QStringLiteral("配置无效: 服务器地址或密码不能为空")));
}

// The second column says whether the stored password may still be used with a blank password
// field. Changing a server, the address or the provider rules it out, so the password is not sent
// to a place it was not saved for; a new display name has no such effect.
void TestAccountViewModel::changedServersNeedThePasswordAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("usesStoredPassword");
    QTest::newRow("unchanged") << "" << true;
    QTest::newRow("imap host") << "imapHost" << false;
    QTest::newRow("smtp port") << "smtpPort" << false;
    QTest::newRow("encryption") << "imapEncryption" << false;
    QTest::newRow("address") << "emailAddress" << false;
    QTest::newRow("provider") << "serviceType" << false;
    QTest::newRow("display name only") << "displayName" << true;
}

// Whether the stored password was used is read off the result. With it the test goes on to both
// servers and fails to connect, giving two stages; without it the test ends at once with the
// sentence about the missing password and no stages.
void TestAccountViewModel::changedServersNeedThePasswordAgain()
{
    QFETCH(QString, change);
    QFETCH(bool, usesStoredPassword);
    ViewModelFixture f(QStringLiteral("avm-changed"));
    // Closed loopback ports: a test that gets a password fails at connecting, quickly.
    const EmailAccount account = f.addAccount([](EmailAccount &a) {
        a.serviceType = EmailServiceType::custom;
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        a.imapPort = 1;
        a.smtpPort = 1;
    });
    AccountForm form(f);
    form.credentials.savePassword(QStringLiteral("stored"), account.id);
    auto &vm = *form.vm;
    vm.loadAccountForEditing(account);
    QTRY_VERIFY(!vm.isLoadingEditData());
    // One setter runs per row. The "unchanged" row has an empty text, matches none of the branches
    // and leaves the form as loaded.
    if (change == "imapHost")
        vm.setImapHost(QStringLiteral("localhost"));
    else if (change == "smtpPort")
        vm.setSmtpPort(QStringLiteral("2"));
    else if (change == "imapEncryption")
        vm.setImapEncryption(EmailEncryption::none);
    else if (change == "emailAddress")
        vm.setEmailAddress(QStringLiteral("other@example.org"));
    else if (change == "serviceType")
        vm.setServiceType(EmailServiceType::exchange);
    else if (change == "displayName")
        vm.setDisplayName(QStringLiteral("New name"));
    // The view model's own answer to the question is checked first, then the test shows that it
    // acts on it.
    QCOMPARE(vm.serversDifferFromEditedAccount(), !usesStoredPassword);
    await(vm.testConnection());
    QVERIFY(vm.connectionTestResult());
    if (usesStoredPassword) {
        QCOMPARE(vm.connectionTestResult()->stages.size(), 2);
        // Port 1 refuses the connection. That it was tried at all shows that a password was found.
        QVERIFY(vm.connectionTestResult()->stages.at(0).detail.startsWith(QStringLiteral("IMAP 连接失败: ")));
    } else {
        QCOMPARE(vm.connectionTestResult()->message, QStringLiteral("密码不能为空"));
        QVERIFY(vm.connectionTestResult()->stages.isEmpty());
    }
}

void TestAccountViewModel::theLastStartedTestPublishes()
{
    ViewModelFixture f(QStringLiteral("avm-overlap"));
    AccountForm form(f);
    auto &vm = *form.vm;
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    vm.setEmailAddress(QStringLiteral("me@example.org"));
    vm.setImapHost(QStringLiteral("127.0.0.1"));
    vm.setImapPort(QStringLiteral("1"));
    vm.setSmtpHost(QStringLiteral("127.0.0.1"));
    vm.setSmtpPort(QStringLiteral("1"));
    vm.setPassword(QStringLiteral("pw"));
    auto first = vm.testConnection(); // suspends in the mail service
    QVERIFY(vm.isTestingConnection());
    // Clearing the password makes the second test fail without contacting a server, so it finishes
    // while the first is still suspended.
    vm.setPassword(QString());
    await(vm.testConnection()); // publishes at once
    QCOMPARE(vm.connectionTestResult()->message, QStringLiteral("密码不能为空"));
    // Runs the older test to its end. Its result, with a connection failure in it, must not
    // replace the newer one.
    await(std::move(first));
    QCOMPARE(vm.connectionTestResult()->message, QStringLiteral("密码不能为空"));
    QVERIFY(!vm.isTestingConnection());
}

void TestAccountViewModel::rigBothStagesPass()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("avmboth"));
    QVERIFY(!user.address.isEmpty());
    ViewModelFixture f(QStringLiteral("avm-rig-both"), false);
    AccountForm form(f);
    auto &vm = *form.vm;
    const EmailAccount rig = rigAccount(user);
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    vm.setEmailAddress(user.address);
    vm.setPassword(user.password);
    vm.setImapHost(rig.imapHost);
    vm.setImapPort(QString::number(rig.imapPort));
    vm.setImapEncryption(EmailEncryption::ssl);
    vm.setSmtpHost(rig.smtpHost);
    // Port and encryption depend on the same variable and have to be chosen together: STARTTLS if
    // the rig exports such a port, otherwise TLS on the account's usual port.
    vm.setSmtpPort(rigValue("ORVELLE_RIG_SMTP_STARTTLS_PORT").isEmpty() ? QString::number(rig.smtpPort)
                                                                        : rigValue("ORVELLE_RIG_SMTP_STARTTLS_PORT"));
    vm.setSmtpEncryption(rigValue("ORVELLE_RIG_SMTP_STARTTLS_PORT").isEmpty() ? EmailEncryption::ssl
                                                                              : EmailEncryption::startTLS);
    await(vm.testConnection());
    QVERIFY(vm.connectionTestResult());
    const ConnectionTestResult result = *vm.connectionTestResult();
    // On failure both stage texts are printed; when there are no stages, the message is, since
    // reading a stage would then go out of range.
    QVERIFY2(result.success,
             qPrintable(result.stages.isEmpty() ? result.message
                                                : result.stages.at(0).detail + " / " + result.stages.at(1).detail));
    QCOMPARE(result.message, QStringLiteral("IMAP 与 SMTP 均已通过"));
    QCOMPARE(result.stages.size(), 2);
    QCOMPARE(result.stages.at(0).name, QStringLiteral("接收服务器 (IMAP)"));
    QCOMPARE(result.stages.at(1).name, QStringLiteral("发送服务器 (SMTP)"));
    // Stages need ids of their own to be told apart in a list.
    QVERIFY(result.stages.at(0).id != result.stages.at(1).id);
    QVERIFY(!vm.errorMessage());
    // A test that passes does not save the account.
    QVERIFY(f.store().accounts().isEmpty());
}

void TestAccountViewModel::rigWrongImapPortFailsOnlyImap()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("avmport"));
    ViewModelFixture f(QStringLiteral("avm-rig-port"), false);
    AccountForm form(f);
    auto &vm = *form.vm;
    const EmailAccount rig = rigAccount(user);
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    vm.setEmailAddress(user.address);
    vm.setPassword(user.password);
    vm.setImapHost(rig.imapHost);
    // Only the IMAP port is wrong; everything for SMTP is right. The second stage must still run
    // and pass, so the user sees which half needs attention.
    vm.setImapPort(QStringLiteral("1"));
    vm.setSmtpHost(rig.smtpHost);
    vm.setSmtpPort(QString::number(rig.smtpPort));
    vm.setSmtpEncryption(EmailEncryption::ssl);
    await(vm.testConnection());
    const ConnectionTestResult result = *vm.connectionTestResult();
    QCOMPARE(result.message, QStringLiteral("连接失败，请查看详细阶段信息"));
    QVERIFY2(result.stages.at(0).detail.startsWith(QStringLiteral("IMAP 连接失败: ")),
             qPrintable(result.stages.at(0).detail));
    QCOMPARE(result.stages.at(1).detail, QStringLiteral("连接和登录成功"));
    // The reasons are in the stages, so the general error message stays empty.
    QVERIFY(!vm.errorMessage());
}

void TestAccountViewModel::rigEditedExchangeAccountIsTestedOnItsOwnHost()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("avmexch"));
    ViewModelFixture f(QStringLiteral("avm-rig-exchange"), false);
    EmailAccount rig = rigAccount(user);
    const EmailAccount account = f.addAccount([&](EmailAccount &a) {
        a.emailAddress = user.address;
        // A named provider with servers of its own. If the test took the provider's presets
        // instead of the saved hosts, it would not reach the rig and could not pass.
        a.serviceType = EmailServiceType::exchange;
        a.imapHost = rig.imapHost;
        a.imapPort = rig.imapPort;
        a.imapEncryption = EmailEncryption::ssl;
        a.smtpHost = rig.smtpHost;
        a.smtpPort = rig.smtpPort;
        a.smtpEncryption = EmailEncryption::ssl;
    });
    AccountForm form(f);
    form.credentials.savePassword(user.password, account.id);
    auto &vm = *form.vm;
    vm.loadAccountForEditing(account);
    // The advanced part is open because the servers are not the preset ones.
    QVERIFY(vm.showAdvancedSettings());
    await(vm.testConnection()); // the stored password, on the account's own loopback servers
    QVERIFY(vm.connectionTestResult());
    QCOMPARE(vm.connectionTestResult()->message, QStringLiteral("IMAP 与 SMTP 均已通过"));
}

// Each row breaks both servers in the same way, so the two sentences differ only in their
// beginning. Ports are given as the names of rig variables, except for the word "closed", which
// the test turns into a port without a listener.
void TestAccountViewModel::rigFailuresSayWhatFailed_data()
{
    QTest::addColumn<QString>("imapPort");
    QTest::addColumn<int>("imapEncryption");
    QTest::addColumn<QString>("smtpPort");
    QTest::addColumn<int>("smtpEncryption");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("imapDetail");
    QTest::addColumn<QString>("smtpDetail");
    const int ssl = int(EmailEncryption::ssl);
    // "%1" stands for the stage's port; a detail ending in "“" continues with the server's words.
    QTest::newRow("wrong password") << "ORVELLE_RIG_IMAP_TLS_PORT" << ssl << "ORVELLE_RIG_SMTP_TLS_PORT" << ssl << true
                                    << "IMAP 登录失败: 服务器拒绝了用户名或密码（服务器答复：“"
                                    << "SMTP 登录失败: 服务器拒绝了用户名或密码（服务器答复：“";
    QTest::newRow("closed port") << "closed" << ssl << "closed" << ssl << false
                                 << "IMAP 连接失败: 127.0.0.1:%1 上没有服务在监听"
                                 << "SMTP 连接失败: 127.0.0.1:%1 上没有服务在监听";
    QTest::newRow("untrusted certificate")
        << "ORVELLE_RIG_UNTRUSTED_IMAP_PORT" << ssl << "ORVELLE_RIG_UNTRUSTED_SMTP_PORT" << ssl << false
        << "IMAP 连接失败: 服务器的证书不受信任。要信任它，请把服务器的证书（PEM 格式、以 .crt 结尾的文件）复制到 "
           "/usr/local/share/ca-certificates/，再以管理员身份运行 update-ca-certificates，然后重新测试连接"
        << "SMTP 连接失败: 服务器的证书不受信任。要信任它，请把服务器的证书（PEM 格式、以 .crt 结尾的文件）复制到 "
           "/usr/local/share/ca-certificates/，再以管理员身份运行 update-ca-certificates，然后重新测试连接";
    QTest::newRow("certificate of another host")
        << "ORVELLE_RIG_WRONGHOST_IMAP_PORT" << ssl << "ORVELLE_RIG_WRONGHOST_SMTP_PORT" << ssl << false
        << "IMAP 连接失败: 服务器的证书属于另一个主机，而不是 127.0.0.1"
        << "SMTP 连接失败: 服务器的证书属于另一个主机，而不是 127.0.0.1";
    QTest::newRow("expired certificate") << "ORVELLE_RIG_EXPIRED_IMAP_PORT" << ssl << "ORVELLE_RIG_EXPIRED_SMTP_PORT"
                                         << ssl << false << "IMAP 连接失败: 服务器的证书已过期或尚未生效"
                                         << "SMTP 连接失败: 服务器的证书已过期或尚未生效";
    QTest::newRow("TLS to a plain port") << "ORVELLE_RIG_IMAP_PLAIN_PORT" << ssl << "ORVELLE_RIG_SMTP_PLAIN_PORT" << ssl
                                         << false
                                         << "IMAP 连接失败: 与 127.0.0.1:%1 的 TLS 握手失败，请检查端口和加密方式"
                                         << "SMTP 连接失败: 与 127.0.0.1:%1 的 TLS 握手失败，请检查端口和加密方式";
}

void TestAccountViewModel::rigFailuresSayWhatFailed()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QFETCH(QString, imapPort);
    QFETCH(int, imapEncryption);
    QFETCH(QString, smtpPort);
    QFETCH(int, smtpEncryption);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, imapDetail);
    QFETCH(QString, smtpDetail);
    const RigUser user = newRigUser(QStringLiteral("avmwhy"));
    ViewModelFixture f(QStringLiteral("avm-rig-why"), false);
    AccountForm form(f);
    auto &vm = *form.vm;
    // IMAP and SMTP each ask for a closed port of their own, so the two numbers can differ. This
    // is why the expected texts are completed further down from the form's fields.
    const auto port = [](const QString &variable) {
        return variable == QLatin1String("closed") ? QString::number(closedPort()) : rigValue(qPrintable(variable));
    };
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    vm.setEmailAddress(user.address);
    // Only the first row uses a wrong password; in the others the right one shows that the failure
    // lies in the connection.
    vm.setPassword(wrongPassword ? QStringLiteral("not-the-password") : user.password);
    vm.setImapHost(rigValue("ORVELLE_RIG_IMAP_HOST"));
    vm.setImapPort(port(imapPort));
    vm.setImapEncryption(EmailEncryption(imapEncryption));
    vm.setSmtpHost(rigValue("ORVELLE_RIG_SMTP_HOST"));
    vm.setSmtpPort(port(smtpPort));
    vm.setSmtpEncryption(EmailEncryption(smtpEncryption));
    await(vm.testConnection());
    QVERIFY(vm.connectionTestResult());
    const ConnectionTestResult result = *vm.connectionTestResult();
    QCOMPARE(result.message, QStringLiteral("连接失败，请查看详细阶段信息"));
    QCOMPARE(result.stages.size(), 2);
    // replace is used and not arg, because some of the texts have no "%1" in them and arg would
    // warn about that.
    const QString imapExpected = QString(imapDetail).replace(QStringLiteral("%1"), vm.imapPort());
    const QString smtpExpected = QString(smtpDetail).replace(QStringLiteral("%1"), vm.smtpPort());
    for (const auto &[stage, expected] :
         {std::pair{result.stages.at(0), imapExpected}, std::pair{result.stages.at(1), smtpExpected}}) {
        QVERIFY(!stage.success);
        // The server's wording is not fixed, so only its frame is checked: the known beginning,
        // the two closing characters, and at least one character between, as the length must
        // exceed the beginning by more than 2.
        if (expected.endsWith(u'“')) {
            QVERIFY2(stage.detail.startsWith(expected) && stage.detail.endsWith(QStringLiteral("”）")) &&
                         stage.detail.size() > expected.size() + 2,
                     qPrintable(stage.detail));
        } else {
            QCOMPARE(stage.detail, expected);
        }
        // No library code stands in for a reason.
        QVERIFY2(!stage.detail.contains(QRegularExpression(QStringLiteral(":\\s*\\d+$"))), qPrintable(stage.detail));
    }
    // Nothing of a test is stored.
    QVERIFY(f.store().accounts().isEmpty());
    // The password typed for the test must not have reached the keychain either.
    QVERIFY(form.secrets->accounts(EmailCredentialStore::service).isEmpty());
}

void TestAccountViewModel::failureSentencesFollowTheInterfaceLanguage()
{
    ViewModelFixture f(QStringLiteral("avm-english"));
    AccountForm form(f);
    auto &vm = *form.vm;
    const quint16 port = closedPort();
    fillLoopback(vm, port);
    // Installed before the test runs, so the stage names and sentences are made in English. The
    // expected texts below are complete sentences, including the reason after the colon.
    StringTables::installLanguage(QStringLiteral("en"));
    await(vm.testConnection());
    // Put back directly after the test and before the first check. A failing check leaves the
    // function, and the tests after this one would then run in English.
    localized::setLookup({});
    QVERIFY(vm.connectionTestResult());
    const ConnectionTestResult result = *vm.connectionTestResult();
    QCOMPARE(result.message, QStringLiteral("The connection failed; see the stages below"));
    QCOMPARE(result.stages.size(), 2);
    QCOMPARE(result.stages.at(0).name, QStringLiteral("Incoming server (IMAP)"));
    QCOMPARE(result.stages.at(0).detail,
             QStringLiteral("IMAP connection failed: Nothing is listening at 127.0.0.1:%1").arg(port));
    QCOMPARE(result.stages.at(1).name, QStringLiteral("Outgoing server (SMTP)"));
    QCOMPARE(result.stages.at(1).detail,
             QStringLiteral("SMTP connection failed: Nothing is listening at 127.0.0.1:%1").arg(port));
}

// A result speaks for the exact address, password and servers it was made with, so changing one of
// these drops it. The last two rows must keep it: the display name plays no part in connecting,
// and setting the same encryption again changes nothing.
void TestAccountViewModel::changeAfterATestDropsItsResult_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("address") << "emailAddress" << true;
    QTest::newRow("password") << "password" << true;
    QTest::newRow("provider") << "serviceType" << true;
    QTest::newRow("IMAP host") << "imapHost" << true;
    QTest::newRow("IMAP port") << "imapPort" << true;
    QTest::newRow("IMAP encryption") << "imapEncryption" << true;
    QTest::newRow("SMTP host") << "smtpHost" << true;
    QTest::newRow("SMTP port") << "smtpPort" << true;
    QTest::newRow("SMTP encryption") << "smtpEncryption" << true;
    QTest::newRow("display name") << "displayName" << false;
    QTest::newRow("the same encryption again") << "sameEncryption" << false;
}

void TestAccountViewModel::changeAfterATestDropsItsResult()
{
    QFETCH(QString, change);
    QFETCH(bool, dropped);
    ViewModelFixture f(QStringLiteral("avm-stale"));
    AccountForm form(f);
    auto &vm = *form.vm;
    fillLoopback(vm, closedPort());
    // Sets a known value first, so that in the rows below STARTTLS is a real change and TLS is
    // none.
    vm.setImapEncryption(EmailEncryption::ssl);
    await(vm.testConnection());
    QVERIFY(vm.connectionTestResult());
    // Created after the test has published its result, so only signals caused by the change are
    // counted.
    QSignalSpy changed(&vm, &EmailAccountViewModel::connectionTestResultChanged);
    // Each row sets one field to a value other than the one fillLoopback gave it, for example
    // "pw2" after "pw".
    if (change == "emailAddress")
        vm.setEmailAddress(QStringLiteral("other@example.org"));
    else if (change == "password")
        vm.setPassword(QStringLiteral("pw2"));
    else if (change == "serviceType")
        vm.setServiceType(EmailServiceType::qq);
    else if (change == "imapHost")
        vm.setImapHost(QStringLiteral("localhost"));
    else if (change == "imapPort")
        vm.setImapPort(QStringLiteral("993"));
    else if (change == "imapEncryption")
        vm.setImapEncryption(EmailEncryption::startTLS);
    else if (change == "smtpHost")
        vm.setSmtpHost(QStringLiteral("localhost"));
    else if (change == "smtpPort")
        vm.setSmtpPort(QStringLiteral("25"));
    else if (change == "smtpEncryption")
        vm.setSmtpEncryption(EmailEncryption::none);
    else if (change == "displayName")
        vm.setDisplayName(QStringLiteral("Me"));
    else if (change == "sameEncryption")
        vm.setImapEncryption(EmailEncryption::ssl);
    QCOMPARE(vm.connectionTestResult().has_value(), !dropped);
    // Dropping the result is announced once, and keeping it not at all, so a view bound to the
    // signal does not redraw for nothing.
    QCOMPARE(changed.size(), dropped ? 1 : 0);
}

void TestAccountViewModel::changeDuringATestDropsItsResult()
{
    ViewModelFixture f(QStringLiteral("avm-stale-running"));
    AccountForm form(f);
    auto &vm = *form.vm;
    fillLoopback(vm, closedPort());
    auto testing = vm.testConnection(); // suspends in the mail service
    QVERIFY(vm.isTestingConnection());
    // The running test was started with the old encryption, so its outcome no longer fits the
    // form.
    vm.setSmtpEncryption(EmailEncryption::startTLS);
    // The flag falls at once, without waiting for the suspended task, so the user can start a new
    // test.
    QVERIFY(!vm.isTestingConnection());
    // The old task still runs to its end. It has to find out that it was overtaken and publish
    // nothing.
    await(std::move(testing));
    QVERIFY(!vm.connectionTestResult());
    QVERIFY(!vm.isTestingConnection());
}

void TestAccountViewModel::customAccountStartsWithoutTheProvidersHosts()
{
    ViewModelFixture f(QStringLiteral("avm-custom-empty"));
    AccountForm form(f);
    auto &vm = *form.vm;
    // As the provider picker does it: the form starts on the default provider, then custom.
    vm.startAddingAccount();
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    // The form had the Gmail hosts when custom was chosen. The user had typed neither, so both are
    // emptied and not left as a wrong start.
    QCOMPARE(vm.imapHost(), QString());
    QCOMPARE(vm.smtpHost(), QString());
    QVERIFY(vm.showAdvancedSettings());
    // Hosts the user typed survive the provider being chosen again.
    vm.setImapHost(QStringLiteral("mail.example.org"));
    vm.setSmtpHost(QStringLiteral("smtp.example.org"));
    // Choosing custom while it is already chosen runs the handler again. Hosts that are not the
    // provider's have to come through that.
    vm.setServiceType(EmailServiceType::custom);
    vm.serviceTypeChanged();
    QCOMPARE(vm.imapHost(), QStringLiteral("mail.example.org"));
    QCOMPARE(vm.smtpHost(), QStringLiteral("smtp.example.org"));
}

ORVELLE_TEST(TestAccountViewModel)
#include "test_account_view_model.moc"
