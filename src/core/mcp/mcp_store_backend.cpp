#include "mcp/mcp_store_backend.h"

#include "database/email_database.h"
#include "mcp/mcp_error.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store.h"

#include <QMutex>

namespace orvelle {

// Closures are named before they reach a coroutine: GCC 12 destroys closure temporaries inside a
// co_await expression twice.

namespace {
QMutex backendMutex;
std::shared_ptr<McpStoreBackend> installedBackend;
} // namespace

std::shared_ptr<McpStoreBackend> McpStoreBackend::current()
{
    QMutexLocker lock(&backendMutex);
    return installedBackend;
}

std::shared_ptr<McpStoreBackend> McpStoreBackend::required()
{
    auto backend = current();
    if (!backend)
        throw MCPError(QStringLiteral("邮件存储不可用"));
    return backend;
}

void McpStoreBackend::install(std::shared_ptr<McpStoreBackend> backend)
{
    QMutexLocker lock(&backendMutex);
    installedBackend = std::move(backend);
}

QCoro::Task<void> McpCentralStoreBackend::findOrMergeFolder(EmailFolder folder)
{
    auto task = EmailStore::shared().findOrMergeFolder(std::move(folder));
    const auto stored = co_await task;
    if (!stored)
        throw MCPError(stored.error().localizedDescription());
}

QCoro::Task<QList<EmailMessage>> McpCentralStoreBackend::saveFetchedMessages(QList<EmailMessage> messages,
                                                                             EmailFolder folder)
{
    auto task = EmailStore::shared().saveFetchedMessages(std::move(messages), std::move(folder));
    auto saved = co_await task;
    if (!saved)
        throw MCPError(saved.error());
    QList<EmailMessage> fresh = std::move(saved).value();
    co_return fresh;
}

QCoro::Task<EmailFolder> McpCentralStoreBackend::ensureLocalSentFolder(QUuid accountId)
{
    EmailStore &store = EmailStore::shared();
    auto task = store.ensureLocalSentFolder(accountId);
    const auto ensured = co_await task;
    if (!ensured)
        throw MCPError(ensured.error().localizedDescription());
    if (auto folder = store.localSentFolder(accountId))
        co_return *folder;
    // The store may not have loaded this account's folders in server mode: ask the database.
    auto job = [accountId](SqliteConnection &db) -> std::optional<EmailFolder> {
        const auto row = db.queryOne(QStringLiteral("SELECT * FROM email_folders WHERE account_id = ? AND path = ? "
                                                    "ORDER BY id LIMIT 1"),
                                     {uuid::toText(accountId), EmailStore::localSentFolderPath});
        return row ? std::optional<EmailFolder>(EmailStore::decodeFolder(*row)) : std::nullopt;
    };
    auto reading = EmailDatabase::shared().readAsync(std::move(job));
    const std::optional<EmailFolder> stored = co_await reading;
    if (!stored)
        throw MCPError(QStringLiteral("无法创建本地已发送文件夹"));
    co_return *stored;
}

QCoro::Task<void> McpCentralStoreBackend::deleteDraft(QUuid draftId)
{
    auto task = EmailStore::shared().deleteDraft(draftId);
    const auto deleted = co_await task;
    if (!deleted)
        throw MCPError(deleted.error().localizedDescription());
    log::info("🗑️", "MCP", QStringLiteral("草稿已删除: ") + uuid::toText(draftId));
}

} // namespace orvelle
