// User state spread across the copies of one mail, and the folder-membership test.
#include "database/message_queries.h"
#include "store/email_store_updates.h"

#include "database/email_database_error.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"
#include "store/folder_message_count_cache.h"

#include <QPointer>

namespace orvelle {

// Decides which folder lists may show a message, and spreads one message's user state to its
// copies in memory and then in the database. Deleted drafts belong nowhere; trash takes deleted
// mail and its own rows; spam takes undeleted spam and its own rows; other or unknown folders take
// only mail that is neither. The spread uses this test to drop copies from lists their new state
// excludes.
bool EmailStoreUpdates::messageBelongsInFolder(const EmailMessage &message, const QUuid &folderId) const
{
    if (m_store.m_deletedDraftIds.contains(message.id))
        return false;
    const auto f = m_store.folder(folderId);
    if (f && f->type == EmailFolderType::trash)
        return message.isDeleted || message.folderId == folderId;
    if (f && f->type == EmailFolderType::spam) {
        if (message.isDeleted)
            return false;
        return message.isSpam || message.folderId == folderId;
    }
    return !message.isDeleted && !message.isSpam;
}

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStoreUpdates::syncUserStateForMessageCopies(EmailMessage message)
{
    QPointer<EmailStore> self(&m_store);
    const QDateTime now = clock::now();
    EmailMessage source = message;
    source.updatedAt = now;
    QSet<QUuid> changed;
    // The keys are copied because setFolderMessages is called for these folders inside the loop.
    const QList<QUuid> keys = m_store.m_messages.keys();
    for (const QUuid &folderId : keys) {
        QList<EmailMessage> list = m_store.m_messages.value(folderId);
        bool touched = false;
        for (EmailMessage &e : list) {
            if (!isCopyOfSameMessage(e, source))
                continue;
            EmailMessageRows::copyPropagatedUserState(source, e);
            e.updatedAt = now;
            changed.insert(e.id);
            touched = true;
        }
        if (!touched)
            continue;
        const qsizetype before = list.size();
        // Only lists with a matching copy are filtered. If a copy in a list of 20 has just become
        // spam, it leaves the inbox, size is 19 and the count moves by the same step.
        list.removeIf([this, &folderId](const EmailMessage &m) { return !messageBelongsInFolder(m, folderId); });
        const qint64 size = list.size();
        m_store.setFolderMessages(folderId, std::move(list));
        m_store.moveCountWithList(folderId, before, size);
    }
    const double nowSeconds = clock::toSeconds(now);
    struct Written {
        QList<QUuid> ids;
        qint64 staleRead = 0;
    };
    Written written;
    auto write = m_store.m_database.tryWriteAsync([source, nowSeconds](SqliteConnection &db) {
        Written out;
        // The ids are collected before the rows are changed, in the same job, so they name the
        // copies as matched beforehand.
        out.ids = EmailMessageRows::storedCopyIds(source, db);
        EmailMessageRows::propagateUserState(source, nowSeconds, db);
        // Counted after the spread: rows still read although the source is unread. With three
        // copies of which one was read, the result is 1, because read wins over unread.
        if (!source.isRead)
            out.staleRead = MessageQueries::countReadAmong(db, out.ids);
        return out;
    });
    auto done = co_await std::move(write);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    written = std::move(*done);
    if (written.staleRead > 0)
        log::error("⚠️", "readstate",
                   QStringLiteral("syncUserStateForMessageCopies 收到过期未读快照，命中 %1 行已读副本，已由 MAX 钳制保留已读: "
                                  "<private>")
                       .arg(written.staleRead));
    // The result joins loaded and stored matches, so it also covers copies in folders that are not
    // loaded.
    for (const QUuid &id : std::as_const(written.ids))
        changed.insert(id);
    // The write has succeeded by now, so the ids are returned even if the store is gone and nobody
    // can be notified.
    if (self) {
        self->notifyChangeOnMain();
        Q_EMIT self->changed();
        self->refreshBadge();
    }
    co_return changed;
}

} // namespace orvelle
