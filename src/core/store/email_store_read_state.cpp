// Read state across the copies of one mail: identity rules, the override journal and the
// explicit mark.
#include "store/email_store_read_state.h"

#include "database/email_database_error.h"
#include "database/message_queries.h"
#include "database/message_queries_receive.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace orvelle {

namespace {

// Pairs a message with the state its mark asks for. The write closure takes a list of these by
// value, so it needs nothing from the journal while it runs.
struct ReadMark {
    EmailMessage message;
    bool isRead = false;
};

// A loaded copy of a marked message: the same id, else, while not yet in the state, the same
// account and read-state key.
struct ReadStateMatch {
    QSet<QUuid> ids;
    QSet<QUuid> accounts;
    QSet<QString> keys;
    bool isRead = false;

    bool operator()(const EmailMessage &e) const
    {
        // The id test comes before the state test, so the marked message itself matches even when
        // it already has the wanted state: its updatedAt is renewed and its id is reported.
        if (ids.contains(e.id))
            return true;
        // These two cheap tests spare building a key for most rows of a long list. A copy under
        // another id that is already in the wanted state stops here, so its id is not reported.
        if (e.isRead == isRead || !accounts.contains(e.accountId))
            return false;
        return keys.contains(orvelle::readStateKey(e));
    }
};

// Marks the matching rows of `list` (copied only when one matches); false when none matches.
bool applyReadState(QList<EmailMessage> &list, const ReadStateMatch &match, const QDateTime &now, QList<QUuid> &ids)
{
    // Row numbers are gathered through const access first, because the non-const list[i] below
    // detaches the list from the rows it shares with the store. With matches at 0 and 2, rows is
    // [0, 2] and one detach serves both; with none, the sharing stays.
    QList<qsizetype> rows;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (match(std::as_const(list).at(i)))
            rows.append(i);
    for (qsizetype i : std::as_const(rows)) {
        EmailMessage &e = list[i];
        e.isRead = match.isRead;
        e.updatedAt = now;
        ids.append(e.id);
    }
    return !rows.isEmpty();
}

// What the worker hands back to the main thread. The store is untouched until the coroutine
// resumes and decides, part by part, whether the journal and the lists are still the ones the
// worker started from.
struct LoadedReadStatePass {
    struct List {
        QList<EmailMessage> rows;
        QList<QUuid> ids;
    };
    QHash<QString, QPair<quint64, bool>> overrides; // the journal with the marks recorded
    quint64 revision = 0;                           // the journal's revision after them
    ReadStateMatch match;
    QHash<QUuid, List> lists; // the loaded lists that change, changed
};

// Lets a worker drop the last reference: a list of 100 000 rows takes tens of milliseconds to free.
template<typename T> void releaseOffMainThread(T value)
{
    (void)QtConcurrent::run([value = std::move(value)] {});
}

} // namespace

void EmailStoreReadState::recordReadStateOverride(const EmailMessage &message, bool isRead)
{
    // The number is raised before the insert, so the mark is strictly newer than any revision read
    // earlier. A save that noted revision 4 sees this mark as 5, and 5 > 4 makes it win over that
    // save's snapshot.
    ++m_store.m_readStateRevision; // unsigned: wraps to 0 after the largest value
    m_store.m_readStateOverrides.insert(readStateKey(message), qMakePair(m_store.m_readStateRevision, isRead));
}

// Picks out the marks made after `revision` that concern this batch and pairs each with its
// message; neither the journal nor the messages change. The pairs come in hash order, not in batch
// order.
QList<QPair<EmailMessage, bool>> EmailStoreReadState::applyReadStateOverrides(quint64 revision,
                                                                              const QList<EmailMessage> &messages) const
{
    // Mostly no mark is newer than the batch: then no message's key need be built.
    const auto &overrides = m_store.m_readStateOverrides;
    if (std::none_of(overrides.cbegin(), overrides.cend(), [revision](const auto &o) { return o.first > revision; }))
        return {};
    QHash<QString, qsizetype> firstByKey; // the first message of each key stands for it
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString key = readStateKey(messages[i]);
        if (!firstByKey.contains(key))
            firstByKey.insert(key, i);
    }
    QList<QPair<EmailMessage, bool>> out;
    // Walking the journal instead of the batch gives at most one pair per key, however many
    // messages share it. For revision 7, a mark numbered 7 is skipped and one numbered 9 is
    // returned.
    for (auto it = m_store.m_readStateOverrides.constBegin(); it != m_store.m_readStateOverrides.constEnd(); ++it) {
        if (it.value().first <= revision)
            continue;
        const auto found = firstByKey.constFind(it.key());
        if (found != firstByKey.constEnd())
            out.append(qMakePair(messages[*found], it.value().second));
    }
    return out;
}

