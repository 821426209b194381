// Loading accounts, folders and message pages.
#include "store/email_store_loading.h"

#include "database/account_queries.h"
#include "database/email_database_error.h"
#include "database/email_folder_row.h"
#include "database/email_message_queries.h"
#include "database/folder_queries.h"
#include "database/message_queries_loading.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/folder_message_count_cache.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace orvelle {

namespace {

// folderPage fills both in one job, so the total belongs to the same read as the rows. It counts
// the folder's messages in the database, not those in this page.
struct Page {
    QList<EmailMessage> messages;
    qint64 total = 0;
};

// Appends the messages whose ids the list does not hold yet (pages and the background rest may
// overlap when the list changed between them).
qsizetype appendNew(QList<EmailMessage> &list, const QList<EmailMessage> &more)
{
    QSet<QUuid> ids;
    ids.reserve(list.size());
    for (const EmailMessage &m : list)
        ids.insert(m.id);
    qsizetype added = 0;
    for (const EmailMessage &m : more) {
        if (ids.contains(m.id))
            continue;
        // Recorded as it goes, so a repeat inside `more` is skipped too: with A, B in the list and
        // B, C, C to add, C is appended once and 1 is returned.
        ids.insert(m.id);
        list.append(m);
        ++added;
    }
    return added;
}

} // namespace

QCoro::Task<> EmailStoreLoading::loadAccounts()
{
    // The store can be destroyed while a read waits, which would leave m_store dangling. After a
    // co_await the coroutine goes through this pointer, which is null once the store is gone.
    QPointer<EmailStore> self(&m_store);
    auto read = m_store.m_database.tryReadAsync([](SqliteConnection &db) { return AccountQueries::allAccounts(db); });
    auto accounts = co_await std::move(read);
    if (!accounts) {
        log::error("❌", "EmailStore", QStringLiteral("加载账号失败: ") + accounts.error().message);
        co_return;
    }
    // Reached after a successful read only; a failed one keeps the accounts already in memory.
    if (self)
        self->setAccounts(std::move(*accounts));
}

QCoro::Task<> EmailStoreLoading::loadFolders()
{
    QPointer<EmailStore> self(&m_store);
    QList<EmailFolder> all;
    auto read = m_store.m_database.tryReadAsync([](SqliteConnection &db) { return FolderQueries::allFolders(db); });
    auto done = co_await std::move(read);
    if (!done) {
        log::error("❌", "EmailStore", QStringLiteral("加载文件夹失败: ") + done.error().message);
        co_return;
    }
    all = std::move(*done);
    if (!self)
        co_return;
    // Of the folders of one account whose paths give the same identity key, the first read is kept
    // and later ones are left out of memory. The same key under two accounts is no duplicate.
    QHash<QUuid, QList<EmailFolder>> grouped;
    QHash<QUuid, QSet<QString>> seen;
    for (const EmailFolder &f : all) {
        const QString key = folderIdentityKey(f.path);
        QSet<QString> &paths = seen[f.accountId];
        if (paths.contains(key))
            continue;
        paths.insert(key);
        grouped[f.accountId].append(f);
    }
    self->setFolders(std::move(grouped));
    // After setFolders, because the recount takes its folders from m_folders.
    auto refresh = self->refreshFolderCounts();
    co_await refresh;
}

QCoro::Task<> EmailStoreLoading::refreshFolderCounts(std::optional<QUuid> accountId)
{
    QPointer<EmailStore> self(&m_store);
    QList<EmailFolder> targets;
    for (const QList<EmailFolder> &list : std::as_const(m_store.m_folders))
        for (const EmailFolder &f : list)
            if (!accountId || f.accountId == *accountId)
                targets.append(f);
    if (targets.isEmpty())
        co_return;
    // The job captures its own copy of the folders, so it does not depend on m_folders staying
    // unchanged while it waits.
    auto read = m_store.m_database.tryReadAsync([targets](SqliteConnection &db) {
        QHash<QUuid, qint64> out;
        for (const EmailFolder &f : targets)
            out.insert(f.id, EmailMessageQueries::countFolderMessages(db, f.id, f.accountId, rawValue(f.type)));
        return out;
    });
    auto counts = co_await std::move(read);
    if (!counts) {
        log::warning("⚠️", "EmailStore", QStringLiteral("刷新文件夹数量失败: ") + counts.error().message);
        co_return;
    }
    if (!self)
        co_return;
    // Unchanged counts change nothing: a notice here would rebuild the list, whose rebuild recounts.
    if (!self->m_countCache.setCounts(*counts))
        co_return;
    log::info("📊", "EmailStore", QStringLiteral("已从数据库刷新 %1 个文件夹的邮件数量").arg(counts->size()));
    // Counts read anew change no mail: the lists read from the database stay as they are.
    self->notifyCountsOnMain();
}

