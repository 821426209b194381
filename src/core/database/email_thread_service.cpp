/*
 * Sorts mail into conversations by Message-ID links and keeps one email_threads row for each.
 * Assigning goes through assignThreadsIn, also for the single message of assignThread: for each
 * account a BatchThreads loads the threads the batch may touch, counts, opens and merges them in
 * memory, then writes the changes back. That order (lookUp, assign, write) must hold, since assign
 * sees only what is in memory. updateThread works the other way round and recounts a thread from
 * the in-memory messages. The remaining methods read, save or delete thread rows.
 */
#include "database/email_thread_service.h"

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace orvelle {

namespace {

QString participantsJson(const QStringList &list)
{
    return QString::fromUtf8(json::compact(QJsonArray::fromStringList(list)));
}

// NULL is read as an empty list. The list is taken whole or not at all: one element that is not a
// string, as in ["a@x", 1], gives an empty list, as does text that does not parse as an array.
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

// A thread written again replaces every column of its row where the row is. A REPLACE deleted the
// row and appended it under a new rowid: each batch that counted a message into a thread left a
// hole in the table's pages and rewrote every index entry of the thread.
const QString kThreadUpdateInPlace =
    QStringLiteral(" ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, subject = excluded.subject, "
                   "message_id = excluded.message_id, root_message_id = excluded.root_message_id, "
                   "participant_emails = excluded.participant_emails, message_count = excluded.message_count, "
                   "unread_count = excluded.unread_count, last_message_date = excluded.last_message_date, "
                   "created_at = excluded.created_at, updated_at = excluded.updated_at");

// The values follow the column order of the INSERT. A new column has to be added here, in
// kThreadUpdateInPlace and in BatchThreads::write, which builds the same statement for many rows;
// left out of the update clause, it would keep its old value when the thread is saved again.
void writeThread(SqliteConnection &db, const EmailThread &t)
{
    // An absent optional is stored as NULL, not as an empty string, so that decodeRow reads it
    // back as absent.
    auto optStr = [](const std::optional<QString> &s) { return s ? SqliteValue(*s) : SqliteValue(); };
    db.cached(QStringLiteral("INSERT INTO email_threads (id, account_id, subject, message_id, "
                             "root_message_id, participant_emails, message_count, unread_count, last_message_date, "
                             "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") +
              kThreadUpdateInPlace)
        .execute(SqliteArguments(QList<SqliteValue>{
            uuid::toText(t.id), uuid::toText(t.accountId), optStr(t.subject), optStr(t.messageId),
            optStr(t.rootMessageId), participantsJson(t.participantEmails), t.messageCount, t.unreadCount,
            clock::toSeconds(t.lastMessageDate), clock::toSeconds(t.createdAt), clock::toSeconds(t.updatedAt)}));
}

} // namespace

QString EmailThreadService::accountThreadsSql()
{
    return QStringLiteral("SELECT * FROM email_threads WHERE account_id = ? ORDER BY last_message_date DESC");
}

// Takes three values: the account, then the same message id twice. IS NOT also holds when
// message_id is NULL, where <> would give NULL and lose a thread that has only a root.
QString EmailThreadService::threadOfMessageIdSql()
{
    // A root equal to the thread's own message_id is found by the first test; the second names the
    // root index's condition so that the index serves it.
    return QStringLiteral("SELECT * FROM email_threads WHERE account_id = ? AND (message_id = ? OR "
                          "(root_message_id = ? AND root_message_id IS NOT message_id)) LIMIT 1");
}

QStringList EmailThreadService::batchLookupSql(qsizetype idCount)
{
    // Each id's index, not a pass over the account (an account holds every thread). A thread whose
    // root is its own message_id is found by the first lookup; the second reads the root index,
    // which holds the other threads only.
    const QString in = sqlPlaceholders(idCount);
    // The unary + keeps SQLite from using an index on account_id, which leaves the id lists to
    // drive the search; the account is still checked on each row found. Both statements take the
    // same values, the account first and then the ids, so lookUp can run them with one argument
    // list.
    return {QStringLiteral("SELECT * FROM email_threads WHERE +account_id = ? AND message_id IN (%1)").arg(in),
            QStringLiteral("SELECT * FROM email_threads WHERE +account_id = ? AND root_message_id IN (%1) "
                           "AND root_message_id IS NOT message_id")
                .arg(in)};
}

namespace {

// Finds a thread by its own message_id or its root. A message from the middle of a conversation is
// in neither column and gives no result here; BatchThreads::lookUp also reaches threads through
// the stored messages.
std::optional<EmailThread> findThreadIn(SqliteConnection &db, const QUuid &accountId, const QString &messageId)
{
    const auto row =
        db.cached(EmailThreadService::threadOfMessageIdSql()).query({uuid::toText(accountId), messageId, messageId});
    if (row.isEmpty())
        return std::nullopt;
    return EmailThreadService::decodeRow(row.first());
}

} // namespace

EmailThreadService &EmailThreadService::shared()
{
    // The message source is taken once, at the first call, and may still be null then;
    // threadMessages asks for the shared one again in that case.
    static EmailThreadService instance(EmailDatabase::shared(), EmailMessageSource::shared());
    return instance;
}

EmailThreadService::EmailThreadService(EmailDatabase &database, std::shared_ptr<EmailMessageSource> messages)
    : m_database(database), m_messages(std::move(messages))
{
}

// Ids are strict and the rest is lenient: a missing or unparsable id or account_id throws
// invalidData, while absent counts and dates become 0. A caller that decodes many rows in one job
// therefore gets no list at all when one row has a bad id.
EmailThread EmailThreadService::decodeRow(const SqliteRow &r)
{
    auto id = [](const SqliteValue &v) {
        const auto t = v.text();
        const auto parsed = t ? uuid::parse(*t) : std::nullopt;
        if (!parsed)
            throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
        return *parsed;
    };
    // A date is read as a real first, then as an integer, so a value held in either form is
    // accepted.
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
        for (const SqliteRow &r : db.query(accountThreadsSql(), {uuid::toText(accountId)}))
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

// Writes every column, counts included, over the row with this id, or adds the row. Pass a freshly
// read thread, as updateThread does, or counts written in between are overwritten. The new
// updatedAt is set on the copy, so the caller's object keeps its old one.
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

// Returns the ids without duplicates, those of References before In-Reply-To. The order matters
// because assign takes the first one as the root of a new thread, and References lists the oldest
// ancestor first. With References "<a@x> <b@x>" and In-Reply-To "<b@x>" the result is <a@x>,
// <b@x>.
QStringList EmailThreadService::parentMessageIds(const EmailMessage &message)
{
    // RFC 5322 §3.6.4: both fields hold msg-ids in angle brackets; a bare id is taken whole.
    static const QRegularExpression bracketed(QStringLiteral("<[^<>\\s]+>"));
    QStringList ids;
    auto take = [&ids](const std::optional<QString> &field) {
        if (!field)
            return;
        bool any = false;
        for (auto it = bracketed.globalMatch(*field); it.hasNext();) {
            any = true;
            const QString id = it.next().captured(0);
            if (!ids.contains(id))
                ids << id;
        }
        // The whole field counts as an id only when no bracketed one was found and it has no space
        // inside: "a@x" is kept, "a@x b@x" is dropped.
        const QString whole = field->trimmed();
        if (!any && !whole.isEmpty() && !whole.contains(QLatin1Char(' ')) && !ids.contains(whole))
            ids << whole;
    };
    take(message.references);
    take(message.inReplyTo);
    // A message that names itself is not its own parent. If that was its only reference, the list
    // is empty and assign uses its own id as the root.
    if (message.messageId)
        ids.removeAll(*message.messageId);
    return ids;
}

namespace {

// Statements per batch stay few: lookups take thousands of ids at once (well under SQLite's limit of
// 32766 bound values), thread rows are written many to a statement.
constexpr qsizetype kIdsPerLookup = 4000;
// A row binds 11 values, so a full statement binds 5500.
constexpr qsizetype kThreadsPerInsert = 500;

// Folds case and outer spaces to match the stored key. Ids that differ only in case share a key,
// which is why lookUp compares the exact text afterwards.
QString idKey(const QString &id)
{
    return id.trimmed().toLower();
}

void appendParticipants(EmailThread &t, const QStringList &emails)
{
    for (const QString &e : emails)
        if (!t.participantEmails.contains(e))
            t.participantEmails << e;
}

// The threads of one account's batch as far as they matter to it: rows found by the batch's ids,
// and the threads opened, counted into or merged while the batch is walked.
class BatchThreads
{
public:
    BatchThreads(SqliteConnection &db, QUuid accountId) : m_db(db), m_account(std::move(accountId)) {}

    // Call it before the first assign: it puts the stored rows into m_threads and would replace
    // counts already changed in memory.
    void lookUp(const QStringList &ids)
    {
        const QString account = uuid::toText(m_account);
        for (qsizetype from = 0; from < ids.size(); from += kIdsPerLookup) {
            const QStringList chunk = ids.mid(from, kIdsPerLookup);
            QList<SqliteValue> args{account};
            for (const QString &id : chunk)
                args << id;
            const QString in = sqlPlaceholders(chunk.size());
            for (const QString &sql : EmailThreadService::batchLookupSql(chunk.size()))
                for (const SqliteRow &row : m_db.query(sql, SqliteArguments(args)))
                    known(EmailThreadService::decodeRow(row));
            // Stored messages carrying one of the ids (found by the store's copy key, then compared
            // exactly) lead to their threads.
            QList<SqliteValue> keys{account, account};
            // This second search is needed because a thread row names just its opening message and
            // its root. If <a> opened the thread and <b> was counted into it, a reply <c> that
            // names only <b> finds the thread through the stored row of <b>.
            QSet<QString> exact(chunk.cbegin(), chunk.cend());
            for (const QString &id : chunk)
                keys << QString(QStringLiteral("mid:") + idKey(id));
            for (const SqliteRow &row :
                 m_db.query(QStringLiteral("SELECT TRIM(m.message_id) AS stored_message_id, t.* FROM email_messages m "
                                           "JOIN email_threads t ON t.id = m.thread_id AND t.account_id = ? "
                                           "WHERE m.account_id = ? AND m.badge_key IN (%1)")
                                .arg(in),
                            SqliteArguments(keys))) {
                const QString stored = row[QStringLiteral("stored_message_id")].text().value_or(QString());
                if (!exact.contains(stored))
                    continue;
                const EmailThread t = EmailThreadService::decodeRow(row);
                m_threads.insert(t.id, t);
                m_byId.insert(stored, t.id);
            }
        }
    }

    // The thread the message is counted into. checkStored: a stored copy already carrying the
    // thread is not counted again (a message assigned after its row was written).
    QUuid assign(const EmailMessage &message, const QDateTime &now, bool checkStored)
    {
        // The message must have a Message-ID; assignThreadsIn skips those without one.
        const QString messageId = *message.messageId;
        const QStringList parents = EmailThreadService::parentMessageIds(message);
        QList<QUuid> linked;
        // The message's own id is tried first, then its parents, so linked holds the threads in
        // that order, each once. Ids may still point to a thread absorbed earlier in the batch,
        // and current() turns these into the thread that took it.
        for (const QString &id : QStringList{messageId} + parents)
            if (const auto it = m_byId.constFind(id); it != m_byId.constEnd()) {
                const QUuid thread = current(*it);
                if (!linked.contains(thread))
                    linked << thread;
            }
        if (linked.isEmpty()) {
            EmailThread t;
            // The oldest known ancestor becomes the root even when it is not stored. A reply <c>
            // with parents <a> and <b> opens a thread with root <a>; when <a> itself arrives
            // later, known() has the thread under that id and <a> joins it.
            const QString root = parents.isEmpty() ? messageId : parents.first();
            // The same conversation gets the same id in every process and every order of saving.
            t.id = QUuid::createUuidV5(m_account, root);
            t.accountId = m_account;
            t.subject = message.subject;
            t.messageId = messageId;
            t.rootMessageId = root;
            t.participantEmails << message.from.email;
            for (const EmailContact &c : message.to)
                t.participantEmails << c.email;
            t.messageCount = 1;
            t.unreadCount = message.isRead ? 0 : 1;
            t.lastMessageDate = message.date;
            t.createdAt = now;
            t.updatedAt = now;
            known(t);
            m_dirty.insert(t.id);
            return t.id;
        }

        // The message links conversations opened apart (a reply that came before its parent's
        // parent): the oldest thread takes the others' counts and messages.
        std::stable_sort(linked.begin(), linked.end(), [this](const QUuid &a, const QUuid &b) {
            return m_threads[a].createdAt < m_threads[b].createdAt;
        });
        // Threads opened in the same batch share one createdAt. The stable sort then leaves them
        // in the order of linked, so the one reached by the message's own id, or else by its
        // earliest parent, is kept.
        const QUuid keptId = linked.takeFirst();
        EmailThread &kept = m_threads[keptId];
        for (const QUuid &otherId : std::as_const(linked)) {
            const EmailThread other = m_threads.take(otherId);
            // Adds up the totals of both threads before the message itself is counted. A kept
            // thread with 3 messages, 1 unread, that takes one with 2 messages, 2 unread, has 5
            // and 3; a new unread message makes it 6 and 4.
            kept.messageCount += other.messageCount;
            kept.unreadCount += other.unreadCount;
            if (other.lastMessageDate > kept.lastMessageDate)
                kept.lastMessageDate = other.lastMessageDate;
            appendParticipants(kept, other.participantEmails);
            m_merged.insert(otherId, keptId);
            // An absorbed thread has left m_threads. If it stayed in the dirty set, write() would
            // create an empty entry for it and store that.
            m_dirty.remove(otherId);
        }
        m_dirty.insert(keptId);

        const QString keptText = uuid::toText(keptId);
        // A record that already carries the kept thread's id counts as included without a query.
        // With checkStored false this is the only test, which suits messages whose rows are not
        // yet written.
        bool counted = message.threadId == keptText;
        if (!counted && checkStored) {
            QString sql = QStringLiteral("SELECT 1 FROM email_messages WHERE thread_id = ? AND (id = ?");
            QList<SqliteValue> args = {keptText, uuid::toText(message.id)};
            // The stored row can have another id than the record, since a save may go into an
            // existing copy. Account, folder and uid identify it as well, when the record has both
            // a folder and a uid.
            if (message.folderId && message.uid) {
                sql += QStringLiteral(" OR (account_id = ? AND folder_id = ? AND uid = ?)");
                args << uuid::toText(message.accountId) << uuid::toText(*message.folderId) << qint64(*message.uid);
            }
            sql += QStringLiteral(") LIMIT 1");
            counted = !m_db.query(sql, SqliteArguments(args)).isEmpty();
        }
        // Counts, latest date and participants change together and only for a message not yet
        // included. The thread is still written when nothing was added, because updatedAt and any
        // merge have to be stored.
        if (!counted) {
            kept.messageCount += 1;
            if (!message.isRead)
                kept.unreadCount += 1;
            if (message.date > kept.lastMessageDate)
                kept.lastMessageDate = message.date;
            QStringList emails{message.from.email};
            for (const EmailContact &c : message.to)
                emails << c.email;
            appendParticipants(kept, emails);
        }
        kept.updatedAt = now;
        // Lets later messages of the batch that reply to this one find the thread without another
        // query.
        m_byId.insert(messageId, keptId);
        return keptId;
    }

    // Follows the chain of merges to its end: with A taken by B and B by C, A gives C. The chain
    // cannot loop, because assign merges into a thread that is itself not absorbed.
    QUuid current(QUuid id) const
    {
        while (m_merged.contains(id))
            id = m_merged.value(id);
        return id;
    }

    // Merged threads' rows go, their messages take the kept thread; changed threads are written.
    QHash<QUuid, QUuid> write(double now)
    {
        // Maps each absorbed thread straight to the final one, with chains already resolved, so a
        // caller can redirect records that still name an absorbed thread.
        QHash<QUuid, QUuid> merged;
        for (auto it = m_merged.cbegin(); it != m_merged.cend(); ++it) {
            const QUuid kept = current(it.key());
            merged.insert(it.key(), kept);
            const QString gone = uuid::toText(it.key());
            // Moves all stored messages of the absorbed thread, not just those of the batch. For a
            // thread that was opened and absorbed within the batch, both statements simply match
            // no row.
            m_db.execute(QStringLiteral("UPDATE email_messages SET thread_id = ?, updated_at = ? WHERE thread_id = ?"),
                         {uuid::toText(kept), now, gone});
            m_db.execute(QStringLiteral("DELETE FROM email_threads WHERE id = ?"), {gone});
        }
        const QList<QUuid> dirty(m_dirty.cbegin(), m_dirty.cend());
        // Writes the changed threads in blocks: 1200 of them take three statements, with 500, 500
        // and 200 rows. Each id occurs once because the list comes from a set.
        for (qsizetype from = 0; from < dirty.size(); from += kThreadsPerInsert) {
            const QList<QUuid> chunk = dirty.mid(from, kThreadsPerInsert);
            QList<SqliteValue> args;
            QStringList rows;
            for (const QUuid &id : chunk) {
                const EmailThread &t = m_threads[id];
                auto optStr = [](const std::optional<QString> &v) { return v ? SqliteValue(*v) : SqliteValue(); };
                args << uuid::toText(t.id) << uuid::toText(t.accountId) << optStr(t.subject) << optStr(t.messageId)
                     << optStr(t.rootMessageId) << participantsJson(t.participantEmails) << t.messageCount
                     << t.unreadCount << clock::toSeconds(t.lastMessageDate) << clock::toSeconds(t.createdAt)
                     << clock::toSeconds(t.updatedAt);
                rows << QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?)");
            }
            m_db.execute(QStringLiteral("INSERT INTO email_threads (id, account_id, subject, message_id, "
                                        "root_message_id, participant_emails, message_count, unread_count, "
                                        "last_message_date, created_at, updated_at) VALUES ") +
                             rows.join(QLatin1Char(',')) + kThreadUpdateInPlace,
                         SqliteArguments(args));
        }
        return merged;
    }

private:
    // Registers a thread under its own message id and its root, so a message naming either one
    // finds it. A later thread with the same id replaces the earlier entry.
    void known(const EmailThread &t)
    {
        m_threads.insert(t.id, t);
        if (t.messageId)
            m_byId.insert(*t.messageId, t.id);
        if (t.rootMessageId)
            m_byId.insert(*t.rootMessageId, t.id);
    }

    SqliteConnection &m_db;
    QUuid m_account;
    // Holds the current counts; absorbed threads are removed from it, so look ids up through
    // current() first.
    QHash<QUuid, EmailThread> m_threads;
    QHash<QString, QUuid> m_byId; // exact message id -> thread
    QHash<QUuid, QUuid> m_merged; // absorbed -> the thread that took it
    // Threads to be written; each must have an entry in m_threads.
    QSet<QUuid> m_dirty;
};

} // namespace

// Sets threadId on the messages in place and leaves those without a Message-ID as they are.
// Accounts are handled apart, since a thread belongs to one account and the same Message-ID in two
// accounts gives two threads. The result holds the absorbed threads of all accounts with their
// replacements.
QHash<QUuid, QUuid> EmailThreadService::assignThreadsIn(SqliteConnection &db, QList<EmailMessage> &messages,
                                                        const QDateTime &now, bool checkStored)
{
    QHash<QUuid, QUuid> merged;
    QList<QUuid> accounts;
    for (const EmailMessage &m : std::as_const(messages))
        if (m.messageId && !accounts.contains(m.accountId))
            accounts << m.accountId;
    for (const QUuid &account : std::as_const(accounts)) {
        BatchThreads threads(db, account);
        // Gathers each own and parent id once for the whole account, so the walk below needs no
        // lookup for each message.
        QStringList ids;
        QSet<QString> seen;
        for (const EmailMessage &m : std::as_const(messages))
            if (m.accountId == account && m.messageId)
                for (const QString &id : QStringList{*m.messageId} + parentMessageIds(m))
                    if (!seen.contains(id)) {
                        seen.insert(id);
                        ids << id;
                    }
        threads.lookUp(ids);
        // The two lists run in parallel: threadOf[k] is the thread given to the message at index
        // assigned[k]. The ids are turned into text only after the walk, when all merges are
        // known.
        QList<qsizetype> assigned;
        QList<QUuid> threadOf;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const EmailMessage &m = messages.at(i);
            if (m.accountId != account || !m.messageId)
                continue;
            assigned << i;
            threadOf << threads.assign(m, now, checkStored);
        }
        // A thread merged away later in the batch takes the batch's earlier messages along.
        for (qsizetype k = 0; k < assigned.size(); ++k)
            messages[assigned[k]].threadId = uuid::toText(threads.current(threadOf[k]));
        merged.insert(threads.write(clock::toSeconds(now)));
    }
    return merged;
}

