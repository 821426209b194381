// The signature list's view model over the real service and database.
#include "database_test_support.h"
#include "signature_test_support.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_view_model.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The real service, made to fail on demand.
class FlakyService : public EmailSignatureService
{
public:
    using EmailSignatureService::EmailSignatureService;
    // While set, signatures() throws before it reaches the database. The throw happens inside a
    // coroutine, so it is kept in the task and rises where the task is awaited.
    bool failReads = false;
    // Covers setting a default and deleting. saveSignature() is not overridden, so rows can still
    // be saved while this is on.
    bool failWrites = false;
    int setDefaultCalls = 0;

    QCoro::Task<QList<EmailSignature>> signatures(QUuid accountId) override
    {
        if (failReads)
            throw EmailDatabaseError(EmailDatabaseError::Code::notInitialized);
        // The base class name is required here: an unqualified call would be dispatched back to
        // this override and recurse.
        auto reading = EmailSignatureService::signatures(accountId);
        co_return co_await reading;
    }
    QCoro::Task<void> setDefaultSignature(QUuid id, QUuid accountId) override
    {
        // Counted before the failure check, so a call that is then refused counts too.
        ++setDefaultCalls;
        if (failWrites)
            throw EmailDatabaseError(EmailDatabaseError::Code::notInitialized);
        auto writing = EmailSignatureService::setDefaultSignature(id, accountId);
        co_await writing;
    }
    QCoro::Task<void> deleteSignature(QUuid id) override
    {
        if (failWrites)
            throw EmailDatabaseError(EmailDatabaseError::Code::notInitialized);
        auto writing = EmailSignatureService::deleteSignature(id);
        co_await writing;
    }
};

} // namespace

// The view model gets its account through a callback given at construction, so each test decides
// there whether an account is selected.
class TestSignatureViewModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noAccount()
    {
        auto db = openFreshDatabase(QStringLiteral("vm-none"));
        FlakyService service(*db);
        // An empty optional stands for no selected account.
        EmailSignatureViewModel vm(service, [] { return std::optional<EmailAccount>(); });
        QSignalSpy loading(&vm, &EmailSignatureViewModel::isLoadingChanged);
        await(vm.loadSignatures());
        QVERIFY(vm.signatures().isEmpty());
        QCOMPARE(vm.errorMessage(), std::optional<QString>(QStringLiteral("未选择账号")));
        // The missing account is noticed before loading starts, so the loading flag never flips
        // and no signal is sent.
        QCOMPARE(loading.count(), 0);
        // No account for a set-default: nothing is called.
        await(vm.setDefault(makeSignature(uuid::create(), QStringLiteral("x"))));
        QCOMPARE(service.setDefaultCalls, 0);
    }

    void loadFailKeepsListAndRecovers()
    {
        auto db = openFreshDatabase(QStringLiteral("vm-load"));
        FlakyService service(*db);
        EmailAccount account = makeAccount();
        // The id must be set before the view model is built: its callback captures a copy of the
        // account, and a later change here would not reach it.
        account.id = insertAccount(*db);
        const QUuid otherAccount = insertAccount(*db);
        await(service.saveSignature(makeSignature(account.id, QStringLiteral("mine"))));
        await(service.saveSignature(makeSignature(otherAccount, QStringLiteral("theirs"))));
        EmailSignatureViewModel vm(service, [account] { return std::optional<EmailAccount>(account); });
        await(vm.loadSignatures());
        QCOMPARE(vm.signatures().size(), 1);
        QCOMPARE(vm.signatures().first().content, QStringLiteral("mine"));
        QVERIFY(!vm.errorMessage());
        QVERIFY(!vm.isLoading());

        // From here reads fail. The list loaded before must stay, so the size is still 1, and the
        // message is a fixed prefix followed by the error's own description.
        service.failReads = true;
        LogCapture log;
        await(vm.loadSignatures());
        QCOMPARE(vm.signatures().size(), 1);
        QCOMPARE(vm.errorMessage(), std::optional<QString>(QStringLiteral("加载签名失败: 数据库未初始化")));
        QVERIFY(log.contains(QStringLiteral("❌ [EmailSignatureViewModel] 加载签名失败: 数据库未初始化")));
        // The loading flag has to drop on the failing path too, or the view would show a load that
        // never ends.
        QVERIFY(!vm.isLoading());

        service.failReads = false;
        // A successful load clears the message left by the failed one.
        await(vm.loadSignatures());
        QVERIFY(!vm.errorMessage());
    }

    void setDefaultAndDelete()
    {
        auto db = openFreshDatabase(QStringLiteral("vm-ops"));
        FlakyService service(*db);
        EmailAccount account = makeAccount();
        account.id = insertAccount(*db);
        const EmailSignature def = makeSignature(account.id, QStringLiteral("a"), false, true);
        const EmailSignature other = makeSignature(account.id, QStringLiteral("b"));
        await(service.saveSignature(def));
        await(service.saveSignature(other));
        EmailSignatureViewModel vm(service, [account] { return std::optional<EmailAccount>(account); });
        await(vm.loadSignatures());
        // Attached after the first load, so that load's signal is not counted and the next reload
        // is number one.
        QSignalSpy changed(&vm, &EmailSignatureViewModel::signaturesChanged);

        // Already default: still asks the service and reloads.
        await(vm.setDefault(def));
        QCOMPARE(service.setDefaultCalls, 1);
        QCOMPARE(changed.count(), 1);

        // Not in the list yet: the preferred account is the target, whatever the record says.
        EmailSignature fresh = makeSignature(account.id, QStringLiteral("c"));
        // Saved through the service, not the view model, so the view model's list still holds two
        // records. The account id is changed only after the save, which leaves the stored row with
        // the right account.
        await(service.saveSignature(fresh));
        fresh.accountId = uuid::create();
        await(vm.setDefault(fresh));
        // The reload picks up the third record, and it stands first because defaults lead the
        // list. Had the record's random account id been passed on, it would not have been marked.
        QCOMPARE(vm.signatures().size(), 3);
        QCOMPARE(vm.signatures().first().id, fresh.id);
        QVERIFY(vm.signatures().first().isDefault);

        // Each failed write sets its own message, the second replacing the first, and the list
        // keeps its three entries because nothing was removed.
        service.failWrites = true;
        await(vm.deleteSignature(other));
        QCOMPARE(vm.errorMessage(), std::optional<QString>(QStringLiteral("删除签名失败: 数据库未初始化")));
        QCOMPARE(vm.signatures().size(), 3);
        await(vm.setDefault(def));
        QCOMPARE(vm.errorMessage(), std::optional<QString>(QStringLiteral("设置默认签名失败: 数据库未初始化")));
        service.failWrites = false;

        // These deletes remove the non-default first and the current default last. Their success
        // also clears the message left by the failed writes.
        await(vm.deleteSignature(other));
        await(vm.deleteSignature(def));
        await(vm.deleteSignature(fresh));
        QVERIFY(vm.signatures().isEmpty()); // the last delete reloads to an empty list
        QVERIFY(!vm.errorMessage());
    }
};

ORVELLE_TEST(TestSignatureViewModel)
#include "test_signature_view_model.moc"