QCoro::Task<> EmailStoreLoading::reloadFolderMessages(QUuid accountId)
{
    QPointer<EmailStore> self(&m_store);
    // The ids are gathered first, since the loop below removes and reloads entries of m_messages.
    QList<QUuid> loaded;
    for (const EmailFolder &f : m_store.folders(accountId))
        if (m_store.m_messages.contains(f.id))
            loaded.append(f.id);
    for (const QUuid &id : loaded) {
        if (!self)
            co_return;
        // Needed before the load: loadMessages without loadMore skips a folder whose list is not
        // empty. Until the new page arrives the folder has no list.
        self->removeFolderMessages(id);
        auto load = self->loadMessages(id, false);
        co_await load;
    }
    if (!self)
        co_return;
    auto refresh = self->refreshFolderCounts(accountId);
    co_await refresh;
    if (self)
        self->notifyChangeOnMain();
}

// Reads accounts, folders and the held message lists again and replaces in memory what differs.
// False means that a list was left alone because this process changed it during the read, so its
// rows were not taken over. True is also returned when the read failed or the store is gone.
QCoro::Task<bool> EmailStoreLoading::followDatabase()
{
    QPointer<EmailStore> self(&m_store);
    struct Held {
        QUuid folderId;
        int limit = 0;
        quint64 revision = 0;
    };
    QList<Held> held;
    // Asks for as many rows as the list holds, but at least a first page. With a first page of
    // 100, a list of 340 is read with limit 340 and a list of 12 with limit 100. The revision is
    // noted to detect changes made while the read waits.
    for (auto it = m_store.m_messages.cbegin(); it != m_store.m_messages.cend(); ++it)
        held.append({it.key(), int(std::max<qsizetype>(it->size(), EmailStore::firstPageSize)),
                     m_store.m_listRevision.value(it.key())});
    struct Reading {
        QList<EmailAccount> accounts;
        QList<EmailFolder> folders;
        QList<Page> pages;
    };
    auto job = [held](SqliteConnection &db) {
        Reading r;
        r.accounts = AccountQueries::allAccounts(db);
        r.folders = FolderQueries::allFolders(db);
        // Pages are appended in the order of `held`, and the loop that publishes them relies on
        // the equal index.
        for (const Held &h : held) {
            Page p;
            p.messages = MessageQueries::folderPage(db, h.folderId, h.limit, 0, &p.total);
            r.pages.append(std::move(p));
        }
        return r;
    };
    auto read = m_store.m_database.tryReadAsync(std::move(job));
    auto done = co_await std::move(read);
    if (!self)
        co_return true;
    if (!done) {
        log::error("❌", "EmailStore", QStringLiteral("重新读取数据库失败: ") + done.error().message);
        co_return true;
    }
    Reading &r = *done;

    // Compares position by position, so the same accounts in another order count as a change.
    const auto sameAccounts = [](const QList<EmailAccount> &a, const QList<EmailAccount> &b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a.at(i).toJson() != b.at(i).toJson())
                return false;
        return true;
    };
    if (!sameAccounts(self->m_accounts, r.accounts))
        self->setAccounts(std::move(r.accounts));

    // Grouped by the same first-one-wins rule as in loadFolders; otherwise a duplicate path would
    // make the folders look changed at each call.
    QHash<QUuid, QList<EmailFolder>> grouped;
    QHash<QUuid, QSet<QString>> seen;
    for (const EmailFolder &f : std::as_const(r.folders)) {
        QSet<QString> &paths = seen[f.accountId];
        if (paths.contains(folderIdentityKey(f.path)))
            continue;
        paths.insert(folderIdentityKey(f.path));
        grouped[f.accountId].append(f);
    }
    bool sameFolders = grouped.size() == self->m_folders.size();
    for (auto it = grouped.cbegin(); sameFolders && it != grouped.cend(); ++it) {
        // value() gives an empty list for an account not in memory; a group holds at least one
        // folder, so the sizes differ and the folders are set.
        const QList<EmailFolder> mine = self->m_folders.value(it.key());
        sameFolders = mine.size() == it->size();
        for (qsizetype i = 0; sameFolders && i < mine.size(); ++i)
            sameFolders = mine.at(i).toJson() == it->at(i).toJson();
    }
    if (!sameFolders)
        self->setFolders(std::move(grouped));

    bool whole = true;
    for (qsizetype i = 0; i < held.size(); ++i) {
        const Held &h = held.at(i);
        if (!self->m_messages.contains(h.folderId))
            continue; // dropped meanwhile
        // This process changed the list after it was read: its own state is newer than the rows.
        if (self->m_listRevision.value(h.folderId) != h.revision) {
            whole = false;
            continue;
        }
        Page &page = r.pages[i];
        self->m_countCache.setCount(page.total, h.folderId);
        self->setFolderMessages(h.folderId, std::move(page.messages), EmailStore::ListOrigin::readFromDatabase);
    }
    // Covers the folders whose messages are not held too; the loop above set counts for held lists
    // alone.
    auto counting = self->refreshFolderCounts();
    co_await counting;
    if (!self)
        co_return true;
    self->notifyChangeOnMain();
    self->refreshBadge();
    co_return whole;
}

