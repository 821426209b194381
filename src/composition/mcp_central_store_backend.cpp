/*
 * Carries the MCP tools' store operations to the central EmailStore. Each method starts a store
 * task, awaits it and checks the result: a failure becomes a thrown MCPError, and a success is
 * unwrapped to what the tool needs. Creating the local sent folder takes further steps, since the
 * folder itself must then be looked up, in the store first and in the database after that.
 */
#include "composition/mcp_central_store_backend.h"

#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/folder_queries_for_composition.h"
#include "mcp/mcp_error.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store.h"

namespace orvelle {

QCoro::Task<MCPStdioServer::MCPSyncOutcome>
MCPCentralStoreBackend::syncFolder(EmailService *service, EmailAccount account, EmailFolder folder, int limit)
{
    // Each call also fills the folder backwards by `limit` older messages, until it is complete.
    auto step = EmailStore::shared().syncFolder(std::move(account), std::move(folder), limit, service,
                                                EmailStore::FolderCompletion{limit});
    auto synced = co_await step;
    // Thrown inside a coroutine, the error is held by the returned task and surfaces where the
    // caller awaits it, not at the call.
    if (!synced)
        throw MCPStdioServer::MCPError(synced.error().localizedDescription());
    // Moves the message parts out of the result, so only remainingCount may still be read from it
    // afterwards.
    MCPStdioServer::MCPSyncOutcome outcome{std::move(synced->fetched), std::move(synced->saved),
                                           std::move(synced->older), synced->remainingCount};
    co_return outcome;
}

QCoro::Task<void> MCPCentralStoreBackend::findOrMergeFolder(EmailFolder folder)
{
    auto task = EmailStore::shared().findOrMergeFolder(std::move(folder));
    // The stored result only decides between success and failure; the caller gets no folder back,
    // even if it was merged into an existing one.
    const auto stored = co_await task;
    if (!stored)
        throw MCPStdioServer::MCPError(stored.error().localizedDescription());
}

QCoro::Task<QList<EmailMessage>> MCPCentralStoreBackend::saveFetchedMessages(QList<EmailMessage> messages,
                                                                             EmailFolder folder)
{
    auto task = EmailStore::shared().saveFetchedMessages(std::move(messages), std::move(folder));
    auto saved = co_await task;
    if (!saved)
        throw MCPStdioServer::MCPError(saved.error().localizedDescription());
    QList<EmailMessage> fresh = std::move(saved).value();
    co_return fresh;
}

QCoro::Task<EmailFolder> MCPCentralStoreBackend::ensureLocalSentFolder(QUuid accountId)
{
    EmailStore &store = EmailStore::shared();
    auto task = store.ensureLocalSentFolder(accountId);
    const auto ensured = co_await task;
    if (!ensured)
        throw MCPStdioServer::MCPError(ensured.error().localizedDescription());
    // The result above is used only as a success check, so the folder is fetched separately.
    if (auto folder = store.localSentFolder(accountId))
        co_return *folder;
    // The store may not have loaded this account's folders in server mode: ask the database.
    auto job = [accountId](SqliteConnection &db) -> std::optional<EmailFolder> {
        // The job captures the account id by value, so it does not depend on this function's
        // variables when it runs. A missing row becomes nullopt instead of a default folder.
        const auto row = FolderQueries::folderAtPath(db, accountId, EmailStore::localSentFolderPath);
        return row ? std::optional<EmailFolder>(EmailFolderRow::decode(*row)) : std::nullopt;
    };
    auto reading = EmailDatabase::shared().readAsync(std::move(job));
    const std::optional<EmailFolder> stored = co_await reading;
    // The store reported success but neither lookup found the folder; this is raised as an error
    // so that no caller receives an empty folder.
    if (!stored)
        throw MCPStdioServer::MCPError(QStringLiteral("无法创建本地已发送文件夹"));
    co_return *stored;
}

QCoro::Task<void> MCPCentralStoreBackend::deleteDraft(QUuid draftId)
{
    auto task = EmailStore::shared().deleteDraft(draftId);
    const auto deleted = co_await task;
    if (!deleted)
        throw MCPStdioServer::MCPError(deleted.error().localizedDescription());
    // Reached only once the store has confirmed the deletion.
    log::info("🗑️", "MCP", QStringLiteral("草稿已删除: ") + uuid::toText(draftId));
}

} // namespace orvelle