QCoro::Task<std::optional<QUuid>> EmailThreadService::assignThread(EmailMessage message)
{
    if (!message.messageId)
        co_return std::nullopt;
    const QDateTime now = clock::now();
    // Finding, counting and writing are one job: two copies assigned at once cannot both count from
    // the same total, and nothing of this service is touched once the job is handed over (the
    // service may be gone when it answers).
    auto assigning = m_database.writeAsync([message, now](SqliteConnection &db) -> std::optional<QUuid> {
        QList<EmailMessage> one{message};
        assignThreadsIn(db, one, now, true);
        // threadId is set here, because the message has a Message-ID and so was assigned.
        return uuid::parse(*one.first().threadId);
    });
    co_return co_await std::move(assigning);
}

// Sees the messages of loaded folders only, and must run on the main thread like the source it
// reads. Folders come in no fixed order, as they sit in a QHash, and a mail held in two folders
// appears twice.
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
    // The messages are collected before the first suspension, so the count reflects the moment of
    // the call. The row is then read again, so that subject, ids and createdAt come from the store
    // and not from the caller's copy; a thread deleted meanwhile is not created anew.
    const QList<EmailMessage> messages = threadMessages(thread);
    auto rereading = this->thread(thread.id);
    std::optional<EmailThread> fresh = co_await std::move(rereading);
    if (!fresh)
        co_return;
    fresh->messageCount = messages.size();
    if (!messages.isEmpty()) {
        qint64 unread = 0;
        QDateTime latest = messages.first().date;
        // A set drops repeated addresses, but the resulting list has no fixed order.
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
        // With no messages there is no date to derive, so lastMessageDate keeps its stored value
        // while the counts go to 0 and the participants are cleared.
        fresh->unreadCount = 0;
        fresh->participantEmails.clear();
    }
    auto pending10 = saveThread(*fresh);
    co_await std::move(pending10);
}

} // namespace orvelle
