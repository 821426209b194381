// Receive merge of fetched batches and their save: junk routing, read-state inheritance, the
// merge with the loaded list, the off-thread sort, then duplicates, rules, the one save write,
// server moves and the AI queue.
#include "store/email_store_receiving.h"
#include "store/email_store_updates.h"

#include "database/email_database_error.h"
#include "database/email_deduplication_service.h"
#include "database/email_thread_service.h"
#include "database/message_queries_receive.h"
#include "model/held_body.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"
#include "store/folder_message_count_cache.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace orvelle {

namespace {

// Checked on the database thread, where the batches before this one have already been written.
void refuseWhenStopped(const std::shared_ptr<std::atomic<bool>> &stopped)
{
    if (stopped && stopped->load())
        throw std::runtime_error("an earlier batch of this sync was not saved");
}

void sortNewestFirst(QList<EmailMessage> &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
}

// Whether sortNewestFirst would leave the list as it is (read without detaching it).
bool isNewestFirst(const QList<EmailMessage> &list)
{
    return std::is_sorted(list.cbegin(), list.cend(),
                          [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
}

// Finds, for each fetched message, the first element of a list that is the same mail, with hash
// lookups instead of a scan per message.
class SameMessageIndex
{
public:
    // A message's keys, worked out once for a find and the add that may follow it.
    struct Keys {
        std::optional<QString> messageId;
        QString content;
    };
    static Keys keysOf(const EmailMessage &m) { return {orvelle::normalizedMessageId(m.messageId), contentKey(m)}; }

    explicit SameMessageIndex(const QList<EmailMessage> &list)
    {
        for (qsizetype i = 0; i < list.size(); ++i)
            add(list[i], i);
    }
    void add(const EmailMessage &m, qsizetype index) { add(m, index, keysOf(m)); }
    void add(const EmailMessage &m, qsizetype index, const Keys &keys)
    {
        m_byId[m.id].append(index);
        if (keys.messageId)
            m_byMessageId[*keys.messageId].append(index);
        else
            m_byContentWithoutKey[keys.content].append(index);
        m_byContent[keys.content].append(index);
        if (m.uid)
            m_byUid[*m.uid].append(index);
    }
    std::optional<qsizetype> find(const QList<EmailMessage> &list, const EmailMessage &m) const
    {
        return find(list, m, keysOf(m));
    }
    std::optional<qsizetype> find(const QList<EmailMessage> &list, const EmailMessage &m, const Keys &keys) const
    {
        std::optional<qsizetype> best;
        auto consider = [&](const QList<qsizetype> *indexes) {
            if (!indexes)
                return;
            for (qsizetype i : *indexes) {
                if (best && i >= *best)
                    break;
                if (orvelle::isSameMessage(list[i], m)) {
                    best = i;
                    break;
                }
            }
        };
        consider(lookup(m_byId, m.id));
        // Mail with a Message-ID is the same as another by that id, or by its content only when the
        // other has none: a content bucket of many keyed copies need not be searched.
        if (keys.messageId) {
            consider(lookup(m_byMessageId, *keys.messageId));
            consider(lookup(m_byContentWithoutKey, keys.content));
        } else {
            consider(lookup(m_byContent, keys.content));
        }
        if (m.uid)
            consider(lookup(m_byUid, *m.uid));
        return best;
    }

private:
    static QString contentKey(const EmailMessage &m) { return m.subject + QChar(0) + m.from.email.toLower(); }
    template<typename K>
    static const QList<qsizetype> *lookup(const QHash<K, QList<qsizetype>> &map, const K &key)
    {
        const auto it = map.constFind(key);
        return it == map.constEnd() ? nullptr : &*it;
    }
    QHash<QUuid, QList<qsizetype>> m_byId;
    QHash<QString, QList<qsizetype>> m_byMessageId;
    QHash<QString, QList<qsizetype>> m_byContent;
    QHash<QString, QList<qsizetype>> m_byContentWithoutKey;
    QHash<quint32, QList<qsizetype>> m_byUid;
};

// The merged copy of a fetched message m with the loaded copy e.
EmailMessage mergeWithLoaded(const EmailMessage &e, const EmailMessage &m)
{
    EmailMessage out = m;
    // A fetch builds every message under a new id; the listed copy's is the one the row has.
    out.id = e.id;
    if (e.isBodyLoaded) {
        out.textBody = e.textBody;
        out.htmlBody = e.htmlBody;
        out.bodyCachedAt = e.bodyCachedAt;
        out.isBodyLoaded = true;
        if (!e.preview.isEmpty())
            out.preview = e.preview;
        out.containsRemoteResources = m.containsRemoteResources || e.containsRemoteResources;
    }
    if (e.threadId && !e.threadId->isEmpty())
        out.threadId = e.threadId;
    // The listed flags stay; the server's reach the row through the flag reconciliation.
    EmailMessageRows::copyUserState(e, out);
    return out;
}

// Merges fetched messages into a folder list (the same mail replaced in place, new ones appended);
// returns the merged copies in input order.
QList<EmailMessage> mergeIntoList(QList<EmailMessage> &list, const QList<EmailMessage> &fetched)
{
    // Into an empty list, a batch without two copies of one mail comes out as it went in: the
    // list and the merged copies are the batch itself, not copies of its messages one by one.
    if (list.isEmpty()) {
        SameMessageIndex seen(list);
        bool twice = false;
        for (qsizetype i = 0; i < fetched.size() && !twice; ++i) {
            const SameMessageIndex::Keys keys = SameMessageIndex::keysOf(fetched[i]);
            twice = seen.find(fetched, fetched[i], keys).has_value();
            seen.add(fetched[i], i, keys);
        }
        if (!twice) {
            list = fetched;
            return fetched;
        }
    }
    SameMessageIndex index(list);
    QList<EmailMessage> merged;
    merged.reserve(fetched.size());
    for (const EmailMessage &m : fetched) {
        const SameMessageIndex::Keys keys = SameMessageIndex::keysOf(m);
        if (const auto at = index.find(list, m, keys)) {
            EmailMessage copy = mergeWithLoaded(list[*at], m);
            list[*at] = copy;
            merged.append(copy);
        } else {
            merged.append(m);
            list.append(m);
            index.add(m, list.size() - 1, keys);
        }
    }
    return merged;
}

// The same for the fetched folder's loaded list, which lists the newest mail of the folder: a new
// message older than everything listed joins only while the list holds the whole folder and fewer
// than `room` messages (newest first); the others are listed by paging. So a first sync of a large
// open folder does not pull the folder into memory batch by batch, each batch costing the whole
// folder. Returns the merged copies of all fetched messages in input order.
// `index` is the index of `list` and follows its changes.
QList<EmailMessage> mergeIntoWindow(QList<EmailMessage> &list, const QList<EmailMessage> &fetched, bool wholeFolder,
                                    qsizetype room, qsizetype *leftOut, SameMessageIndex &index)
{
    std::optional<QDateTime> oldest;
    for (const EmailMessage &e : std::as_const(list))
        if (!oldest || e.date < *oldest)
            oldest = e.date;
    QList<EmailMessage> merged;
    merged.reserve(fetched.size());
    QList<qsizetype> older; // in `merged`
    for (const EmailMessage &m : fetched) {
        const SameMessageIndex::Keys keys = SameMessageIndex::keysOf(m);
        if (const auto at = index.find(list, m, keys)) {
            EmailMessage copy = mergeWithLoaded(list[*at], m);
            list[*at] = copy;
            merged.append(copy);
        } else if (oldest && m.date >= *oldest) {
            merged.append(m);
            list.append(m);
            index.add(m, list.size() - 1, keys);
        } else {
            older.append(merged.size());
            merged.append(m);
        }
    }
    std::stable_sort(older.begin(), older.end(),
                     [&merged](qsizetype a, qsizetype b) { return merged[a].date > merged[b].date; });
    for (qsizetype i : std::as_const(older)) {
        const EmailMessage m = merged[i];
        const SameMessageIndex::Keys keys = SameMessageIndex::keysOf(m);
        if (const auto at = index.find(list, m, keys)) {
            EmailMessage copy = mergeWithLoaded(list[*at], m);
            list[*at] = copy;
            merged[i] = copy;
        } else if (wholeFolder && list.size() < room) {
            list.append(m);
            index.add(m, list.size() - 1, keys);
        } else {
            ++*leftOut;
        }
    }
    return merged;
}

// The merged copy of a fetched message m with its stored copy x.
EmailMessage mergeWithStored(const EmailMessage &m, const EmailMessage &x)
{
    EmailMessage out = m;
    // Addresses a header-only fetch did not carry stay as stored.
    if (out.cc.isEmpty())
        out.cc = x.cc;
    if (out.replyTo.isEmpty())
        out.replyTo = x.replyTo;
    if (!out.references)
        out.references = x.references;
    const bool bodyFromStored = !m.isBodyLoaded && x.isBodyLoaded;
    if (bodyFromStored) {
        out.textBody = x.textBody;
        out.htmlBody = x.htmlBody;
        out.bodyCachedAt = x.bodyCachedAt;
        out.isBodyLoaded = true;
        out.containsRemoteResources = m.containsRemoteResources || x.containsRemoteResources;
        if (!x.preview.isEmpty())
            out.preview = x.preview;
    }
    if (!x.tags.isEmpty())
        out.tags = orvelle::mergeUniqueStrings(m.tags, x.tags);
    if (!x.aiTags.isEmpty())
        out.aiTags = orvelle::mergeUniqueStrings(m.aiTags, x.aiTags);
    if (!x.aiActionItems.isEmpty())
        out.aiActionItems = orvelle::mergeUniqueStrings(m.aiActionItems, x.aiActionItems);
    if (!m.aiSummary)
        out.aiSummary = x.aiSummary;
    if (!m.aiPriority)
        out.aiPriority = x.aiPriority;
    if (!m.aiCategory)
        out.aiCategory = x.aiCategory;
    if (x.threadId && !x.threadId->isEmpty())
        out.threadId = x.threadId;
    out.isRead = m.isRead || x.isRead;
    out.isStarred = m.isStarred || x.isStarred;
    out.isImportant = m.isImportant || x.isImportant;
    out.hasAttachments = m.hasAttachments || x.hasAttachments;
    out.isSpam = m.isSpam || x.isSpam;
    out.isDeleted = m.isDeleted || x.isDeleted;
    out.hasBeenReplied = m.hasBeenReplied || x.hasBeenReplied;
    return out;
}

} // namespace

struct EmailStoreReceiving::LoadedListIndex {
    QUuid folderId;
    QList<EmailMessage> list;
    SameMessageIndex index;
};

QList<EmailFolder> EmailStoreReceiving::junkRoutingFolders(EmailFolder &folder) const
{
    const std::optional<EmailFolder> known = m_store.folder(folder.id);
    if (known) {
        folder.accountId = known->accountId;
        folder.type = known->type;
        return m_store.m_folders.value(known->accountId);
    }
    QList<EmailFolder> all;
    for (const QList<EmailFolder> &list : std::as_const(m_store.m_folders))
        all += list;
    return all;
}

EmailStoreReceiving::JunkRouting EmailStoreReceiving::routeJunk(const QList<EmailMessage> &messages,
                                                                const EmailFolder &folder,
                                                                const QList<EmailFolder> &junkFolders) const
{
    JunkRouting out;
    // The lists are copied message by message only where a message changes: a fetched batch
    // mostly has the folder's account and folder already, and stays here whole.
    QList<EmailMessage> judged = messages;
    if (std::any_of(judged.cbegin(), judged.cend(),
                    [&](const EmailMessage &m) { return m.accountId != folder.accountId; }))
        for (EmailMessage &m : judged)
            m.accountId = folder.accountId;
    QList<EmailMessage> verdicts = m_store.m_pipeline->junkVerdicts(judged, junkFolders);
    // A pipeline that answers for another number of messages loses none of them: they stay as fetched.
    if (verdicts.size() == judged.size())
        judged = std::move(verdicts);
    else
        log::warning("⚠️", "EmailStore", QStringLiteral("垃圾邮件判定数量不符，邮件按原样保存"));
    if (std::all_of(judged.cbegin(), judged.cend(), [&](const EmailMessage &m) { return m.folderId == folder.id; })) {
        out.kept = judged;
        return out;
    }
    for (EmailMessage m : std::as_const(judged)) {
        const QUuid target = m.folderId.value_or(folder.id);
        if (target != folder.id) {
            if (!out.moved.contains(target))
                out.movedOrder.append(target);
            out.moved[target].append(m);
            continue;
        }
        m.folderId = folder.id;
        out.kept.append(m);
    }
    return out;
}

void EmailStoreReceiving::listRoutedJunk(const JunkRouting &routed)
{
    for (const QUuid &target : routed.movedOrder) {
        if (!m_store.m_messages.contains(target)) {
            m_store.m_countCache.setCount(
                m_store.m_countCache.count(target).value_or(0) + routed.moved.value(target).size(), target);
            continue;
        }
        QList<EmailMessage> list = m_store.m_messages.value(target);
        const qsizetype before = list.size();
        for (const EmailMessage &m : routed.moved.value(target)) {
            list.removeIf([&m](const EmailMessage &e) { return isSameMessage(e, m); });
            list.append(m);
        }
        sortNewestFirst(list);
        const qint64 size = list.size();
        m_store.setFolderMessages(target, std::move(list));
        m_store.moveCountWithList(target, before, size);
    }
}

QCoro::Task<std::optional<QList<EmailMessage>>> EmailStoreReceiving::withoutMailMovedAway(QList<EmailMessage> kept,
                                                                                          EmailFolder folder)
{
    QPointer<EmailStore> self(&m_store);
    QStringList keys;
    bool pendingWithoutKey = false;
    for (const EmailMessage &m : std::as_const(kept)) {
        if (!isPendingMoveFrom(m, folder.id))
            continue;
        if (const auto key = normalizedMessageId(m.messageId))
            keys.append(*key);
        else
            pendingWithoutKey = true;
    }
    if (!keys.isEmpty()) {
        QSet<QString> elsewhere;
        const QUuid accountId = folder.accountId;
        const QUuid folderId = folder.id;
        auto read = m_store.m_database.tryReadAsync([keys, accountId, folderId](SqliteConnection &db) {
            return EmailMessageRows::archivedElsewhereMessageIds(db, keys, accountId, folderId);
        });
        auto found = co_await std::move(read);
        const bool readOk = bool(found);
        if (found)
            elsewhere = std::move(*found);
        if (!self)
            co_return std::nullopt;
        if (readOk && !elsewhere.isEmpty()) {
            const qsizetype removed = kept.removeIf([&](const EmailMessage &m) {
                const auto key = normalizedMessageId(m.messageId);
                return key && elsewhere.contains(*key) && self->isPendingMoveFrom(m, folder.id);
            });
            log::info("🚫", "EmailStore", QStringLiteral("收件箱拉取剔除 %1 封已归档到其它文件夹的邮件").arg(removed));
        }
    }
    if (pendingWithoutKey)
        kept.removeIf([&](const EmailMessage &m) {
            return !normalizedMessageId(m.messageId) && self->isPendingMoveFrom(m, folder.id);
        });
    co_return kept;
}

void EmailStoreReceiving::listJunkInSpamFolders(const QList<EmailMessage> &junk, const QUuid &accountId)
{
    if (junk.isEmpty())
        return;
    for (const EmailFolder &f : m_store.m_folders.value(accountId)) {
        if (f.type != EmailFolderType::spam || !m_store.m_messages.contains(f.id))
            continue;
        QList<EmailMessage> list = m_store.m_messages.value(f.id);
        mergeIntoList(list, junk);
        sortNewestFirst(list);
        m_store.setFolderMessages(f.id, std::move(list));
    }
}

QCoro::Task<std::optional<EmailStoreReceiving::LoadedMerge>>
EmailStoreReceiving::mergeIntoLoadedList(QList<EmailMessage> visible, QUuid folderId)
{
    QPointer<EmailStore> self(&m_store);
    LoadedMerge out;
    // A folder whose list is not loaded gets none here: a partial list would stop it from loading,
    // and a list grown batch by batch would make every batch of a first sync cost the whole folder.
    if (!m_store.m_messages.contains(folderId)) {
        QList<EmailMessage> unlisted;
        out.merged = mergeIntoList(unlisted, visible);
        co_return out;
    }
    QList<EmailMessage> box = m_store.m_messages.value(folderId);
    const quint64 listRevision = m_store.m_listRevision.value(folderId);
    const std::optional<qint64> stored = m_store.m_countCache.count(folderId);
    const bool wholeFolder = !stored || box.size() >= *stored;
    const qsizetype room = qMax<qsizetype>(box.size(), EmailStore::firstPageSize + EmailStore::backgroundRestSize);
    // The list is unchanged since the last batch when it still shares that batch's data.
    const QList<EmailMessage> before = box;
    const bool reuse =
        m_loadedListIndex && m_loadedListIndex->folderId == folderId && m_loadedListIndex->list.isSharedWith(box);
    SameMessageIndex index = reuse ? m_loadedListIndex->index : SameMessageIndex(box);
    m_loadedListIndex.reset();
    out.merged = mergeIntoWindow(box, visible, wholeFolder, room, &out.leftOut, index);
    out.partial = !wholeFolder || out.leftOut > 0;

    // Sort off the main thread. A list the batch left in order (older mail of a first sync past a
    // full window) is kept as it is: the stable sort would not move anything, and copying and
    // sorting the window for every batch would cost the window, not the batch.
    log::info("📊", "EmailStore", QStringLiteral("开始后台排序，数量: %1封").arg(box.size()));
    QList<EmailMessage> sorted;
    if (isNewestFirst(box)) {
        if (box.isSharedWith(before))
            m_loadedListIndex = std::make_shared<LoadedListIndex>(LoadedListIndex{folderId, box, std::move(index)});
        sorted = std::move(box);
    } else {
        auto sorting = QtConcurrent::run([box]() mutable {
            sortNewestFirst(box);
            return box;
        });
        sorted = co_await sorting;
        if (!self)
            co_return std::nullopt;
    }

    // Publish. When other work changed the list during the sort, merge into that list instead of
    // overwriting its changes.
    if (self->m_listRevision.value(folderId) != listRevision) {
        sorted = self->m_messages.value(folderId);
        qsizetype ignored = 0;
        SameMessageIndex current(sorted);
        mergeIntoWindow(sorted, out.merged, wholeFolder, room, &ignored, current);
        sortNewestFirst(sorted);
    }
    // A long body that came with the batch (a copy filed here after a send) is listed only while a
    // loaded copy holds it, that is while its message is read; its row keeps it.
    QSet<QUuid> unheld;
    for (const EmailMessage &m : std::as_const(out.merged))
        if (heldBody::isLong(m) && !self->holdsLongBody(m.id))
            unheld.insert(m.id);
    if (!unheld.isEmpty())
        for (EmailMessage &m : sorted)
            if (unheld.contains(m.id))
                heldBody::release(m);
    const qint64 size = sorted.size();
    self->setFolderMessages(folderId, std::move(sorted));
    // A list that holds the whole folder counts it; a partial one is counted once the batch is saved.
    if (!out.partial)
        self->m_countCache.setCount(size, folderId, FolderMessageCountCache::Write::spaced);
    self->notifyChangeOnMain();
    log::info("✅", "EmailStore", QStringLiteral("后台排序完成，通知UI更新"));
    co_return out;
}

QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
EmailStoreReceiving::saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder)
{
    return saveFetchedMessages(std::move(messages), std::move(folder), EmailStore::SaveHandOff());
}

QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
EmailStoreReceiving::saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder, SaveHandOff handOff)
{
    QPointer<EmailStore> self(&m_store);
    using Answer = Result<QList<EmailMessage>, EmailStoreError>;

    // 1-3. Junk verdicts and routing. A junk verdict that leaves the message here keeps it as junk
    // (stored with is_spam, listed in Spam), never drops it.
    const QList<EmailFolder> junkFolders = junkRoutingFolders(folder);
    const JunkRouting routed = routeJunk(messages, folder, junkFolders);

    // 4. Routed messages show in their folders' lists at once (only lists that are loaded: a
    // partial list would stop the folder from loading).
    listRoutedJunk(routed);

    // 5. Read state of stored copies and of the user's marks.
    auto inherit = m_store.inheritReadStateFromCopies(routed.kept);
    QList<EmailMessage> kept = co_await inherit;
    if (!self)
        co_return Answer(EmailStoreError::unavailable());

    // 6. Mail the user just moved away from this folder, while the server move is still pending,
    // is not brought back by the fetch.
    auto filtering = withoutMailMovedAway(std::move(kept), folder);
    std::optional<QList<EmailMessage>> remaining = co_await filtering;
    if (!self || !remaining)
        co_return Answer(EmailStoreError::unavailable());

    // Junk kept in this folder is listed by the account's Spam lists, not by this folder's.
    QList<EmailMessage> visible;
    QList<EmailMessage> junk;
    const bool fetchedIsSpam = folder.type == EmailFolderType::spam;
    const auto listedAsJunk = [fetchedIsSpam](const EmailMessage &m) { return m.isSpam && !fetchedIsSpam; };
    if (std::none_of(remaining->cbegin(), remaining->cend(), listedAsJunk))
        visible = *remaining;
    else
        for (const EmailMessage &m : std::as_const(*remaining))
            (listedAsJunk(m) ? junk : visible).append(m);
    listJunkInSpamFolders(junk, folder.accountId);

    // 7-9. Merge with the loaded list, sort off the main thread, publish.
    auto merging = mergeIntoLoadedList(std::move(visible), folder.id);
    std::optional<LoadedMerge> merge = co_await merging;
    if (!self || !merge)
        co_return Answer(EmailStoreError::unavailable());

    // 10. The batch goes on to the database.
    QList<EmailMessage> batch = merge->merged;
    batch += junk;
    for (const QUuid &target : routed.movedOrder)
        batch += routed.moved.value(target);
    const quint64 revision = self->m_readStateRevision;
    // The next batch's merge reads the folder's count, which this batch raises after its write.
    std::function<void()> handOverAfterCount;
    if (merge->partial && handOff.writeQueued)
        handOverAfterCount = std::exchange(handOff.writeQueued, {});
    auto save = saveFetchedBatch(std::move(batch), folder, revision, std::move(handOff));
    const Answer answer = co_await save;
    if (self && answer && merge->partial) {
        qint64 added = 0;
        for (const EmailMessage &m : answer.value())
            if (m.folderId == folder.id && (!m.isSpam || fetchedIsSpam))
                ++added;
        if (added > 0)
            self->m_countCache.setCount(self->m_countCache.count(folder.id).value_or(0) + added, folder.id,
                                        FolderMessageCountCache::Write::spaced);
    }
    if (handOverAfterCount)
        handOverAfterCount();
    co_return answer;
}

