// The private note: its own column on every copy of a message, and nothing else, so a note saved
// beside a flag or tag change never writes an older user state back over it.
#include "store/email_store.h"
#include "store/message_identity.h"

#include "database/email_database_error.h"
#include "database/email_message_rows.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStore::setNoteOnMessageCopies(EmailMessage message,
                                                                                     std::optional<QString> note)
{
    QPointer<EmailStore> self(this);
    const QDateTime now = clock::now();
    QSet<QUuid> changed = changeLoadedCopies(
        m_messages, message,
        [&](EmailMessage &e) {
            e.internalNote = note;
            e.updatedAt = now;
        },
        [this](const QUuid &folderId, QList<EmailMessage> list) { setFolderMessages(folderId, std::move(list)); });
    const double nowSeconds = clock::toSeconds(now);
    const SqliteValue noteValue = note ? SqliteValue(*note) : SqliteValue();
    auto write = m_database.tryWriteAsync([message, nowSeconds, noteValue](SqliteConnection &db) {
        QList<QUuid> ids = EmailMessageRows::storedCopyIds(message, db);
        if (!ids.contains(message.id))
            ids.append(message.id);
        QList<QUuid> written;
        for (const QUuid &id : std::as_const(ids)) {
            db.execute(
                QStringLiteral("    UPDATE email_messages\n"
                               "SET internal_note = ?,\n"
                               "    updated_at = ?\n"
                               "    WHERE id = ?"),
                SqliteArguments(QList<SqliteValue>{noteValue, SqliteValue(nowSeconds), SqliteValue(uuid::toText(id))}));
            if (db.changes() > 0)
                written.append(id);
        }
        return written;
    });
    auto done = co_await std::move(write);
    if (!done)
        co_return EmailStoreError::database(done.error());
    for (const QUuid &id : std::as_const(*done))
        changed.insert(id);
    if (self) {
        self->notifyChangeOnMain();
        Q_EMIT self->changed();
    }
    co_return changed;
}

} // namespace orvelle
