// The private note: its own column on every copy of a message, and nothing else, so a note saved
// beside a flag or tag change never writes an older user state back over it.
#include "database/message_queries.h"
#include "store/email_store_updates.h"
#include "store/message_identity.h"

#include "database/email_database_error.h"
#include "database/email_message_rows.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

// Sets or clears the note on the copies in memory first, so the lists show it at once, then on the
// stored copies. Returns the ids changed in either place.
QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStoreUpdates::setNoteOnMessageCopies(EmailMessage message,
                                                                                            std::optional<QString> note)
{
    // The store may be destroyed while the write is awaited, so it is reached only through this
    // guard afterwards.
    QPointer<EmailStore> self(&m_store);
    const QDateTime now = clock::now();
    QSet<QUuid> changed = changeLoadedCopies(
        m_store.m_messages, message,
        [&](EmailMessage &e) {
            e.internalNote = note;
            e.updatedAt = now;
        },
        [this](const QUuid &folderId, QList<EmailMessage> list) { m_store.setFolderMessages(folderId, std::move(list)); });
    const double nowSeconds = clock::toSeconds(now);
    // No note is bound as SQL NULL, which clears the column; an empty string stays a string.
    const SqliteValue noteValue = note ? SqliteValue(*note) : SqliteValue();
    auto write = m_store.m_database.tryWriteAsync([message, nowSeconds, noteValue](SqliteConnection &db) {
        QList<QUuid> ids = EmailMessageRows::storedCopyIds(message, db);
        // The message's own row is written even when the search for copies does not list it.
        if (!ids.contains(message.id))
            ids.append(message.id);
        QList<QUuid> written;
        for (const QUuid &id : std::as_const(ids)) {
            if (MessageQueries::setInternalNote(db, id, noteValue, nowSeconds))
                written.append(id);
        }
        return written;
    });
    auto done = co_await std::move(write);
    if (!done)
        co_return EmailStoreError::database(done.error());
    // Adds copies in folders that are not loaded; the set absorbs ids already changed in memory.
    for (const QUuid &id : std::as_const(*done))
        changed.insert(id);
    if (self) {
        self->notifyChangeOnMain();
        Q_EMIT self->changed();
    }
    co_return changed;
}

} // namespace orvelle