EmailStoreReceiving::StoredVerdicts
EmailStoreReceiving::judgeAgainstStored(const QList<EmailMessage> &batch,
                                        const QList<MessageQueries::StoredCopy> &lookups) const
{
    StoredVerdicts out;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const EmailMessage &m = batch[i];
        const MessageQueries::StoredCopy &l = lookups[i];
        if (l.failed)
            // The save below still finds a stored copy of the same folder itself.
            log::warning("⚠️", "EmailStore", QStringLiteral("查找已存邮件失败，按新邮件处理: ") + l.error);
        if (!l.stored) {
            out.fresh.append(passReceiveRules(m));
            continue;
        }
        const EmailMessage &x = *l.stored;
        if (x.id != m.id)
            out.storedIds.insert(m.id, x.id);
        EmailMessage merged = mergeWithStored(m, x);
        bool keptElsewhere = false;
        if (x.folderId && merged.folderId && *x.folderId != *merged.folderId) {
            const auto f = m_store.folder(*merged.folderId);
            if (f && f->type == EmailFolderType::inbox) {
                merged.folderId = x.folderId;
                keptElsewhere = true;
            }
        }
        EmailMessage candidate = merged;
        // The stored flags stay: the server's flags reach a stored copy through the receive's
        // three-way flag reconciliation, which knows whether the copy has a change of its own.
        EmailMessageRows::copyUserState(x, candidate);
        if (hasContentChanges(candidate, x))
            out.rewrites.append({merged, x.id});
        if (keptElsewhere && m.folderId)
            out.takeOut.append(qMakePair(m, *m.folderId));
    }
    return out;
}

