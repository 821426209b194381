// The replied mark: one flag on every copy of a message, and nothing else, so a copy taken before
// the reply went out never writes its older user state back.
#include "store/email_store.h"
#include "store/message_identity.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStore::markMessageCopiesReplied(EmailMessage message)
{
    QPointer<EmailStore> self(this);
    const QDateTime now = clock::now();
    QSet<QUuid> changed = changeLoadedCopies(
        m_messages, message,
        [&](EmailMessage &e) {
            e.hasBeenReplied = true;
            e.updatedAt = now;
        },
        [this](const QUuid &folderId, QList<EmailMessage> list) { setFolderMessages(folderId, std::move(list)); });
    const double nowSeconds = clock::toSeconds(now);
    QList<QUuid> written;
    auto write =
        m_database.tryWriteAsync([message, nowSeconds](SqliteConnection &db) {
            QList<QUuid> ids = EmailMessageRows::storedCopyIds(message, db);
            if (!ids.contains(message.id))
                ids.append(message.id);
            for (const QUuid &id : std::as_const(ids))
                db.execute(QStringLiteral("    UPDATE email_messages\n"
                                          "SET has_been_replied = 1,\n"
                                          "    updated_at = ?\n"
                                          "    WHERE id = ?"),
                           SqliteArguments(QList<SqliteValue>{SqliteValue(nowSeconds), SqliteValue(uuid::toText(id))}));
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
