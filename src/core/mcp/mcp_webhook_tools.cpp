/*
 * Runs the webhook tools as coroutines over an installed backend. A call enters at
 * callWebhookTool, which takes the backend, turns the name into an index and awaits the matching
 * tool; create and update both build a full field set with mergeFields and store it through
 * saveMerged. Webhooks scoped to private accounts are filtered here, since the backend's list is
 * used as it comes. The installed backend is the only shared state, guarded by a mutex, and has to
 * be installed before the tools can answer.
 */
#include "mcp/mcp_webhook_tools.h"

#include "database/account_queries_for_mcp.h"
#include "database/email_database.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_result_objects.h"
#include "mcp/mcp_tool_arguments.h"
#include "mcp/mcp_tool_catalogue.h"
#include "platform/uuid.h"

#include <QMutex>
#include <QSet>

namespace orvelle::MCPStdioServer {

namespace {
QMutex backendMutex;
std::shared_ptr<MCPWebhookBackend> installedBackend;
} // namespace

// Hands out a copy of the shared pointer made under the lock, so a caller keeps its backend alive
// even if another one is installed meanwhile.
std::shared_ptr<MCPWebhookBackend> MCPWebhookBackend::current()
{
    QMutexLocker lock(&backendMutex);
    return installedBackend;
}

void MCPWebhookBackend::install(std::shared_ptr<MCPWebhookBackend> backend)
{
    QMutexLocker lock(&backendMutex);
    installedBackend = std::move(backend);
}

} // namespace orvelle::MCPStdioServer

