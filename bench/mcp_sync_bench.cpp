// A folder's first full sync the way an MCP client runs it: `orvelle --mcp-stdio` (the real
// program, with its store, rules pipeline and mail service) over the rig's Dovecot, `sync_folder`
// with the tool's largest limit (1000) called again and again until it answers "synced". Each
// call's time is printed; the figure is the last call against the first (linear: every call does
// the same amount of new work, so the last one may take at most 1.5 times the first), and the
// database size per 1 000 synced messages while the server still runs (its WAL included), after
// it closed, and where the bytes go.
// Run under scripts/test-env (needs the rig and its keyring):  mcp_sync_bench [count]  (100000)
// MCP_SYNC_BENCH_LOG=path keeps the server's log.
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "platform/sqlite_connection.h"
#include "platform/uuid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// One JSON-RPC request and its answer (the line with the same id); an empty object on timeout.
QJsonObject call(QProcess &server, int id, const QString &method, const QJsonObject &params, int timeoutMs)
{
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    server.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        while (server.canReadLine()) {
            const QJsonObject answer = QJsonDocument::fromJson(server.readLine()).object();
            if (answer.value(QStringLiteral("id")).toInt(-1) == id)
                return answer;
        }
        if (!server.waitForReadyRead(100) && server.state() == QProcess::NotRunning)
            break;
    }
    return {};
}

