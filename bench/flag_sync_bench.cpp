// A receive of an unchanged large folder (default 100 000 messages) from the rig's Dovecot through
// the store's own sync step (EmailStore::syncFolder), with and without the flag step that takes
// the server's \Seen and \Flagged three-way: without it is the receive as it was before the step
// (listing, newest headers, save); with CONDSTORE the step costs nothing beyond the SELECT when
// nothing changed (its HIGHESTMODSEQ says so) and one UID FETCH (CHANGEDSINCE) when something did;
// without a stored HIGHESTMODSEQ (a server without CONDSTORE) it is one FLAGS fetch of the stored
// UIDs. Commands are counted in the protocol trace; times are medians of five receives.
// Run under scripts/test-env:  flag_sync_bench [count]
#include "database/email_database.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace orvelle;

namespace {

// An unset variable gives an empty string, which is how main notices that it runs outside the rig.
QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// A store access without the flag step: the receive as it ran before it.
class NoFlagStepAccess final : public EmailStoreAccess
{
public:
    // Only a reference to the store is kept, so the store has to outlive every access made from
    // it.
    explicit NoFlagStepAccess(EmailStore &store) : m_store(store) {}
    QList<EmailFolder> folders(const QUuid &accountId) override { return m_store.folders(accountId); }
    // Saving is passed on to the real store, so the baseline pays the same cost for it. Only the
    // error changes form: the store's error becomes its localized text, as this interface reports
    // failures as strings.
    QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) override
    {
        auto saving = m_store.saveFetchedMessages(std::move(messages), std::move(folder));
        const auto saved = co_await std::move(saving);
        if (!saved)
            co_return Status<QString>(saved.error().localizedDescription());
        co_return success<QString>();
    }

private:
    EmailStore &m_store;
};

// Collects the commands sent by the sessions of all services that share it. The lock covers both
// the appending in the log callback and the reading of the counts, so the callback may run on
// another thread.
struct Trace {
    QMutex lock;
    QStringList commands;
    void clear()
    {
        QMutexLocker l(&lock);
        commands.clear();
    }
    int count()
    {
        QMutexLocker l(&lock);
        return int(commands.size());
    }
    // A header fetch can ask for FLAGS too, so lines that also name ENVELOPE are left out. "UID
    // FETCH 1:9 (FLAGS)" counts, and so does the same fetch with CHANGEDSINCE; "UID FETCH 1:9
    // (FLAGS ENVELOPE)" does not.
    int flagFetches()
    {
        QMutexLocker l(&lock);
        return int(std::count_if(commands.cbegin(), commands.cend(), [](const QString &c) {
            return c.contains(QLatin1String("FETCH")) && c.contains(QLatin1String("FLAGS")) &&
                !c.contains(QLatin1String("ENVELOPE"));
        }));
    }
};

// Both the baseline and the full service are built from these options, so they differ only in the
// store access set later. The callbacks hold the trace by shared pointer and keep it alive as long
// as the options or their copies exist.
EmailService::Options options(std::shared_ptr<Trace> trace)
{
    EmailService::Options o;
    const QString password = env("ORVELLE_RIG_PASS1");
    // The rig's password is read once and handed out for whatever account is asked for, so no
    // credential store takes part in the timings.
    o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    o.configureSession = [trace](MailSessionConfig &c, const EmailAccount &) {
        c.protocolLog = [trace](const QString &line) {
            // Only lines sent by the client are kept. Counting the server's answers as well would
            // make the command count depend on the size of the folder.
            if (line.startsWith(QLatin1String("C: "))) {
                QMutexLocker l(&trace->lock);
                trace->commands.append(line);
            }
        };
    };
    return o;
}

// The median covers all runs of a measurement, while the two counts are those of its last run.
struct Figure {
    double medianMs = 0;
    int commands = 0;
    int flagFetches = 0;
};

// Runs the same receive several times and takes the median time. The preparation is passed in, so
// that each case can put the folder or the server into its starting state before every single
// receive. At least one run is needed, as the median is read from the list of times.
template<typename Before>
Figure measure(EmailStore &store, EmailService &service, Trace &trace, const EmailAccount &account,
               const EmailFolder &folder, Before before, int runs = 5)
{
    QList<double> times;
    Figure f;
    for (int i = 0; i < runs; ++i) {
        // The preparation comes before the trace is cleared and the timer is started, so neither
        // its commands nor its time count towards the receive.
        before();
        trace.clear();
        QElapsedTimer t;
        t.start();
        const auto synced = QCoro::waitFor(store.syncFolder(account, folder, std::nullopt, &service));
        times.append(double(t.nsecsElapsed()) / 1e6);
        if (!synced)
            std::fprintf(stderr, "flag_sync_bench: receive failed: %s\n",
                         qPrintable(synced.error().localizedDescription()));
        f.commands = trace.count();
        f.flagFetches = trace.flagFetches();
    }
    std::sort(times.begin(), times.end());
    // With five runs this is index 2, the third smallest time. An even number of runs would give
    // the upper of the two middle values.
    f.medianMs = times[times.size() / 2];
    return f;
}

} // namespace