QCoro::Task<QList<EmailMessage>> EmailStoreReadState::inheritReadStateFromCopies(QList<EmailMessage> messages)
{
    if (messages.isEmpty())
        co_return messages;
    // The store can be destroyed while a coroutine is suspended, and m_store would then dangle.
    // After a co_await the code goes through this pointer, and only once it has been tested.
    QPointer<EmailStore> self(&m_store);
    struct Query {
        QString key;
        QString account;
        std::optional<QString> messageId;
        QString subject;
        QString from;
        double date = 0;
    };
    // Entry i belongs to messages[i], and the last loop relies on that. The read takes its own
    // copy of the list, so the keys built here are still at hand afterwards and need not be built
    // twice.
    QList<Query> queries;
    queries.reserve(messages.size());
    for (const EmailMessage &m : std::as_const(messages))
        queries.append({readStateKey(m), uuid::toText(m.accountId), normalizedMessageId(m.messageId), m.subject,
                        m.from.email, clock::toSeconds(m.date)});
    QHash<QString, bool> stored;
    auto read = m_store.m_database.tryReadAsync([queries](SqliteConnection &db) {
        QHash<QString, bool> out;
        // Copies by Message-ID: one statement per account and chunk, not one per message.
        QHash<QString, QStringList> keysByAccount;
        for (const Query &q : queries)
            if (q.messageId)
                keysByAccount[q.account].append(*q.messageId);
        // Flags are kept per account, so a mail with the same Message-ID in two accounts does not
        // pass its state from one to the other.
        QHash<QString, QHash<QString, bool>> flags;
        for (auto it = keysByAccount.cbegin(); it != keysByAccount.cend(); ++it)
            flags.insert(it.key(), MessageQueries::readFlagsByMessageKey(db, *uuid::parse(it.key()), it.value()));
        for (const Query &q : queries) {
            // A message with a Message-ID is judged by that alone. When no stored copy has the id,
            // nothing is inserted and the looser search by subject, sender and date is not tried.
            if (q.messageId) {
                const QHash<QString, bool> &byKey = flags[q.account];
                if (const auto f = byKey.constFind(*q.messageId); f != byKey.constEnd())
                    out.insert(q.key, *f);
                continue;
            }
            if (const auto read = MessageQueries::maxReadOfLooseCopies(db, q.account, q.subject, q.from, q.date))
                out.insert(q.key, *read);
        }
        return out;
    });
    auto found = co_await std::move(read);
    if (found)
        stored = std::move(*found); // a failed read: as if no copy were stored
    if (!self)
        co_return messages;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString &key = queries[i].key;
        // The journal is looked up after the read has finished, so a mark the user made while it
        // ran is honoured too.
        const auto override = self->m_readStateOverrides.constFind(key);
        if (override != self->m_readStateOverrides.constEnd()) {
            // The mark applies in both directions and skips the merge below: fetched read, stored
            // read, marked unread gives unread.
            messages[i].isRead = override->second;
            continue;
        }
        // Read wins: a copy fetched as read (read on another device) stays read, and a stored
        // read copy makes the fetched one read. Only the user's own mark lowers the flag.
        const auto s = stored.constFind(key);
        if (s != stored.constEnd())
            messages[i].isRead = messages[i].isRead || *s;
    }
    co_return messages;
}

QCoro::Task<Status<EmailStoreError>> EmailStoreReadState::persistReadStateChanges(quint64 revision,
                                                                                  QList<EmailMessage> messages)
{
    QPointer<EmailStore> self(&m_store);
    // Taken before the write is queued: a mark recorded after this point is not part of this
    // write. When no mark is newer than the batch, the database is not touched at all.
    const auto changes = applyReadStateOverrides(revision, messages);
    if (changes.isEmpty())
        co_return success<EmailStoreError>();
    QList<ReadMark> marks;
    for (const auto &c : changes)
        marks.append({c.first, c.second});
    const double now = clock::nowSeconds();
    auto write = m_store.m_database.tryWriteAsync([marks, now](SqliteConnection &db) {
        for (const ReadMark &mark : marks)
            EmailMessageRows::writeReadFlagToCopies(mark.message, mark.isRead, now, db);
    });
    // The journal is not changed by a failed write, so the marks stay in it and still apply to
    // later fetches.
    if (const auto done = co_await std::move(write); !done) {
        co_return EmailStoreError::database(done.error());
    }
    if (self)
        self->refreshBadge();
    co_return success<EmailStoreError>();
}

