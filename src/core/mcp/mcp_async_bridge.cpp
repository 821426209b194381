#include "mcp/mcp_async_bridge.h"

#include <atomic>

namespace orvelle::MCPStdioServer {

namespace {
// Long enough for a large folder sync, short enough that a hung server still answers.
std::atomic<int> timeoutMs{10 * 60 * 1000};
} // namespace

int asyncTimeoutMs()
{
    return timeoutMs.load();
}

void setAsyncTimeoutMs(int milliseconds)
{
    timeoutMs.store(milliseconds);
}

QString asyncNoResultMessage()
{
    return QStringLiteral("异步邮件操作没有返回结果");
}

QString asyncTimeoutMessage()
{
    return QStringLiteral("异步邮件操作超时");
}

QJsonValue waitForAsync(std::function<QCoro::Task<QJsonValue>()> operation, int timeoutMs)
{
    return waitForAsyncTyped<QJsonValue>(std::move(operation), timeoutMs);
}

} // namespace orvelle::MCPStdioServer