void EmailStoreReceiving::useStoredIds(const QHash<QUuid, QUuid> &storedIds)
{
    if (storedIds.isEmpty())
        return;
    QList<QUuid> changed;
    for (auto it = m_store.m_messages.cbegin(); it != m_store.m_messages.cend(); ++it)
        if (std::any_of(it->cbegin(), it->cend(), [&](const EmailMessage &m) { return storedIds.contains(m.id); }))
            changed.append(it.key());
    for (const QUuid &folderId : std::as_const(changed)) {
        QList<EmailMessage> list = m_store.m_messages.value(folderId);
        QSet<QUuid> seen;
        for (EmailMessage &m : list)
            m.id = storedIds.value(m.id, m.id);
        // Two listed copies that turn out to be one row are listed once.
        list.removeIf([&seen](const EmailMessage &m) {
            if (seen.contains(m.id))
                return true;
            seen.insert(m.id);
            return false;
        });
        m_store.setFolderMessages(folderId, std::move(list));
    }
    if (!changed.isEmpty())
        m_store.notifyChangeOnMain();
}

EmailMessage EmailStoreReceiving::passReceiveRules(const EmailMessage &m) const
{
    EmailMessage n = m_store.m_pipeline->processScriptRules(m);
    auto ruled = m_store.m_pipeline->matchRules(n);
    if (ruled)
        n = std::move(ruled).value();
    else
        log::warning("⚠️", "EmailStore", QStringLiteral("规则处理失败，邮件按原样保存: ") + ruled.error());
    n = m_store.m_pipeline->applySenderCategories(std::move(n));
    return n;
}

