/*
 * Answers messages by id, from memory or from the database. The batch lookup walks the folder
 * lists already loaded and reads no database, so an id found in none of them is left out of the
 * result; the single lookup reads the stored row asynchronously and needs no loaded folder.
 */
#include "database/email_database_error.h"
#include "database/message_queries.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store_loading.h"

#include <QHash>

namespace orvelle {

QList<EmailMessage> EmailStore::messages(const QList<QUuid> &ids) const
{
    // Each id maps to its first index in the request. For {A, B, A} that gives A at 0 and B at 1,
    // so two are still to find and slot 2 stays empty, while the result keeps the order asked for.
    QHash<QUuid, qsizetype> wanted;
    wanted.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (!wanted.contains(ids.at(i)))
            wanted.insert(ids.at(i), i);
    QList<std::optional<EmailMessage>> found(ids.size());
    qsizetype remaining = wanted.size();
    for (const QList<EmailMessage> &list : m_messages) {
        for (const EmailMessage &m : list) {
            const auto at = wanted.constFind(m.id);
            if (at == wanted.cend() || found[*at])
                continue;
            found[*at] = m;
            if (--remaining == 0)
                break;
        }
        if (remaining == 0)
            break;
    }
    QList<EmailMessage> out;
    out.reserve(ids.size() - remaining);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // A repeated id is answered once, at its first place.
        if (found[i] && wanted.value(ids.at(i)) == i)
            out.append(*found[i]);
    }
    return out;
}

QCoro::Task<std::optional<EmailMessage>> EmailStoreLoading::storedMessage(QUuid id)
{
    auto job = [id](SqliteConnection &db) -> std::optional<EmailMessage> {
        return MessageQueries::messageById(db, id);
    };
    auto reading = m_store.m_database.tryReadAsync(std::move(job));
    auto message = co_await std::move(reading);
    if (!message) {
        log::error("❌", "EmailStore", QStringLiteral("读取邮件失败: ") + message.error().message);
        co_return std::nullopt;
    }
    co_return std::move(*message);
}

} // namespace orvelle