// Works in the order journal, loaded lists, database. The first two are done before the first
// suspension, so the lists show the mark without waiting for the write; a failed write returns the
// error and leaves both as marked.
QCoro::Task<Result<QSet<QUuid>, EmailStoreError>>
EmailStoreReadState::setReadStateForMessageCopies(EmailMessage message, bool isRead)
{
    QPointer<EmailStore> self(&m_store);
    const QDateTime now = clock::now();
    QSet<QUuid> changed;
    // Comes first so that a fetched batch already on its way, which noted an earlier revision,
    // finds this mark newer than its snapshot.
    recordReadStateOverride(message, isRead);
    for (auto it = m_store.m_messages.begin(); it != m_store.m_messages.end(); ++it) {
        QList<EmailMessage> list = it.value();
        bool touched = false;
        for (EmailMessage &e : list) {
            if (!isCopyOfSameMessage(e, message))
                continue;
            e.isRead = isRead;
            e.updatedAt = now;
            // Copies that already had the state are counted as well, since the answer names the
            // copies matched, not just those whose flag flipped.
            changed.insert(e.id);
            touched = true;
        }
        if (touched)
            m_store.setFolderMessages(it.key(), std::move(list));
    }
    const double nowSeconds = clock::toSeconds(now);
    QList<QUuid> stored;
    auto write = m_store.m_database.tryWriteAsync([message, isRead, nowSeconds](SqliteConnection &db) {
        QList<QUuid> ids = EmailMessageRows::storedCopyIds(message, db);
        EmailMessageRows::writeReadFlagToCopies(message, isRead, nowSeconds, db);
        return ids;
    });
    auto done = co_await std::move(write);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    stored = std::move(*done);
    // Loaded and stored copies overlap, and the set joins them: loaded {A, B} and stored {B, C}
    // give {A, B, C}.
    for (const QUuid &id : std::as_const(stored))
        changed.insert(id);
    // The notice follows the write, so whoever reads the rows from the database in response gets
    // the new flag.
    if (self && !changed.isEmpty()) {
        self->notifyChangeOnMain();
        Q_EMIT self->changed();
        self->refreshBadge();
    }
    co_return changed;
}

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>>
EmailStoreReadState::setReadStateForMessageCopies(QList<EmailMessage> messages, bool isRead)
{
    QPointer<EmailStore> self(&m_store);
    if (messages.isEmpty())
        co_return QSet<QUuid>();
    // Gets a copy of the messages, because the write step below still needs them and takes the
    // original by move.
    auto loading = setLoadedReadStateForMessageCopies(messages, isRead);
    QSet<QUuid> changed = co_await std::move(loading);
    if (!self)
        co_return changed;
    auto writing = self->writeReadStateForMessageCopies(std::move(messages), isRead);
    auto written = co_await std::move(writing);
    // On a failed write the error replaces the ids gathered so far, while the journal and the
    // loaded lists keep the marks from the first step.
    if (!written)
        co_return written;
    changed.unite(written.value());
    co_return changed;
}