void EmailStoreReceiving::fileNewMailElsewhere(const QList<EmailMessage> &fresh, const QUuid &fetchedId)
{
    QHash<QUuid, QList<EmailMessage>> serverMoves;
    QList<QUuid> moveOrder;
    for (const EmailMessage &m : fresh) {
        if (!m.folderId || *m.folderId == fetchedId)
            continue;
        if (!serverMoves.contains(*m.folderId))
            moveOrder.append(*m.folderId);
        serverMoves[*m.folderId].append(m);
        EmailMessage filed = m;
        filed.uid.reset();
        notePendingServerMove(m, fetchedId);
        // A rule filed it elsewhere: it leaves the fetched folder's list.
        replaceInMemory(filed, fetchedId, *m.folderId);
    }
    for (const QUuid &target : std::as_const(moveOrder)) {
        const QList<EmailMessage> group = serverMoves.value(target);
        m_store.m_pipeline->moveOnServer(group.first().accountId, target, group, fetchedId);
    }
}

void EmailStoreReceiving::queueNewMailForAnalysis(const QList<EmailMessage> &fresh)
{
    if (fresh.isEmpty())
        return;
    log::info("✅", "EmailStore",
              QStringLiteral("后台保存了 %1 封新邮件到数据库（已应用规则引擎和深度去重）").arg(fresh.size()));
    const auto unanalysedMessage = [](const EmailMessage &m) { return m.aiTags.isEmpty() && !m.aiPriority; };
    // Mostly all of them: then the list is handed on as it is, not copied message by message.
    QList<EmailMessage> unanalysed;
    if (std::all_of(fresh.cbegin(), fresh.cend(), unanalysedMessage))
        unanalysed = fresh;
    else
        std::copy_if(fresh.cbegin(), fresh.cend(), std::back_inserter(unanalysed), unanalysedMessage);
    if (!unanalysed.isEmpty())
        m_store.m_pipeline->enqueueForAnalysis(unanalysed);
}

QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
EmailStoreReceiving::saveFetchedBatch(QList<EmailMessage> batch, EmailFolder folder, quint64 revision,
                                      SaveHandOff handOff)
{
    QPointer<EmailStore> self(&m_store);
    using Answer = Result<QList<EmailMessage>, EmailStoreError>;
    const QUuid fetchedId = folder.id;
    const std::shared_ptr<std::atomic<bool>> stopped = handOff.stopped;

    // B1. Stored copies, in one read (a few statements per batch). A copy filed elsewhere by the
    // junk filter is looked up where the server still has it (the fetched folder), then by
    // Message-ID in its new folder.
    QList<MessageQueries::StoredCopy> lookups;
    auto read = m_store.m_database.tryReadAsync(
        [batch, fetchedId](SqliteConnection &db) { return MessageQueries::findStoredCopies(db, batch, fetchedId); });
    auto done = co_await std::move(read);
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    if (!done) {
        auto failed = failFetchedBatch(revision, batch, done.error().message);
        const Answer a = co_await failed;
        co_return a;
    }
    lookups = std::move(*done);
    if (!self)
        co_return Answer(EmailStoreError::unavailable());

    // New messages pass the rules; stored copies that changed are merged in their rows.
    StoredVerdicts verdicts = judgeAgainstStored(batch, lookups);
    if (!verdicts.rewrites.isEmpty()) {
        QStringList subjects;
        auto write = m_store.m_database.tryWriteAsync([rewrites = verdicts.rewrites, stopped](SqliteConnection &db) {
            refuseWhenStopped(stopped);
            return EmailMessageRows::rewriteStoredCopies(db, rewrites);
        });
        auto done = co_await std::move(write);
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        if (!done) {
            auto failed = failFetchedBatch(revision, batch, done.error().message);
            const Answer a = co_await failed;
            co_return a;
        }
        subjects = std::move(*done);
        for (const QString &s : std::as_const(subjects))
            log::info("🔄", "EmailStore", QStringLiteral("发现重复邮件，已合并: ") + s);
    }
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    for (const auto &t : std::as_const(verdicts.takeOut))
        self->removeMessageFromMemory(t.first, t.second);
    useStoredIds(verdicts.storedIds);

    // B2. Categories.
    const QList<EmailMessage> fresh = self->m_pipeline->categorizeAll(std::move(verdicts.fresh));

    // B3. One write for the new messages.
    MessageQueries::WriteOutcome saved;
    if (!fresh.isEmpty()) {
        auto write = writeFreshRows(fresh, fetchedId, std::move(handOff));
        auto written = co_await std::move(write);
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        if (!written) {
            auto failed = failFetchedBatch(revision, batch, written.error());
            const Answer a = co_await failed;
            co_return a;
        }
        saved = std::move(*written);
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        fileNewMailElsewhere(saved.fresh, fetchedId);
        self->m_updates->followSavedThreads(saved.fresh, saved.mergedThreads);
    }

    // B4. Marks made while the batch was being saved win over the fetched snapshot.
    auto persist = self->persistReadStateChanges(revision, batch);
    const Status<EmailStoreError> persisted = co_await persist;
    if (!persisted)
        log::error("❌", "EmailStore", QStringLiteral("后台保存邮件失败: ") + persisted.error().description);
    if (!self)
        co_return Answer(saved.fresh);

    // B5. New mail goes to the AI queue.
    queueNewMailForAnalysis(saved.fresh);
    // Lists read from the database (All Mail, unified views) learn of the rows only now: the
    // notice at publishing came before the write, and a folder without a loaded list got none.
    if (!saved.fresh.isEmpty() || !verdicts.rewrites.isEmpty())
        self->notifyChangeOnMain();
    if (saved.failed > 0 && saved.fresh.isEmpty() && !fresh.isEmpty())
        co_return Answer(EmailStoreError::databaseText(QStringLiteral("%1 封邮件未能保存").arg(saved.failed)));
    co_return Answer(saved.fresh);
}