// Fills a mailbox on the server, mirrors it in a temporary database, then measures four cases
// against the same store and trace. The case without the flag step comes first, because the others
// are reported as extra commands over it. Returns 2 outside the rig, 1 when the preparation fails
// and 0 otherwise.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (env("ORVELLE_RIG_IMAP_HOST").isEmpty()) {
        std::fprintf(stderr, "flag_sync_bench: run under scripts/test-env\n");
        return 2;
    }
    // Log lines are dropped, so they neither mix with the printed figures nor add output time to
    // the receives.
    log::setSink([](const QString &) {});
    const int count = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    // The fixture dates its mail over the last two years; the receive keeps 30 days of it.
    clock::setFixed(QDateTime::currentDateTimeUtc().addDays(-2 * 365 - 2));
    // Six characters of a new UUID make the name differ from run to run, so messages of an earlier
    // run with the same count do not end up in this folder.
    const QString mailbox = QStringLiteral("Flags-%1-").arg(count) + uuid::toText(uuid::create()).left(6);
    // The call blocks until the fixture has finished. A negative result, for a program that
    // crashed or could not be started, is caught by the same comparison as a failing exit code.
    if (QProcess::execute(env("ORVELLE_RIG_FIXTURE"),
                          {QStringLiteral("generate"), QString::number(count), QStringLiteral("--mailbox"), mailbox,
                           QStringLiteral("--index")}) != 0) {
        std::fprintf(stderr, "flag_sync_bench: fixture failed\n");
        return 1;
    }

    // The folder is declared before the database and so destroyed after it: the files are removed
    // only once the database object is gone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("email.db"));
    EmailDatabase db(path);
    // The plain port is used without encryption, so no TLS handshake is part of the measured
    // times.
    const EmailAccount account({.emailAddress = env("ORVELLE_RIG_USER1"),
                                .imapHost = env("ORVELLE_RIG_IMAP_HOST"),
                                .imapPort = env("ORVELLE_RIG_IMAP_PLAIN_PORT").toInt(),
                                .imapEncryption = EmailEncryption::none,
                                .smtpHost = env("ORVELLE_RIG_IMAP_HOST"),
                                .applyPreset = false});
    const EmailFolder folder(uuid::create(), account.id, mailbox, EmailFolderType::custom, mailbox, 0, 0);
    // The store loads its accounts and folders from these tables, so the rows must exist before
    // the loading below. They carry the ids of the account and folder objects above, which are
    // also the ones passed to each receive.
    db.write([&](SqliteConnection &c) {
        c.execute(
            QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                           "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) "
                           "VALUES (?, ?, 'custom', ?, ?, 'none', ?, 25, 'none', 0, 0)"),
            {uuid::toText(account.id), account.emailAddress, account.imapHost, account.imapPort, account.imapHost});
        c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, ?, "
                                 "'custom', ?)"),
                  {uuid::toText(folder.id), uuid::toText(account.id), mailbox, mailbox});
    });
    UserDefaults defaults(path + QStringLiteral(".settings"));
    FolderMessageCountCache counts(defaults);
    EmailStore store(db, counts);
    // This is taken back at the end of main with install(nullptr), while the store still exists,
    // so that the shared access does not outlast it.
    store.installAsShared();
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());
    auto trace = std::make_shared<Trace>();

    // The whole folder stored: the newest slice by a receive, every other UID as a row with the
    // flags the server has for it (what a finished first sync leaves).
    EmailService plain(options(trace));
    {
        const auto first = QCoro::waitFor(store.syncFolder(account, folder, std::nullopt, &plain));
        if (!first) {
            std::fprintf(stderr, "flag_sync_bench: first receive failed\n");
            return 1;
        }
        // A session of its own, apart from the services, reads the flags of the whole folder. It
        // has no protocol log, so its commands do not reach the trace.
        MailSessionConfig c;
        c.host = account.imapHost;
        c.port = account.imapPort;
        c.encryption = EmailEncryption::none;
        // The connection has no encryption, so sending the password over it is allowed explicitly.
        c.plainTextCredentialsAllowed = true;
        c.username = account.emailAddress;
        c.password = env("ORVELLE_RIG_PASS1");
        LibEtPanIMAPSession s(c);
        // The order is fixed by IMAP: login needs a connection and SELECT needs a login. The first
        // failure skips the rest.
        if (!s.connect() || !s.login() || !s.selectFolder(mailbox)) {
            std::fprintf(stderr, "flag_sync_bench: bare session failed\n");
            return 1;
        }
        const auto uids = s.fetchMessagesFromUID(1, 0);
        const auto all = s.fetchFlags(uids.value(), std::nullopt);
        const auto stored = QCoro::waitFor(store.serverFlagBasis(account.id, folder.id));
        // A set keeps the check below quick, as it is made for every message of the folder.
        const QSet<quint32> have(stored->storedUids.cbegin(), stored->storedUids.cend());
        QList<EmailMessage> rows;
        for (const ReportedFlags &r : all.value()) {
            if (have.contains(r.uid))
                continue;
            // The headers are made up from the UID, since only the UID and the flags matter for
            // the flag step. No message is fetched for these rows.
            EmailMessage m({.accountId = account.id,
                            .folderId = folder.id,
                            .uid = r.uid,
                            .messageId = QStringLiteral("<flags-%1@bench>").arg(r.uid),
                            .subject = QStringLiteral("Message %1").arg(r.uid),
                            .from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org")),
                            .isRead = r.seen,
                            .isStarred = r.flagged});
            // The remembered server flags equal the local ones, so the three-way comparison sees
            // no local change on these rows. Otherwise the first receive would have differences to
            // settle.
            m.serverFlags = EmailMessage::ServerFlags{r.seen, r.flagged};
            rows.append(std::move(m));
        }
        db.write([&](SqliteConnection &c) { EmailMessageRow::upsert(c, rows); });
        s.disconnect();
    }
    // The number is printed next to the server's count, so an incomplete copy shows up before the
    // timings are read.
    const qint64 stored = db.read([&](SqliteConnection &c) {
        return c
            .scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                    {uuid::toText(folder.id)})
            .integer()
            .value_or(0);
    });
    std::printf("folder: %d messages on the server, %lld stored\n", count, qlonglong(stored));

    auto nothing = [] {};
    // A receive may store a new HIGHESTMODSEQ, so the value is cleared before every run and not
    // just once. With NULL there, the receive has no starting point for CHANGEDSINCE.
    auto forgetModSeq = [&] {
        db.write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_folders SET flags_modseq = NULL WHERE id = ?"),
                      {uuid::toText(folder.id)});
        });
    };

    EmailService::Options withoutStep = options(trace);
    // Each call makes a new access around the same store, so the baseline works on the same rows
    // as the other cases.
    withoutStep.store = [&store] { return std::make_shared<NoFlagStepAccess>(store); };
    EmailService before(withoutStep);
    const Figure today = measure(store, before, *trace, account, folder, nothing);
    std::printf("receive without the flag step (as before): %.1f ms, %d commands\n", today.medianMs, today.commands);

    EmailService service(options(trace));
    // This receive is not measured. It takes the first report of the folder's state, so the runs
    // after it show the case where nothing has changed since.
    QCoro::waitFor(store.syncFolder(account, folder, std::nullopt, &service)); // the first report
    const Figure condstore = measure(store, service, *trace, account, folder, nothing);
    std::printf("receive with the flag step, CONDSTORE, nothing changed: %.1f ms, %d commands\n", condstore.medianMs,
                condstore.commands);
    // The baseline's commands are subtracted, which leaves those of the flag step: 6 commands
    // against 6 give 0.
    std::printf("flag step round trips beyond the receive, CONDSTORE, nothing changed: %d (target: at most 0)\n",
                condstore.commands - today.commands);

    // The modification sequence is forgotten before each run, so every receive falls back to the
    // full FLAGS fetch.
    const Figure flagsFetch = measure(store, service, *trace, account, folder, forgetModSeq);
    std::printf("receive with the flag step, FLAGS fetch of %lld stored UIDs: %.1f ms, %d commands\n",
                qlonglong(stored), flagsFetch.medianMs, flagsFetch.commands);
    std::printf("flag step round trips beyond the receive, FLAGS fetch: %d (target: at most 1)\n",
                flagsFetch.commands - today.commands);

    // One message changed by another client between receives: one CHANGEDSINCE fetch.
    MailSessionConfig c;
    c.host = account.imapHost;
    c.port = account.imapPort;
    c.encryption = EmailEncryption::none;
    c.plainTextCredentialsAllowed = true;
    c.username = account.emailAddress;
    c.password = env("ORVELLE_RIG_PASS1");
    // The second client stays connected through all five runs. Its session has no protocol log
    // either, so the changes it makes are not counted as commands of the receive.
    LibEtPanIMAPSession other(c);
    other.connect();
    other.login();
    other.selectFolder(mailbox);
    bool seen = false;
    auto changeOne = [&] {
        // The wanted state alternates, so the five runs set, clear, set, clear and set the flag.
        // Asking for the same state twice would leave the later receive nothing to find.
        seen = !seen;
        // The UID is taken from the middle of the range: a count of 100000 gives UID 50000.
        other.storeFlags({quint32(count / 2)}, LibEtPanIMAPSession::StoredFlag::seen, seen);
    };
    const Figure changed = measure(store, service, *trace, account, folder, changeOne);
    std::printf("receive with the flag step, CONDSTORE, one flag changed elsewhere: %.1f ms, %d commands, "
                "%d flag fetch\n",
                changed.medianMs, changed.commands, changed.flagFetches);
    other.disconnect();
    // The shared access is removed here because the store is a local of main and is destroyed on
    // return.
    EmailStoreAccess::install(nullptr);
    return 0;
}
