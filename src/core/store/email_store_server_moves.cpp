// Server moves in flight: a locally moved copy is not brought back by its source's next fetch
// until the server has answered, and the answer files the row where the copy really is.
#include "store/email_store_receiving.h"

#include "database/message_queries.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/folder_message_count_cache.h"

#include <QPointer>
#include <algorithm>

namespace orvelle {

namespace {

// A pending local move is trusted this long; after that the next sync of the source decides.
constexpr qint64 kPendingMoveSeconds = 15 * 60;

} // namespace

void EmailStoreReceiving::notePendingServerMove(const EmailMessage &moved, const QUuid &sourceFolderId)
{
    PendingMove p;
    p.accountId = moved.accountId;
    p.sourceFolderId = sourceFolderId;
    p.messageKey = normalizedMessageId(moved.messageId);
    p.sourceUid = moved.uid;
    p.since = clock::nowSeconds();
    m_pendingServerMoves.insert(moved.id, p);
}

void EmailStoreReceiving::clearPendingServerMove(const QUuid &messageId)
{
    m_pendingServerMoves.remove(messageId);
}

bool EmailStoreReceiving::hasPendingServerMove(const QUuid &rowId) const
{
    const auto it = m_pendingServerMoves.constFind(rowId);
    return it != m_pendingServerMoves.cend() && clock::nowSeconds() - it->since <= kPendingMoveSeconds;
}

bool EmailStoreReceiving::isPendingMoveFrom(const EmailMessage &fetched, const QUuid &folderId) const
{
    // Asked for every fetched message; mostly no move is pending, and the key costs a copy.
    if (m_pendingServerMoves.isEmpty())
        return false;
    const double now = clock::nowSeconds();
    const auto key = normalizedMessageId(fetched.messageId);
    for (const PendingMove &p : m_pendingServerMoves) {
        if (p.sourceFolderId != folderId || p.accountId != fetched.accountId || now - p.since > kPendingMoveSeconds)
            continue;
        if ((key && p.messageKey && *key == *p.messageKey) ||
            (fetched.uid && p.sourceUid && *fetched.uid == *p.sourceUid))
            return true;
    }
    return false;
}

QCoro::Task<Status<EmailStoreError>> EmailStoreReceiving::recordServerMove(QUuid messageId, EmailFolder target,
                                                                           std::optional<quint32> newUid)
{
    QPointer<EmailStore> self(&m_store);
    clearPendingServerMove(messageId);
    // The copy lives in the target now, under the UID the server gave it there (or none).
    for (auto it = m_store.m_messages.begin(); it != m_store.m_messages.end(); ++it) {
        QList<EmailMessage> list = it.value();
        bool touched = false;
        for (EmailMessage &m : list)
            if (m.id == messageId && (m.folderId != target.id || m.uid != newUid)) {
                m.folderId = target.id;
                m.uid = newUid;
                touched = true;
            }
        if (touched)
            m_store.setFolderMessages(it.key(), std::move(list));
    }
    auto write = m_store.m_database.tryWriteAsync([messageId, target, newUid](SqliteConnection &db) {
        MessageQueries::setFolderAndUid(db, messageId, target.id, newUid, clock::nowSeconds());
    });
    if (const auto done = co_await std::move(write); !done) {
        co_return EmailStoreError::database(done.error());
    }
    if (self)
        self->notifyChangeOnMain();
    co_return success<EmailStoreError>();
}

QCoro::Task<> EmailStoreReceiving::recordServerMoveFailure(QUuid messageId, EmailFolder source, quint32 sourceUid)
{
    QPointer<EmailStore> self(&m_store);
    clearPendingServerMove(messageId);
    // The server still has the copy in the source: the row and the loaded lists go back there.
    std::optional<EmailMessage> copy;
    for (auto it = m_store.m_messages.begin(); it != m_store.m_messages.end(); ++it) {
        QList<EmailMessage> list = it.value();
        const qsizetype before = list.size();
        for (const EmailMessage &m : std::as_const(list))
            if (m.id == messageId && !copy)
                copy = m;
        if (it.key() != source.id)
            list.removeIf([&](const EmailMessage &m) { return m.id == messageId && m.folderId != source.id; });
        if (list.size() != before) {
            const qint64 size = list.size();
            m_store.setFolderMessages(it.key(), std::move(list));
            m_store.moveCountWithList(it.key(), before, size);
        }
    }
    if (copy && m_store.m_messages.contains(source.id)) {
        copy->folderId = source.id;
        copy->uid = sourceUid;
        QList<EmailMessage> list = m_store.m_messages.value(source.id);
        const qsizetype before = list.size();
        list.removeIf([&](const EmailMessage &m) { return m.id == messageId; });
        list.append(*copy);
        std::stable_sort(list.begin(), list.end(),
                         [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
        const qint64 size = list.size();
        m_store.setFolderMessages(source.id, std::move(list));
        m_store.moveCountWithList(source.id, before, size);
    }
    auto write = m_store.m_database.tryWriteAsync([messageId, source, sourceUid](SqliteConnection &db) {
        MessageQueries::setFolderAndUid(db, messageId, source.id, sourceUid, clock::nowSeconds());
    });
    if (const auto done = co_await std::move(write); !done) {
        log::warning("⚠️", "EmailStore", QStringLiteral("记录服务器移动失败: ") + done.error().message);
    }
    if (self)
        self->notifyChangeOnMain();
}

} // namespace orvelle
