// User state spread across the copies of one mail, and the folder-membership test.
#include "store/email_store.h"

#include "database/email_database_error.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"
#include "store/folder_message_count_cache.h"

#include <QPointer>

namespace orvelle {

namespace {

const char kPropagate[] = "    UPDATE email_messages\n"
                          "SET is_read = MAX(is_read, ?),\n"
                          "    is_starred = ?,\n"
                          "    is_important = ?,\n"
                          "    is_no_reply = ?,\n"
                          "    is_spam = ?,\n"
                          "    is_deleted = ?,\n"
                          "    has_been_replied = ?,\n"
                          "    tags = ?,\n"
                          "    ai_tags = ?,\n"
                          "    ai_summary = ?,\n"
                          "    ai_priority = ?,\n"
                          "    snoozed_until = ?,\n"
                          "    reply_later_until = ?,\n"
                          "    waiting_since = ?,\n"
                          "    internal_note = ?,\n"
                          "    updated_at = ?";
const char kWhereMessageId[] = "\n    WHERE account_id = ?\n"
                               "      AND message_id IS NOT NULL\n"
                               "      AND LOWER(TRIM(message_id)) = ?";
const char kWhereStrict[] = "\n    WHERE account_id = ?\n"
                            "      AND COALESCE(subject, '') = ?\n"
                            "      AND LOWER(COALESCE(from_email, '')) = LOWER(?)\n"
                            "      AND ABS(date - ?) < 0.001";

SqliteValue optionalSeconds(const std::optional<QDateTime> &d)
{
    return d ? SqliteValue(clock::toSeconds(*d)) : SqliteValue();
}

} // namespace

void EmailStore::copyPropagatedUserState(const EmailMessage &from, EmailMessage &into)
{
    into.isRead = into.isRead || from.isRead;
    into.isStarred = from.isStarred;
    into.isImportant = from.isImportant;
    into.isNoReply = from.isNoReply;
    into.isSpam = from.isSpam;
    into.isDeleted = from.isDeleted;
    into.hasBeenReplied = from.hasBeenReplied;
    into.tags = from.tags;
    into.aiTags = from.aiTags;
    into.aiSummary = from.aiSummary;
    into.aiPriority = from.aiPriority;
    into.snoozedUntil = from.snoozedUntil;
    into.replyLaterUntil = from.replyLaterUntil;
    into.waitingSince = from.waitingSince;
    into.internalNote = from.internalNote;
    into.updatedAt = from.updatedAt;
}

int EmailStore::propagateUserStateRows(const EmailMessage &source, double now, SqliteConnection &db)
{
    const QString account = uuid::toText(source.accountId);
    QList<SqliteValue> args{source.isRead,
                            source.isStarred,
                            source.isImportant,
                            source.isNoReply,
                            source.isSpam,
                            source.isDeleted,
                            source.hasBeenReplied,
                            EmailMessageRow::stringsJson(source.tags),
                            EmailMessageRow::stringsJson(source.aiTags),
                            SqliteValue(source.aiSummary),
                            source.aiPriority ? SqliteValue(rawValue(*source.aiPriority)) : SqliteValue(),
                            optionalSeconds(source.snoozedUntil),
                            optionalSeconds(source.replyLaterUntil),
                            optionalSeconds(source.waitingSince),
                            SqliteValue(source.internalNote),
                            now};
    QString sql = QString::fromUtf8(kPropagate);
    if (const auto key = normalizedMessageId(source.messageId)) {
        sql += QString::fromUtf8(kWhereMessageId);
        args << account << *key;
    } else {
        sql += QString::fromUtf8(kWhereStrict);
        args << account << source.subject << source.from.email << clock::toSeconds(source.date);
    }
    db.cached(sql).execute(SqliteArguments(args));
    return db.changes();
}

bool EmailStore::messageBelongsInFolder(const EmailMessage &message, const QUuid &folderId) const
{
    if (m_deletedDraftIds.contains(message.id))
        return false;
    const auto f = folder(folderId);
    if (f && f->type == EmailFolderType::trash)
        return message.isDeleted || message.folderId == folderId;
    if (f && f->type == EmailFolderType::spam) {
        if (message.isDeleted)
            return false;
        return message.isSpam || message.folderId == folderId;
    }
    return !message.isDeleted && !message.isSpam;
}

QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> EmailStore::syncUserStateForMessageCopies(EmailMessage message)
{
    QPointer<EmailStore> self(this);
    const QDateTime now = clock::now();
    EmailMessage source = message;
    source.updatedAt = now;
    QSet<QUuid> changed;
    const QList<QUuid> keys = m_messages.keys();
    for (const QUuid &folderId : keys) {
        QList<EmailMessage> list = m_messages.value(folderId);
        bool touched = false;
        for (EmailMessage &e : list) {
            if (!isCopyOfSameMessage(e, source))
                continue;
            copyPropagatedUserState(source, e);
            e.updatedAt = now;
            changed.insert(e.id);
            touched = true;
        }
        if (!touched)
            continue;
        list.removeIf([this, &folderId](const EmailMessage &m) { return !messageBelongsInFolder(m, folderId); });
        const qint64 size = list.size();
        setFolderMessages(folderId, std::move(list));
        m_countCache.setCount(size, folderId);
    }
    const double nowSeconds = clock::toSeconds(now);
    struct Written {
        QList<QUuid> ids;
        qint64 staleRead = 0;
    };
    Written written;
    auto write =
        m_database.tryWriteAsync([source, nowSeconds](SqliteConnection &db) {
            Written out;
            out.ids = storedCopyIds(source, db);
            propagateUserStateRows(source, nowSeconds, db);
            if (!source.isRead && !out.ids.isEmpty()) {
                QStringList marks;
                QList<SqliteValue> args;
                for (const QUuid &id : std::as_const(out.ids)) {
                    marks << QStringLiteral("?");
                    args << uuid::toText(id);
                }
                out.staleRead = db.scalar(QStringLiteral("    SELECT COUNT(*) FROM email_messages\n"
                                                         "    WHERE id IN (")
                                              + marks.join(QLatin1Char(',')) + QStringLiteral(") AND is_read = 1"),
                                          SqliteArguments(args))
                                    .toInteger();
            }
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
    for (const QUuid &id : std::as_const(written.ids))
        changed.insert(id);
    if (self) {
        self->notifyChangeOnMain();
        Q_EMIT self->changed();
        self->refreshBadge();
    }
    co_return changed;
}

} // namespace orvelle