QCoro::Task<> EmailStoreLoading::loadMessages(QUuid folderId, bool loadMore)
{
    QPointer<EmailStore> self(&m_store);
    const QString folderText = uuid::toText(folderId);
    // An empty list does not count as loaded, so a folder that had no messages is read again when
    // opened.
    if (!loadMore) {
        const auto it = m_store.m_messages.constFind(folderId);
        if (it != m_store.m_messages.constEnd() && !it->isEmpty()) {
            log::info("📦", "EmailStore",
                      QStringLiteral("文件夹 %1 已有缓存 %2 封邮件，跳过加载").arg(folderText).arg(it->size()));
            // Whoever waits for the first page has to be let go on this path as well as after a
            // read and after a failed one.
            m_store.endAwaitingFirstPage();
            co_return;
        }
    }
    log::info("📦", "EmailStore", QStringLiteral("开始从数据库加载文件夹 %1 的邮件...").arg(folderText));
    QElapsedTimer timer;
    timer.start();
    const int limit = loadMore ? EmailStore::nextPageSize : EmailStore::firstPageSize;
    // The next page starts after what is in memory. With 200 messages held, rows from offset 200
    // on are read.
    const int offset = loadMore ? int(m_store.m_messages.value(folderId).size()) : 0;
    Page page;
    auto read = m_store.m_database.tryReadAsync([folderId, limit, offset](SqliteConnection &db) {
        Page p;
        p.messages = MessageQueries::folderPage(db, folderId, limit, offset, &p.total);
        return p;
    });
    auto done = co_await std::move(read);
    if (!done) {
        log::error("❌", "EmailStore", QStringLiteral("加载邮件失败: ") + done.error().message);
        if (self && !loadMore)
            self->endAwaitingFirstPage();
        co_return;
    }
    page = std::move(*done);
    if (!self)
        co_return;
    const qint64 n = page.messages.size();
    // Rows up to the end of this page: offset 200 and 50 rows give 250, so with a total of 300
    // there is more to load.
    const qint64 loaded = offset + n;
    log::info("📦", "EmailStore",
              QStringLiteral("加载完成: %1 封邮件，数据库总数: %2，已加载: %3，还有更多: %4，耗时: %5ms")
                  .arg(n)
                  .arg(page.total)
                  .arg(loaded)
                  .arg(loaded < page.total ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(QString::asprintf("%.3f", double(timer.nsecsElapsed()) / 1e6)));
    // Compared before setCount overwrites the old value. A count not known yet is nullopt, which
    // differs from any total and so counts as a change.
    const bool recounted = self->m_countCache.count(folderId) != std::optional<qint64>(page.total);
    self->m_countCache.setCount(page.total, folderId);
    bool listChanged = false;
    if (loadMore) {
        // Taken anew after the wait, since the list may have changed meanwhile; appendNew drops
        // rows that now overlap.
        QList<EmailMessage> list = self->m_messages.value(folderId);
        appendNew(list, page.messages);
        listChanged = self->setFolderMessages(folderId, std::move(list));
    } else {
        // A higher generation makes a background rest started by an earlier load of this folder
        // stop at its next check.
        const quint64 generation = ++self->m_listGeneration[folderId];
        // The first page is what the database holds: the folder's list is announced, and its count
        // when that was not the one known.
        self->setFolderMessages(folderId, std::move(page.messages), EmailStore::ListOrigin::readFromDatabase);
        if (recounted)
            self->notifyCountsOnMain();
        // A page that is not full, or one that reaches the total, leaves nothing to fetch. The
        // task object is dropped on purpose: a QCoro task has already started and keeps running
        // without it.
        if (n >= EmailStore::firstPageSize && loaded < page.total)
            loadBackgroundRest(folderId, generation); // runs on by itself
        // Once the list holds the page: the counts this lets go queue behind what it reads next.
        self->endAwaitingFirstPage();
        co_return;
    }
    // One notice at most: the change notice when the list changed, the lighter counts notice when
    // just the total did.
    if (listChanged)
        self->notifyChangeOnMain();
    else if (recounted)
        self->notifyCountsOnMain();
}

QCoro::Task<> EmailStoreLoading::loadBackgroundRest(QUuid folderId, quint64 generation)
{
    QPointer<EmailStore> self(&m_store);
    QList<EmailMessage> rest;
    // Read a page at a time, each queued once the one before it is done: the first page of a folder
    // the user opens meanwhile waits for one of them, not for all 900 rows. Published once, whole.
    for (int offset = EmailStore::firstPageSize; offset < EmailStore::firstPageSize + EmailStore::backgroundRestSize;
         offset += EmailStore::firstPageSize) {
        auto read = self->m_database.tryReadAsync([folderId, offset](SqliteConnection &db) {
            // No total is asked for; the first page has already set the count.
            return MessageQueries::folderPage(db, folderId, EmailStore::firstPageSize, offset, nullptr);
        });
        auto done = co_await std::move(read);
        if (!done) {
            log::error("❌", "EmailStore", QStringLiteral("后台加载剩余邮件失败: ") + done.error().message);
            // Nothing has been published yet, so a failed page leaves the list with what it held
            // before.
            co_return;
        }
        if (!self)
            co_return;
        // A fresh load (or a reload) since this rest started owns the list now.
        if (self->m_listGeneration.value(folderId) != generation)
            co_return;
        const qsizetype n = done->size();
        appendNew(rest, *done);
        // A page that is not full is the last one, so no further read is queued.
        if (n < EmailStore::firstPageSize)
            break;
    }
    if (rest.isEmpty())
        co_return;
    // The list is fetched now and not at the start, so messages added while the pages were read
    // stay in it; those also found in the rest are not added twice.
    QList<EmailMessage> list = self->m_messages.value(folderId);
    const qsizetype added = appendNew(list, rest);
    self->setFolderMessages(folderId, std::move(list), EmailStore::ListOrigin::readFromDatabase);
    log::info("📦", "EmailStore", QStringLiteral("后台加载完成，新增: %1 封邮件").arg(added));
}

QCoro::Task<> EmailStoreLoading::preloadAccountFolderMessages(QUuid accountId)
{
    QPointer<EmailStore> self(&m_store);
    QList<QUuid> todo;
    for (const EmailFolder &f : m_store.folders(accountId)) {
        // These folder types are left to be loaded when they are opened.
        if (f.type == EmailFolderType::spam || f.type == EmailFolderType::trash || f.type == EmailFolderType::drafts)
            continue;
        if (!m_store.m_messages.value(f.id).isEmpty())
            continue;
        todo.append(f.id);
    }
    // At most four loads at a time.
    for (qsizetype start = 0; start < todo.size(); start += 4) {
        if (!self)
            co_return;
        // Creating the tasks starts them, so up to four run together; the next group waits until
        // the whole group is done. Ten folders go as 4, 4 and 2.
        std::vector<QCoro::Task<>> running;
        for (qsizetype i = start; i < std::min<qsizetype>(start + 4, todo.size()); ++i)
            running.push_back(self->loadMessages(todo[i], false));
        for (auto &task : running)
            co_await task;
    }
}

} // namespace orvelle
