#pragma once
// Breaks one page of a live mail database the way a disk does: the WAL is copied into the file
// (from a second connection, waiting out the program's readers), then the `skip`-th leaf page of
// the messages' rows after the first is overwritten in place. Returns that page's number, or 0
// when it could not be done.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QThread>

#include <sqlite3.h>

namespace orvelle::test {

inline qint64 overwriteMessagePage(const QString &path, int skip)
{
    sqlite3 *other = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(other);
        return 0;
    }
    sqlite3_busy_timeout(other, 5000);
    int rc = SQLITE_BUSY;
    for (int i = 0; i < 200 && rc == SQLITE_BUSY; ++i) {
        sqlite3_exec(other, "PRAGMA schema_version", nullptr, nullptr, nullptr);
        rc = sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc == SQLITE_BUSY)
            QThread::msleep(50);
    }
    qint64 page = 0;
    // A page of the messages' own rows, which a read of every row meets.
    sqlite3_stmt *statement = nullptr;
    if (rc == SQLITE_OK &&
        sqlite3_prepare_v2(other,
                           "SELECT pageno FROM dbstat WHERE name = 'email_messages' AND pagetype = 'leaf' "
                           "ORDER BY pageno LIMIT 1 OFFSET ?",
                           -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_int(statement, 1, skip);
        if (sqlite3_step(statement) == SQLITE_ROW)
            page = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(other);
    if (page <= 1)
        return 0;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek((page - 1) * 4096) || f.write(QByteArray(4096, '\x5a')) != 4096)
        return 0;
    return page;
}

} // namespace orvelle::test
