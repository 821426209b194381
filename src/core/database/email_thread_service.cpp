#include "database/email_thread_service.h"

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QSet>

namespace orvelle {

namespace {

QString participantsJson(const QStringList &list)
{
    return QString::fromUtf8(json::compact(QJsonArray::fromStringList(list)));
}

QStringList participantsFromValue(const SqliteValue &v)
{
    const QString text = v.text().value_or(QStringLiteral("[]"));
    const auto array = json::parseArray(text.toUtf8());
    if (!array)
        return {};
    QStringList out;
    for (const QJsonValue &e : *array) {
        if (!e.isString())
            return {};
        out << e.toString();
    }
    return out;
}

void writeThread(SqliteConnection &db, const EmailThread &t)
{
    auto optStr = [](const std::optional<QString> &s) { return s ? SqliteValue(*s) : SqliteValue(); };
    db.cached(QStringLiteral("INSERT OR REPLACE INTO email_threads (id, account_id, subject, message_id, "
                             "root_message_id, participant_emails, message_count, unread_count, last_message_date, "
                             "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        .execute(SqliteArguments(QList<SqliteValue>{
            uuid::toText(t.id), uuid::toText(t.accountId), optStr(t.subject), optStr(t.messageId),
            optStr(t.rootMessageId), participantsJson(t.participantEmails), t.messageCount, t.unreadCount,
            clock::toSeconds(t.lastMessageDate), clock::toSeconds(t.createdAt), clock::toSeconds(t.updatedAt)}));
}

std::optional<EmailThread> findThreadIn(SqliteConnection &db, const QUuid &accountId, const QString &messageId)
{
    const auto row = db.cached(QStringLiteral("SELECT * FROM email_threads WHERE account_id = ? AND "
                                              "(message_id = ? OR root_message_id = ?) LIMIT 1"))
                         .query({uuid::toText(accountId), messageId, messageId});
    if (row.isEmpty())
        return std::nullopt;
    return EmailThreadService::decodeRow(row.first());
}

} // namespace

EmailThreadService &EmailThreadService::shared()
{
    static EmailThreadService instance(EmailDatabase::shared(), EmailMessageSource::shared());
    return instance;
}

EmailThreadService::EmailThreadService(EmailDatabase &database, std::shared_ptr<EmailMessageSource> messages)
    : m_database(database), m_messages(std::move(messages))
{
}

EmailThread EmailThreadService::decodeRow(const SqliteRow &r)
{
    auto id = [](const SqliteValue &v) {
        const auto t = v.text();
        const auto parsed = t ? uuid::parse(*t) : std::nullopt;
        if (!parsed)
            throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
        return *parsed;
    };
    auto number = [](const SqliteValue &v) {
        if (auto d = v.real())
            return *d;
        return double(v.integer().value_or(0));
    };
    EmailThread t;
    t.id = id(r[QStringLiteral("id")]);
    t.accountId = id(r[QStringLiteral("account_id")]);
    t.subject = r[QStringLiteral("subject")].text();
    t.messageId = r[QStringLiteral("message_id")].text();
    t.rootMessageId = r[QStringLiteral("root_message_id")].text();
    t.participantEmails = participantsFromValue(r[QStringLiteral("participant_emails")]);
    t.messageCount = r[QStringLiteral("message_count")].integer().value_or(0);
    t.unreadCount = r[QStringLiteral("unread_count")].integer().value_or(0);
    t.lastMessageDate = clock::fromSeconds(number(r[QStringLiteral("last_message_date")]));
    t.createdAt = clock::fromSeconds(number(r[QStringLiteral("created_at")]));
    t.updatedAt = clock::fromSeconds(number(r[QStringLiteral("updated_at")]));
    return t;
}