// The tool's own result object (the text of its first content item).
QJsonObject toolResult(const QJsonObject &answer)
{
    const QJsonArray content =
        answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("content")).toArray();
    if (content.isEmpty())
        return {};
    return QJsonDocument::fromJson(content.at(0).toObject().value(QStringLiteral("text")).toString().toUtf8()).object();
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(2000, atoi(argv[1])) : 100000;
    if (env("ORVELLE_RIG_FIXTURE").isEmpty()) {
        std::fprintf(stderr, "mcp_sync_bench: run under scripts/test-env\n");
        return 2;
    }
    const QString mailbox = QStringLiteral("McpSync%1").arg(QCoreApplication::applicationPid());
    QElapsedTimer generating;
    generating.start();
    if (QProcess::execute(env("ORVELLE_RIG_FIXTURE"),
                          {QStringLiteral("generate"), QString::number(count), QStringLiteral("--mailbox"), mailbox,
                           QStringLiteral("--index")}) != 0) {
        std::fprintf(stderr, "mcp_sync_bench: fixture failed\n");
        return 2;
    }
    std::printf("%d messages generated in %s in %.1f s\n", count, qPrintable(mailbox), generating.elapsed() / 1000.0);

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    environment.remove(QStringLiteral("ORVELLE_TEST_RUN"));

    // The account as the program stores one: its row, and the password in the keyring.
    const EmailAccount account({.emailAddress = env("ORVELLE_RIG_USER1"),
                                .imapHost = env("ORVELLE_RIG_IMAP_HOST"),
                                .imapPort = env("ORVELLE_RIG_IMAP_TLS_PORT").toLongLong(),
                                .imapEncryption = EmailEncryption::ssl,
                                .smtpHost = env("ORVELLE_RIG_SMTP_HOST"),
                                .isDefault = true,
                                .applyPreset = false});
    const EmailFolder folder(uuid::create(), account.id, mailbox, EmailFolderType::custom, mailbox, 0, 0);
    const QString dataDir = home.path() + QStringLiteral("/.local/share/pellor/Email");
    QDir().mkpath(dataDir);
    const QString dbPath = dataDir + QStringLiteral("/email.db");
    {
        EmailDatabase database(dbPath);
        database.write([&](SqliteConnection &c) {
            EmailAccountRow::upsert(c, account);
            EmailFolderRow::upsert(c, folder);
        });
    }
    {
        QProcess store;
        store.setProcessEnvironment(environment);
        store.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=Orvelle ") + uuid::toText(account.id),
                     QStringLiteral("xdg:schema"), QStringLiteral("com.tarnwick.orvelle.GenericPassword"),
                     QStringLiteral("service"), QStringLiteral("com.pellor.email"), QStringLiteral("account"),
                     uuid::toText(account.id)});
        store.write(env("ORVELLE_RIG_PASS1").toUtf8());
        store.closeWriteChannel();
        if (!store.waitForFinished(30000) || store.exitCode() != 0) {
            std::fprintf(stderr, "mcp_sync_bench: secret-tool store failed: %s\n",
                         store.readAllStandardError().constData());
            return 2;
        }
    }
    QFile defaults(home.path() + QStringLiteral("/.config/com.tarnwick.orvelle/defaults.json"));
    QDir().mkpath(QFileInfo(defaults).path());
    if (!defaults.open(QIODevice::WriteOnly))
        return 2;
    defaults.write("{\"hasCompletedOnboarding\": true, \"hasShownWelcome\": true, \"mcpExposureLevel\": \"full\"}\n");
    defaults.close();

    QProcess server;
    server.setProcessEnvironment(environment);
    server.setReadChannel(QProcess::StandardOutput);
    server.setStandardErrorFile(home.path() + QStringLiteral("/server.log"));
    server.start(QStringLiteral(ORVELLE_BINARY_PATH), {QStringLiteral("--mcp-stdio")});
    int id = 1;
    if (call(server, id++, QStringLiteral("initialize"), {}, 30000).isEmpty()) {
        std::fprintf(stderr, "mcp_sync_bench: no answer to initialize\n");
        return 1;
    }
    QList<double> calls;
    QString status;
    qint64 synced = 0;
    QElapsedTimer whole;
    whole.start();
    while (status != QLatin1String("synced") && calls.size() < count / 500 + 20) {
        QElapsedTimer t;
        t.start();
        const QJsonObject answer = call(
            server, id++, QStringLiteral("tools/call"),
            {{QStringLiteral("name"), QStringLiteral("sync_folder")},
             {QStringLiteral("arguments"),
              QJsonObject{{QStringLiteral("folderId"), uuid::toText(folder.id)}, {QStringLiteral("limit"), 1000}}}},
            600000);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const QJsonObject result = toolResult(answer);
        if (answer.isEmpty() ||
            answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")).toBool() ||
            result.isEmpty()) {
            std::fprintf(stderr, "mcp_sync_bench: call %lld failed: %s\n", qlonglong(calls.size() + 1),
                         QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
            QFile log(home.path() + QStringLiteral("/server.log"));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "%s\n", log.readAll().right(4000).constData());
            return 1;
        }
        calls << ms;
        status = result.value(QStringLiteral("status")).toString();
        synced += result.value(QStringLiteral("messageCount")).toInteger();
        std::fprintf(stderr, "call %3lld: %7.0f ms, %s, remaining %lld\n", qlonglong(calls.size()), ms,
                     qPrintable(status), qlonglong(result.value(QStringLiteral("remainingCount")).toInteger()));
    }
    const double syncSeconds = whole.elapsed() / 1000.0;
    // What a running program leaves on disk once the sync is over: the search index caught up
    // (nothing pending), then the WAL the writes grew given back.
    const auto fileBytes = [&dbPath](const char *suffix) {
        return double(QFileInfo(dbPath + QLatin1String(suffix)).size());
    };
    {
        SqliteConnection look(dbPath, SqliteOpenMode::readOnly);
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 120000 &&
               look.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages_fts_pending")).toInteger() > 0)
            QThread::msleep(200);
        const double indexedAfter = settling.elapsed() / 1000.0;
        const double fileAtIndexed = fileBytes("");
        const double walAtIndexed = fileBytes("-wal");
        // Where the bytes go once the sync is over: every table and index, largest first, and the
        // free pages.
        {
            const double perThousand = double(count) / 1000.0;
            std::printf("where the bytes go (MB per 1000 messages):\n");
            for (const SqliteRow &r : look.query(QStringLiteral("SELECT name, SUM(pgsize), SUM(unused) FROM dbstat "
                                                                "GROUP BY name ORDER BY 2 DESC LIMIT 24")))
                std::printf("  %-44s %.3f (%.0f %% unused)\n", qPrintable(r.value(0).toText()),
                            double(r.value(1).toInteger()) / 1e6 / perThousand,
                            100.0 * double(r.value(2).toInteger()) /
                                double(std::max<qint64>(1, r.value(1).toInteger())));
            const qint64 pageSize = look.scalar(QStringLiteral("PRAGMA page_size")).toInteger();
            std::printf("  free pages                                   %.3f\n",
                        double(look.scalar(QStringLiteral("PRAGMA freelist_count")).toInteger() * pageSize) / 1e6 /
                            perThousand);
        }
        while (settling.elapsed() < 30000 && fileBytes("-wal") > 4.0 * 1024 * 1024)
            QThread::msleep(200);
        std::printf("after the sync, server running: search index caught up %.1f s later (file %.1f MB, WAL %.1f MB "
                    "then); %.1f s later: file %.1f MB, WAL %.1f MB\n",
                    indexedAfter, fileAtIndexed / 1e6, walAtIndexed / 1e6, settling.elapsed() / 1000.0,
                    fileBytes("") / 1e6, fileBytes("-wal") / 1e6);
    }
    const double runningBytes = fileBytes("") + fileBytes("-wal");
    server.closeWriteChannel();
    if (!server.waitForFinished(30000))
        server.kill();
    // MCP_SYNC_BENCH_LOG=path keeps the server's log, to see where the calls spend their time.
    if (const QString keep = env("MCP_SYNC_BENCH_LOG"); !keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(home.path() + QStringLiteral("/server.log"), keep);
    }
    if (status != QLatin1String("synced")) {
        std::printf("sync_folder did not reach \"synced\" in %lld calls\n", qlonglong(calls.size()));
        return 1;
    }
    // The first and last two calls, so one slow turn of the server does not decide alone.
    const auto meanOf = [](QList<double> v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.isEmpty() ? 0 : sum / double(v.size());
    };
    const double first = meanOf(calls.mid(0, 2));
    const double last = meanOf(calls.mid(std::max<qsizetype>(0, calls.size() - 3), 2));
    std::printf("MCP sync_folder (limit 1000) until \"synced\": %lld calls, %.1f s in all, first %.0f ms, "
                "last full page %.0f ms\n",
                qlonglong(calls.size()), syncSeconds, first, last);
    std::printf("MCP first full sync of %d: last call / first call %.2f (target <= 1.5)\n", count, last / first);
    const double bytes = fileBytes("") + fileBytes("-wal");
    std::printf("database after the server closed (with its log): %.1f MB, %.2f MB per thousand messages\n",
                bytes / 1e6, bytes / 1e6 / (double(count) / 1000.0));
    // The judged figure is the running program's (the file and its WAL while it stays open); it
    // comes last, since the bench runner judges the number before the target.
    std::printf("database after the sync, server running (with its log): %.1f MB, per thousand messages %.2f MB "
                "(target <= 1.2)\n",
                runningBytes / 1e6, runningBytes / 1e6 / (double(count) / 1000.0));
    return 0;
}
