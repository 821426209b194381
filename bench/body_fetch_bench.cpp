// One message body from a large folder of the rig's Dovecot through EmailService::fetchMessageBody,
// as the reader and the MCP fetch_message tool ask for it: with a session of its own per call
// (connect, TLS, login, SELECT, fetch, logout) and with a warm pooled session (NOOP, fetch).
// The password comes from the Secret Service of the rig, as in the application.
// Run under scripts/test-env:  body_fetch_bench [--messages N] [--calls N] [--runs N]
// (defaults 100000 messages, 40 calls per shape, 3 runs). Prints median, range and 90th percentile
// per run and the load average.
#include "database/email_credential_store.h"
#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvelle;

namespace {

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Figures {
    double median = 0, low = 0, high = 0, p90 = 0;
};

Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return {};
    return {ms[ms.size() / 2], ms.front(), ms.back(), ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]};
}

// Milliseconds per call, or an empty list when a fetch failed.
std::vector<double> fetchBodies(EmailService &service, const EmailAccount &account, const EmailFolder &folder,
                                const QList<quint32> &uids)
{
    std::vector<double> ms;
    for (quint32 uid : uids) {
        EmailMessage message;
        message.accountId = account.id;
        message.folderId = folder.id;
        message.uid = uid;
        QElapsedTimer t;
        t.start();
        const auto body = QCoro::waitFor(service.fetchMessageBody(account, folder, message));
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        if (!body.ok()) {
            std::fprintf(stderr, "body_fetch_bench: UID %u: %s\n", uid,
                         qPrintable(body.error().localizedDescription()));
            return {};
        }
        ms.push_back(elapsed);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (env("ORVELLE_RIG_IMAP_HOST").isEmpty()) {
        std::fprintf(stderr, "body_fetch_bench: run under scripts/test-env\n");
        return 2;
    }
    int messages = 100000, calls = 40, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray flag = argv[i];
        const int value = QByteArray(argv[i + 1]).toInt();
        if (flag == "--messages")
            messages = value;
        else if (flag == "--calls")
            calls = value;
        else if (flag == "--runs")
            runs = value;
    }
    // Quiet: the figures go to stdout, the service's lines would drown them.
    qputenv("ORVELLE_LOG_LEVEL", "warning");

    const QString mailbox = QStringLiteral("BodyBench-%1").arg(messages);
    QElapsedTimer seeding;
    seeding.start();
    if (QProcess::execute(env("ORVELLE_RIG_FIXTURE"),
                          {QStringLiteral("generate"), QString::number(messages), QStringLiteral("--mailbox"), mailbox,
                           QStringLiteral("--index")}) != 0) {
        std::fprintf(stderr, "body_fetch_bench: fixture failed\n");
        return 1;
    }
    std::printf("%d messages in %s (seeded in %.0f s)\n", messages, qPrintable(mailbox), seeding.elapsed() / 1000.0);

    const EmailAccount account({.emailAddress = env("ORVELLE_RIG_USER1"),
                                .imapHost = env("ORVELLE_RIG_IMAP_HOST"),
                                .imapPort = env("ORVELLE_RIG_IMAP_TLS_PORT").toInt(),
                                .imapEncryption = EmailEncryption::ssl,
                                .smtpHost = env("ORVELLE_RIG_SMTP_HOST"),
                                .applyPreset = false});
    const EmailFolder folder(uuid::create(), account.id, mailbox, EmailFolderType::custom, mailbox, 0, 0);
    try {
        EmailCredentialStore::shared().savePassword(env("ORVELLE_RIG_PASS1"), account.id);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "body_fetch_bench: cannot store the password: %s\n", e.what());
        return 1;
    }

    QRandomGenerator random(20261216);
    bool failed = false;
    for (int run = 1; run <= runs && !failed; ++run) {
        QList<quint32> uids;
        for (int i = 0; i < calls; ++i)
            uids.append(quint32(random.bounded(messages) + 1));
        for (const bool pooled : {false, true}) {
            EmailService::Options options;
            options.proxyProvider = [] { return MailProxySettings{}; };
            options.pooledSessionsPerAccount = pooled ? 2 : 0;
            EmailService service(options);
            if (pooled && fetchBodies(service, account, folder, {uids.first()}).empty()) {
                failed = true;
                break;
            }
            const std::vector<double> ms = fetchBodies(service, account, folder, uids);
            if (ms.empty()) {
                failed = true;
                break;
            }
            const Figures f = figures(ms);
            std::printf("run %d, %-28s %d bodies: median %.1f ms, range %.1f-%.1f ms, p90 %.1f ms (load %s)\n", run,
                        pooled ? "warm pooled session:" : "a session per call:", calls, f.median, f.low, f.high, f.p90,
                        qPrintable(loadAverage()));
            std::fflush(stdout);
        }
    }
    EmailCredentialStore::shared().deletePassword(account.id);
    return failed ? 1 : 0;
}