QCoro::Task<QList<EmailThread>> EmailThreadService::loadThreads(QUuid accountId)
{
    auto reading = m_database.readAsync([accountId](SqliteConnection &db) {
        QList<EmailThread> out;
        for (const SqliteRow &r : db.query(QStringLiteral("SELECT * FROM email_threads WHERE account_id = ? "
                                                          "ORDER BY last_message_date DESC"),
                                           {uuid::toText(accountId)}))
            out << decodeRow(r);
        return out;
    });
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<EmailThread>> EmailThreadService::thread(QUuid threadId)
{
    auto reading = m_database.readAsync([threadId](SqliteConnection &db) -> std::optional<EmailThread> {
        const auto row = db.query(QStringLiteral("SELECT * FROM email_threads WHERE id = ?"), {uuid::toText(threadId)});
        if (row.isEmpty())
            return std::nullopt;
        return decodeRow(row.first());
    });
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<EmailThread>> EmailThreadService::findThread(QUuid accountId, QString messageId)
{
    auto reading = m_database.readAsync(
        [accountId, messageId](SqliteConnection &db) { return findThreadIn(db, accountId, messageId); });
    co_return co_await std::move(reading);
}

QCoro::Task<void> EmailThreadService::saveThread(EmailThread thread)
{
    thread.updatedAt = clock::now();
    auto writing = m_database.writeAsync([thread](SqliteConnection &db) { writeThread(db, thread); });
    co_await std::move(writing);
}

QCoro::Task<void> EmailThreadService::deleteThread(QUuid threadId)
{
    auto deleting = m_database.writeAsync([threadId](SqliteConnection &db) {
        db.execute(QStringLiteral("DELETE FROM email_threads WHERE id = ?"), {uuid::toText(threadId)});
    });
    co_await std::move(deleting);
}

QCoro::Task<std::optional<QUuid>> EmailThreadService::assignThread(EmailMessage message)
{
    if (!message.messageId)
        co_return std::nullopt;
    const QString messageId = *message.messageId;
    const QDateTime now = clock::now();

    // Finding, counting and writing are one job: two copies assigned at once cannot both count from
    // the same total, and nothing of this service is touched once the job is handed over (the
    // service may be gone when it answers).
    auto assigning = m_database.writeAsync([message, messageId, now](SqliteConnection &db) -> std::optional<QUuid> {
        std::optional<EmailThread> found = findThreadIn(db, message.accountId, messageId);
        if (!found) {
            EmailThread t;
            t.id = uuid::create();
            t.accountId = message.accountId;
            t.subject = message.subject;
            t.messageId = messageId;
            t.rootMessageId = messageId;
            t.participantEmails << message.from.email;
            for (const EmailContact &c : message.to)
                t.participantEmails << c.email;
            t.messageCount = 1;
            t.unreadCount = message.isRead ? 0 : 1;
            t.lastMessageDate = message.date;
            t.createdAt = now;
            t.updatedAt = now;
            writeThread(db, t);
            return t.id;
        }
        // A stored copy counted into the thread before is not counted again.
        const QString threadText = uuid::toText(found->id);
        if (message.threadId == threadText)
            return found->id;
        QString sql = QStringLiteral("SELECT 1 FROM email_messages WHERE thread_id = ? AND (id = ?");
        QList<SqliteValue> args = {threadText, uuid::toText(message.id)};
        if (message.folderId && message.uid) {
            sql += QStringLiteral(" OR (account_id = ? AND folder_id = ? AND uid = ?)");
            args << uuid::toText(message.accountId) << uuid::toText(*message.folderId) << qint64(*message.uid);
        }
        sql += QStringLiteral(") LIMIT 1");
        if (!db.query(sql, SqliteArguments(args)).isEmpty())
            return found->id;

        EmailThread t = *found;
        t.messageCount += 1;
        if (!message.isRead)
            t.unreadCount += 1;
        if (message.date > t.lastMessageDate)
            t.lastMessageDate = message.date;
        if (!t.participantEmails.contains(message.from.email))
            t.participantEmails << message.from.email;
        for (const EmailContact &c : message.to)
            if (!t.participantEmails.contains(c.email))
                t.participantEmails << c.email;
        t.updatedAt = now;
        writeThread(db, t);
        return t.id;
    });
    co_return co_await std::move(assigning);
}

QList<EmailMessage> EmailThreadService::threadMessages(const EmailThread &thread) const
{
    QList<EmailMessage> out;
    // A store installed after this service was created is still found.
    const auto source = m_messages ? m_messages : EmailMessageSource::shared();
    if (!source)
        return out;
    const QString idText = uuid::toText(thread.id);
    const auto byFolder = source->messagesByFolder();
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it)
        for (const EmailMessage &m : it.value())
            if (m.threadId && *m.threadId == idText)
                out << m;
    return out;
}

QCoro::Task<void> EmailThreadService::updateThread(EmailThread thread)
{
    const QList<EmailMessage> messages = threadMessages(thread);
    auto rereading = this->thread(thread.id);
    std::optional<EmailThread> fresh = co_await std::move(rereading);
    if (!fresh)
        co_return;
    fresh->messageCount = messages.size();
    if (!messages.isEmpty()) {
        qint64 unread = 0;
        QDateTime latest = messages.first().date;
        QSet<QString> participants;
        for (const EmailMessage &m : messages) {
            if (!m.isRead)
                ++unread;
            if (m.date > latest)
                latest = m.date;
            participants.insert(m.from.email);
            for (const EmailContact &c : m.to)
                participants.insert(c.email);
        }
        fresh->unreadCount = unread;
        fresh->lastMessageDate = latest;
        fresh->participantEmails = QStringList(participants.cbegin(), participants.cend());
    } else {
        fresh->unreadCount = 0;
        fresh->participantEmails.clear();
    }
    auto pending10 = saveThread(*fresh);
    co_await std::move(pending10);
}

} // namespace orvelle