namespace orvelle::MCPStdioServer {

namespace {

const QString kWebhookId = QStringLiteral("webhookId");

// The complete field set handed to saveWebhook; each field from the arguments when it has the
// right JSON type, else from the stored webhook (update) or the create default.
struct WebhookFields {
    QUuid id;
    QString name;
    QString url;
    std::optional<QUuid> accountId;
    bool isEnabled = true;
    bool includeBody = false;
    std::optional<QString> secret; // nullopt: keep the stored secret
};

// Private accounts are not exposed: a webhook scoped to one is neither listed nor reachable, and
// such an account id is refused exactly like an unknown one.
QSet<QUuid> privateAccountIds()
{
    return EmailDatabase::shared().read([](SqliteConnection &db) {
        QSet<QUuid> ids;
        for (const SqliteRow &row : AccountQueries::privateAccountIds(db)) {
            if (const auto id = uuid::parse(textOr(row, QStringLiteral("id"))))
                ids.insert(*id);
        }
        return ids;
    });
}

// A webhook without an account is never hidden; only one scoped to an account in the given set is.
bool isHidden(const EmailWebhook &webhook, const QSet<QUuid> &privateAccounts)
{
    return webhook.accountId && privateAccounts.contains(*webhook.accountId);
}

// Tests visibility in the database instead of searching the private set, so an unknown account and
// a private one fail on the same path with the same text.
void requireExposedAccount(const QUuid &accountId)
{
    const bool exposed = EmailDatabase::shared().read([accountId](SqliteConnection &db) {
        return AccountQueries::isVisibleAccount(db, accountId);
    });
    if (!exposed)
        throw MCPError(QStringLiteral("邮箱账号不存在"));
}

// The stored webhook with that id; nothing when there is none or it is hidden.
QCoro::Task<std::optional<EmailWebhook>> visibleWebhook(std::shared_ptr<MCPWebhookBackend> backend, QUuid id)
{
    auto listTask = backend->listWebhooks();
    const QList<EmailWebhook> hooks = co_await listTask;
    // Read anew after the list has arrived, so a change of an account's privacy counts from the
    // next call.
    const QSet<QUuid> hidden = privateAccountIds();
    for (const EmailWebhook &w : hooks) {
        if (w.id == id)
            co_return isHidden(w, hidden) ? std::nullopt : std::optional<EmailWebhook>(w);
    }
    co_return std::nullopt;
}

// True when a webhook with that id exists but is scoped to a private account.
QCoro::Task<bool> isHiddenWebhook(std::shared_ptr<MCPWebhookBackend> backend, QUuid id)
{
    auto listTask = backend->listWebhooks();
    const QList<EmailWebhook> hooks = co_await listTask;
    const QSet<QUuid> hidden = privateAccountIds();
    co_return std::any_of(hooks.cbegin(), hooks.cend(),
                          [&](const EmailWebhook &w) { return w.id == id && isHidden(w, hidden); });
}

// Starts from the stored webhook, or from a new id and the struct's defaults, and lays the given
// arguments over it. An update with only {"isEnabled": false} thus keeps name, url, account and
// body setting, and leaves secret at nullopt. A create without name or url passes empty texts on;
// nothing here refuses them.
WebhookFields mergeFields(const QJsonObject &arguments, const std::optional<EmailWebhook> &base)
{
    WebhookFields f;
    if (base) {
        f.id = base->id;
        f.name = base->name;
        f.url = base->url;
        f.accountId = base->accountId;
        f.isEnabled = base->isEnabled;
        f.includeBody = base->includeBody;
    } else {
        f.id = uuid::create();
    }
    if (const QJsonValue v = arguments.value(QStringLiteral("name")); v.isString())
        f.name = v.toString();
    if (const QJsonValue v = arguments.value(QStringLiteral("url")); v.isString())
        f.url = v.toString();
    // Present and empty (or null) lifts the account restriction; a text that is no UUID is refused.
    if (arguments.contains(QStringLiteral("accountId"))) {
        f.accountId = optionalIdArgument(arguments, QStringLiteral("accountId"));
        // Only an account named in this call is tested. One carried over from the stored webhook
        // has already passed visibleWebhook in updateTool.
        if (f.accountId)
            requireExposedAccount(*f.accountId);
    }
    if (const QJsonValue v = arguments.value(QStringLiteral("isEnabled")); v.isBool())
        f.isEnabled = v.toBool();
    if (const QJsonValue v = arguments.value(QStringLiteral("includeBody")); v.isBool())
        f.includeBody = v.toBool();
    // Present but not a string (null, a number): removes the secret.
    if (arguments.contains(QStringLiteral("secret"))) {
        const QJsonValue v = arguments.value(QStringLiteral("secret"));
        // The empty text must stay distinct from nullopt: the backend removes the secret for a
        // blank text but keeps it for nullopt.
        f.secret = v.isString() ? v.toString() : QString();
    }
    return f;
}

// The reply is built from the webhook the backend returns, not from the fields sent, so it shows
// what was really stored.
QCoro::Task<QJsonValue> saveMerged(std::shared_ptr<MCPWebhookBackend> backend, WebhookFields f)
{
    auto task = backend->saveWebhook(f.id, f.name, f.url, f.accountId, f.isEnabled, f.includeBody, f.secret);
    const EmailWebhook saved = co_await task;
    co_return QJsonValue(webhookJSON(saved));
}

QCoro::Task<QJsonValue> listTool(std::shared_ptr<MCPWebhookBackend> backend)
{
    auto task = backend->listWebhooks();
    const QList<EmailWebhook> hooks = co_await task;
    const QSet<QUuid> hidden = privateAccountIds();
    QJsonArray out;
    for (const EmailWebhook &w : hooks) {
        if (!isHidden(w, hidden))
            out.append(webhookJSON(w));
    }
    co_return QJsonValue(out);
}

// Loads the stored webhook first because saveWebhook takes every field: without that base,
// arguments left out would overwrite stored values with defaults. Unknown and hidden ids get the
// same error, before anything is saved.
QCoro::Task<QJsonValue> updateTool(std::shared_ptr<MCPWebhookBackend> backend, QJsonObject arguments)
{
    const QUuid id = requireUUIDArgument(arguments, kWebhookId);
    auto lookup = visibleWebhook(backend, id);
    const std::optional<EmailWebhook> stored = co_await lookup;
    if (!stored)
        throw MCPError(QStringLiteral("Webhook 不存在"));
    WebhookFields fields = mergeFields(arguments, stored);
    auto saveTask = saveMerged(backend, std::move(fields));
    QJsonValue saved = co_await saveTask;
    co_return saved;
}

QCoro::Task<QJsonValue> deleteTool(std::shared_ptr<MCPWebhookBackend> backend, QJsonObject arguments)
{
    const QUuid id = requireUUIDArgument(arguments, kWebhookId);
    // Has to come before the delete, which knows nothing of private accounts. An id without a
    // webhook passes this test and goes on to deleteWebhook.
    auto lookup = isHiddenWebhook(backend, id);
    if (co_await lookup)
        throw MCPError(QStringLiteral("Webhook 不存在"));
    auto task = backend->deleteWebhook(id);
    co_await task;
    co_return QJsonValue(QJsonObject{{QStringLiteral("status"), QStringLiteral("deleted")},
                                     {kWebhookId, uuid::toText(id)}});
}

QCoro::Task<QJsonValue> testTool(std::shared_ptr<MCPWebhookBackend> backend, QJsonObject arguments)
{
    const QUuid id = requireUUIDArgument(arguments, kWebhookId);
    // Stops a hidden webhook before anything is sent. For an unknown id, sendTest itself throws
    // the same message.
    auto lookup = isHiddenWebhook(backend, id);
    if (co_await lookup)
        throw MCPError(QStringLiteral("Webhook 不存在"));
    auto task = backend->sendTest(id);
    const EmailWebhookDeliveryResult result = co_await task;
    // A failed delivery is an ordinary result with success false, not an exception. All four keys
    // are present each time: statusCode is null when there is none, and error is then the empty
    // text if no error was given.
    co_return QJsonValue(QJsonObject{
        {kWebhookId, uuid::toText(id)},
        {QStringLiteral("success"), result.success},
        {QStringLiteral("statusCode"),
         result.statusCode ? QJsonValue(*result.statusCode) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("error"), result.error.value_or(QString())},
    });
}

} // namespace

// The position of a name is its case number in callWebhookTool, so reordering or inserting a name
// here without changing that switch would run the wrong tool.
const QStringList &webhookToolNames()
{
    static const QStringList names{QStringLiteral("list_webhooks"), QStringLiteral("create_webhook"),
                                   QStringLiteral("update_webhook"), QStringLiteral("delete_webhook"),
                                   QStringLiteral("test_webhook")};
    return names;
}

// Takes its parameters by value because a coroutine may suspend: references to the caller's
// objects could dangle by the time it resumes. The local backend pointer likewise holds the
// backend until the tool has finished.
QCoro::Task<QJsonValue> callWebhookTool(QString name, QJsonObject arguments)
{
    const std::shared_ptr<MCPWebhookBackend> backend = MCPWebhookBackend::current();
    const int index = int(webhookToolNames().indexOf(name));
    // Tested before the backend, so a wrong name is reported as such even when no backend is
    // installed.
    if (index < 0)
        throw MCPError(QStringLiteral("Unknown webhook tool"));
    if (!backend)
        throw MCPError(QStringLiteral("Webhook 服务不可用"));
    switch (index) {
    case 0: {
        auto task = listTool(backend);
        QJsonValue value = co_await task;
        co_return value;
    }
    case 1: {
        // create_webhook takes no identifier: a webhookId or id argument is ignored.
        WebhookFields fields = mergeFields(arguments, std::nullopt);
        auto task = saveMerged(backend, std::move(fields));
        QJsonValue value = co_await task;
        co_return value;
    }
    case 2: {
        auto task = updateTool(backend, std::move(arguments));
        QJsonValue value = co_await task;
        co_return value;
    }
    case 3: {
        auto task = deleteTool(backend, std::move(arguments));
        QJsonValue value = co_await task;
        co_return value;
    }
    // Index 4, test_webhook: -1 was refused above and 0 to 3 have their own cases.
    default: {
        auto task = testTool(backend, std::move(arguments));
        QJsonValue value = co_await task;
        co_return value;
    }
    }
}

void installWebhookTools(std::shared_ptr<MCPWebhookBackend> backend)
{
    // The backend goes in before the handlers, so no registered handler can run without one. The
    // handlers capture nothing and look the backend up at each call; one lambda serves all names
    // because the catalogue passes the tool name along.
    MCPWebhookBackend::install(std::move(backend));
    for (const QString &name : webhookToolNames())
        installMailToolHandler(name, [](QString toolName, QJsonObject arguments) {
            return callWebhookTool(std::move(toolName), std::move(arguments));
        });
}

} // namespace orvelle::MCPStdioServer
