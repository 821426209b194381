// First sync of a large folder from the rig's Dovecot: the mail service (headers fetched, turned into
// messages and saved through the real database) next to a bare libetpan client that only runs
// UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]) and discards the result.
// Run under scripts/test-env:  sync_bench [count...]   (default 10000)
//
// Two server states per count:
//   cold    a fresh mailbox per service run: Dovecot builds (and caches) each ENVELOPE on the first
//           request for it, which the bare client's header fetch never pays for.
//   steady  a mailbox whose envelopes one earlier client already asked for, as on a server in use.
// and two service runs per state:
//   foreground  one syncMessages over the whole folder on one connection; the caller saves the
//               returned messages in batches of kSaveBatch.
//   first-sync  the service's own shape: the newest initialLoadLimit (1000) in the foreground, the
//               rest by the background remainder, which saves each batch through EmailStoreAccess;
//               batches of kSaveBatch UIDs and no pause between them (the pause only throttles).
// Every save is one write transaction of prepared upserts (EmailMessageRow), as the store does, into a
// fresh database file per run.
// The bare client runs before and after each service run; the better of its two rates is used. A
// third bare run at the niceness of the service's session threads shows what a loaded machine costs.
#include "database/email_database.h"
#include "database/email_message_row.h"
#include "platform/uuid.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <libetpan/libetpan.h>
#include <atomic>
#include <memory>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

using namespace orvelle;

namespace {

constexpr int kSaveBatch = 1000;

QString env(const char *name) { return qEnvironmentVariable(name); }

bool generate(int count, const QString &mailbox)
{
    return QProcess::execute(env("ORVELLE_RIG_FIXTURE"), {QStringLiteral("generate"), QString::number(count),
                                                          QStringLiteral("--mailbox"), mailbox, QStringLiteral("--index")})
        == 0;
}

enum class FetchItems { header, envelope };

double bareFetch(const QString &mailbox, int *fetched, FetchItems items = FetchItems::header)
{
    mailimap *imap = mailimap_new(0, nullptr);
    QElapsedTimer t;
    t.start();
    mailimap_socket_connect(imap, env("ORVELLE_RIG_IMAP_HOST").toUtf8().constData(),
                            uint16_t(env("ORVELLE_RIG_IMAP_PLAIN_PORT").toUInt()));
    mailimap_login(imap, env("ORVELLE_RIG_USER1").toUtf8().constData(), env("ORVELLE_RIG_PASS1").toUtf8().constData());
    mailimap_select(imap, mailbox.toUtf8().constData());
    mailimap_set *set = mailimap_set_new_interval(1, 0);
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    if (items == FetchItems::envelope)
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
    if (items == FetchItems::header) {
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
        mailimap_fetch_type_new_fetch_att_list_add(type,
                                                   mailimap_fetch_att_new_body_peek_section(mailimap_section_new_header()));
    }
    clist *result = nullptr;
    mailimap_uid_fetch(imap, set, type, &result);
    *fetched = result ? clist_count(result) : 0;
    if (result)
        mailimap_fetch_list_free(result);
    mailimap_fetch_type_free(type);
    mailimap_set_free(set);
    mailimap_logout(imap);
    mailimap_free(imap);
    return *fetched / (double(t.elapsed()) / 1000.0);
}

// On its own thread at the given niceness (the service's session threads run at 5).
double bareRate(const QString &mailbox, int *fetched, int nice = 0)
{
    double rate = 0;
    std::thread worker([&] {
        ::setpriority(PRIO_PROCESS, 0, nice);
        rate = bareFetch(mailbox, fetched);
    });
    worker.join();
    return rate;
}

// Saves like the central store: one write transaction per batch, prepared upserts.
class BenchStore : public EmailStoreAccess
{
public:
    explicit BenchStore(EmailDatabase &db) : m_db(db) {}
    QList<EmailFolder> folders(const QUuid &) override { return {}; }
    QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder) override
    {
        auto job = [messages, this](SqliteConnection &c) {
            QElapsedTimer t;
            t.start();
            EmailMessageRow::upsert(c, messages);
            saveNanoseconds += t.nsecsElapsed();
        };
        try {
            auto saving = m_db.writeAsync(std::move(job));
            co_await std::move(saving);
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return success<QString>();
    }

    std::atomic<qint64> saveNanoseconds{0}; // time spent in the write transactions

private:
    EmailDatabase &m_db;
};

struct Run {
    QString mailbox;
    EmailAccount account;
    EmailFolder folder;
};

QString freshMailbox(int count, const QString &tag)
{
    const QString mailbox = QStringLiteral("Bench-%1-%2-").arg(count).arg(tag) + uuid::toText(uuid::create()).left(6);
    if (!generate(count, mailbox)) {
        std::fprintf(stderr, "sync_bench: fixture failed\n");
        std::exit(1);
    }
    return mailbox;
}

// A folder record of its own for every run, so that each run saves into an empty folder.
Run prepare(EmailDatabase &db, const QString &mailbox)
{
    EmailAccount account({.emailAddress = env("ORVELLE_RIG_USER1"), .imapHost = env("ORVELLE_RIG_IMAP_HOST"),
                          .imapPort = env("ORVELLE_RIG_IMAP_PLAIN_PORT").toInt(),
                          .imapEncryption = EmailEncryption::none, .smtpHost = env("ORVELLE_RIG_IMAP_HOST"),
                          .applyPreset = false});
    const EmailFolder folder(uuid::create(), account.id, mailbox, EmailFolderType::custom, mailbox, 0, 0);
    db.write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                                 "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) "
                                 "VALUES (?, ?, 'custom', ?, ?, 'none', ?, 25, 'none', 0, 0)"),
                  {uuid::toText(account.id), account.emailAddress, account.imapHost, account.imapPort, account.imapHost});
        c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, ?, 'custom', ?)"),
                  {uuid::toText(folder.id), uuid::toText(account.id), mailbox, mailbox});
    });
    return {mailbox, account, folder};
}

