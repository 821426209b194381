#pragma once
// A store on its own fresh database file and settings file, with row helpers for the tests.
#include "platform/user_defaults.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QCoroTask>
#include <QStringList>
#include <memory>

namespace orvelle::test {

class StoreFixture
{
public:
    // A fresh database file of its own, or the one at databasePath when given (kept as it is).
    explicit StoreFixture(const QString &name, const QString &databasePath = QString());
    ~StoreFixture();

    EmailDatabase &db() { return *m_db; }
    EmailStore &store() { return *m_store; }
    FolderMessageCountCache &cache() { return *m_cache; }
    UserDefaults &defaults() { return *m_defaults; }

    QUuid addAccount(bool isDefault = false, bool isEnabled = true);
    EmailFolder addFolder(const QUuid &accountId, const QString &path, EmailFolderType type = EmailFolderType::custom);
    // A message of the account in the folder, dated seconds after a fixed instant.
    static EmailMessage message(const QUuid &accountId, std::optional<QUuid> folderId, double seconds,
                                std::optional<QString> messageId = std::nullopt);
    void save(const EmailMessage &m, bool preservingUserState = false);
    void saveMany(const QList<EmailMessage> &messages);
    std::optional<EmailMessage> load(const QUuid &id);
    qint64 scalar(const QString &sql, const SqliteArguments &args = {});
    // How many statements with exactly this SQL text the database ran since the fixture was made.
    int statementRuns(const QString &sql) const;

private:
    struct StatementLog;
    std::shared_ptr<StatementLog> m_statements;
    std::unique_ptr<EmailDatabase> m_db;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<FolderMessageCountCache> m_cache;
    std::unique_ptr<EmailStore> m_store;
};

// Runs a task to completion with a local event loop.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// Captures log lines while alive.
class StoreLogCapture
{
public:
    StoreLogCapture();
    ~StoreLogCapture();
    QStringList lines() const;
    int count(const QString &part) const;
};

} // namespace orvelle::test
