#include "mcp/mcp_store_backend.h"

#include "mcp/mcp_error.h"
#include "transport/email_service.h"

#include <QMutex>

namespace orvelle {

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

QCoro::Task<McpSyncOutcome> McpStoreBackend::syncFolder(EmailService *service, EmailAccount account, EmailFolder folder,
                                                        int limit)
{
    auto listing = service->syncMessages(account, folder, std::nullopt, limit);
    auto listed = co_await listing;
    if (!listed)
        throw MCPError(listed.error().localizedDescription());
    McpSyncOutcome outcome;
    outcome.fetched = std::move(listed).value();
    if (outcome.fetched.isEmpty())
        co_return outcome;
    auto saving = saveFetchedMessages(outcome.fetched, folder);
    outcome.saved = co_await saving;
    co_return outcome;
}

} // namespace orvelle
