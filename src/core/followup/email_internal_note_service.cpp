/*
 * Writes, clears and lists the private notes of messages. Both writing paths end in setNote, which
 * brings the text into its stored form and hands it to the store together with a whole message;
 * clearNote therefore has to find the message for its id first. The two listing reads go past the
 * store and run as jobs on a database connection. Failures stop here: a failed list reads as empty
 * and a failed count as 0.
 */
#include "followup/email_internal_note_service.h"

#include "database/email_database.h"
#include "database/message_queries_for_followup.h"
#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/email_store_updates.h"

namespace orvelle {

namespace {
constexpr const char *component = "InternalNote";

// SQLite types each value, not the column, so the same time column may hold an integer in one row
// and a real in the next. Both are accepted; a value that is neither gives 0, which keeps the row
// in the list.
double numberOrZero(const SqliteValue &value)
{
    if (const auto real = value.real())
        return *real;
    if (const auto integer = value.integer())
        return double(*integer);
    return 0;
}

} // namespace

EmailInternalNoteService &EmailInternalNoteService::shared()
{
    static EmailInternalNoteService service;
    return service;
}

EmailInternalNoteService::EmailInternalNoteService(EmailDatabase *database, EmailStore *store)
    : m_database(database ? *database : EmailDatabase::shared()), m_store(store ? *store : EmailStore::shared())
{}

std::optional<QString> EmailInternalNoteService::normalizedNote(const std::optional<QString> &note)
{
    if (!note)
        return std::nullopt;
    // A note of only spaces and line breaks becomes empty here and so ends as no note, the same
    // result as clearing it.
    const QString trimmed = note->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Both parameters are taken by value, because a reference could dangle once the coroutine
// suspends.
QCoro::Task<> EmailInternalNoteService::setNote(std::optional<QString> note, EmailMessage message)
{
    // Only the note's own columns: the caller's copy may be older than a flag or tag set since.
    auto writing = m_store.updates().setNoteOnMessageCopies(std::move(message), normalizedNote(note));
    const auto result = co_await writing;
    if (!result)
        log::error("❌", component, QStringLiteral("写入失败: ") + result.error().description);
}

QCoro::Task<bool> EmailInternalNoteService::clearNote(QUuid messageId)
{
    std::optional<EmailMessage> message = m_store.message(messageId);
    if (!message) {
        auto reading = m_store.storedMessage(messageId);
        message = co_await reading;
    }
    if (!message)
        co_return false;
    // Clearing takes the same path as saving an empty note. The true below tells that the message
    // was found; a failed write is only logged inside setNote.
    auto writing = setNote(std::nullopt, std::move(*message));
    co_await writing;
    co_return true;
}

QCoro::Task<QList<NotedMessageSummary>> EmailInternalNoteService::notedMessages()
{
    auto job = [](SqliteConnection &db) {
        QList<NotedMessageSummary> out;
        SqliteStatement &statement = MessageQueries::notedMessages(db);
        while (statement.step()) {
            // Columns are read by position, 0 for the id up to 7 for the account, so a change to
            // the column order of the statement must be repeated here.
            const auto idText = statement.value(0).text();
            const auto id = idText ? uuid::parse(*idText) : std::nullopt;
            // A row whose id is missing or does not parse is left out, as nothing could refer to
            // its message.
            if (!id)
                continue;
            const auto account = statement.value(7).text();
            out.append(
                {*id, statement.value(1).text().value_or(QString()), statement.value(2).text().value_or(QString()),
                 statement.value(3).text().value_or(QString()), clock::fromSeconds(numberOrZero(statement.value(4))),
                 statement.value(5).text().value_or(QString()), clock::fromSeconds(numberOrZero(statement.value(6))),
                 account ? uuid::parse(*account).value_or(QUuid()) : QUuid()});
        }
        // The statement is borrowed by reference, so it is reset before the job ends and is ready
        // for its next use.
        statement.reset();
        return out;
    };
    auto reading = m_database.tryReadAsync(std::move(job));
    auto list = co_await std::move(reading);
    if (!list) {
        log::error("❌", component, QStringLiteral("查询失败: ") + list.error().message);
        co_return {};
    }
    co_return std::move(*list);
}

QCoro::Task<int> EmailInternalNoteService::notedCount()
{
    auto job = [](SqliteConnection &db) { return int(MessageQueries::notedCount(db)); };
    auto reading = m_database.tryReadAsync(std::move(job));
    const auto count = co_await std::move(reading);
    co_return count ? *count : 0;
}

} // namespace orvelle
