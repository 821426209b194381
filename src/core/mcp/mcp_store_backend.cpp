/*
 * Keeps one process-wide backend behind a mutex and hands it out as shared ownership, so a caller
 * already holding it can finish its work after another is installed.
 */
#include "mcp/mcp_store_backend.h"

#include "mcp/mcp_error.h"
#include "transport/email_service.h"

#include <QMutex>

namespace orvelle::MCPStdioServer {

namespace {
QMutex backendMutex;
std::shared_ptr<MCPStoreBackend> installedBackend;
} // namespace

std::shared_ptr<MCPStoreBackend> MCPStoreBackend::current()
{
    QMutexLocker lock(&backendMutex);
    return installedBackend;
}

std::shared_ptr<MCPStoreBackend> MCPStoreBackend::required()
{
    // Tests and returns the same copy, so an install in between cannot turn the result null.
    auto backend = current();
    if (!backend)
        throw MCPError(QStringLiteral("邮件存储不可用"));
    return backend;
}

void MCPStoreBackend::install(std::shared_ptr<MCPStoreBackend> backend)
{
    QMutexLocker lock(&backendMutex);
    // Installing null removes the backend: required() then throws until the next install.
    installedBackend = std::move(backend);
}

QCoro::Task<MCPSyncOutcome> MCPStoreBackend::syncFolder(EmailService *service, EmailAccount account, EmailFolder folder,
                                                        int limit)
{
    auto listing = service->syncMessages(account, folder, std::nullopt, limit);
    auto listed = co_await listing;
    if (!listed)
        throw MCPError(listed.error().localizedDescription());
    MCPSyncOutcome outcome;
    outcome.fetched = std::move(listed).value();
    if (outcome.fetched.isEmpty())
        co_return outcome;
    // Passes a copy, since the caller still needs the fetched list to match against the saved
    // rows, whose ids may differ after merging.
    auto saving = saveFetchedMessages(outcome.fetched, folder);
    outcome.saved = co_await saving;
    co_return outcome;
}

} // namespace orvelle::MCPStdioServer
