#pragma once
// EmailThreadService: the conversation summaries of email_threads (the only writer of that table).
// A message joins the thread whose message_id or root_message_id equals its Message-ID exactly.
// Counting is idempotent per stored copy: a copy whose stored row (same row id, or same account,
// folder and UID) already carries the thread's id is not counted again, so re-syncing a folder does
// not inflate message or unread counts.
// All operations are coroutines started on the main thread; they await the database queue and
// throw its errors (notInitialized, invalidData for a row with a bad id, SqliteError).
// threadMessages() reads the central store's in-memory messages (EmailMessageSource).
#include "database/email_database.h"
#include "database/email_message_source.h"
#include "model/email_message.h"
#include "model/email_thread.h"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace orvelle {

class EmailThreadService
{
public:
    static EmailThreadService &shared();
    EmailThreadService(EmailDatabase &database, std::shared_ptr<EmailMessageSource> messages);

    QCoro::Task<QList<EmailThread>> loadThreads(QUuid accountId);
    QCoro::Task<std::optional<EmailThread>> thread(QUuid threadId);
    QCoro::Task<std::optional<EmailThread>> findThread(QUuid accountId, QString messageId);
    // INSERT OR REPLACE of the whole row (nothing references email_threads), updated_at = now.
    QCoro::Task<void> saveThread(EmailThread thread);
    QCoro::Task<void> deleteThread(QUuid threadId);
    // The id of the thread the message belongs to (opened when new); none without a Message-ID.
    QCoro::Task<std::optional<QUuid>> assignThread(EmailMessage message);
    QList<EmailMessage> threadMessages(const EmailThread &thread) const;
    // Recount from the messages in memory; writes nothing when the row is gone.
    QCoro::Task<void> updateThread(EmailThread thread);

    static EmailThread decodeRow(const SqliteRow &row);

private:
    EmailDatabase &m_database;
    std::shared_ptr<EmailMessageSource> m_messages;
};

} // namespace orvelle
