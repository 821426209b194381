// Loaded lists follow the conversations new mail joined as it was saved.
#include "store/email_store_updates.h"

#include "platform/uuid.h"
#include "store/message_identity.h"

namespace orvelle {

// Brings the loaded lists in line with thread ids that are already assigned, without touching the
// database. It builds three lookups: by row id, by account plus normalized message key, and from
// absorbed thread to kept thread. Loaded messages are then checked against them, a folder list is
// written back only if one of its messages changed thread, and a single notification covers all
// folders.
void EmailStoreUpdates::followSavedThreads(const QList<EmailMessage> &saved, const QHash<QUuid, QUuid> &merged)
{
    QHash<QUuid, QString> byId;
    QHash<QString, QString> byKey;
    for (const EmailMessage &m : saved) {
        if (!m.threadId)
            continue;
        byId.insert(m.id, *m.threadId);
        if (const auto key = normalizedMessageId(m.messageId))
            byKey.insert(uuid::toText(m.accountId) + QLatin1Char('|') + *key, *m.threadId);
    }
    QHash<QString, QString> mergedText;
    for (auto it = merged.cbegin(); it != merged.cend(); ++it)
        mergedText.insert(uuid::toText(it.key()), uuid::toText(it.value()));
    if (byId.isEmpty() && mergedText.isEmpty())
        return;
    // The order decides: a saved row's own id beats a merge, and a merge beats the key. If thread
    // A was absorbed into B, a loaded message in A that is not in byId gets B, even when byKey
    // also knows its key.
    auto threadOf = [&](const EmailMessage &m) -> std::optional<QString> {
        if (const auto it = byId.constFind(m.id); it != byId.constEnd())
            return *it;
        if (m.threadId)
            if (const auto it = mergedText.constFind(*m.threadId); it != mergedText.constEnd())
                return *it;
        if (const auto key = normalizedMessageId(m.messageId))
            if (const auto it = byKey.constFind(uuid::toText(m.accountId) + QLatin1Char('|') + *key);
                it != byKey.constEnd())
                return *it;
        return std::nullopt;
    };
    bool changed = false;
    const QList<QUuid> folders = m_store.m_messages.keys();
    for (const QUuid &folderId : folders) {
        const QList<EmailMessage> list = m_store.m_messages.value(folderId);
        QList<EmailMessage> updated;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const auto thread = threadOf(list.at(i));
            if (!thread || list.at(i).threadId == thread)
                continue;
            // An empty list means nothing has changed yet, so the copy is made at the first
            // difference only.
            if (updated.isEmpty())
                updated = list;
            updated[i].threadId = *thread;
        }
        if (!updated.isEmpty()) {
            m_store.setFolderMessages(folderId, std::move(updated));
            changed = true;
        }
    }
    if (changed)
        m_store.notifyChangeOnMain();
}

} // namespace orvelle