// Runs in three stages: snapshot the lists, their revisions and the journal; let a worker build
// the changed versions; then publish on resuming, using a built part only where its revision shows
// that nothing moved meanwhile.
QCoro::Task<QSet<QUuid>> EmailStoreReadState::setLoadedReadStateForMessageCopies(QList<EmailMessage> messages,
                                                                                 bool isRead)
{
    QPointer<EmailStore> self(&m_store);
    QSet<QUuid> changed;
    if (messages.isEmpty())
        co_return changed;
    const QDateTime now = clock::now();
    // The keys and the changed lists of a large batch cost too much for the main thread: a worker
    // builds them over the lists as they are now, sharing their rows until a row changes.
    QHash<QUuid, QList<EmailMessage>> loaded = m_store.m_messages;
    // Lists, list revisions and journal revision must be read with no suspension between them.
    // Otherwise a list could change after it was copied and still compare as unchanged, and the
    // worker's older rows would replace newer ones.
    const QHash<QUuid, quint64> revisions = m_store.m_listRevision;
    const quint64 journalRevision = m_store.m_readStateRevision;
    auto building = QtConcurrent::run(
        [messages, loaded, isRead, now, journal = m_store.m_readStateOverrides, journalRevision]() mutable {
            LoadedReadStatePass pass;
            pass.revision = journalRevision;
            pass.match.keys.reserve(messages.size());
            journal.reserve(journal.size() + messages.size());
            for (const EmailMessage &m : std::as_const(messages)) {
                const QString key = readStateKey(m);
                ++pass.revision; // unsigned: wraps to 0 after the largest value
                // Numbers continue from the snapshot: from revision 10, three messages get 11, 12
                // and 13. Two messages with one key leave a single entry with the later number,
                // yet the revision still advances for both.
                journal.insert(key, qMakePair(pass.revision, isRead));
                pass.match.keys.insert(key);
                pass.match.ids.insert(m.id);
                pass.match.accounts.insert(m.accountId);
            }
            pass.overrides = std::move(journal);
            pass.match.isRead = isRead;
            // Starts only when the match holds the whole batch, since a list may contain copies of
            // any of its messages.
            for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
                QList<EmailMessage> list = it.value();
                QList<QUuid> ids;
                if (applyReadState(list, pass.match, now, ids))
                    pass.lists.insert(it.key(), {std::move(list), std::move(ids)});
            }
            return pass;
        });
    LoadedReadStatePass pass = co_await building;
    building = {}; // its copy of the result, so that the last one is freed off the main thread
    if (!self)
        co_return changed;
    // An equal revision means no mark was recorded since the snapshot, so the worker's journal is
    // the current one plus this batch and can replace it whole. Had the revision gone from 10 to
    // 12, the swap would lose two marks.
    if (self->m_readStateRevision == journalRevision) {
        releaseOffMainThread(std::exchange(self->m_readStateOverrides, std::move(pass.overrides)));
        self->m_readStateRevision = pass.revision;
    } else {
        // Marks recorded meanwhile: this batch's marks come after them.
        for (const EmailMessage &m : std::as_const(messages))
            self->recordReadStateOverride(m, isRead);
    }
    // A list loaded or changed while the worker ran is changed in place.
    const QList<QUuid> folders = self->m_messages.keys();
    // Iterates over a copy of the keys because setFolderMessages changes the map. A folder that
    // left the map while the worker ran is not visited, so its built list does not bring it back.
    for (const QUuid &folderId : folders) {
        QList<EmailMessage> list;
        QList<QUuid> ids;
        const auto built = pass.lists.find(folderId);
        // The contains test matters: value() gives 0 for a missing folder, so a folder absent from
        // both revision maps would compare as 0 == 0 and pass as unchanged.
        const bool unchanged =
            revisions.contains(folderId) && revisions.value(folderId) == self->m_listRevision.value(folderId);
        // The worker saw these very rows and found no match, so there is no need to search them
        // again here.
        if (unchanged && built == pass.lists.end())
            continue;
        if (unchanged) {
            list = std::move(built->rows);
            ids = std::move(built->ids);
        } else {
            list = self->m_messages.value(folderId);
            if (!applyReadState(list, pass.match, now, ids))
                continue;
        }
        for (const QUuid &id : std::as_const(ids))
            changed.insert(id);
        // Holds on to the old rows while the new list goes in, so that replacing them does not
        // free them on this thread; the next release passes that work to a worker.
        QList<EmailMessage> previous = self->m_messages.value(folderId);
        self->setFolderMessages(folderId, std::move(list));
        releaseOffMainThread(std::move(previous));
    }
    releaseOffMainThread(std::move(pass));
    releaseOffMainThread(std::move(loaded));
    co_return changed;
}

// Touches the stored rows alone. The journal and the loaded lists are the business of
// setLoadedReadStateForMessageCopies, which has to run first for the marks to count against
// fetches under way.
QCoro::Task<Result<QSet<QUuid>, EmailStoreError>>
EmailStoreReadState::writeReadStateForMessageCopies(QList<EmailMessage> messages, bool isRead)
{
    QPointer<EmailStore> self(&m_store);
    QSet<QUuid> changed;
    if (messages.isEmpty())
        co_return changed;
    const double nowSeconds = clock::nowSeconds();
    QList<QUuid> stored;
    auto write =
        m_store.m_database.tryWriteAsync([messages = std::move(messages), isRead, nowSeconds](SqliteConnection &db) {
            QList<QUuid> all;
            for (const EmailMessage &m : messages) {
                // Ids are collected in the same write that sets the flags, so both cover the same
                // rows. Two messages that are copies of one mail can add the same id twice; the
                // set filled from this list keeps it once.
                all += EmailMessageRows::storedCopyIds(m, db);
                EmailMessageRows::writeReadFlagToCopies(m, isRead, nowSeconds, db);
            }
            return all;
        });
    auto done = co_await std::move(write);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    stored = std::move(*done);
    for (const QUuid &id : std::as_const(stored))
        changed.insert(id);
    // With no stored copy there is nothing new to read from the database, so neither a notice nor
    // a badge recount is made.
    if (self && !changed.isEmpty()) {
        self->notifyChangeOnMain();
        Q_EMIT self->changed();
        self->refreshBadge();
    }
    co_return changed;
}

} // namespace orvelle
