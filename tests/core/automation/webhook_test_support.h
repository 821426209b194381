#pragma once
// Fixtures of the webhook tests: a fresh database file with an account, an inbox and messages, a
// service over a MemorySecretStore with short waits, a loopback receiver, a log capture, and a
// way to run a task to its end.
#include "automation/email_webhook_service.h"
#include "platform/memory_secret_store.h"
#include "test_await.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QStringList>
#include <exception>
#include <memory>

namespace orvelle::test {

struct WebhookFixture {
    explicit WebhookFixture(EmailWebhookService::Options options = fastOptions());

    // Short back-off and timeout so that retry tests take a fraction of a second; no privacy mode
    // unless superPrivacy is set.
    static EmailWebhookService::Options fastOptions();

    EmailAccount addAccount(bool privacyMode = false);
    EmailFolder addInbox(const EmailAccount &account);
    EmailMessage addMessage(const EmailAccount &account, const EmailFolder &folder, const QString &subject);
    // Inserts a webhook row straight into the table (for decoding and delivery tests).
    EmailWebhook saveHook(const QString &url, std::optional<QString> secret = std::nullopt,
                          std::optional<QUuid> accountId = std::nullopt, bool enabled = true, bool includeBody = false);
    qint64 count(const QString &sql, const SqliteArguments &args = {});
    std::optional<SqliteRow> row(const QString &sql, const SqliteArguments &args = {});
    // Every text value of every row of the two webhook tables, joined.
    QString webhookTablesText();

    bool superPrivacy = false;
    std::shared_ptr<MemorySecretStore> secrets;
    std::unique_ptr<EmailDatabase> database;
    std::unique_ptr<EmailCredentialStore> credentials;
    std::unique_ptr<EmailWebhookService> service;
};

// A closed loopback port: connections to it are refused.
quint16 refusedPort();

// Captures log lines while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    QString joined() const { return lines().join(QLatin1Char('\n')); }
};


// The client text of the error the task ends with; empty when it succeeds.
template<typename T>
QString awaitError(QCoro::Task<T> task);

} // namespace orvelle::test

#include "mcp/mcp_error.h"

template<typename T>
QString orvelle::test::awaitError(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return MCPStdioServer::describeError(std::current_exception());
    }
    return QString();
}
