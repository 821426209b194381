// Flags both ways: the server's reports of \Seen and \Flagged taken three-way into the rows, the
// loaded lists and the badge, and the pushes that reached the server.
#include "store/email_store.h"

#include "database/email_database_error.h"
#include "database/server_flag_queries.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "store/email_store_read_state.h"

#include <QPointer>

namespace orvelle {

// Reads the basis in one database read. The ids are taken by value, so they stay valid while the
// coroutine is suspended, and nothing after the wait touches the store, so no QPointer guard is
// needed here.
QCoro::Task<Result<FolderFlagBasis, EmailStoreError>> EmailStore::serverFlagBasis(QUuid accountId, QUuid folderId,
                                                                                  bool withUids)
{
    auto reading = m_database.tryReadAsync([accountId, folderId, withUids](SqliteConnection &db) {
        return ServerFlagQueries::basis(db, accountId, folderId, withUids);
    });
    auto done = co_await std::move(reading);
    if (!done)
        co_return EmailStoreError::databaseText(done.error().message);
    co_return std::move(*done);
}

// Writes the report to the rows first, then brings the loaded lists into line with what that write
// says has changed. The pushes it found go back to the caller even when no flag changed here.
QCoro::Task<Result<QList<FlagPush>, EmailStoreError>>
EmailStore::takeServerFlags(EmailFolder folder, QList<ReportedFlags> report, FolderFlagMark mark)
{
    // The store can be destroyed during any wait below, so this pointer is tested after each one
    // before a member is used again.
    QPointer<EmailStore> self(this);
    const double now = clock::nowSeconds();
    auto writing = m_database.tryWriteAsync([accountId = folder.accountId, folderId = folder.id,
                                             report = std::move(report), mark, now](SqliteConnection &db) {
        return ServerFlagQueries::takeReport(db, accountId, folderId, report, mark, now);
    });
    auto done = co_await std::move(writing);
    if (!done)
        co_return EmailStoreError::databaseText(done.error().message);
    // The rows are already written at this point; only the loaded lists, the signals and the badge
    // are skipped.
    if (!self)
        co_return EmailStoreError::unavailable();
    ServerFlagQueries::TakenReport taken = std::move(*done);
    // With 2 read, 1 unread and 0 stars this is 3 and the work goes on; at 0 the pushes are
    // returned without a log line, a signal or a badge refresh.
    const qsizetype changedCount = taken.read.size() + taken.unread.size() + taken.stars.size();
    if (changedCount == 0)
        co_return std::move(taken.pushes);

    log::info("🔄", "EmailStore",
              QStringLiteral("服务器端标记变更已同步: %1, 已读 %2, 未读 %3, 星标 %4")
                  .arg(folder.name)
                  .arg(taken.read.size())
                  .arg(taken.unread.size())
                  .arg(taken.stars.size()));
    // The loaded copies follow as they do for a mark made here (the rows are written already).
    // A named array: GCC 12 mishandles a range-for temporary across a co_await in the loop.
    const bool readStates[] = {true, false};
    for (const bool isRead : readStates) {
        // A reference, so the move below empties the list inside `taken`; the log line above has
        // to read the sizes before that.
        QList<EmailMessage> &group = isRead ? taken.read : taken.unread;
        if (group.isEmpty())
            continue;
        auto loading = readState().setLoadedReadStateForMessageCopies(std::move(group), isRead);
        co_await std::move(loading);
        if (!self)
            co_return EmailStoreError::unavailable();
    }
    if (!taken.stars.isEmpty()) {
        QHash<QUuid, bool> stars;
        for (const auto &s : std::as_const(taken.stars))
            stars.insert(s.first, s.second);
        const QDateTime at = clock::now();
        // A copy of the keys, so no iterator into m_messages is held while changeFolderMessages
        // runs.
        const QList<QUuid> folders = m_messages.keys();
        for (const QUuid &folderId : folders) {
            QList<qsizetype> positions;
            {
                // The inner block drops this implicitly shared copy before the change below; kept
                // alive, it would force an in-place write to that list to copy it whole.
                const QList<EmailMessage> list = m_messages.value(folderId);
                // Only copies whose star differs are picked: one already starred and reported as
                // starred keeps its updatedAt. A message loaded in two folders is checked in both.
                for (qsizetype i = 0; i < list.size(); ++i)
                    if (const auto it = stars.constFind(list[i].id); it != stars.constEnd() && list[i].isStarred != *it)
                        positions.append(i);
            }
            if (positions.isEmpty())
                continue;
            changeFolderMessages(folderId, positions, [&stars, at](EmailMessage &m) {
                m.isStarred = stars.value(m.id);
                m.updatedAt = at;
            });
        }
    }
    // No wait lies between the last test of `self` and here, so the store still exists.
    notifyChangeOnMain();
    Q_EMIT changed();
    refreshBadge();
    co_return std::move(taken.pushes);
}

QCoro::Task<Result<QHash<QUuid, QList<FlagPush>>, EmailStoreError>> EmailStore::unsentFlags(QUuid accountId)
{
    auto reading =
        m_database.tryReadAsync([accountId](SqliteConnection &db) { return ServerFlagQueries::unsent(db, accountId); });
    auto done = co_await std::move(reading);
    if (!done)
        co_return EmailStoreError::databaseText(done.error().message);
    co_return std::move(*done);
}

// Touches the rows only: no loaded list changes and no signal is sent. An empty list succeeds
// without queuing a write.
QCoro::Task<Status<EmailStoreError>> EmailStore::recordPushedFlags(EmailFolder folder, QList<FlagPush> pushed)
{
    if (pushed.isEmpty())
        co_return success<EmailStoreError>();
    auto writing = m_database.tryWriteAsync(
        [accountId = folder.accountId, folderId = folder.id, pushed = std::move(pushed)](SqliteConnection &db) {
            ServerFlagQueries::recordPushed(db, accountId, folderId, pushed);
        });
    auto done = co_await std::move(writing);
    if (!done)
        co_return EmailStoreError::databaseText(done.error().message);
    co_return success<EmailStoreError>();
}

} // namespace orvelle
