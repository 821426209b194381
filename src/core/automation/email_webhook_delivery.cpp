// Webhook delivery: new-mail and test deliveries, the signed request with its retries, and the
// delivery log.
#include "automation/email_webhook_service.h"

#include "database/webhook_queries_for_automation.h"
#include "automation/automation_error.h"
#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sqlite_connection.h"
#include "platform/timing.h"
#include "platform/uuid.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <chrono>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailWebhookService";

QString isoDate(const QDateTime &date)
{
    // An invalid date is written as 1970-01-01T00:00:00Z, so the field always has a readable time.
    // Fractions are floored rather than cut toward zero, which matters before 1970: -0.5 s becomes
    // -1.
    const QDateTime valid = date.isValid() ? date : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const qint64 whole = qint64(std::floor(clock::toSeconds(valid)));
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QJsonObject contactObject(const EmailContact &c)
{
    // A contact without a name gets an empty string, so both keys are present in every contact.
    return QJsonObject{{QStringLiteral("name"), c.name.value_or(QString())}, {QStringLiteral("email"), c.email}};
}

QJsonArray contactArray(const QList<EmailContact> &contacts)
{
    QJsonArray out;
    for (const EmailContact &c : contacts)
        out.append(contactObject(c));
    return out;
}

// The coroutine may resume from within the reply's own finished signal, where deleting the reply
// directly is not allowed; deleteLater() waits for the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

// The judgement of one attempt.
struct EmailWebhookService::Attempt {
    // error is filled only when this stays false. A failure before any HTTP response, such as a
    // timeout, leaves statusCode empty.
    bool delivered = false;
    std::optional<qint64> statusCode; // the HTTP status, when one was received
    QString error;                    // the failure text of a failed attempt
};

// The first four members are in every payload; account, folder and message appear only when given,
// so a test delivery carries just those four. The caller passes the id and time in, and the same
// id also goes into a request header.
QJsonObject EmailWebhookService::buildPayload(const QUuid &deliveryId, const QDateTime &createdAt,
                                              const EmailWebhook &webhook, const std::optional<EmailMessage> &message,
                                              const std::optional<EmailAccount> &account,
                                              const std::optional<EmailFolder> &folder, bool test)
{
    QJsonObject payload{
        {QStringLiteral("event"), QString(emailReceivedEvent)},
        {QStringLiteral("deliveryId"), uuid::toText(deliveryId)},
        {QStringLiteral("createdAt"), isoDate(createdAt)},
        {QStringLiteral("test"), test},
    };
    if (account) {
        payload.insert(QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), uuid::toText(account->id)},
                                                              {QStringLiteral("email"), account->emailAddress}});
    }
    if (folder) {
        payload.insert(QStringLiteral("folder"), QJsonObject{{QStringLiteral("id"), uuid::toText(folder->id)},
                                                             {QStringLiteral("name"), folder->name},
                                                             {QStringLiteral("path"), folder->path}});
    }
    if (message) {
        QJsonObject m{
            {QStringLiteral("id"), uuid::toText(message->id)},
            {QStringLiteral("messageId"), message->messageId.value_or(QString())},
            {QStringLiteral("subject"), message->subject},
            {QStringLiteral("from"), contactObject(message->from)},
            {QStringLiteral("to"), contactArray(message->to)},
            {QStringLiteral("cc"), contactArray(message->cc)},
            {QStringLiteral("preview"), message->preview},
            {QStringLiteral("date"), isoDate(message->date)},
            {QStringLiteral("hasAttachments"), message->hasAttachments},
        };
        // Without this option the two body keys are absent altogether. With it, a message that
        // lacks one of the bodies sends an empty string for it.
        if (webhook.includeBody) {
            m.insert(QStringLiteral("textBody"), message->textBody.value_or(QString()));
            m.insert(QStringLiteral("htmlBody"), message->htmlBody.value_or(QString()));
        }
        payload.insert(QStringLiteral("message"), m);
    }
    return payload;
}