// A message that fails is rolled back alone. A message filed in another folder than the one it was
// fetched from keeps no UID of the old folder. The database error text when the write failed.
QCoro::Task<Result<MessageQueries::WriteOutcome, QString>>
EmailStoreReceiving::writeFreshRows(QList<EmailMessage> fresh, QUuid fetchedId, SaveHandOff handOff)
{
    const std::shared_ptr<std::atomic<bool>> stopped = handOff.stopped;
    struct Written {
        MessageQueries::WriteOutcome outcome;
        EmailStore::InsertedRows inserted;
    };
    auto writeRows = [fresh, fetchedId, stopped](SqliteConnection &db) {
        refuseWhenStopped(stopped);
        // A batch that writes nothing stops the ones queued after it.
        try {
            Written written;
            written.inserted.before = MessageQueries::listedRowsStamp(db);
            // New mail joins its conversation in the write that stores it, whatever path saved it.
            QList<EmailMessage> threaded = fresh;
            QHash<QUuid, QUuid> merged = EmailThreadService::assignThreadsIn(db, threaded, clock::now());
            MessageQueries::WriteOutcome out = MessageQueries::writeNewMessages(db, threaded, fetchedId);
            out.mergedThreads = std::move(merged);
            if (stopped && out.failed > 0 && out.fresh.isEmpty())
                stopped->store(true);
            written.inserted.after = MessageQueries::listedRowsStamp(db);
            // An undated message leaves the newest date unset: no list can tell where it goes.
            bool dated = true;
            for (const EmailMessage &m : std::as_const(threaded)) {
                if (!m.date.isValid()) {
                    dated = false;
                    break;
                }
                if (!written.inserted.newest.isValid() || m.date > written.inserted.newest)
                    written.inserted.newest = m.date;
                written.inserted.keys.insert(EmailStore::listKey(m));
            }
            if (!dated)
                written.inserted.newest = QDateTime();
            written.outcome = std::move(out);
            return written;
        } catch (...) {
            if (stopped)
                stopped->store(true);
            throw;
        }
    };
    // The parts of a slice saved while it is fetched share their commits (their answers come once
    // the rows are committed, and the next part does not wait for them); a save awaited on its
    // own, or one whose answer the next batch waits for, commits at once.
    const bool sharing = handOff.writeQueued && handOff.sharedCommit;
    auto write = sharing ? m_store.m_database.tryWriteSharingCommitAsync(std::move(writeRows))
                         : m_store.m_database.tryWriteAsync(std::move(writeRows));
    if (handOff.writeQueued)
        std::exchange(handOff.writeQueued, {})();
    // The store (and this part of it) may be gone when the write answers, at its close.
    QPointer<EmailStore> store(&m_store);
    auto done = co_await std::move(write);
    if (!done)
        co_return done.error().message;
    if (store)
        store->noteInsertedRows(std::move(done->inserted));
    co_return std::move(done->outcome);
}

QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
EmailStoreReceiving::failFetchedBatch(quint64 revision, QList<EmailMessage> batch, QString error)
{
    // A mark made while this batch was on its way still wins over the snapshot.
    auto again = m_store.persistReadStateChanges(revision, std::move(batch));
    co_await again;
    log::error("❌", "EmailStore", QStringLiteral("后台保存邮件失败: ") + error);
    co_return Result<QList<EmailMessage>, EmailStoreError>(EmailStoreError::databaseText(error));
}

void EmailStoreReceiving::replaceInMemory(const EmailMessage &message, const QUuid &fromFolderId,
                                          const QUuid &toFolderId)
{
    // A row read back whole brings its body: a long one is listed only while a loaded copy holds
    // it (the message is being read), as list reads leave it out.
    EmailMessage listed = message;
    if (heldBody::isLong(listed) && !m_store.holdsLongBody(listed.id))
        heldBody::release(listed);
    if (m_store.m_messages.contains(fromFolderId)) {
        QList<EmailMessage> list = m_store.m_messages.value(fromFolderId);
        const qsizetype before = list.size();
        if (list.removeIf([&message](const EmailMessage &e) { return e.id == message.id; }) > 0) {
            const qint64 size = list.size();
            m_store.setFolderMessages(fromFolderId, std::move(list));
            m_store.moveCountWithList(fromFolderId, before, size);
        }
    }
    if (m_store.m_messages.contains(toFolderId)) {
        QList<EmailMessage> list = m_store.m_messages.value(toFolderId);
        const qsizetype before = list.size();
        list.removeIf([&message](const EmailMessage &e) { return e.id == message.id; });
        list.append(std::move(listed));
        sortNewestFirst(list);
        const qint64 size = list.size();
        m_store.setFolderMessages(toFolderId, std::move(list));
        m_store.moveCountWithList(toFolderId, before, size);
    }
    m_store.notifyChangeOnMain();
}

} // namespace orvelle
