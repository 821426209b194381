#pragma once
// ScheduledSendService: sends composed messages at the moment the user chose. The messages live
// in the observable list scheduledMessages and in the table scheduled_messages (one row each);
// every 30 s a check sends the due pending entries one after another in list order through the
// mail service, files a read copy without attachments in the account's local Sent folder and
// tells the user the outcome with a desktop notification.
//
// Nothing scheduled is lost: schedule reports a failed insert (the entry leaves the list again, so
// the compose window stays open); a failed send becomes 'failed', is kept as a local draft (with
// its attachments) and notified. A row found in 'sending' at start (the process ended during its
// send) becomes 'failed' with "发送中断，未确认是否已发出", a draft and a notification; it is never
// resent blindly. A missing account ends 'failed' with "Account not found", without notification.
// The sent copy goes through the store's receive path into local Sent, which the rules leave alone.
//
// Only the application process runs this service (never the MCP server), so no message is sent
// twice by two processes. Main thread: every operation and signal; row operations are synchronous
// database calls; the 30 s check goes through the timing seam. The database, store, mail service
// and notification centre must outlive the service.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "platform/result.h"
#include "platform/timing.h"
#include "receive/scheduled_message.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

class EmailDatabase;
class EmailService;
class EmailStore;
class SqliteRow;
class SystemNotificationCenter;

class ScheduledSendService : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds checkInterval{30'000};
    static constexpr QLatin1StringView accountNotFoundText{"Account not found"};
    static constexpr QLatin1StringView interruptedText{"发送中断，未确认是否已发出"};


    struct Dependencies {
        EmailDatabase *database = nullptr; // null: the shared ones
        EmailStore *store = nullptr;
        EmailService *mailService = nullptr;
        SystemNotificationCenter *center = nullptr;
    };

    static ScheduledSendService &shared();
    explicit ScheduledSendService(Dependencies dependencies, QObject *parent = nullptr);
    ~ScheduledSendService() override;

    const QList<ScheduledMessage> &scheduledMessages() const { return m_scheduledMessages; }
    bool isStarted() const { return m_checkTimer.isActive(); }

    // Loads the table (turning interrupted sends into failures) and starts the 30 s check.
    void start();
    void stop();
    // The error text of the failed insert; the entry is then not kept. A reply passes the
    // Message-ID it answers and the thread's chain; they go out as In-Reply-To and References.
    Status<QString> schedule(QUuid accountId, QList<EmailContact> to, QList<EmailContact> cc, QList<EmailContact> bcc,
                             QString subject, QString body, std::optional<QString> htmlBody,
                             QList<EmailAttachment> attachments, QDateTime scheduledAt,
                             std::optional<QString> inReplyTo = std::nullopt,
                             std::optional<QString> references = std::nullopt);
    void cancel(QUuid id);
    QCoro::Task<> checkDueMessages();
    QCoro::Task<> sendScheduledMessage(ScheduledMessage message);
    void makeSentCopy(const EmailAccount &account, const ScheduledMessage &message);

    // Row operations (failures are logged; the insert also reports its error).
    void loadScheduledMessages();
    Status<QString> saveScheduledMessage(const ScheduledMessage &message);
    void updateStatus(QUuid id, ScheduledMessage::Status status, std::optional<QString> error);
    void deleteScheduledMessage(QUuid id);
    static std::optional<ScheduledMessage> decodeScheduledMessage(const SqliteRow &row);

    void notifySendSuccess(const QString &subject);
    void notifySendFailure(const QString &subject, const QString &error);

Q_SIGNALS:
    void scheduledMessagesChanged();
    // After the sent copy of a message was saved, or failed to save (ok false).
    void sentCopyFinished(QUuid scheduledId, bool ok);
    // After a failed message was kept as a local draft (ok false: the draft could not be saved).
    void draftFinished(QUuid scheduledId, bool ok);

private:
    qsizetype indexOf(const QUuid &id) const;
    void setStatus(const QUuid &id, ScheduledMessage::Status status);
    void markFailed(const ScheduledMessage &message, const QString &error, bool notify);
    QCoro::Task<> keepAsDraft(ScheduledMessage message);
    QCoro::Task<> saveSentCopy(EmailMessage copy, EmailFolder folder, QUuid scheduledId);

    EmailDatabase &m_database;
    EmailStore &m_store;
    EmailService *m_mailService;
    SystemNotificationCenter &m_center;
    QList<ScheduledMessage> m_scheduledMessages;
    // Entries this process is sending now (a restart of the service must not call them interrupted).
    QSet<QUuid> m_inFlight;
    timing::Timer m_checkTimer;
};

} // namespace orvelle
