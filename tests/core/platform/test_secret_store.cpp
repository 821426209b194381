/*
 * Puts the in-memory and the libsecret store through the same round trip, and checks that a
 * failing backend is never mistaken for a missing item. roundTrip() gets a callback that counts
 * items by a separate route, since reading alone can't show duplicates. The libsecret round trip
 * needs a live session bus with a Secret Service and skips itself otherwise. The unreachable case
 * starts this executable again with a dead bus address and a marker variable, without which
 * SecretStoreUnreachableProbe skips.
 */
#include "platform/libsecret_secret_store.h"
#include "platform/memory_secret_store.h"
#include "test_registry.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>
#include <QUuid>
#include <functional>

using namespace orvelle;

namespace {
const QString service = QStringLiteral("com.pellor.email.test");

// The shared round trip every backend must pass; itemCount tells how many items the backend holds
// for (service, account).
void roundTrip(SecretStore &store, const std::function<int(const QString &)> &itemCount)
{
    // A fresh account on each run keeps items left by an interrupted run, or made by one running
    // alongside, from matching in a real keyring.
    const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVERIFY(store.read(service, account).notFound());
    QVERIFY(store.remove(service, account).ok()); // missing item: no error

    SecretStatus s = store.store(service, account, QStringLiteral("first-密码"), QStringLiteral("Test item"));
    QVERIFY2(s.ok(), qPrintable(s.error));
    SecretReadResult r = store.read(service, account);
    QVERIFY2(r.found(), qPrintable(r.error));
    QCOMPARE(r.text(), QStringLiteral("first-密码"));

    // 6 bytes for "second", a NUL and 5 for "bytes" make 12. Without the length the array would
    // end at the NUL, and a store that cuts there would go unnoticed.
    s = store.store(service, account, QByteArray("second\0bytes", 12));
    QVERIFY2(s.ok(), qPrintable(s.error));
    r = store.read(service, account);
    QVERIFY(r.found());
    QCOMPARE(r.secret, QByteArray("second\0bytes", 12));
    QCOMPARE(itemCount(account), 1); // replaced in place: still one item

    // The key is service and account together: the same account under another service finds
    // nothing.
    QVERIFY(store.read(QStringLiteral("com.pellor.email.webhook.test"), account).notFound());
    QVERIFY(store.remove(service, account).ok());
    QVERIFY(store.read(service, account).notFound());
    QCOMPARE(itemCount(account), 0);
}
} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void memoryRoundTrip()
    {
        MemorySecretStore store;
        roundTrip(store, [&](const QString &account) { return int(store.accounts(service).count(account)); });
        QCOMPARE(store.itemCount(), 0);
    }

    void memoryFailureIsNotNotFound()
    {
        MemorySecretStore store;
        // Stored before the failure is switched on, so that the item exists while the read fails.
        QVERIFY(store.store(service, QStringLiteral("A"), QStringLiteral("s")).ok());
        store.setFailure(QStringLiteral("the keyring is locked"));
        const SecretReadResult r = store.read(service, QStringLiteral("A"));
        QVERIFY(r.failed());
        // A caller that took a locked keyring for a missing item might ask for the secret again or
        // overwrite it.
        QVERIFY(!r.notFound());
        QCOMPARE(r.error, QStringLiteral("the keyring is locked"));
        QVERIFY(!store.remove(service, QStringLiteral("A")).ok());
        // An empty message switches the failure off.
        store.setFailure(QString());
        QVERIFY(store.read(service, QStringLiteral("A")).found()); // a failed read deleted nothing
    }

    void sharedCanBeReplaced()
    {
        auto memory = std::make_shared<MemorySecretStore>();
        SecretStore::setShared(memory);
        QCOMPARE(SecretStore::shared().get(), memory.get());
        // Null brings the default backend back, which also keeps the memory store from leaking
        // into later tests.
        SecretStore::setShared(nullptr);
        QVERIFY(dynamic_cast<LibsecretSecretStore *>(SecretStore::shared().get()));
    }

    void secretServiceRoundTrip()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session bus");
        auto *bus = QDBusConnection::sessionBus().interface();
        // The interface pointer is null without a connection, so it is tested before the call.
        if (!bus || !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            QSKIP("no Secret Service on the session bus");
        LibsecretSecretStore store;
        // Items are counted from outside, with libsecret's command-line tool.
        roundTrip(store, [](const QString &account) {
            QProcess tool;
            tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                      QStringLiteral("service"), service, QStringLiteral("account"), account});
            // This is also false when the tool couldn't be started. -1 matches neither expected
            // count, so the round trip fails instead of passing by chance.
            if (!tool.waitForFinished(30000))
                return -1;
            const QByteArray out = tool.readAllStandardOutput() + tool.readAllStandardError();
            // A label counts only at the start of a line, and the first line has no line break
            // before it, hence the extra 1.
            return int(out.count("\nlabel = ") + (out.startsWith("label = ") ? 1 : 0));
        });
    }

    // libsecret keeps its bus connection for the whole process, so the unreachable case runs in
    // a child: this executable, running only the probe class below.
    void noSecretServiceGivesClearError()
    {
        QProcess child;
        // The changes go into a copy, so this process keeps its own bus address.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvelle-bus"));
        env.insert(QStringLiteral("ORVELLE_SECRET_PROBE"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), QStringLiteral("SecretStoreUnreachableProbe")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, output.constData());
        // Exit code 0 alone would also come from a skipped probe; the PASS line proves that it
        // ran.
        QVERIFY2(output.contains("PASS   : SecretStoreUnreachableProbe::unreachable()"), output.constData());
    }
};

// Runs only inside the child started above.
class SecretStoreUnreachableProbe : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unreachable()
    {
        // An ordinary run of the whole suite reaches this class too, with a bus that may work;
        // there the probe must not touch the keyring.
        if (qEnvironmentVariableIsEmpty("ORVELLE_SECRET_PROBE"))
            QSKIP("runs in a child process of TestSecretStore");
        LibsecretSecretStore store;
        const SecretReadResult r = store.read(service, QStringLiteral("A"));
        QVERIFY(r.failed());
        QVERIFY2(r.error.contains(QStringLiteral("no Secret Service reachable")), qPrintable(r.error));
        const SecretStatus s = store.store(service, QStringLiteral("A"), QStringLiteral("top-secret-value"));
        QVERIFY(!s.ok());
        // Error texts tend to end up in logs, so they must not carry the secret.
        QVERIFY(!s.error.contains(QStringLiteral("top-secret-value")));
        QVERIFY(!store.remove(service, QStringLiteral("A")).ok());
    }
};

// The probe is registered as well, or the child's -class argument would find nothing to run.
ORVELLE_TEST(TestSecretStore)
ORVELLE_TEST(SecretStoreUnreachableProbe)
#include "test_secret_store.moc"
