/*
 * Works off a queue of new mail in small batches, asking the AI for tags and a priority and
 * storing them on the message. enqueue filters what is offered and posts processQueue to the event
 * loop, which starts one analyzeMessage per queued message, waits for the whole batch, pauses and
 * goes on until the queue is empty or the service is stopped. The processing flag keeps a second
 * loop from starting, the id set marks messages under analysis, and the failure counts and the
 * pause deadline carry the effect of errors into later batches. After each suspension a guarded
 * pointer is tested before members are used again.
 */
#include "ai/email_ai_background_service.h"

#include "ai/email_ai_service.h"
#include "ai/mail_prompt_text.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <vector>

namespace orvelle {

namespace {
constexpr const char *kComponent = "AIBackground";

// Copies just the fields the analysis needs, so a waiting entry does not hold on to the whole
// message.
EmailAIBackgroundService::QueuedMessage queued(const EmailMessage &m)
{
    EmailAIBackgroundService::QueuedMessage q;
    q.id = m.id;
    q.accountId = m.accountId;
    q.subject = m.subject;
    // A grapheme never spans fewer code units than it has clusters, so short previews need no cut.
    q.preview = m.preview.size() <= EmailAIService::previewLimit
        ? m.preview
        : ai::graphemeHead(m.preview, EmailAIService::previewLimit);
    q.fromEmail = m.from.email;
    q.fromName = m.from.name;
    q.hasAttachments = m.hasAttachments;
    return q;
}

// Only these two statuses pause the loop; other failures count against the message alone.
bool isRateLimit(const AIError &error)
{
    return error.errorCase() == AIError::Case::requestFailed &&
        (error.statusCode() == 429 || error.statusCode() == 503);
}
} // namespace

EmailAIBackgroundService::EmailAIBackgroundService(EmailAIService *ai, UserPreferences *preferences, EmailStore *store,
                                                   QObject *parent)
    : QObject(parent), m_ai(ai), m_preferences(preferences), m_store(store)
{}

EmailAIBackgroundService::~EmailAIBackgroundService() = default;

EmailAIBackgroundService &EmailAIBackgroundService::shared()
{
    // Created on first use and never deleted. The first caller may be on another thread, so the
    // object is moved to the application's thread, where its queued calls then run;
    // QCoreApplication must already exist.
    static EmailAIBackgroundService *service = [] {
        auto *s = new EmailAIBackgroundService();
        s->moveToThread(QCoreApplication::instance()->thread());
        return s;
    }();
    return *service;
}

EmailAIService &EmailAIBackgroundService::ai() const
{
    // Looked up on each call, so the shared instance is not created until it is needed.
    return m_ai ? *m_ai : EmailAIService::shared();
}

UserPreferences &EmailAIBackgroundService::preferences() const
{
    return m_preferences ? *m_preferences : UserPreferences::shared();
}

EmailStore &EmailAIBackgroundService::store() const
{
    return m_store ? *m_store : EmailStore::shared();
}

bool EmailAIBackgroundService::isUnanalysed(const EmailMessage &message)
{
    return !message.isSpam && !message.isDeleted && message.aiTags.isEmpty() && !message.aiPriority;
}

bool EmailAIBackgroundService::isPrivateAccount(const QUuid &accountId) const
{
    // An account the store does not know counts as not private.
    const std::optional<EmailAccount> account = store().account(accountId);
    return account && account->isPrivacyModeEnabled;
}

bool EmailAIBackgroundService::superPrivacy() const
{
    return preferences().boolValue(Setting::emailSuperPrivacyMode);
}

void EmailAIBackgroundService::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged(running);
}

void EmailAIBackgroundService::setProcessingCount(int count)
{
    // Every batch announces its size, also when it equals the one before.
    m_processingCount = count;
    Q_EMIT processingCountChanged(count);
}

void EmailAIBackgroundService::start()
{
    setRunning(true);
}

// Failure counts and a pending pause survive, so a restart neither retries refused messages nor
// cuts short a provider's wait. The loop sees the cleared running flag at its next check.
void EmailAIBackgroundService::stop()
{
    m_queue.clear();
    m_processingIds.clear();
    setRunning(false);
}

