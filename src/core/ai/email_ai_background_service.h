#pragma once
// EmailAIBackgroundService: AI tags and priority for new mail without the user asking. New
// messages are queued in memory and worked off three at a time through
// EmailAIService::analyzeTagsAndPriority, with a pause between batches; the results are written
// field by field through EmailStore::updateAIFields, so a message deleted meanwhile stays deleted
// and user state changed meanwhile is kept.
//
// A queue entry holds only what the analysis sends (id, account, subject, 300 graphemes of
// preview, sender, attachment flag). Super privacy mode and the account's privacy mode are
// checked when a message is offered and again when its turn comes. A message whose analysis
// failed twice is refused until reanalyzeAll clears the counts. A provider that answers 429 or
// 503 pauses the loop for its Retry-After (1 to 300 s, 30 when absent) before the next batch.
//
// Main thread only; isRunningChanged/processingCountChanged are emitted after the value changed.
// The AI service, the preferences and the store must outlive the service; a coroutine that
// resumes after the service was destroyed ends without touching it.
#include "ai/ai_error.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <deque>
#include <optional>

namespace orvelle {

class EmailAIService;
class EmailStore;
class UserPreferences;

class EmailAIBackgroundService : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxConcurrent = 3;
    static constexpr int maxRetries = 2;
    static constexpr std::chrono::milliseconds defaultBatchDelay{2000};
    // Retry-After of a 429 or 503, bounded, and the pause when the provider named none.
    static constexpr int minimumRetryAfterSeconds = 1;
    static constexpr int maximumRetryAfterSeconds = 300;
    static constexpr int defaultRetryAfterSeconds = 30;

    // What is kept of an offered message: exactly what the analysis sends.
    struct QueuedMessage {
        QUuid id;
        QUuid accountId;
        QString subject;
        QString preview; // at most 300 grapheme clusters
        QString fromEmail;
        std::optional<QString> fromName;
        bool hasAttachments = false;
    };

    // Null pointers: the shared instances.
    explicit EmailAIBackgroundService(EmailAIService *ai = nullptr, UserPreferences *preferences = nullptr,
                                      EmailStore *store = nullptr, QObject *parent = nullptr);
    ~EmailAIBackgroundService() override;
    static EmailAIBackgroundService &shared();

    // The pause between two batches (tests shorten it).
    void setBatchDelay(std::chrono::milliseconds delay) { m_batchDelay = delay; }
    std::chrono::milliseconds batchDelay() const { return m_batchDelay; }

    bool isRunning() const { return m_isRunning; }
    // Size of the batch the loop started last (kept during the pause after it); 0 when no loop runs.
    int processingCount() const { return m_processingCount; }
    qsizetype queuedCount() const { return qsizetype(m_queue.size()); }
    int failureCount(const QUuid &messageId) const { return m_failedCounts.value(messageId, 0); }
    bool isProcessing() const { return m_isProcessing; }

    // Accepts and works off messages from now on; scans nothing.
    virtual void start();
    // Accepts nothing more and forgets what waits; a batch under way finishes and writes.
    virtual void stop();
    // Queues the offered messages that are unanalysed, of a non-private account, not under
    // analysis and not refused for failures; starts the loop when none runs.
    virtual void enqueue(const QList<EmailMessage> &messages);
    // Clears the failure counts and offers every unanalysed message the store holds in memory
    // (nothing changes when there is none).
    virtual QCoro::Task<> reanalyzeAll();

    // Unanalysed: not spam, not deleted, no AI tags and no AI priority.
    static bool isUnanalysed(const EmailMessage &message);

Q_SIGNALS:
    void isRunningChanged(bool running);
    void processingCountChanged(int count);

protected:
    virtual QCoro::Task<> processQueue();
    virtual QCoro::Task<> analyzeMessage(QueuedMessage message);

private:
    bool isPrivateAccount(const QUuid &accountId) const;
    bool superPrivacy() const;
    void setRunning(bool running);
    void setProcessingCount(int count);
    void noteFailure(const QueuedMessage &message, const QString &description);
    void notePause(const AIError &error);
    std::chrono::milliseconds remainingPause() const;

    EmailAIService &ai() const;
    UserPreferences &preferences() const;
    EmailStore &store() const;

    EmailAIService *m_ai;
    UserPreferences *m_preferences;
    EmailStore *m_store;
    std::chrono::milliseconds m_batchDelay = defaultBatchDelay;
    bool m_isRunning = false;
    int m_processingCount = 0;
    std::deque<QueuedMessage> m_queue;
    QSet<QUuid> m_processingIds;
    QHash<QUuid, int> m_failedCounts;
    bool m_isProcessing = false;
    // Monotonic time (timing::scheduler()) before which no batch starts; 0: none.
    qint64 m_pausedUntilMs = 0;
};

} // namespace orvelle
