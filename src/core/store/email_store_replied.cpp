// The replied mark: one flag on every copy of a message, and nothing else, so a copy taken before
// the reply went out never writes its older user state back.
#include "database/message_queries.h"
#include "store/email_store_updates.h"
#include "store/message_identity.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStoreUpdates::markMessageCopiesReplied(EmailMessage message)
{
    QPointer<EmailStore> self(&m_store);
    const QDateTime now = clock::now();
    QSet<QUuid> changed = changeLoadedCopies(
        m_store.m_messages, message,
        [&](EmailMessage &e) {
            e.hasBeenReplied = true;
            e.updatedAt = now;
        },
        [this](const QUuid &folderId, QList<EmailMessage> list) { m_store.setFolderMessages(folderId, std::move(list)); });
    const double nowSeconds = clock::toSeconds(now);
    QList<QUuid> written;
    auto write = m_store.m_database.tryWriteAsync([message, nowSeconds](SqliteConnection &db) {
        QList<QUuid> ids = EmailMessageRows::storedCopyIds(message, db);
        if (!ids.contains(message.id))
            ids.append(message.id);
        for (const QUuid &id : std::as_const(ids))
            MessageQueries::markReplied(db, id, nowSeconds);
        return ids;
    });
    auto done = co_await std::move(write);
    if (!done) {
        co_return EmailStoreError::database(done.error());
    }
    written = std::move(*done);
    for (const QUuid &id : std::as_const(written))
        changed.insert(id);
    if (self) {
        self->notifyChangeOnMain();
        Q_EMIT self->changed();
    }
    co_return changed;
}

} // namespace orvelle
