#pragma once
// Helpers shared by the database tests: fresh database files in the run's private folder, fixture
// rows, and a capture of log lines.
#include "database/email_database.h"
#include "model/email_message.h"
#include "test_await.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QStringList>
#include <exception>
#include <memory>

namespace orvelle::test {

// A new, empty database file path under the private data folder (unique per call).
QString freshDatabasePath(const QString &name);
std::unique_ptr<EmailDatabase> openFreshDatabase(const QString &name);

// Inserts an account row (and optionally a folder row) so messages can reference them.
QUuid insertAccount(EmailDatabase &db);
QUuid insertFolder(EmailDatabase &db, const QUuid &accountId, const QString &name = QStringLiteral("INBOX"));
EmailMessage makeMessage(const QUuid &accountId, std::optional<QUuid> folderId, std::optional<QString> messageId,
                         const QString &subject = QStringLiteral("Hello"));
void storeMessage(EmailDatabase &db, const EmailMessage &m);
std::optional<EmailMessage> loadMessage(EmailDatabase &db, const QUuid &id);
qint64 count(EmailDatabase &db, const QString &sql, const SqliteArguments &args = {});


// Captures log lines while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
};

// The text of every statement any connection of the process runs while one is alive (a trigger's
// run, reported as "-- TRIGGER name", is left out).
class StatementLog
{
public:
    StatementLog();
    ~StatementLog();
    static QStringList all();
    static QStringList matching(const QString &text) { return all().filter(text); }
};

} // namespace orvelle::test
