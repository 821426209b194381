// Writes rows into a database file from a process of its own, while the test writes the same file.
// Usage: tst_database_writer <path> <tag> <count>. Exit 0 when every write succeeded.
// Or: tst_database_writer --hold-sync-lock <path> <account UUID> [ok]: takes the account's sync
// lock beside the file, prints "held" (or "busy"), and lets go when its standard input ends, as a
// sync that succeeded (over the newest 200 of every folder, any date) when "ok" is given.
#include "database/account_sync_lock.h"
#include "database/email_database.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    using namespace orvelle;
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--hold-sync-lock") {
        QCoreApplication app(argc, argv);
        AccountSyncLock lock(QString::fromLocal8Bit(argv[2]), QUuid(QString::fromLocal8Bit(argv[3])));
        const bool held = lock.tryTake() == AccountSyncLock::Take::taken;
        if (argc == 5 && std::string(argv[4]) == "ok")
            lock.markSucceeded(AccountSyncLock::Reach{200, std::nullopt});
        std::printf(held ? "held\n" : "busy\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return held ? 0 : 1;
    }
    if (argc != 4)
        return 64;
    EmailDatabase db(QString::fromLocal8Bit(argv[1]));
    if (!db.isOpen()) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(db.openError()));
        return 3;
    }
    const QString tag = QString::fromLocal8Bit(argv[2]);
    const int count = atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        try {
            db.write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("INSERT INTO contacts (id, email, last_used) VALUES (?, ?, ?)"),
                          {QStringLiteral("%1-%2").arg(tag).arg(i), QStringLiteral("%1-%2@example.org").arg(tag).arg(i),
                           clock::nowSeconds()});
            });
            db.read([](SqliteConnection &c) { return c.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).toInteger(); });
        } catch (const std::exception &e) {
            std::fprintf(stderr, "write %d failed: %s\n", i, qPrintable(describe(e)));
            return 2;
        }
    }
    return 0;
}
