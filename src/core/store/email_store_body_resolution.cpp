// The stored copy a body is fetched or borrowed from, and the duplicate clean-up with its reloads.
#include "store/email_store_upkeep.h"

#include "database/email_deduplication_service.h"
#include "database/message_queries.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QPointer>
#include <algorithm>

namespace orvelle {

// A failed read is logged and answered with nullopt, so the caller gets no error to handle, only
// the absence of a stored copy.
QCoro::Task<std::optional<EmailMessage>> EmailStoreUpkeep::resolveMessageForBodyFetch(EmailMessage message)
{
    // The fields are normalised here, before the query: Message-ID and subject are trimmed, the
    // sender is lower-cased and the date becomes seconds. A message without a Message-ID passes an
    // empty string in its place.
    const MessageQueries::BodySourceKey key{uuid::toText(message.accountId),
                                            uuid::toText(message.id),
                                            message.messageId ? text::trimmed(*message.messageId) : QString(),
                                            text::trimmed(message.subject),
                                            message.from.email.toLower(),
                                            clock::toSeconds(message.date)};
    auto pending = m_store.m_database.tryReadAsync(
        [key](SqliteConnection &db) { return MessageQueries::bodySourceCopy(db, key); });
    auto found = co_await std::move(pending);
    if (!found) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("resolveMessageForBodyFetch 失败: ") + found.error().message);
        co_return std::nullopt;
    }
    co_return std::move(*found);
}

// Removes duplicates in the database, then brings the loaded lists and folder counts into line.
// For the reload, folderId wins over accountId, and with neither the folders of every loaded
// account are taken. The result is the number removed, even if a later step fails to read.
QCoro::Task<Result<int, EmailStoreError>> EmailStoreUpkeep::deduplicateFolderMessages(std::optional<QUuid> accountId,
                                                                                      std::optional<QUuid> folderId)
{
    QPointer<EmailStore> self(&m_store);
    EmailDeduplicationService *service = m_store.m_services.deduplication;
    // A service supplied from outside is preferred. Otherwise the store creates its own on the
    // first call and reuses it afterwards.
    if (!service) {
        if (!m_store.m_ownDeduplication)
            m_store.m_ownDeduplication = std::make_shared<EmailDeduplicationService>(m_store.m_database);
        service = m_store.m_ownDeduplication.get();
    }
    // Holds the store's own service through the await below, so it outlives a store destroyed in
    // the meantime. It does not hold a service supplied from outside.
    std::shared_ptr<EmailDeduplicationService> keepAlive = m_store.m_ownDeduplication;
    int removed = 0;
    try {
        // Failures of this call arrive as exceptions, unlike those of the try calls, which return
        // them in the result.
        auto pending = service->cleanupDuplicates(accountId, folderId);
        removed = co_await pending;
    } catch (const std::exception &e) {
        co_return EmailStoreError::database(e);
    }
    // The duplicates are already gone from the database here, so the count still holds though
    // there are no lists left to refresh.
    if (!self)
        co_return removed;

    QList<QUuid> targets;
    if (folderId) {
        targets.append(*folderId);
    } else if (accountId) {
        for (const EmailFolder &f : self->folders(*accountId))
            targets.append(f.id);
    } else {
        for (const QList<EmailFolder> &list : std::as_const(self->m_folders))
            for (const EmailFolder &f : list)
                targets.append(f.id);
    }
    // loadMessages below leaves a loaded list alone: a list that still shows a deleted copy is
    // dropped first so that it is read again, with the merged state of the copy that was kept.
    if (removed > 0) {
        // A folder that is not loaded yields an empty list and adds no ids, so only messages held
        // in memory are looked up.
        QStringList loadedIds;
        for (const QUuid &id : std::as_const(targets))
            for (const EmailMessage &m : self->m_messages.value(id))
                loadedIds.append(uuid::toText(m.id));
        // Stays empty when the lookup fails, and then no list is dropped. An empty set in its
        // place would make every loaded message look deleted.
        std::optional<QSet<QUuid>> existing;
        auto pendingIds = self->m_database.tryReadAsync(
            [loadedIds](SqliteConnection &db) { return MessageQueries::existingMessageIds(db, loadedIds); });
        auto done = co_await std::move(pendingIds);
        if (!done) {
            log::warning("⚠️", "EmailStore",
                         QStringLiteral("deduplicateFolderMessages 失败: ") + done.error().message);
        } else {
            existing = std::move(*done);
        }
        if (!self)
            co_return removed;
        if (existing) {
            for (const QUuid &id : std::as_const(targets)) {
                const auto it = self->m_messages.constFind(id);
                if (it == self->m_messages.constEnd())
                    continue;
                // One missing message is enough to drop the whole list: with A and B loaded and
                // only A still stored, B makes it stale.
                const bool stale = std::any_of(it->cbegin(), it->cend(),
                                               [&existing](const EmailMessage &m) { return !existing->contains(m.id); });
                if (stale)
                    self->removeFolderMessages(id);
            }
        }
    }
    for (const QUuid &id : std::as_const(targets)) {
        // Checked in each round, because the store can go away during any of the loads.
        if (!self)
            co_return removed;
        co_await self->loadMessages(id, false);
    }
    if (!self)
        co_return removed;
    // Counts are refreshed after the lists, and a single notification then announces both.
    co_await self->refreshFolderCounts();
    if (self)
        self->notifyChangeOnMain();
    co_return removed;
}

} // namespace orvelle