void EmailAIBackgroundService::enqueue(const QList<EmailMessage> &messages)
{
    if (!m_isRunning)
        return;
    if (!preferences().boolValue(Setting::emailAIBackgroundAnalysisEnabled) || superPrivacy())
        return;
    // One look-up per account rather than per message: a large folder is one account.
    QHash<QUuid, bool> privateAccounts;
    qsizetype accepted = 0;
    for (const EmailMessage &m : messages) {
        // With maxRetries at 2, a message with one failure is still accepted and one with two is
        // refused.
        if (!isUnanalysed(m) || m_processingIds.contains(m.id) || m_failedCounts.value(m.id, 0) >= maxRetries)
            continue;
        auto known = privateAccounts.constFind(m.accountId);
        if (known == privateAccounts.constEnd())
            known = privateAccounts.insert(m.accountId, isPrivateAccount(m.accountId));
        if (*known)
            continue;
        m_queue.push_back(queued(m));
        ++accepted;
    }
    // A loop under way tests the queue again after each batch and picks up the new entries itself.
    if (accepted == 0 || m_isProcessing)
        return;
    // A task of its own, so that the store's save is not held up by the first batch's requests.
    QPointer<EmailAIBackgroundService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            // Several calls to enqueue can post this before the event loop runs, so the flag is
            // tested again here; the first one starts the loop and the others do nothing.
            if (self && !self->m_isProcessing)
                self->processQueue();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> EmailAIBackgroundService::reanalyzeAll()
{
    if (!m_isRunning || !preferences().boolValue(Setting::emailAIBackgroundAnalysisEnabled) || superPrivacy())
        co_return;
    QList<EmailMessage> found;
    const auto &lists = store().messages();
    for (auto it = lists.cbegin(); it != lists.cend(); ++it)
        for (const EmailMessage &m : it.value())
            if (isUnanalysed(m))
                found.append(m);
    if (found.isEmpty())
        co_return;
    // Must come before enqueue, which would otherwise refuse the messages that had failed too
    // often.
    m_failedCounts.clear();
    enqueue(found);
}

std::chrono::milliseconds EmailAIBackgroundService::remainingPause() const
{
    if (m_pausedUntilMs == 0)
        return std::chrono::milliseconds(0);
    // A deadline already passed gives 0 rather than a negative wait.
    return std::chrono::milliseconds(std::max<qint64>(0, m_pausedUntilMs - timing::scheduler().monotonicMs()));
}

void EmailAIBackgroundService::notePause(const AIError &error)
{
    // No value gives 30 seconds, 0 is raised to 1 and 3600 is cut to 300.
    const int seconds = std::clamp(error.retryAfterSeconds().value_or(defaultRetryAfterSeconds),
                                   minimumRetryAfterSeconds, maximumRetryAfterSeconds);
    const qint64 until = timing::scheduler().monotonicMs() + qint64(seconds) * 1000;
    // Messages of one batch can fail with different waits; keeping the later deadline stops a
    // short one from shortening a long one.
    m_pausedUntilMs = std::max(m_pausedUntilMs, until);
    log::warning("⏸️", kComponent, QStringLiteral("AI 服务繁忙，暂停 %1 秒后继续分析").arg(seconds));
}

QCoro::Task<> EmailAIBackgroundService::processQueue()
{
    if (m_isProcessing)
        co_return;
    // Set before the first suspension, so a second call made during any wait returns at once.
    m_isProcessing = true;
    QPointer<EmailAIBackgroundService> self(this);

    // A provider that asked an earlier loop to wait is still waited for.
    if (const auto wait = remainingPause(); wait.count() > 0) {
        // The service may be stopped or destroyed during this sleep; destruction is tested next,
        // and a stop by the loop condition.
        co_await timing::sleepFor(wait);
        if (!self)
            co_return;
    }
    while (!self->m_queue.empty() && self->m_isRunning) {
        std::vector<QueuedMessage> batch;
        while (!self->m_queue.empty() && int(batch.size()) < maxConcurrent) {
            batch.push_back(std::move(self->m_queue.front()));
            self->m_queue.pop_front();
        }
        self->setProcessingCount(int(batch.size()));
        // Started together; each one guards the service itself.
        std::vector<QCoro::Task<>> running;
        running.reserve(batch.size());
        // A QCoro task starts running when it is called, so the requests of the batch are under
        // way before the first await below. Each message is moved into its own coroutine and does
        // not depend on the batch vector.
        for (QueuedMessage &m : batch)
            running.push_back(self->analyzeMessage(std::move(m)));
        // Waiting in order is enough, since the batch ends with its slowest message. The loop
        // touches only local tasks, so the service may disappear meanwhile; that is tested after
        // it.
        for (QCoro::Task<> &task : running)
            co_await std::move(task);
        if (!self)
            co_return;
        if (!self->m_queue.empty()) {
            // The longer wait wins: with the default 2000 ms delay and 30 s left of a pause, the
            // next batch starts after 30 s. No wait follows when the queue is empty.
            const auto wait = std::max(self->m_batchDelay, self->remainingPause());
            co_await timing::sleepFor(wait);
            if (!self)
                co_return;
        }
    }
    self->setProcessingCount(0);
    self->m_isProcessing = false;
}

QCoro::Task<> EmailAIBackgroundService::analyzeMessage(QueuedMessage message)
{
    // Privacy settings may have changed while the message was queued. Returning before the id is
    // recorded leaves nothing to undo.
    if (superPrivacy() || isPrivateAccount(message.accountId))
        co_return;
    QPointer<EmailAIBackgroundService> self(this);
    // While the id is in the set, enqueue refuses the message. The exits below remove it again as
    // long as the service still exists.
    m_processingIds.insert(message.id);
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailAnalysis);
    auto asking = ai().analyzeTagsAndPriority(message.subject, message.preview, message.fromEmail, message.fromName,
                                              message.hasAttachments, config.profile, config.model, config.timeout);
    auto answer = co_await std::move(asking);
    if (!self)
        co_return;
    if (!answer.ok()) {
        // A rate limit both pauses the loop and counts as a failure of this message. The message
        // is not put back in the queue; it has to be offered again.
        if (isRateLimit(answer.error()))
            self->notePause(answer.error());
        self->noteFailure(message, answer.error().description());
        co_return;
    }
    const auto &[tags, priority] = *answer;
    // This is also what an unreadable answer yields, so nothing is written and no failure is
    // counted. The message stays unanalysed and can be offered again.
    if (tags.isEmpty() && priority == EmailPriority::normal) {
        self->m_processingIds.remove(message.id);
        co_return;
    }
    EmailStore::AIFieldChanges changes;
    // Empty tags are left out of the changes, but the priority is always set; that alone makes
    // isUnanalysed false from then on.
    if (!tags.isEmpty())
        changes.aiTags = tags;
    changes.aiPriority = priority;
    auto writing = self->store().updateAIFields(message.id, std::move(changes));
    auto written = co_await std::move(writing);
    if (!self)
        co_return;
    // A failed write counts like a failed request, so the next attempt asks the AI again.
    if (!written.ok()) {
        self->noteFailure(message, written.error().localizedDescription());
        co_return;
    }
    self->m_processingIds.remove(message.id);
}

void EmailAIBackgroundService::noteFailure(const QueuedMessage &message, const QString &description)
{
    // The first failure logs 1/2 and the second 2/2, after which enqueue refuses the message.
    const int count = m_failedCounts.value(message.id, 0) + 1;
    m_failedCounts.insert(message.id, count);
    log::warning("⚠️", kComponent,
                 QStringLiteral("分析失败 (") + QString::number(count) + QLatin1Char('/') +
                     QString::number(maxRetries) + QStringLiteral("): ") + message.subject + QStringLiteral(" - ") +
                     description);
    // Releasing the id lets the message be offered again while its count is below the limit; if
    // stop() has already cleared the set, this does nothing.
    m_processingIds.remove(message.id);
}

} // namespace orvelle
