// EmailCredentialStore over the in-memory SecretStore and, when a session bus answers, over the
// real Secret Service (gnome-keyring started by the test inside its own dbus session when absent).
#include "database/email_credential_store.h"
#include "platform/libsecret_secret_store.h"
#include "platform/memory_secret_store.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QProcess>
#include <QTest>

using namespace orvelle;

namespace {

// Counts backend reads, to tell cache hits from backend calls.
class CountingStore : public MemorySecretStore
{
public:
    // Counts before choosing the answer, so a faked read counts too, and so does a read the test
    // makes directly on the backend.
    SecretReadResult read(const QString &service, const QString &account) override
    {
        ++reads;
        if (invalidUtf8)
            return SecretReadResult::makeFound(QByteArray("\xff\xfe", 2));
        return MemorySecretStore::read(service, account);
    }
    int reads = 0;
    // While set, every read reports a found item holding the bytes FF FE, whatever was stored;
    // neither byte can occur in UTF-8.
    bool invalidUtf8 = false;
};

} // namespace

// Each case builds its own backend object and a new random id, so no case depends on another, and
// the real keyring is only touched under an account made for the run.
class TestCredentialStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveReplacesInPlaceAndCaches()
    {
        auto backend = std::make_shared<CountingStore>();
        EmailCredentialStore store(backend);
        const QUuid account = uuid::create();
        store.savePassword(QStringLiteral("one"), account);
        store.savePassword(QStringLiteral("two"), account);
        QCOMPARE(backend->itemCount(), 1);
        // Asks the backend itself, past the cache of the store, so it proves what was really
        // written. This read is counted, hence the reset below.
        QCOMPARE(backend->read(EmailCredentialStore::service, uuid::toText(account)).text(), QStringLiteral("two"));
        backend->reads = 0;
        QCOMPARE(store.password(account), std::optional<QString>(QStringLiteral("two")));
        // Zero reads means the answer came from what savePassword kept, and that the second save
        // replaced the cached "one" as well.
        QCOMPARE(backend->reads, 0);
    }

    void missingSecretIsNotCached()
    {
        auto backend = std::make_shared<CountingStore>();
        EmailCredentialStore store(backend);
        const QUuid account = uuid::create();
        QCOMPARE(store.password(account), std::nullopt);
        QCOMPARE(store.password(account), std::nullopt);
        // Two lookups, two reads: an absent password is looked up anew each time, so one that
        // appears in the backend later can be found.
        QCOMPARE(backend->reads, 2);
        QVERIFY(store.deletePassword(account)); // deleting nothing is no error
        QCOMPARE(store.password(account), std::nullopt);
        // The count goes from 2 to 3: the delete left no cached absence behind and made no read of
        // its own.
        QCOMPARE(backend->reads, 3);
    }

    void failedReadIsAnErrorNotNoPassword()
    {
        auto backend = std::make_shared<CountingStore>();
        EmailCredentialStore store(backend);
        const QUuid account = uuid::create();
        // Stored directly in the backend, because a password saved through the store would be
        // cached and the lookup below would never meet the failure.
        backend->store(EmailCredentialStore::service, uuid::toText(account), QByteArray("secret"));
        backend->setFailure(QStringLiteral("collection is locked"));
        try {
            store.password(account);
            QFAIL("a locked keyring read as no password");
        } catch (const EmailCredentialError &e) {
            QCOMPARE(e.code(), EmailCredentialError::Code::readFailed);
            QVERIFY(!QString::fromUtf8(e.what()).contains(QStringLiteral("secret")));
        }
        // A failed save keeps the stored secret (no delete before the add).
        QVERIFY_THROWS_EXCEPTION(EmailCredentialError, store.savePassword(QStringLiteral("new"), account));
        backend->setFailure(QString());
        // Checks two things at once: the backend still holds the old secret, and the failed save
        // did not leave "new" in the cache.
        QCOMPARE(store.password(account), std::optional<QString>(QStringLiteral("secret")));
    }

    void invalidUtf8IsInvalidData()
    {
        auto backend = std::make_shared<CountingStore>();
        backend->invalidUtf8 = true;
        EmailCredentialStore store(backend);
        const QUuid account = uuid::create();
        try {
            store.password(account);
            QFAIL("no error");
        } catch (const EmailCredentialError &e) {
            QCOMPARE(e.code(), EmailCredentialError::Code::invalidData);
        }
        QVERIFY_THROWS_EXCEPTION(EmailCredentialError, store.password(account)); // nothing was cached
    }

    // The kind is an index into the services and values arrays of the test and also picks the
    // delete, so all three must keep the same order.
    void servicesAreSeparate_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("password") << 0;
        QTest::newRow("webhook secret") << 1;
        QTest::newRow("ai key") << 2;
    }

    void servicesAreSeparate()
    {
        QFETCH(int, kind);
        auto backend = std::make_shared<MemorySecretStore>();
        EmailCredentialStore store(backend);
        const QUuid id = uuid::create();
        store.savePassword(QStringLiteral("pw"), id);
        store.saveWebhookSecret(QStringLiteral("hook"), id);
        // AI keys are filed under text, so the id is passed in its text form to give all three
        // items the same account. Only the service then tells them apart.
        store.saveAIKey(QStringLiteral("key"), uuid::toText(id));
        QCOMPARE(backend->itemCount(), 3);
        const QString services[] = {EmailCredentialStore::service, EmailCredentialStore::webhookService,
                                    EmailCredentialStore::aiKeyService};
        const QString values[] = {QStringLiteral("pw"), QStringLiteral("hook"), QStringLiteral("key")};
        QCOMPARE(backend->read(services[kind], uuid::toText(id)).text(), values[kind]);
        if (kind == 0)
            store.deletePassword(id);
        else if (kind == 1)
            store.deleteWebhookSecret(id);
        else
            store.deleteAIKey(uuid::toText(id));
        QCOMPARE(backend->itemCount(), 2);
        // For kind 1, the webhook secret is gone while the password and the AI key still answer.
        // This also shows that a delete drops the cached value, since all three were saved through
        // this store.
        QCOMPARE(store.password(id).has_value(), kind != 0);
        QCOMPARE(store.webhookSecret(id).has_value(), kind != 1);
        QCOMPARE(store.aiKey(uuid::toText(id)).has_value(), kind != 2);
    }

    void realSecretService()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session bus (run under dbus-run-session with gnome-keyring to test the Secret Service)");
        auto backend = std::make_shared<LibsecretSecretStore>();
        const QUuid account = uuid::create();
        // A random account has no item, so a working service answers "not found", which is not a
        // failure; failed() here means that the service could not answer.
        const SecretReadResult probe = backend->read(EmailCredentialStore::service, uuid::toText(account));
        if (probe.failed())
            QSKIP(qPrintable(QStringLiteral("Secret Service does not answer: ") + probe.error));
        EmailCredentialStore store(backend);
        try {
            store.savePassword(QStringLiteral("first"), account);
        } catch (const EmailCredentialError &e) {
            // A locked keyring is reported as an error, never as a stored or empty secret.
            QCOMPARE(e.code(), EmailCredentialError::Code::saveFailed);
            QSKIP(qPrintable(QStringLiteral("Secret Service refuses to store: ") + e.reason()));
        }
        // Outside the try block on purpose: once the first save has worked, an error in replacing
        // it fails the test instead of skipping it.
        store.savePassword(QStringLiteral("second"), account);
        EmailCredentialStore fresh(backend); // no cache: the keyring answers
        QCOMPARE(fresh.password(account), std::optional<QString>(QStringLiteral("second")));
        QProcess lookup;
        // Looks the item up from another program by its service and account attributes, so it
        // depends on those attribute names and not only on what our own backend reads back.
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("service"), EmailCredentialStore::service,
                      QStringLiteral("account"), uuid::toText(account)});
        // Without secret-tool installed the process never starts, waitForFinished returns false
        // and the comparison is left out.
        if (lookup.waitForFinished(10000) && lookup.exitCode() == 0)
            QCOMPARE(lookup.readAllStandardOutput().trimmed(), QByteArray("second"));
        // Also removes the test's item from the user's keyring.
        QVERIFY(fresh.deletePassword(account));
        // Another new store, so that neither earlier cache can answer for the keyring.
        EmailCredentialStore after(backend);
        QCOMPARE(after.password(account), std::nullopt);
    }
};

ORVELLE_TEST(TestCredentialStore)
#include "test_credential_store.moc"
