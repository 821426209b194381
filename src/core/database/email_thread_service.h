#pragma once
// EmailThreadService: the conversation summaries of email_threads (the only writer of that table).
// A message joins the thread that holds its Message-ID or one of the ids it answers (In-Reply-To,
// References): a thread row whose message_id or root_message_id equals one of them exactly, or the
// thread of a stored message carrying one of them. A reply opens its thread with the first id of its
// References (else its In-Reply-To) as root, so the parent arriving later finds it. A message that
// links two threads merges them into the older; the merged thread's rows are re-pointed.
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
    // Writes the whole row (a new one, or every column of the stored one in place), updated_at = now.
    QCoro::Task<void> saveThread(EmailThread thread);
    QCoro::Task<void> deleteThread(QUuid threadId);
    // The id of the thread the message belongs to (opened when new); none without a Message-ID.
    QCoro::Task<std::optional<QUuid>> assignThread(EmailMessage message);

    // assignThread for a batch inside the caller's write transaction, in a few statements: sets
    // threadId on every message with a Message-ID; a thread opened for the conversation's root gets
    // the same id wherever and in whatever order it is assigned. checkStored: a message whose stored
    // row already carries its thread is not counted again. The threads merged away, each with the
    // thread that took it (their messages' rows carry that one now).
    static QHash<QUuid, QUuid> assignThreadsIn(SqliteConnection &db, QList<EmailMessage> &messages,
                                               const QDateTime &now, bool checkStored = false);
    // The ids a message answers: its References in order, then its In-Reply-To when not among them.
    static QStringList parentMessageIds(const EmailMessage &message);
    QList<EmailMessage> threadMessages(const EmailThread &thread) const;
    // Recount from the messages in memory; writes nothing when the row is gone.
    QCoro::Task<void> updateThread(EmailThread thread);

    static EmailThread decodeRow(const SqliteRow &row);
    // The statements that find threads: an account's threads for its list, the thread of one
    // Message-ID, and the threads of a batch's ids by message_id and by root (idCount placeholders
    // after the account's).
    static QString accountThreadsSql();
    static QString threadOfMessageIdSql();
    static QStringList batchLookupSql(qsizetype idCount);

private:
    EmailDatabase &m_database;
    std::shared_ptr<EmailMessageSource> m_messages;
};

} // namespace orvelle