EmailService::Options serviceOptions(std::shared_ptr<BenchStore> store)
{
    EmailService::Options options;
    const QString password = env("ORVELLE_RIG_PASS1");
    options.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    options.store = [store] { return std::static_pointer_cast<EmailStoreAccess>(store); };
    return options;
}

qlonglong storedRows(EmailDatabase &db, const QUuid &folderId)
{
    return db.read([&](SqliteConnection &c) {
        const auto row = c.queryOne(QStringLiteral("SELECT COUNT(*) AS n FROM email_messages WHERE folder_id = ?"),
                                    {uuid::toText(folderId)});
        return row ? (*row)[QStringLiteral("n")].integer().value_or(0) : 0;
    });
}

// Seconds from the first server contact until every message of the folder is stored; -1 on failure.
double runService(EmailDatabase &db, const Run &run, int count, bool firstSyncShape)
{
    auto store = std::make_shared<BenchStore>(db);
    EmailService::Options options = serviceOptions(store);
    if (firstSyncShape) {
        options.remainderBatchSize = kSaveBatch;
        options.remainderPause = std::chrono::milliseconds(0);
    } else {
        options.initialLoadLimit = count;
    }
    EmailService service(options);
    bool remainderDone = !firstSyncShape || count <= options.initialLoadLimit;
    QObject::connect(&service, &EmailService::backgroundSyncFinished, &service,
                     [&](QUuid, QUuid, int, QList<quint32> failed, bool) {
                         if (!failed.isEmpty())
                             std::fprintf(stderr, "sync_bench: %lld UIDs not saved\n", qlonglong(failed.size()));
                         remainderDone = true;
                     });
    QElapsedTimer t;
    t.start();
    auto synced = QCoro::waitFor(
        service.syncMessages(run.account, run.folder, QDateTime::currentDateTimeUtc().addYears(-10), count));
    const double syncSeconds = double(t.elapsed()) / 1000.0;
    if (!synced) {
        std::fprintf(stderr, "sync failed: %s\n", qPrintable(synced.error().localizedDescription()));
        return -1;
    }
    const QList<EmailMessage> messages = synced.value();
    for (qsizetype start = 0; start < messages.size(); start += kSaveBatch) {
        auto saved = QCoro::waitFor(store->saveFetchedMessages(messages.mid(start, kSaveBatch), run.folder));
        Q_UNUSED(saved);
    }
    if (!remainderDone) {
        QEventLoop loop;
        QObject::connect(&service, &EmailService::backgroundSyncFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double seconds = double(t.elapsed()) / 1000.0;
    // The search documents of the saved rows are written when the database is idle; how long that
    // takes once everything is stored (not part of the rate).
    QElapsedTimer indexing;
    indexing.start();
    db.catchUpSearchIndex();
    std::printf("  syncMessages returned after %.2f s; %.2f s inside save transactions; search index caught up "
                "%.2f s later\n",
                syncSeconds, double(store->saveNanoseconds.load()) / 1e9, double(indexing.elapsed()) / 1000.0);
    const qlonglong stored = storedRows(db, run.folder.id);
    if (stored != count) {
        std::fprintf(stderr, "sync_bench: %lld of %d messages stored\n", stored, count);
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (env("ORVELLE_RIG_IMAP_HOST").isEmpty()) {
        std::fprintf(stderr, "sync_bench: run under scripts/test-env\n");
        return 2;
    }
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(QString::fromLatin1(argv[i]).toInt());
    if (counts.isEmpty())
        counts = {10000};
    QTemporaryDir dir;
    int runs = 0;
    for (int count : counts) {
        QString steadyMailbox;
        for (const bool steady : {false, true}) {
            if (steady) {
                steadyMailbox = freshMailbox(count, QStringLiteral("S"));
                int warmed = 0;
                bareRate(steadyMailbox, &warmed, 0);
                std::thread([&] { bareFetch(steadyMailbox, &warmed, FetchItems::envelope); }).join();
            }
            for (const bool firstSyncShape : {false, true}) {
                const QString mailbox = steady ? steadyMailbox
                                               : freshMailbox(count, firstSyncShape ? QStringLiteral("F") : QStringLiteral("G"));
                // A database of its own per run: a first sync into an empty file, whatever ran before.
                const QString path = dir.filePath(QStringLiteral("email-%1.db").arg(++runs));
                auto db = std::make_unique<EmailDatabase>(path);
                const Run run = prepare(*db, mailbox);
                int bare = 0;
                const double bareBefore = bareRate(run.mailbox, &bare);
                const double seconds = runService(*db, run, count, firstSyncShape);
                db.reset();
                for (const QString suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                    QFile::remove(path + suffix);
                if (seconds < 0)
                    return 1;
                const double bareAfter = bareRate(run.mailbox, &bare);
                const double bareNice = bareRate(run.mailbox, &bare, 5);
                const double bareMps = qMax(bareBefore, bareAfter);
                const double serviceRate = count / seconds;
                std::printf("%d messages, %s server, %s: service (headers + database) %.0f msg/s (%.2f s); bare UID FETCH "
                            "%.0f msg/s (before %.0f, after %.0f; %d fetched); ratio %.2f; bare at nice 5 %.0f msg/s, "
                            "ratio %.2f\n",
                            count, steady ? "steady" : "cold", firstSyncShape ? "first-sync" : "foreground", serviceRate,
                            seconds, bareMps, bareBefore, bareAfter, bare, serviceRate / bareMps, bareNice,
                            serviceRate / bareNice);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
