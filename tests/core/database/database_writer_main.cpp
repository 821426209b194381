// Writes rows into a database file from a process of its own, while the test writes the same file.
// Usage: tst_database_writer <path> <tag> <count>. Exit 0 when every write succeeded.
#include "database/email_database.h"
#include "platform/clock.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 64;
    using namespace orvelle;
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
