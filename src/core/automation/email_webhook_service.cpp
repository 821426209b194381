// Webhook definitions: the service object, listing, saving, deleting and the URL rule.
#include "automation/email_webhook_service.h"

#include "database/webhook_queries_for_automation.h"
#include "automation/automation_error.h"
#include "platform/clock.h"
#include "platform/sqlite_connection.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/settings_reader.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QThread>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QtConcurrent>

namespace orvelle {

namespace {

// Text that does not parse as a UUID counts the same as no text: both give nullopt. decodeWebhook
// drops a row for this in id, but keeps it, without an account, for this in account_id.
std::optional<QUuid> uuidColumn(const SqliteValue &v)
{
    if (const auto text = v.text())
        return uuid::parse(*text);
    return std::nullopt;
}

bool flagColumn(const SqliteValue &v)
{
    // The optional integer is compared as a whole, so a value without an integer reads as false,
    // and so does any number but 1, such as 2.
    return v.integer() == qint64(1);
}

// REAL seconds since 1970; an INTEGER is taken as well, anything else as absent.
std::optional<double> secondsColumn(const SqliteValue &v)
{
    if (const auto r = v.real())
        return *r;
    if (const auto i = v.integer())
        return double(*i);
    return std::nullopt;
}

// Stores a missing id as a null value, not as an empty text.
SqliteValue optionalUuidValue(const std::optional<QUuid> &id)
{
    if (id)
        return uuid::toText(*id);
    return nullptr;
}

// QUrl::host() returns lower-case names and IPv6 addresses without brackets, so [::1] arrives here
// as ::1 and plain comparison is enough. No name is resolved: another name for the loopback
// address does not count as local.
bool isLocalHost(const QString &host)
{
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

bool readSuperPrivacyModeFromSettings()
{
    return SettingsReader(UserDefaults::standard()).boolValue(Setting::emailSuperPrivacyMode);
}

// The outcome of a blocking Secret Service call, carried back from the worker.
template<typename T>
struct WorkerOutcome {
    // The outer optional is filled when the call returned and stays empty when it threw. With T
    // itself an optional, as in readSecret, the inner one says whether there is a secret.
    std::optional<T> value;
    std::exception_ptr error;
};

} // namespace

EmailWebhookService &EmailWebhookService::shared()
{
    static EmailWebhookService instance(EmailDatabase::shared(), EmailCredentialStore::shared());
    return instance;
}

EmailWebhookService::EmailWebhookService(EmailDatabase &database, EmailCredentialStore &credentials, Options options)
    : m_database(database), m_credentials(credentials), m_options(std::move(options))
{
    // Calling an empty std::function throws std::bad_function_call, so the member is given a
    // target before anything can call it.
    if (!m_options.superPrivacyMode)
        m_options.superPrivacyMode = readSuperPrivacyModeFromSettings;
    // Zero or a negative count becomes 1; 3 stays 3.
    m_options.maximumAttempts = std::max(1, m_options.maximumAttempts);
}

EmailWebhookService::EmailWebhookService(EmailDatabase &database, EmailCredentialStore &credentials)
    : EmailWebhookService(database, credentials, Options{})
{
}

EmailWebhookService::~EmailWebhookService()
{
    // If the application was the parent and went first, it has already deleted the manager. The
    // QPointer is null then, and deleting null does nothing.
    delete m_network.data();
}

// The manager is made on first use and belongs to the thread of that first call. Qt requires later
// use from the same thread, so call this on the service's own thread only.
QNetworkAccessManager &EmailWebhookService::network()
{
    if (!m_network) {
        QCoreApplication *app = QCoreApplication::instance();
        // A QObject's parent must live in the same thread, so the application becomes the parent
        // only when this is its thread. Otherwise there is no parent and the destructor frees the
        // manager.
        m_network = new QNetworkAccessManager(app && app->thread() == QThread::currentThread() ? app : nullptr);
        // Webhook traffic never goes through the mail proxy or any application or system proxy.
        m_network->setProxy(QNetworkProxy::NoProxy);
        // A redirect comes back as an ordinary response. Following it would post to an address
        // that validatedWebhookURL has not checked.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *m_network;
}

// Outer spaces are trimmed, then strict parsing refuses malformed text instead of repairing it.
// For example, http to localhost on port 8080 passes, http to another host is refused, and ftp is
// refused even for localhost.
QUrl EmailWebhookService::validatedWebhookURL(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw AutomationError(QStringLiteral("Webhook URL 无效"));
    const QString scheme = url.scheme().toLower();
    const bool allowed = scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLocalHost(url.host()));
    if (!allowed)
        throw AutomationError(QStringLiteral("Webhook 必须使用 HTTPS；仅本机地址允许 HTTP"));
    // Credentials in the URL would sit in clear in the database and in every tool result.
    if (!url.userInfo().isEmpty())
        throw AutomationError(QStringLiteral("Webhook URL 不能包含用户名或密码"));
    return url;
}

// Only an unusable id loses the row. The other columns fall back to an empty text, false, an
// absent value or, for event, the received-mail event.
std::optional<EmailWebhook> EmailWebhookService::decodeWebhook(const SqliteRow &row)
{
    const std::optional<QUuid> id = uuidColumn(row.value(QStringLiteral("id")));
    if (!id)
        return std::nullopt;
    EmailWebhook w;
    w.id = *id;
    w.name = row.value(QStringLiteral("name")).text().value_or(QString());
    w.url = row.value(QStringLiteral("url")).text().value_or(QString());
    w.event = row.value(QStringLiteral("event")).text().value_or(QString(emailReceivedEvent));
    w.accountId = uuidColumn(row.value(QStringLiteral("account_id")));
    w.isEnabled = flagColumn(row.value(QStringLiteral("is_enabled")));
    w.includeBody = flagColumn(row.value(QStringLiteral("include_body")));
    w.hasSecret = flagColumn(row.value(QStringLiteral("has_secret")));
    if (const auto s = secondsColumn(row.value(QStringLiteral("last_delivery_at"))))
        w.lastDeliveryAt = clock::fromSeconds(*s);
    w.lastStatusCode = row.value(QStringLiteral("last_status_code")).integer();
    if (const SqliteValue &e = row.value(QStringLiteral("last_error")); !e.isNull())
        w.lastError = e.toText();
    // Without a usable number the time becomes 0 seconds, the start of 1970, rather than making
    // the row undecodable.
    w.createdAt = clock::fromSeconds(secondsColumn(row.value(QStringLiteral("created_at"))).value_or(0));
    w.updatedAt = clock::fromSeconds(secondsColumn(row.value(QStringLiteral("updated_at"))).value_or(0));
    return w;
}

QCoro::Task<QList<EmailWebhook>> EmailWebhookService::listWebhooks()
{
    auto task = m_database.readAsync([](SqliteConnection &db) {
        return WebhookQueries::all(db);
    });
    const QList<SqliteRow> rows = co_await task;
    QList<EmailWebhook> out;
    out.reserve(rows.size());
    // Rows that decodeWebhook rejects are left out, so the list can be shorter than the table.
    for (const SqliteRow &row : rows) {
        if (auto w = decodeWebhook(row))
            out.append(std::move(*w));
    }
    co_return out;
}

// Name and URL are checked before the first suspension, so bad input changes neither the secret
// nor the row. The arguments are taken by value because the coroutine still uses them after
// suspending, when a caller's references might be gone.
QCoro::Task<EmailWebhook> EmailWebhookService::saveWebhook(QUuid id, QString name, QString url,
                                                           std::optional<QUuid> accountId, bool isEnabled,
                                                           bool includeBody, std::optional<QString> secret)
{
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        throw AutomationError(QStringLiteral("Webhook 名称不能为空"));
    const QString storedUrl = validatedWebhookURL(url).toString(QUrl::FullyEncoded);
    // Read once and used for both times, so a new webhook starts with equal creation and update
    // times.
    const double now = clock::nowSeconds();
    const QString idText = uuid::toText(id);

    struct Existing {
        double createdAt;
        bool hasSecret;
    };
    auto readTask = m_database.readAsync([idText, now](SqliteConnection &db) {
        const auto row = WebhookQueries::creationAndSecret(db, idText);
        if (!row)
            return Existing{now, false};
        // An existing row keeps its creation time and secret flag across the save; only a creation
        // time that is no number is replaced by now.
        return Existing{secondsColumn(row->value(0)).value_or(now), flagColumn(row->value(1))};
    });
    const Existing existing = co_await readTask;

    bool hasSecret = existing.hasSecret;
    // No value leaves the stored secret alone, a blank one removes it, and other text replaces it
    // after trimming.
    if (secret) {
        const QString trimmedSecret = secret->trimmed();
        if (trimmedSecret.isEmpty()) {
            auto removeTask = removeSecret(id);
            co_await removeTask;
            hasSecret = false;
        } else {
            auto storeTask = storeSecret(id, trimmedSecret);
            co_await storeTask;
            hasSecret = true;
        }
    }

    // By now the store call has finished, so hasSecret becomes true only for a secret that was
    // saved. If storeSecret throws, the row keeps its former content.
    const WebhookQueries::WebhookColumns columns{idText,
                                                 trimmedName,
                                                 storedUrl,
                                                 QString(emailReceivedEvent),
                                                 optionalUuidValue(accountId),
                                                 isEnabled,
                                                 includeBody,
                                                 hasSecret,
                                                 existing.createdAt,
                                                 now};
    auto writeTask = m_database.writeAsync([columns](SqliteConnection &db) { WebhookQueries::save(db, columns); });
    co_await writeTask;

    // The result is read back from the table, so the caller gets the decoded row and not its own
    // arguments. A delete that slips in while this task is suspended ends in the error below.
    auto listTask = listWebhooks();
    const QList<EmailWebhook> hooks = co_await listTask;
    for (const EmailWebhook &w : hooks) {
        if (w.id == id)
            co_return w;
    }
    throw AutomationError(QStringLiteral("Webhook 保存后无法读取"));
}

QCoro::Task<void> EmailWebhookService::deleteWebhook(QUuid id)
{
    const QString idText = uuid::toText(id);
    auto task = m_database.writeAsync([idText](SqliteConnection &db) {
        WebhookQueries::remove(db, idText);
    });
    co_await task;
    // Only after the row is gone: a failed delete keeps the secret of the webhook that still exists.
    auto removeTask = removeSecret(id);
    co_await removeTask;
}

QCoro::Task<std::optional<QString>> EmailWebhookService::readSecret(QUuid webhookId)
{
    // The worker captures the store's address and not this, so it touches nothing else of the
    // service.
    EmailCredentialStore *credentials = &m_credentials;
    QFuture<WorkerOutcome<std::optional<QString>>> future = QtConcurrent::run([credentials, webhookId]() {
        WorkerOutcome<std::optional<QString>> out;
        try {
            out.value = credentials->webhookSecret(webhookId);
        } catch (...) {
            // The exception travels as a value and is rethrown after the await, so the caller
            // catches it with its original type.
            out.error = std::current_exception();
        }
        return out;
    });
    WorkerOutcome<std::optional<QString>> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // With no error the outer optional is filled, so it can be dereferenced; the inner one may
    // still be nullopt.
    co_return std::move(*outcome.value);
}

QCoro::Task<void> EmailWebhookService::storeSecret(QUuid webhookId, QString secret)
{
    EmailCredentialStore *credentials = &m_credentials;
    // The future's result is the error itself, and a null pointer means the secret was saved. The
    // worker holds its own copy of the secret.
    QFuture<std::exception_ptr> future = QtConcurrent::run([credentials, webhookId, secret]() -> std::exception_ptr {
        try {
            credentials->saveWebhookSecret(secret, webhookId);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    const std::exception_ptr error = co_await future;
    if (error)
        std::rethrow_exception(error);
}

// The await only waits for the end of the call. Its bool is dropped, so saving and deleting go on
// either way.
QCoro::Task<void> EmailWebhookService::removeSecret(QUuid webhookId)
{
    EmailCredentialStore *credentials = &m_credentials;
    // The store logs a failed removal itself; removing never fails the caller.
    QFuture<bool> future = QtConcurrent::run([credentials, webhookId]() { return credentials->deleteWebhookSecret(webhookId); });
    co_await future;
}

} // namespace orvelle
