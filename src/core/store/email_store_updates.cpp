// Changes to one known message: thread ids, updated versions and local moves.
#include "store/email_store_updates.h"
#include "database/message_queries.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/folder_message_count_cache.h"

#include <QPointer>
#include <algorithm>

namespace orvelle {

namespace {

// Applies a change to one message in the loaded lists first and in the database second, so the
// interface need not wait for the write. A list is copied, edited and handed back through
// setFolderMessages, and where its length can change, the folder count is then moved by the
// difference. The lists already show the change when a write error is returned. The methods are
// coroutines, so work on the store after a suspension goes through a guarded pointer.
bool hasBody(const EmailMessage &m)
{
    return m.isBodyLoaded || (m.textBody && !m.textBody->isEmpty()) || (m.htmlBody && !m.htmlBody->isEmpty());
}

// Lets updateMessage skip spreading when the stored row already has the same user state. A
// user-state field left out of this comparison would not reach the other copies when it is the
// only one that changed.
bool sameUserState(const EmailMessage &a, const EmailMessage &b)
{
    return a.folderId == b.folderId && a.isRead == b.isRead && a.isStarred == b.isStarred
        && a.isImportant == b.isImportant && a.isNoReply == b.isNoReply && a.isSpam == b.isSpam
        && a.isDeleted == b.isDeleted && a.hasBeenReplied == b.hasBeenReplied && a.isDraft == b.isDraft
        && a.tags == b.tags && a.snoozedUntil == b.snoozedUntil && a.replyLaterUntil == b.replyLaterUntil
        && a.waitingSince == b.waitingSince && a.internalNote == b.internalNote;
}

// The stable sort keeps messages of equal date in their existing order, so a message appended just
// before the call ends up behind others with the same date.
void sortNewestFirst(QList<EmailMessage> &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
}

} // namespace

QCoro::Task<> EmailStoreUpdates::updateThreadIds(QString threadId, EmailMessage message,
                                                 std::optional<QUuid> fallbackFolderId)
{
    // The message's own folder wins over the fallback. With neither, the loaded lists are skipped
    // and only the database write runs.
    const std::optional<QUuid> folderId = message.folderId ? message.folderId : fallbackFolderId;
    if (folderId) {
        const auto it = m_store.m_messages.constFind(*folderId);
        if (it != m_store.m_messages.constEnd()) {
            QList<EmailMessage> list = *it;
            const auto pos = std::find_if(list.begin(), list.end(),
                                          [&message](const EmailMessage &e) { return isSameMessage(e, message); });
            // Listeners are told only when the loaded copy really had another thread id.
            if (pos != list.end() && pos->threadId != threadId) {
                pos->threadId = threadId;
                m_store.setFolderMessages(*folderId, std::move(list));
                m_store.notifyChangeOnMain();
            }
        }
    }
    const double now = clock::nowSeconds();
    const QString account = uuid::toText(message.accountId);
    const auto key = normalizedMessageId(message.messageId);
    // A usable message key identifies the mail within its account. Without one, the match falls
    // back to subject, sender address and date, which is why the whole message is captured. The
    // captures are copies, so the job does not depend on the caller's objects.
    auto write = m_store.m_database.tryWriteAsync([threadId, now, account, key, message](SqliteConnection &db) {
        if (key)
            MessageQueries::setThreadIdByMessageKey(db, threadId, now, account, *key);
        else
            MessageQueries::setThreadIdByLooseMatch(db, threadId, now, account, message.subject, message.from.email,
                                                    clock::toSeconds(message.date));
    });
    // A missing thread id is filled in again by the next thread pass: a failed write is left alone.
    co_await std::move(write);
}

QCoro::Task<Status<EmailStoreError>> EmailStoreUpdates::updateMessage(EmailMessage message, UserStateChange userState)
{
    // The store can be destroyed while this coroutine is suspended. After the first co_await the
    // code uses this pointer, not m_store, and checks it first.
    QPointer<EmailStore> self(&m_store);
    EmailMessage updated = message;
    updated.updatedAt = clock::now();
    std::optional<EmailMessage> loaded;
    const std::optional<QUuid> folderId = message.folderId;
    if (folderId) {
        const auto it = m_store.m_messages.constFind(*folderId);
        if (it != m_store.m_messages.constEnd())
            for (const EmailMessage &e : *it)
                if (e.id == message.id) {
                    // This copy preserves the state from before the update. It supplies user state
                    // and body below, and later serves as the second choice for the earlier read
                    // flag.
                    loaded = e;
                    break;
                }
    }
    if (loaded) {
        if (userState == EmailStore::UserStateChange::keep)
            EmailMessageRows::copyUserState(*loaded, updated);
        // An update without a body must not wipe out one that is already loaded. For example,
        // headers with isBodyLoaded false and no text, arriving over a copy with an HTML body,
        // take over both bodies and become loaded. An update marked as loaded keeps its empty
        // body, since the message may truly have none.
        if (!updated.isBodyLoaded && !(updated.textBody && !updated.textBody->isEmpty())
            && !(updated.htmlBody && !updated.htmlBody->isEmpty()) && hasBody(*loaded)) {
            updated.textBody = loaded->textBody;
            updated.htmlBody = loaded->htmlBody;
            updated.isBodyLoaded = true;
            if (!updated.bodyCachedAt)
                updated.bodyCachedAt = loaded->bodyCachedAt;
            if (updated.preview.isEmpty())
                updated.preview = loaded->preview;
            updated.containsRemoteResources = updated.containsRemoteResources || loaded->containsRemoteResources;
        }
        QList<EmailMessage> list = m_store.m_messages.value(*folderId);
        const qsizetype before = list.size();
        // The search must succeed: loaded came from this same list by the same id, and nothing has
        // suspended in between. A co_await placed between the two lookups would break that, and
        // pos is dereferenced without a check.
        const auto pos = std::find_if(list.begin(), list.end(), [&](const EmailMessage &e) { return e.id == message.id; });
        // The new flags can put the message out of this list. Marking an inbox message as spam
        // erases it, so before is 20 and size is 19, and the folder count drops by one.
        if (messageBelongsInFolder(updated, *folderId))
            *pos = updated;
        else
            list.erase(pos);
        const qint64 size = list.size();
        m_store.setFolderMessages(*folderId, std::move(list));
        m_store.moveCountWithList(*folderId, before, size);
        log::info("✅", "EmailStore",
                  QStringLiteral("更新内存中的邮件: %1, folderId=%2, hasBody=%3, htmlBody长度=%4")
                      .arg(updated.subject, uuid::toText(*folderId),
                           hasBody(updated) ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(updated.htmlBody ? updated.htmlBody->size() : 0));
        m_store.notifyChangeOnMain();
    } else {
        // A message that is not in a loaded list is no error; the database steps below still run.
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("无法更新邮件（未找到）: %1, folderId=%2")
                         .arg(message.subject, folderId ? uuid::toText(*folderId) : QStringLiteral("nil")));
    }

    if (userState == EmailStore::UserStateChange::keep) {
        auto write = m_store.m_database.tryWriteAsync(
            [updated](SqliteConnection &db) { EmailMessageRows::saveMessage(updated, true, db); });
        if (const auto done = co_await std::move(write); !done) {
            co_return EmailStoreError::database(done.error());
        }
        // The row is stored even if the store object has gone meanwhile, so only the signal
        // depends on self and the result is success either way.
        if (self)
            Q_EMIT self->messageStored(updated.id);
        co_return success<EmailStoreError>();
    }

    // The caller changed what the user did to the message: an explicit read mark goes through the
    // journal (it may lower the flag), the rest is written as given and spread to every copy.
    std::optional<EmailMessage> stored;
    // The stored row is read before anything is written, because both the read-mark decision and
    // the final comparison need its old state.
    auto read = m_store.m_database.tryReadAsync([id = message.id](SqliteConnection &db) -> std::optional<EmailMessage> {
        return MessageQueries::messageById(db, id);
    });
    auto done = co_await std::move(read);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    stored = std::move(*done);
    if (!self)
        co_return EmailStoreError::unavailable();
    // The stored row is the best witness of the old read flag, then the loaded copy. With neither,
    // the value is compared with itself and no mark is made. Stored read and updated unread gives
    // true against false, so the mark runs.
    const bool before = stored ? stored->isRead : (loaded ? loaded->isRead : updated.isRead);
    if (before != updated.isRead) {
        auto mark = self->setReadStateForMessageCopies(updated, updated.isRead);
        const auto marked = co_await mark;
        // A failed mark ends the update before the row is saved or the state is spread.
        if (!marked)
            co_return marked.error();
    }
    if (!self)
        co_return EmailStoreError::unavailable();
    auto write = self->m_database.tryWriteAsync(
        [updated](SqliteConnection &db) { EmailMessageRows::saveMessage(updated, false, db); });
    if (const auto done = co_await std::move(write); !done) {
        co_return EmailStoreError::database(done.error());
    }
    if (!self)
        co_return EmailStoreError::unavailable();
    Q_EMIT self->messageStored(updated.id);
    // With no stored row there is nothing to compare with, so the spread runs.
    if (stored && sameUserState(*stored, updated))
        co_return success<EmailStoreError>();
    auto spread = self->syncUserStateForMessageCopies(updated);
    const auto spreadResult = co_await spread;
    if (!spreadResult)
        co_return spreadResult.error();
    co_return success<EmailStoreError>();
}

QCoro::Task<Result<EmailMessage, EmailStoreError>>
EmailStoreUpdates::moveMessageLocally(EmailMessage message, QUuid sourceFolderId, QUuid destinationFolderId,
                                      std::function<void(EmailMessage &)> adjust)
{
    if (sourceFolderId == destinationFolderId)
        co_return message;
    qsizetype sourceBefore = 0;
    qsizetype sourceAfter = 0;
    // Both sizes stay 0 if the source list is not loaded; its count is adjusted further down only
    // when it is.
    if (m_store.m_messages.contains(sourceFolderId)) {
        QList<EmailMessage> list = m_store.m_messages.value(sourceFolderId);
        sourceBefore = list.size();
        list.removeIf([&message](const EmailMessage &e) { return e.id == message.id; });
        sourceAfter = list.size();
        m_store.setFolderMessages(sourceFolderId, std::move(list));
    }
    // Every field is carried over, the AI category and action items too (the background analysis
    // skips analysed messages, so nothing would fill them in again).
    EmailMessage moved = message;
    moved.folderId = destinationFolderId;
    moved.updatedAt = clock::now();
    // The callback runs after the folder and time are set, so it can override them, but before the
    // UID is cleared, so a UID it sets goes to the pending move and not to the stored row.
    if (adjust)
        adjust(moved);
    // The source folder's UID does not name the copy in the destination.
    const std::optional<quint32> sourceUid = moved.uid;
    moved.uid.reset();
    // Only a loaded destination list takes the copy: a list holding just it would keep the
    // folder from loading the rest.
    if (m_store.m_messages.contains(destinationFolderId)) {
        QList<EmailMessage> target = m_store.m_messages.value(destinationFolderId);
        const qsizetype before = target.size();
        // Dropping an earlier entry with this id keeps the message from being listed twice. A list
        // of 30 that already held it stays at 30; otherwise it grows to 31, and the count follows
        // that difference.
        target.removeIf([&moved](const EmailMessage &e) { return e.id == moved.id; });
        target.append(moved);
        sortNewestFirst(target);
        const qint64 targetSize = target.size();
        m_store.setFolderMessages(destinationFolderId, std::move(target));
        m_store.moveCountWithList(destinationFolderId, before, targetSize);
    } else {
        // With no list to measure, the cached count is raised by one: 12 becomes 13, and a missing
        // count is taken as 0 and becomes 1.
        m_store.m_countCache.setCount(m_store.m_countCache.count(destinationFolderId).value_or(0) + 1,
                                      destinationFolderId);
    }
    if (m_store.m_messages.contains(sourceFolderId))
        m_store.moveCountWithList(sourceFolderId, sourceBefore, sourceAfter);
    {
        // The server still knows the mail by its source UID, which moved has just lost, so the
        // pending entry gets it back. It is noted before listeners hear of the change and before
        // the write is awaited.
        EmailMessage pending = moved;
        pending.uid = sourceUid;
        m_store.notePendingServerMove(pending, sourceFolderId);
    }
    m_store.notifyChangeOnMain();
    Q_EMIT m_store.changed();
    auto write = m_store.m_database.tryWriteAsync(
        [moved](SqliteConnection &db) { EmailMessageRows::saveMessage(moved, false, db); });
    if (const auto done = co_await std::move(write); !done) {
        co_return EmailStoreError::database(done.error());
    }
    co_return moved;
}

} // namespace orvelle
