#pragma once
// Helpers shared by the database tests: fresh database files in the run's private folder, fixture
// rows, and a capture of log lines.
#include "database/email_database.h"
#include "model/email_message.h"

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

// Runs the task to its end in a local event loop and returns its value or rethrows its error
// (QCoro::waitFor of this QCoro version never returns when the task throws).
template<typename T>
T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value.emplace(0);
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// Captures log lines while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
};

} // namespace orvelle::test
