// A folder lists what the server holds: rows whose UID left a folder on the server are filed
// where the server now has the mail (keeping their note, tags, labels and action items), or
// removed when it has it nowhere.
#include "store/email_store_receiving.h"

#include "database/email_deduplication_service.h"
#include "database/folder_queries.h"
#include "database/message_queries.h"
#include "database/vanished_message_queries.h"
#include "model/mail_store_keys.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QHash>
#include <QPointer>
#include <QSet>

namespace orvelle {

namespace {
// Finds stored rows whose UID the server no longer lists in a folder, and applies the placements
// chosen for them. vanishedRows returns those rows with the folders to search; copiesElsewhere
// works the other way, looking for newly seen mail among rows of the account's other folders.
// settleVanishedRows then moves, merges or removes rows in one write job and repeats the outcome
// in the loaded lists. The lookups leave out local folders and rows with a pending server move.
constexpr const char *kComponent = "EmailStore";

// Carries everything one read job learned back to the coroutine. allHeld is kept apart from rows
// because an empty row list alone does not prove that the server holds every stored UID.
struct VanishedRead {
    QList<VanishedMessageQueries::StoredRow> rows;
    QList<EmailFolder> elsewhere;
    QSet<quint32> stored;
    qint64 uidChanges = 0;
    bool allHeld = false;
};
} // namespace

QCoro::Task<EmailStoreAccess::VanishedRows> EmailStoreReceiving::vanishedRows(EmailFolder folder,
                                                                              QList<quint32> serverUids)
{
    QPointer<EmailStore> self(&m_store);
    EmailStoreAccess::VanishedRows out;
    if (folder.isLocalFolder())
        co_return out;
    auto job = [accountId = folder.accountId, folderId = folder.id,
                serverUids = std::move(serverUids)](SqliteConnection &db) {
        VanishedRead read;
        const QSet<quint32> held(serverUids.cbegin(), serverUids.cend());
        QList<quint32> gone;
        // Before the UIDs: a row stored in between counts after this read, not before it.
        read.uidChanges = VanishedMessageQueries::uidChanges(db, folderId);
        const QList<quint32> stored = VanishedMessageQueries::liveStoredUids(db, accountId, folderId);
        read.stored = QSet<quint32>(stored.cbegin(), stored.cend());
        // With 4, 5 and 9 stored and 4 and 9 on the server, gone is 5. The caller must pass the
        // folder's full UID list: an empty or partial one makes the stored rows outside it look
        // vanished.
        for (quint32 uid : stored)
            if (!held.contains(uid))
                gone.append(uid);
        read.allHeld = gone.isEmpty();
        // The UIDs and the change counter are already filled in here, so the caller gets them even
        // when nothing has vanished.
        if (gone.isEmpty())
            return read;
        read.rows = VanishedMessageQueries::liveRowsWithUids(db, accountId, folderId, gone);
        // Only other server folders of the same account can hold the mail now.
        for (const EmailFolder &f : FolderQueries::allFolders(db))
            if (f.accountId == accountId && f.id != folderId && !f.isLocalFolder())
                read.elsewhere.append(f);
        return read;
    };
    auto reading = m_store.m_database.tryReadAsync(std::move(job));
    auto read = co_await std::move(reading);
    if (!self)
        co_return out;
    if (!read) {
        log::warning("⚠️", kComponent, QStringLiteral("读取服务器已移走的邮件失败: ") + read.error().message);
        co_return out;
    }
    out.stored = std::move(read->stored);
    // This describes the comparison before pending moves are filtered out. If the only missing row
    // has a pending move, rows ends up empty while allHeld stays false.
    out.allHeld = read->allHeld;
    out.uidChanges = read->uidChanges;
    for (const VanishedMessageQueries::StoredRow &r : std::as_const(read->rows)) {
        // A move started here that the server has not answered yet files the row itself.
        if (hasPendingServerMove(r.id))
            continue;
        out.rows.append({r.id, r.uid, r.messageId});
    }
    // Folders to search are handed over only when there is a row to search for.
    if (!out.rows.isEmpty())
        out.elsewhere = std::move(read->elsewhere);
    co_return out;
}

// No value means a local folder or a failed read, which the caller can tell from a real count of
// 0.
QCoro::Task<std::optional<qint64>> EmailStoreReceiving::uidChanges(EmailFolder folder)
{
    if (folder.isLocalFolder())
        co_return std::nullopt;
    auto job = [folderId = folder.id](SqliteConnection &db) {
        return VanishedMessageQueries::uidChanges(db, folderId);
    };
    auto reading = m_store.m_database.tryReadAsync(std::move(job));
    auto read = co_await std::move(reading);
    if (!read)
        co_return std::nullopt;
    co_return *read;
}

QCoro::Task<QList<EmailStoreAccess::CopyElsewhere>>
EmailStoreReceiving::copiesElsewhere(EmailFolder folder, QList<QPair<quint32, QString>> fresh)
{
    QPointer<EmailStore> self(&m_store);
    QList<EmailStoreAccess::CopyElsewhere> out;
    // Returning here spares a database read when there is nothing to look up.
    if (folder.isLocalFolder() || fresh.isEmpty())
        co_return out;
    auto job = [accountId = folder.accountId, folderId = folder.id, fresh = std::move(fresh)](SqliteConnection &db) {
        QList<EmailStoreAccess::CopyElsewhere> found;
        QHash<QUuid, EmailFolder> servers;
        for (const EmailFolder &f : FolderQueries::allFolders(db))
            if (f.accountId == accountId && f.id != folderId && !f.isLocalFolder())
                servers.insert(f.id, f);
        if (servers.isEmpty())
            return found;
        // Mail without a usable message id cannot be matched and is left out. If two new UIDs
        // share a key, the later one replaces the earlier.
        QHash<QString, quint32> uidByKey;
        for (const auto &[uidHere, messageId] : fresh)
            if (const auto key = normalizedMessageId(messageId))
                uidByKey.insert(*key, uidHere);
        for (const VanishedMessageQueries::PlacedRow &r :
             VanishedMessageQueries::copiesOutside(db, accountId, folderId, uidByKey.keys())) {
            const auto key = normalizedMessageId(r.messageId);
            // The rows found may lie in folders outside the candidate set, so the folder is
            // checked again, and the key must lead back to a UID in this folder.
            if (key && servers.contains(r.folderId) && uidByKey.contains(*key))
                found.append({r.id, servers.value(r.folderId), r.uid, r.messageId, uidByKey.value(*key)});
        }
        return found;
    };
    auto reading = m_store.m_database.tryReadAsync(std::move(job));
    auto read = co_await std::move(reading);
    // A failed read gives the same empty list as finding no copies, so the caller cannot tell them
    // apart.
    if (!self || !read)
        co_return out;
    for (const EmailStoreAccess::CopyElsewhere &c : std::as_const(*read))
        if (!hasPendingServerMove(c.rowId))
            out.append(c);
    co_return out;
}

QCoro::Task<Status<EmailStoreError>>
EmailStoreReceiving::settleVanishedRows(EmailFolder from, QList<EmailStoreAccess::VanishedPlacement> placements)
{
    QPointer<EmailStore> self(&m_store);
    if (placements.isEmpty())
        co_return success<EmailStoreError>();
    // The job records what it did here, and the loaded lists are touched only after the write
    // succeeds. If it fails, they stay as they were.
    struct Settled {
        QList<QUuid> removed;
        QList<QPair<QUuid, QUuid>> mergedAway; // copy that gave way, its folder
        QList<EmailMessage> moved;             // rows as they are now stored
    };
    auto job = [from, placements](SqliteConnection &db) {
        Settled settled;
        // One timestamp serves all rows moved by this job.
        const double now = clock::nowSeconds();
        for (const EmailStoreAccess::VanishedPlacement &p : placements) {
            // Another process may have filed the row meanwhile: only a row still in `from` moves.
            const std::optional<EmailMessage> row = MessageQueries::messageById(db, p.rowId);
            if (!row || row->folderId != from.id)
                continue;
            // A placement without a folder means the mail was found nowhere, so its row is
            // removed.
            if (!p.folder) {
                VanishedMessageQueries::removeRow(db, p.rowId);
                settled.removed.append(p.rowId);
                continue;
            }
            // The copy the target's own receive already stored gives way: its user state and
            // linked rows join this row, which keeps its id (and the user's note, tags, labels).
            const auto copy = VanishedMessageQueries::copyInFolder(db, from.accountId, p.folder->id, p.uid,
                                                                   normalizedMessageId(p.messageId), p.rowId);
            if (copy) {
                // The merge must come before the removal, or the copy's state would be lost with
                // its row. For a row going to folder B as UID 40 where B already has a copy, the
                // copy is merged and removed, and then the row takes B and 40.
                EmailDeduplicationService::mergeInto(uuid::toText(p.rowId), {uuid::toText(*copy)}, db);
                VanishedMessageQueries::removeRow(db, *copy);
                settled.mergedAway.append({*copy, p.folder->id});
            }
            MessageQueries::setFolderAndUid(db, p.rowId, p.folder->id, p.uid, now);
            // Read again so that the loaded lists receive the merged state together with the new
            // folder and UID.
            if (auto moved = MessageQueries::messageById(db, p.rowId))
                settled.moved.append(*moved);
        }
        return settled;
    };
    auto writing = m_store.m_database.tryWriteAsync(std::move(job));
    auto written = co_await std::move(writing);
    if (!written)
        co_return EmailStoreError::database(written.error());
    // The rows are settled in the database, so a store that is gone still counts as success.
    if (!self)
        co_return success<EmailStoreError>();
    for (const QUuid &id : std::as_const(written->removed)) {
        // Only the id is filled in; the folder is passed separately.
        EmailMessage gone;
        gone.id = id;
        m_store.removeMessageFromMemory(gone, from.id);
    }
    // Merged copies leave the target lists before the moved rows go in, so that the same mail is
    // not listed twice.
    for (const auto &[id, folderId] : std::as_const(written->mergedAway)) {
        EmailMessage gone;
        gone.id = id;
        m_store.removeMessageFromMemory(gone, folderId);
    }
    // The folder can be dereferenced because each row here was given one by setFolderAndUid before
    // it was read back.
    for (const EmailMessage &m : std::as_const(written->moved))
        replaceInMemory(m, from.id, *m.folderId);
    log::info("🧹", kComponent,
              QStringLiteral("文件夹 %1 中服务器已没有的邮件: 移到别处 %2 封，移除 %3 封")
                  .arg(from.name)
                  .arg(written->moved.size())
                  .arg(written->removed.size()));
    m_store.notifyChangeOnMain();
    m_store.notifyCountsOnMain();
    co_return success<EmailStoreError>();
}

} // namespace orvelle