QByteArray EmailWebhookService::serialisePayload(const QJsonObject &payload)
{
    // QJsonObject keeps its keys in ascending order, so the compact form is the sorted form.
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

// An HMAC-SHA256 over the exact bytes that are posted, written as "sha256=" and 64 lower-case hex
// digits. A receiver must compute it over the raw body; parsing and rewriting the JSON first could
// change the bytes and break the match.
QByteArray EmailWebhookService::signature(const QByteArray &body, const QString &secret)
{
    return QByteArrayLiteral("sha256=")
        + QMessageAuthenticationCode::hash(body, secret.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QCoro::Task<void> EmailWebhookService::deliverEmailReceived(QList<EmailMessage> messages, EmailAccount account,
                                                            EmailFolder folder)
{
    // Both privacy settings are looked at once, before any webhook is read; a change made while
    // the loops below are running counts from the next call on.
    if (m_options.superPrivacyMode())
        co_return;
    if (account.isPrivacyModeEnabled || messages.isEmpty())
        co_return;

    QList<EmailWebhook> all;
    try {
        auto listTask = listWebhooks();
        all = co_await listTask;
    } catch (...) {
        // A failed read is logged and ends the call, so the error does not reach whoever announced
        // the new mail.
        log::error("❌", kComponent, QStringLiteral("读取 webhook 失败: ") + describe(std::current_exception()));
        co_return;
    }
    QList<EmailWebhook> targets;
    for (const EmailWebhook &w : all) {
        // A webhook without an account id serves every account; one with an id serves that account
        // alone.
        if (w.isEnabled && w.event == emailReceivedEvent && (!w.accountId || *w.accountId == account.id))
            targets.append(w);
    }

    // Deliveries run strictly one after another, each with its retries and waits. Two messages and
    // three targets make up to six deliveries, and a slow receiver holds up those behind it.
    for (const EmailMessage &message : messages) {
        for (const EmailWebhook &webhook : targets) {
            // Lets the same messages be handed in again without a second post to a webhook that
            // already has them.
            auto checkTask = hasDelivered(webhook.id, message.id);
            if (co_await checkTask)
                continue;
            auto deliverTask = deliver(webhook, message, account, folder, false);
            co_await deliverTask;
        }
    }
}

QCoro::Task<bool> EmailWebhookService::hasDelivered(QUuid webhookId, QUuid messageId)
{
    const QString webhookText = uuid::toText(webhookId);
    const QString messageText = uuid::toText(messageId);
    // The ids are turned into text first and captured by value, so the query owns what it needs
    // and uses nothing of this frame.
    auto task = m_database.tryReadAsync([webhookText, messageText](SqliteConnection &db) {
        return WebhookQueries::deliveredCount(db, webhookText, messageText, QString(emailReceivedEvent));
    });
    const auto count = co_await std::move(task);
    // An unknown state leads to a delivery rather than to a lost event.
    if (!count)
        co_return false;
    co_return *count >= 1;
}

// An unknown id is thrown as an error when the task is awaited, whereas a test that reaches
// deliver() and fails is reported in the returned result.
QCoro::Task<EmailWebhookDeliveryResult> EmailWebhookService::sendTest(QUuid id)
{
    auto listTask = listWebhooks();
    const QList<EmailWebhook> hooks = co_await listTask;
    for (const EmailWebhook &w : hooks) {
        if (w.id == id) {
            // A test ignores the enabled flag, the account scope and both privacy settings.
            auto task = deliver(w, std::nullopt, std::nullopt, std::nullopt, true);
            co_return co_await task;
        }
    }
    throw AutomationError(QStringLiteral("Webhook 不存在"));
}

// Makes one delivery out of one or more attempts and records its outcome once, after the first
// success or the last failure. The parameters are copies because the coroutine stays suspended
// across requests and waits.
QCoro::Task<EmailWebhookDeliveryResult> EmailWebhookService::deliver(EmailWebhook webhook,
                                                                     std::optional<EmailMessage> message,
                                                                     std::optional<EmailAccount> account,
                                                                     std::optional<EmailFolder> folder, bool test)
{
    EmailWebhookDeliveryResult result;
    result.webhookId = webhook.id;

    const QUuid deliveryId = uuid::create();
    // Id, time and body are fixed before the loop, so each retry posts the same bytes under the
    // same delivery id and a receiver can recognise a repeat.
    const QByteArray body =
        serialisePayload(buildPayload(deliveryId, clock::now(), webhook, message, account, folder, test));
    // The stored URL is checked again: a row written by something else never sends mail elsewhere.
    QUrl url;
    try {
        url = validatedWebhookURL(webhook.url);
    } catch (const AutomationError &) {
        // The refusal is turned into an invalid URL so that one check below handles both kinds of
        // unusable request.
        url = QUrl();
    }
    // Nothing is posted here and nothing recorded: the webhook's last-delivery state stays as it
    // was, and only the returned result tells of the failure.
    if (body.isEmpty() || !url.isValid()) {
        result.error = QStringLiteral("无法构造 webhook 请求");
        co_return result;
    }

    const std::optional<QUuid> messageId = message ? std::optional<QUuid>(message->id) : std::nullopt;
    const QString deliveryText = uuid::toText(deliveryId);
    std::optional<qint64> lastStatus;
    QString lastError;
    for (int n = 1; n <= m_options.maximumAttempts; ++n) {
        auto attemptTask = attempt(url, body, deliveryText, webhook.id);
        const Attempt outcome = co_await attemptTask;
        if (outcome.delivered) {
            // Earlier failed attempts leave no trace in the record: a success on the third try is
            // stored with its own status and no error.
            auto recordTask = recordDelivery(webhook.id, messageId, true, outcome.statusCode, std::nullopt);
            co_await recordTask;
            result.success = true;
            result.statusCode = outcome.statusCode;
            co_return result;
        }
        // The last status survives an attempt that got none. If the first attempt returns 503 and
        // the last one times out, the result holds status 503 together with the timeout text.
        if (outcome.statusCode)
            lastStatus = outcome.statusCode;
        lastError = outcome.error;
        if (n < m_options.maximumAttempts) {
            // The wait grows with the square of the attempt number: with a unit of 100 ms it is
            // 100, then 400, then 900 ms. No wait follows the last attempt. The cast makes the
            // product 64 bits wide.
            auto waitTask = timing::sleepFor(std::chrono::milliseconds(qint64(n) * n * m_options.backoffUnitMs));
            co_await waitTask;
        }
    }
    auto recordTask = recordDelivery(webhook.id, messageId, false, lastStatus, lastError);
    co_await recordTask;
    result.statusCode = lastStatus;
    result.error = lastError;
    co_return result;
}

QCoro::Task<EmailWebhookService::Attempt> EmailWebhookService::attempt(QUrl url, QByteArray body, QString deliveryId,
                                                                        QUuid webhookId)
{
    Attempt outcome;
    QNetworkRequest request(url);
    request.setTransferTimeout(m_options.requestTimeoutMs);
    // Redirects are not followed, so the mail data goes only to the checked URL. A 302 comes back
    // as a status outside 200 to 299 and fails the attempt as "HTTP 302".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    request.setRawHeader(QByteArrayLiteral("X-Velmora-Event"), QByteArray(emailReceivedEvent.data(),
                                                                        emailReceivedEvent.size()));
    request.setRawHeader(QByteArrayLiteral("X-Velmora-Delivery"), deliveryId.toLatin1());

    // Read afresh for every attempt; signing depends on the Secret Service alone, not on hasSecret.
    try {
        auto secretTask = readSecret(webhookId);
        // With no secret, or an empty one, the request goes out without a signature header.
        const std::optional<QString> secret = co_await secretTask;
        if (secret && !secret->isEmpty())
            request.setRawHeader(QByteArrayLiteral("X-Velmora-Signature"), signature(body, *secret));
    } catch (...) {
        // A secret that cannot be read fails the attempt before anything is posted, instead of
        // sending the body unsigned. It counts as an attempt, so deliver() tries again after its
        // wait.
        outcome.error = describe(std::current_exception());
        co_return outcome;
    }

    // The pointer owns the reply on every way out, including the destruction of this coroutine
    // while it is still waiting.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network().post(request, body));
    QNetworkReply *raw = reply.get();
    co_await raw;

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is judged before raw->error(), because Qt also reports 4xx and 5xx answers as
    // errors. This way a 500 reads "HTTP 500" and keeps its code.
    if (status.isValid()) {
        const qint64 code = status.toLongLong();
        outcome.statusCode = code;
        if (code >= 200 && code <= 299)
            outcome.delivered = true;
        else
            outcome.error = QStringLiteral("HTTP ") + QString::number(code);
    } else if (raw->error() == QNetworkReply::OperationCanceledError) {
        // The idle timeout aborts the reply; say so rather than "Operation canceled".
        outcome.error = QStringLiteral("请求超时");
    } else if (raw->error() != QNetworkReply::NoError) {
        // Qt puts the request URL into some texts; keep its user-info and query out.
        QString text = raw->errorString();
        text.replace(url.toString(), log::redactedUrl(url));
        outcome.error = text;
    } else {
        // Reached when the reply finished with neither a status nor an error; without a status it
        // cannot count as delivered.
        outcome.error = QStringLiteral("Webhook 未返回 HTTP 响应");
    }
    co_return outcome;
}

QCoro::Task<void> EmailWebhookService::recordDelivery(QUuid webhookId, std::optional<QUuid> messageId, bool delivered,
                                                      std::optional<qint64> statusCode, std::optional<QString> error)
{
    // Read once, so the webhook's last-delivery time and the log row carry the same moment.
    const double now = clock::nowSeconds();
    const QString webhookText = uuid::toText(webhookId);
    const std::optional<QString> messageText =
        messageId ? std::optional<QString>(uuid::toText(*messageId)) : std::nullopt;
    const QString rowId = uuid::toText(uuid::create());
    // Everything is captured by copy, so the write does not depend on variables of this suspended
    // coroutine.
    auto task = m_database.tryWriteAsync([=](SqliteConnection &db) {
        WebhookQueries::recordLastDelivery(db, webhookText, now, statusCode, error);
        // A test has no message: it updates the webhook's last-delivery state but adds no row to
        // the delivery log, where rows are kept by message.
        if (!messageText)
            return;
        WebhookQueries::recordDelivery(
            db, {rowId, webhookText, *messageText, QString(emailReceivedEvent), delivered, statusCode, error, now});
    });
    const auto recorded = co_await std::move(task);
    // The delivery's result stands; only the record is lost (for a message, it will be posted
    // again by the next new-mail call), so leave a trace.
    if (!recorded)
        log::warning("⚠️", kComponent, QStringLiteral("记录 webhook 投递结果失败: ") + recorded.error().message);
}

} // namespace orvelle
