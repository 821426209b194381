// Receive benchmark: the unread badge count over 200 000 messages in 5 accounts (inbox and archive
// copies, some without a Message-ID), as written and with one account left out while locked;
// prints SQLite's plan and the median of the runs. Then a burst of 1 000 store changes within 2 s
// against the badge service under virtual time, counting the recounts it starts.
// Usage: receive_bench [message count] [runs]   (database under $XDG_CACHE_HOME/orvelle-bench)
#include "database/email_database.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "receive/badge_sink.h"
#include "receive/email_dock_badge_service.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

using namespace orvelle;
using namespace std::chrono_literals;

namespace {

constexpr int accountCount = 5;

struct Seeded {
    QList<QUuid> accounts;
};

Seeded seed(EmailDatabase &db, int count)
{
    Seeded s;
    QList<QUuid> inboxes, archives;
    db.write([&](SqliteConnection &c) {
        for (int a = 0; a < accountCount; ++a) {
            const EmailAccount account({.emailAddress = QStringLiteral("bench%1@example.org").arg(a),
                                        .imapHost = QStringLiteral("imap.example.org"),
                                        .smtpHost = QStringLiteral("smtp.example.org"), .applyPreset = false});
            EmailStore::saveAccountRow(account, c);
            const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                    QStringLiteral("INBOX"), 0, 0);
            const EmailFolder archive(uuid::create(), account.id, QStringLiteral("Archive"), EmailFolderType::archive,
                                      QStringLiteral("Archive"), 0, 0);
            EmailStore::saveFolderRow(inbox, c);
            EmailStore::saveFolderRow(archive, c);
            s.accounts << account.id;
            inboxes << inbox.id;
            archives << archive.id;
        }
    });
    const QString preview = QString(120, QLatin1Char('p'));
    for (int start = 0; start < count; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                const int a = i % accountCount;
                // Four in five in the inbox; one in ten of those also has an archive copy below.
                const bool inInbox = (i % 5) != 0;
                std::optional<QString> messageId;
                if (i % 25 != 0)
                    messageId = QStringLiteral("<M%1@Bench.example>").arg(i / 2);
                EmailMessage m({.accountId = s.accounts[a], .folderId = inInbox ? inboxes[a] : archives[a],
                                .uid = quint32(i + 1), .messageId = messageId,
                                .subject = QStringLiteral("Subject number %1").arg(i),
                                .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
                                .preview = preview, .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                                .isRead = (i % 3) != 0, .isSpam = (i % 97) == 0, .isDeleted = (i % 89) == 0});
                EmailMessageRow::upsert(c, m);
            }
        });
    }
    return s;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void timeCount(EmailDatabase &db, const char *label, const QString &sql, const SqliteArguments &args, int runs)
{
    std::printf("\n== %s ==\n  plan:\n", label);
    db.read([&](SqliteConnection &c) {
        for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, args))
            std::printf("    %s\n", qPrintable(row[QStringLiteral("detail")].toText()));
    });
    QList<double> ms;
    qint64 count = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        count = db.read([&](SqliteConnection &c) { return c.scalar(sql, args).toInteger(); });
        ms << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("  unread count %lld; median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n", (long long)count,
                median(ms), *std::min_element(ms.cbegin(), ms.cend()), *std::max_element(ms.cbegin(), ms.cend()), runs);
}

class CountingSink final : public BadgeSink
{
public:
    void setBadgeCount(qint64) override { ++writes; }
    int writes = 0;
};

void burst(EmailDatabase &db, const QString &folder)
{
    timing::VirtualScheduler time;
    UserDefaults defaults(folder + QStringLiteral("/defaults.json"));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    CountingSink sink;
    PrivateAccountGate gate;
    EmailDockBadgeService badge({&db, &store, &prefs, &sink, &gate});
    badge.start();
    const int before = badge.recountsStarted();
    for (int i = 0; i < 1000; ++i) {
        Q_EMIT store.changed();
        time.advance(2ms); // 1 000 changes over 2 s
    }
    time.advance(1s); // let the last throttled delivery through
    const int recounts = badge.recountsStarted() - before;
    std::printf("\n== burst ==\n  1000 store changes in 2 s started %d recounts (target: at most 7)\n", recounts);
    badge.stop();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200'000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/orvelle-bench/receive");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/badge.db");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    QFile::remove(folder + QStringLiteral("/defaults.json"));

    EmailDatabase db(path);
    QElapsedTimer t;
    t.start();
    const Seeded s = seed(db, count);
    std::printf("seeded %d messages in %d accounts in %.1f s\n", count, accountCount, double(t.elapsed()) / 1000);
    db.catchUpSearchIndex();
    db.performMaintenance(false);

    timeCount(db, "badge count", EmailDockBadgeService::countSql(), {}, runs);
    timeCount(db, "badge count, one account locked", EmailDockBadgeService::countSql(1), {uuid::toText(s.accounts[2])},
              runs);
    burst(db, folder);
    return 0;
}
