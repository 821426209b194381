// Folder sync (newest headers, background remainder) and incremental sync of EmailService.
#include "transport/email_service.h"

#include "database/email_database.h"
#include "database/room_wait.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "transport/email_header_parser.h"
#include "transport/email_mailbox_sync_gate.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QPromise>
#include <algorithm>
#include <libetpan/libetpan.h>
#include <utility>
#include <vector>

namespace orvelle {

namespace {
constexpr const char *kComponent = "EmailService";
std::optional<quint32> numericUid(const ImapHeaderDictionary &headers)
{
    const QVariant v = headers.value(QStringLiteral("uid"));
    switch (v.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!ok || n < 0 || n > 4294967295LL)
            return std::nullopt;
        return quint32(n);
    }
    default:
        return std::nullopt;
    }
}

// One header dictionary to its message at the end of `messages`; with `since`, a message dated
// before it is dropped, but never one whose date is unknown (no readable Date and no INTERNALDATE).
void appendBuilt(QList<EmailMessage> &messages, const ImapHeaderDictionary &h, const QUuid &accountId,
                 const QUuid &folderId, const std::optional<QDateTime> &since)
{
    if (h.isEmpty())
        return;
    const auto uid = numericUid(h);
    if (!uid)
        return;
    bool dateKnown = true;
    EmailMessage m = EmailHeaderParser::makeMessage(h, accountId, folderId, *uid, &dateKnown);
    if (since && dateKnown && m.date < *since)
        return;
    messages.append(std::move(m));
}

// Header dictionaries to messages, in the order received.
QList<EmailMessage> buildMessages(const ImapHeaderDictionary *begin, const ImapHeaderDictionary *end,
                                  const QUuid &accountId, const QUuid &folderId,
                                  const std::optional<QDateTime> &since)
{
    QList<EmailMessage> messages;
    messages.reserve(end - begin);
    for (const ImapHeaderDictionary *h = begin; h != end; ++h)
        appendBuilt(messages, *h, accountId, folderId, since);
    return messages;
}

// The same for answers [start, end) of a parsed chunk, read into dictionaries here.
QList<EmailMessage> buildMessages(const FetchedHeaderChunk &chunk, qsizetype start, qsizetype end,
                                  const QUuid &accountId, const QUuid &folderId, const std::optional<QDateTime> &since)
{
    QList<EmailMessage> messages;
    messages.reserve(end - start);
    for (qsizetype i = start; i < end; ++i)
        appendBuilt(messages, chunk.headers(i), accountId, folderId, since);
    return messages;
}

void logParsed(qsizetype before, qsizetype after)
{
    for (qsizetype n = (before / 100 + 1) * 100; n <= after; n += 100)
        log::info("📧", kComponent, QStringLiteral("已解析 %1 封邮件...").arg(n));
}

// Headers per slice built on one pool thread.
constexpr qsizetype kBuildSlice = 125;

// Each chunk's headers are built on the pool in slices side by side; small slices keep the wait
// after the last chunk short. The session's thread only reads the answers: a parsed chunk's
// reading into dictionaries, its building and its release all go to the pool.
void appendBuildSlices(QList<QFuture<QList<EmailMessage>>> &slices, FetchedHeaderChunk &&parsed, QThreadPool *pool,
                       const QUuid &accountId, const QUuid &folderId, const std::optional<QDateTime> &since)
{
    // The chunk is released on a task of its own once the last slice is done with it. Released in
    // that slice, it would hold the slice's result back: libetpan frees its strings under the lock
    // that the session, reading the next answers meanwhile, takes for every string it reads.
    std::shared_ptr<const FetchedHeaderChunk> shared(
        new FetchedHeaderChunk(std::move(parsed)),
        [pool](const FetchedHeaderChunk *chunk) { pool->start([chunk] { delete chunk; }); });
    for (qsizetype start = 0; start < shared->size() || start == 0; start += kBuildSlice) {
        const qsizetype end = qMin(shared->size(), start + kBuildSlice);
        slices.append(QtConcurrent::run(pool, [shared, start, end, accountId, folderId, since] {
            return buildMessages(*shared, start, end, accountId, folderId, since);
        }));
    }
}

void appendBuildSlices(QList<QFuture<QList<EmailMessage>>> &slices, QList<ImapHeaderDictionary> &&headers,
                       QThreadPool *pool, const QUuid &accountId, const QUuid &folderId,
                       const std::optional<QDateTime> &since)
{
    auto shared = std::make_shared<const QList<ImapHeaderDictionary>>(std::move(headers));
    for (qsizetype start = 0; start < shared->size() || start == 0; start += kBuildSlice) {
        const qsizetype end = qMin(shared->size(), start + kBuildSlice);
        slices.append(QtConcurrent::run(pool, [shared, start, end, accountId, folderId, since] {
            const ImapHeaderDictionary *base = shared->constData();
            return buildMessages(base + start, base + end, accountId, folderId, since);
        }));
    }
}

// The headers of the UIDs one at a time, for those whose chunk never arrived.
Result<QList<ImapHeaderDictionary>, EmailServiceError> fetchOneByOne(LibEtPanIMAPSession &s, const QList<quint32> &uids,
                                                                     bool logFailures)
{
    QList<ImapHeaderDictionary> headers;
    for (quint32 uid : uids) {
        auto one = s.fetchMessageHeadersWithUID(uid);
        if (one && one.value()) {
            headers.append(*one.value());
        } else if (logFailures) {
            log::warning("⚠️", kComponent, QStringLiteral("无法获取邮件头，UID: %1").arg(uid));
        }
        // A dead connection will not come back for the next UID, and what it left out is
        // missing: the fetch failed, whatever arrived before.
        if (!one && (one.error().isTimeout() || one.error().code == MAILIMAP_ERROR_STREAM))
            return EmailServiceError::networkError(QStringLiteral("获取邮件头时连接中断"))
                .withSessionError(one.error());
    }
    return headers;
}

// Releases the gate key when the sync leaves, on every path.
struct GateHold {
    EmailMailboxSyncGate *gate;
    QString key;
    ~GateHold() { gate->release(key); }
};
// A slice's messages, moved out of its future once it is done. A copy of the result would be
// shared with the future's own: appending it copies every message, and the future's go later,
// one by one, on this thread.
QCoro::Task<QList<EmailMessage>> takeSlice(QFuture<QList<EmailMessage>> slice)
{
    co_await QFuture<void>(slice);
    co_return slice.takeResult();
}

// The messages built by the slices, in order.
QCoro::Task<QList<EmailMessage>> joinSlices(QList<QFuture<QList<EmailMessage>>> slices)
{
    QList<EmailMessage> built;
    for (QFuture<QList<EmailMessage>> &slice : slices) {
        QList<EmailMessage> some = co_await takeSlice(std::move(slice));
        built.append(std::move(some));
    }
    co_return built;
}

// The pause between two remainder batches, started as a task so that it runs alongside the save.
QCoro::Task<void> pauseFor(std::chrono::milliseconds pause)
{
    co_await timing::sleepFor(pause);
}

// Waits for the part's save still running, if any; whether it saved (true without one).
QCoro::Task<bool> finishSave(std::optional<QCoro::Task<bool>> &saving)
{
    if (!saving)
        co_return true;
    const bool saved = co_await std::move(*saving);
    saving.reset();
    co_return saved;
}

// The build slices of one part of a saved fetch; not arrived: the session's fetch stopped before
// the part.
struct FetchedSlicePart {
    QList<QFuture<QList<EmailMessage>>> slices;
    bool arrived = false;
};

// One fetch on the session from the first chunk to the last, each part handed over as soon as its
// chunks are read; what a failed fetch leaves to the one-at-a-time fallback comes back as the
// job's slices (after the chunks of an unfinished part).
// The promises live with the job alone: a job that never ends its work cancels the parts left.
auto partedFetchJob(QList<quint32> uids, QThreadPool *pool, QUuid accountId, QUuid folderId, QDateTime since,
                    std::shared_ptr<std::vector<QPromise<FetchedSlicePart>>> promises, qsizetype chunksPerPart,
                    qsizetype chunkCount, qsizetype partCount)
{
    using Slices = QList<QFuture<QList<EmailMessage>>>;
    using Part = FetchedSlicePart;
    constexpr qsizetype chunk = LibEtPanIMAPSession::headerFetchChunk;
    return [uids, pool, accountId, folderId, since, promises = std::move(promises), chunksPerPart, chunkCount,
            partCount](LibEtPanIMAPSession &s) -> Result<Slices, EmailServiceError> {
        Part current;
        qsizetype chunks = 0;
        const LibEtPanStatus batch = s.fetchParsedHeaderChunks(uids, [&](FetchedHeaderChunk &&parsed) {
            ++chunks;
            appendBuildSlices(current.slices, std::move(parsed), pool, accountId, folderId, since);
            if (chunks % chunksPerPart == 0 || chunks == chunkCount) {
                QPromise<Part> &promise = (*promises)[size_t((chunks - 1) / chunksPerPart)];
                current.arrived = true;
                promise.addResult(std::exchange(current, Part()));
                promise.finish();
            }
        });
        // Parts the fetch did not reach (a failed fetch leaves the part it was in unfinished).
        for (qsizetype p = batch ? partCount : chunks / chunksPerPart; p < partCount; ++p) {
            (*promises)[size_t(p)].addResult(Part());
            (*promises)[size_t(p)].finish();
        }
        if (batch)
            return Slices();
        log::error("❌", kComponent, QStringLiteral("批量获取失败，降级为逐个获取"));
        auto rest = fetchOneByOne(s, uids.mid(chunks * chunk), true);
        if (!rest)
            return rest.error();
        appendBuildSlices(current.slices, std::move(rest.value()), pool, accountId, folderId, since);
        return current.slices;
    };
}

} // namespace

EmailService::Reply<EmailService::HeaderSlices>
EmailService::fetchHeaderSlices(ImapSession session, QList<quint32> uids, QUuid accountId, QUuid folderId,
                                std::optional<QDateTime> since, FetchFallback fallback)
{
    using Slices = HeaderSlices;
    QThreadPool *pool = &threadPool();
    auto job = [uids, fallback, pool, accountId, folderId, since](LibEtPanIMAPSession &s)
        -> Result<Slices, EmailServiceError> {
        Slices slices;
        // Each chunk is built on the pool while the session reads the next one.
        qsizetype chunks = 0;
        const LibEtPanStatus batch = s.fetchParsedHeaderChunks(uids, [&](FetchedHeaderChunk &&chunk) {
            ++chunks;
            appendBuildSlices(slices, std::move(chunk), pool, accountId, folderId, since);
        });
        if (batch)
            return slices;
        if (!fallback.failureLine)
            return EmailServiceError::networkError(batch.error());
        log::error("❌", kComponent, QString::fromUtf8(fallback.failureLine));
        auto rest =
            fetchOneByOne(s, uids.mid(chunks * LibEtPanIMAPSession::headerFetchChunk), fallback.logSingleFailures);
        if (!rest)
            return rest.error();
        appendBuildSlices(slices, std::move(rest.value()), pool, accountId, folderId, since);
        return slices;
    };
    co_return co_await runOnSession(session, std::move(job));
}

EmailService::Reply<QList<EmailMessage>> EmailService::fetchAndBuild(ImapSession session, QList<quint32> uids,
                                                                     QUuid accountId, QUuid folderId,
                                                                     std::optional<QDateTime> since,
                                                                     FetchFallback fallback, bool logProgress)
{
    const qsizetype expected = uids.size();
    auto fetched = co_await fetchHeaderSlices(session, std::move(uids), accountId, folderId, since, fallback);
    if (!fetched)
        co_return fetched.error();
    QList<EmailMessage> messages;
    messages.reserve(expected);
    for (QFuture<QList<EmailMessage>> &slice : fetched.value()) {
        QList<EmailMessage> part = co_await takeSlice(std::move(slice));
        const qsizetype before = messages.size();
        messages.append(std::move(part));
        if (logProgress)
            logParsed(before, messages.size());
    }
    co_return messages;
}

EmailService::Reply<QList<EmailMessage>> EmailService::fetchBuildAndSave(ImapSession session, QList<quint32> uids,
                                                                         QUuid accountId, QUuid folderId,
                                                                         QDateTime since, FetchedSliceSave save)
{
    using Part = FetchedSlicePart;
    constexpr qsizetype chunk = LibEtPanIMAPSession::headerFetchChunk;
    // A part is a whole number of header chunks: the answers come in the order of one fetch.
    static_assert(savedSlicePart % chunk == 0);
    constexpr qsizetype chunksPerPart = savedSlicePart / chunk;
    const qsizetype chunkCount = (uids.size() + chunk - 1) / chunk;
    const qsizetype partCount = (chunkCount + chunksPerPart - 1) / chunksPerPart;
    auto promises = std::make_shared<std::vector<QPromise<Part>>>(size_t(partCount));
    QList<QFuture<Part>> parts;
    for (QPromise<Part> &p : *promises) {
        p.start();
        parts.append(p.future());
    }
    auto job = partedFetchJob(uids, &threadPool(), accountId, folderId, since, std::move(promises), chunksPerPart,
                              chunkCount, partCount);
    auto fetching = runOnSession(session, std::move(job));

    QList<EmailMessage> messages;
    messages.reserve(uids.size());
    std::optional<QCoro::Task<bool>> saving;
    bool saved = true;
    // Builds the slices in order and hands them to `save` once the part before is saved.
    auto collect = [&messages](QList<EmailMessage> &into, QList<EmailMessage> &&part) {
        const qsizetype before = messages.size();
        messages.append(part);
        logParsed(before, messages.size());
        into = std::move(part);
    };
    bool stopped = false;
    for (QFuture<Part> &future : parts) {
        QFuture<void> settling(future);
        co_await settling;
        Part part = future.resultCount() > 0 ? future.result() : Part();
        if (!part.arrived) {
            stopped = true;
            break;
        }
        auto joining = joinSlices(std::move(part.slices));
        QList<EmailMessage> built = co_await std::move(joining);
        auto finishing = finishSave(saving);
        saved = co_await std::move(finishing);
        if (!saved)
            break;
        QList<EmailMessage> toSave;
        collect(toSave, std::move(built));
        if (!toSave.isEmpty())
            saving.emplace(save(std::move(toSave)));
    }
    // The session's job is awaited on every path (a save that failed lets the fetch end).
    auto fetched = co_await std::move(fetching);
    if (saved && !fetched) {
        auto finishing = finishSave(saving);
        saved = co_await std::move(finishing);
    }
    if (!saved)
        co_return EmailServiceError::parseError(QStringLiteral("保存失败"));
    if (!fetched)
        co_return fetched.error();
    if (stopped) {
        auto joining = joinSlices(std::move(fetched.value()));
        QList<EmailMessage> built = co_await std::move(joining);
        auto finishing = finishSave(saving);
        saved = co_await std::move(finishing);
        if (!saved)
            co_return EmailServiceError::parseError(QStringLiteral("保存失败"));
        QList<EmailMessage> toSave;
        collect(toSave, std::move(built));
        if (!toSave.isEmpty())
            saving.emplace(save(std::move(toSave)));
    }
    auto finishing = finishSave(saving);
    saved = co_await std::move(finishing);
    if (!saved)
        co_return EmailServiceError::parseError(QStringLiteral("保存失败"));
    co_return messages;
}

EmailService::Reply<QList<EmailMessage>> EmailService::syncMessages(EmailAccount account, EmailFolder folder,
                                                                    std::optional<QDateTime> since,
                                                                    std::optional<int> limit, FetchedSliceSave save)
{
    auto passing = syncFolderPass(std::move(account), std::move(folder), since, limit, FolderPass(), std::move(save));
    auto passed = co_await std::move(passing);
    if (!passed)
        co_return passed.error();
    co_return std::move(passed.value().fetched);
}

namespace {
// The listing of a folder pass: the newest UIDs to fetch (newest first) and, when the listing
// covers the whole folder, every UID it holds.
struct PassListing {
    QList<quint32> newest;
    std::optional<QList<quint32>> all;
    std::optional<quint32> uidValidity;
    std::optional<quint32> exists;
    std::optional<quint32> uidNext;
};
} // namespace

EmailService::Reply<EmailService::FolderPassResult>
EmailService::syncFolderPass(EmailAccount account, EmailFolder folder, std::optional<QDateTime> since,
                             std::optional<int> limit, FolderPass pass, FetchedSliceSave save)
{
    const QString key = co_await m_gate->acquire(account.id, folder.id);
    GateHold hold{m_gate.get(), key};

    if (co_await isLocal(folder))
        co_return FolderPassResult();
    auto recalling = lastComparison(folder);
    const std::optional<ListedFolder> known = co_await std::move(recalling);

    // One logged-in session serves every folder of an account's sync, one after another.
    auto leasing = leaseSession(account, nullptr, folder.name);
    auto leased = co_await std::move(leasing);
    if (!leased)
        co_return leased.error();
    SessionLease lease = std::move(leased.value());
    ImapSession session = lease.session;

    const int count = qMax(0, limit.value_or(defaultSliceSize));
    const QDateTime effectiveSince = since.value_or(clock::now().toLocalTime().addDays(-defaultSinceDays).toUTC());
    const bool searchByDate = (!limit || *limit > 200) && since.has_value();
    const QString folderName = folder.name;

    auto listUids = [folderName, searchByDate, effectiveSince,
                     count](LibEtPanIMAPSession &s) -> Result<PassListing, EmailServiceError> {
        if (auto selected = s.selectFolder(folderName); !selected)
            return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") + selected.error().description)
                .withSessionError(selected.error());
        PassListing listing;
        listing.uidValidity = s.selectedUidValidity();
        listing.exists = s.selectedExists();
        listing.uidNext = s.selectedUidNext();
        if (searchByDate) {
            log::info("🔍", kComponent, QStringLiteral("使用日期搜索，since: ") + effectiveSince.toString(Qt::ISODate));
            auto uids = s.fetchMessagesSinceDate(effectiveSince, quint32(count));
            if (!uids)
                return EmailServiceError::parseError(uids.error().description).withSessionError(uids.error());
            listing.newest = uids.value();
            return listing;
        }
        log::info("⚡️", kComponent, QStringLiteral("使用快速方法获取最新 %1 封邮件").arg(count));
        // One UID listing of the whole folder: the newest N come from it, and so does what left.
        auto uids = s.fetchMessagesFromUID(1, 0);
        if (!uids)
            return EmailServiceError::parseError(uids.error().description).withSessionError(uids.error());
        QList<quint32> sorted = uids.value();
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        listing.newest = sorted.mid(0, count);
        listing.all = std::move(sorted);
        return listing;
    };
    auto listed = co_await runOnSession(session, std::move(listUids));
    if (!listed) {
        co_await endLease(std::move(lease), false, QStringLiteral("syncMessages"));
        co_return listed.error();
    }
    PassListing listing = std::move(listed.value());

    if (pass.beforeFetch) {
        auto preparing = pass.beforeFetch(listing.newest, listing.uidValidity);
        co_await std::move(preparing);
    }

    QSet<quint32> storedBefore;
    const bool listedWhole = listing.all.has_value();
    const ListingState state{listing.uidValidity, listing.exists, listing.uidNext};
    if (listing.all && known && sameState(*known, state)) {
        // The server holds what the last comparison saw and every stored UID was among it then,
        // with none taken since: nothing left, and no mail here is new to the store's rows.
        storedBefore = QSet<quint32>(listing.all->cbegin(), listing.all->cend());
    } else if (listing.all) {
        auto settling = settleVanishedRows(session, folder, *listing.all);
        VanishedSettlement settled = co_await std::move(settling);
        noteComparison(folder.id, state, *listing.all, settled);
        storedBefore = std::move(settled.storedBefore);
        if (!settled.reselected) {
            // The lookup left another mailbox selected, or none: this folder's fetch needs its own.
            auto reselect = [folderName](LibEtPanIMAPSession &s) { return s.selectFolder(folderName); };
            if (const LibEtPanStatus again = co_await runOnSession(session, std::move(reselect)); !again) {
                co_await endLease(std::move(lease), false, QStringLiteral("syncMessages"));
                co_return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") +
                                                              again.error().description)
                    .withSessionError(again.error());
            }
        }
    }

    QList<quint32> uids = listing.newest;
    const int total = int(uids.size());
    const int cut = qMax(0, m_options.initialLoadLimit);
    if (total > cut) {
        log::info("📊", kComponent,
                  QStringLiteral("邮件数量(%1)超过限制,先加载前%2封,剩余将在后台同步").arg(total).arg(cut));
        QList<quint32> remainder = uids.mid(cut);
        uids.resize(cut);
        auto task = std::make_shared<BackgroundSyncTask>(account.id, folder.id);
        setBackgroundSyncTask(task, account.id);
        runRemainder(task, account, folder, std::move(remainder), effectiveSince);
    }

    // The older mail the store lacks goes into the same fetch.
    FolderPassResult result;
    if (listing.all)
        result.serverCount = int(listing.all->size());
    QList<quint32> older;
    if (pass.storedUids) {
        const QSet<quint32> newest(listing.newest.cbegin(), listing.newest.cend());
        QList<quint32> missing;
        for (quint32 uid : listing.all ? *listing.all : listing.newest)
            if (!newest.contains(uid) && !pass.storedUids->contains(uid))
                missing.append(uid);
        older = missing.mid(0, qMax(0, pass.olderLimit));
        result.remainingCount = int(missing.size() - older.size());
        if (!older.isEmpty())
            log::info("📦", kComponent,
                      QStringLiteral("补齐较早邮件: %1 封 (尚缺 %2 封)").arg(older.size()).arg(missing.size()));
    }
    const QSet<quint32> sliceUids(uids.cbegin(), uids.cend());
    const QList<quint32> fetchUids = uids + older;
    // Older mail has no date bound; with it, or when asked, neither has the newest slice.
    const QDateTime anyDate(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime filterSince = pass.keepEveryDate || !older.isEmpty() ? anyDate : effectiveSince;

    log::info("📦", kComponent, QStringLiteral("批量获取 %1 封邮件头...").arg(uids.size()));
    QElapsedTimer started;
    started.start();
    QList<EmailMessage> messages;
    if (!fetchUids.isEmpty()) {
        auto fetching = save ? fetchBuildAndSave(session, fetchUids, account.id, folder.id, filterSince, save)
                             : fetchAndBuild(session, fetchUids, account.id, folder.id, filterSince,
                                             {"批量获取失败，降级为逐个获取", true}, true);
        auto built = co_await std::move(fetching);
        log::info("⏱️", kComponent,
                  QStringLiteral("批量获取完成，耗时: %1秒").arg(double(started.elapsed()) / 1000.0, 0, 'f', 2));
        if (!built) {
            // Headers that never arrived are not an empty folder: the sync failed.
            co_await endLease(std::move(lease), false, QStringLiteral("syncMessages"));
            co_return built.error();
        }
        messages = std::move(built.value());
    } else {
        log::info("⏱️", kComponent, QStringLiteral("批量获取完成，耗时: %1秒").arg(0.0, 0, 'f', 2));
    }
    if (listedWhole && !messages.isEmpty()) {
        auto arriving = settleMovedHere(session, folder, messages, storedBefore);
        co_await std::move(arriving);
    }
    // ---- Flags both ways: the server's changes of the folder's flags in, local ones out ----
    auto reconciling = reconcileFolderFlags(session, account, folder);
    co_await std::move(reconciling);
    for (EmailMessage &m : messages) {
        if (m.uid && !sliceUids.contains(*m.uid))
            result.older.append(std::move(m));
        else
            result.fetched.append(std::move(m));
    }
    log::info("✅", kComponent, QStringLiteral("初始加载完成: %1 封邮件").arg(result.fetched.size()));
    co_await endLease(std::move(lease), true, QStringLiteral("syncMessages"));
    co_return result;
}

QCoro::Task<void> EmailService::runRemainder(std::shared_ptr<BackgroundSyncTask> task, EmailAccount account,
                                             EmailFolder folder, QList<quint32> uids, QDateTime since)
{
    const int total = int(uids.size());
    log::info("🔄", kComponent, QStringLiteral("开始后台同步剩余 %1 封邮件...").arg(total));
    RemainderTally tally;
    tally.total = total;
    const int batchSize = qMax(1, m_options.remainderBatchSize);
    // Every batch has a session of its own. The next batch's session selects the folder once this
    // batch's headers are in (a server opens the mailbox for a SELECT, which would hold up this
    // batch's fetch of the same mailbox); its fetch starts only after the pause and only while the
    // task is not cancelled, and runs while this batch is saved. The session after it connects and
    // logs in during the pause, so that no login competes with a fetch on the server (only the
    // first batch's successor logs in while the first batch is fetched).
    // A batch's save hands over once its rows are queued for writing: the next batch's save starts
    // its steps while the database writes this one, and this batch's answer is taken after that.
    std::optional<Reply<ImapSession>> connecting; // logged in
    std::optional<Reply<ImapSession>> opening;    // folder selected
    std::optional<Reply<HeaderSlices>> fetching;
    std::optional<QCoro::Task<Result<int, EmailServiceError>>> inTurn; // the save handed over last
    QList<quint32> inTurnBatch;
    // The sessions of fetched batches log out on their own, off the way from one batch to the next.
    std::vector<QCoro::Task<void>> closing;
    for (int start = 0; start < total; start += batchSize) {
        if (task->isCancelled()) {
            log::warning("⚠️", kComponent, QStringLiteral("后台同步被取消"));
            tally.cancelled = true;
            break;
        }
        const QList<quint32> batch = uids.mid(start, batchSize);
        const int next = start + batchSize;
        if (!fetching) {
            if (!opening) {
                auto login = connecting ? std::move(*connecting) : createIMAPSession(account);
                connecting.reset();
                opening.emplace(selectRemainderFolder(std::move(login), folder));
            }
            fetching.emplace(fetchRemainderBatch(std::move(*opening), account.id, folder.id, batch, since, &closing));
            opening.reset();
        }
        if (next < total && !connecting && !opening)
            connecting.emplace(createIMAPSession(account));
        auto fetched = co_await std::move(*fetching);
        fetching.reset();
        if (connecting && !opening) {
            opening.emplace(selectRemainderFolder(std::move(*connecting), folder));
            connecting.reset();
        }
        if (fetched && next + batchSize < total && !connecting)
            connecting.emplace(createIMAPSession(account));
        if (!fetched) {
            if (inTurn) {
                auto before = std::move(*inTurn);
                inTurn.reset();
                auto settling =
                    settleRemainderBatch(task, account, folder, inTurnBatch, since, std::move(before), false, &tally);
                if (!co_await std::move(settling))
                    break;
            }
            auto settling = settleRemainderBatch(task, account, folder, batch, since, failedFetch(fetched.error()),
                                                 !fetching && next < total, &tally);
            if (!co_await std::move(settling))
                break;
            continue;
        }
        // The pause starts with the headers in, before they are built and saved on this thread;
        // without a pause the next batch's fetch starts at once.
        auto fetchNext = [&] {
            if (next < total && !fetching && !task->isCancelled() && opening) {
                fetching.emplace(fetchRemainderBatch(std::move(*opening), account.id, folder.id,
                                                     uids.mid(next, batchSize), since, &closing));
                opening.reset();
            }
        };
        std::optional<QCoro::Task<void>> pausing;
        if (next < total && m_options.remainderPause.count() > 0)
            pausing.emplace(pauseFor(m_options.remainderPause));
        else
            fetchNext();
        auto joining = joinSlices(std::move(fetched.value()));
        QList<EmailMessage> built = co_await std::move(joining);
        auto handedOver = std::make_shared<QPromise<void>>();
        handedOver->start();
        QFuture<void> queued = handedOver->future();
        auto saving = saveRemainderBatch(std::move(built), folder, [handedOver] {
            if (!handedOver->future().isFinished())
                handedOver->finish();
        });
        if (pausing) {
            co_await std::move(*pausing);
            fetchNext();
        }
        co_await queued;
        std::optional<QCoro::Task<Result<int, EmailServiceError>>> before = std::exchange(inTurn, std::move(saving));
        const QList<quint32> beforeBatch = std::exchange(inTurnBatch, batch);
        if (before) {
            auto settling = settleRemainderBatch(task, account, folder, beforeBatch, since, std::move(*before),
                                                 !fetching && next < total, &tally);
            if (!co_await std::move(settling))
                break;
        }
    }
    if (inTurn) {
        auto settling =
            settleRemainderBatch(task, account, folder, inTurnBatch, since, std::move(*inTurn), false, &tally);
        co_await std::move(settling);
    }
    if (fetching) {
        // Started before a cancel: let it end, its batch is not saved.
        auto dropped = co_await std::move(*fetching);
        Q_UNUSED(dropped);
    }
    auto ending = endRemainderSessions(std::move(opening), std::move(connecting), std::move(closing));
    co_await std::move(ending);
    log::info("✅", kComponent, QStringLiteral("后台同步完成: %1 封邮件").arg(tally.synced));
    if (!tally.failed.isEmpty())
        log::warning("⚠️", kComponent, QStringLiteral("后台同步有 %1 封邮件未能同步").arg(tally.failed.size()));
    task->markFinished();
    Q_EMIT backgroundSyncFinished(account.id, folder.id, tally.synced, tally.failed, tally.cancelled);
}

QCoro::Task<Result<int, EmailServiceError>> EmailService::failedFetch(EmailServiceError error)
{
    co_return error;
}

QCoro::Task<bool> EmailService::settleRemainderBatch(std::shared_ptr<BackgroundSyncTask> task, EmailAccount account,
                                                     EmailFolder folder, QList<quint32> batch, QDateTime since,
                                                     QCoro::Task<Result<int, EmailServiceError>> saving,
                                                     bool pauseAfterRetry, RemainderTally *tally)
{
    Result<int, EmailServiceError> saved = co_await std::move(saving);
    if (!saved) {
        log::warning("⚠️", kComponent, QStringLiteral("后台同步批次失败: ") + saved.error().localizedDescription());
        if (task->isCancelled()) {
            tally->failed += batch;
            tally->cancelled = true;
            co_return false;
        }
        // One retry: a dropped connection or a busy store is often gone a moment later.
        saved = co_await runRemainderBatch(account, folder, batch, since);
        // A full disk is not gone a moment later: the folder waits for room, trying the batch again
        // now and then, and goes on by itself once there is (the window says why meanwhile).
        const auto diskFull = [this](const EmailServiceError &error) {
            return roomWait::refusedForRoom(database(), error.localizedDescription());
        };
        if (!saved && diskFull(saved.error()))
            log::warning("⚠️", kComponent,
                         QStringLiteral("磁盘已满，后台同步暂停，等待空间: ") + saved.error().localizedDescription());
        while (!saved && diskFull(saved.error())) {
            co_await timing::sleepFor(roomWait::retrySpacing);
            if (task->isCancelled()) {
                tally->failed += batch;
                tally->cancelled = true;
                co_return false;
            }
            saved = co_await runRemainderBatch(account, folder, batch, since);
            if (saved)
                log::info("✅", kComponent, QStringLiteral("磁盘已有空间，后台同步继续"));
        }
        if (!saved) {
            log::warning("⚠️", kComponent,
                         QStringLiteral("后台同步批次重试失败，%1 封邮件未同步: ").arg(batch.size()) +
                             saved.error().localizedDescription());
            tally->failed += batch;
            co_return true;
        }
        if (pauseAfterRetry)
            co_await timing::sleepFor(m_options.remainderPause);
    }
    tally->synced += saved.value();
    if (tally->synced % 100 < 50)
        log::info("🔄", kComponent, QStringLiteral("后台已同步 %1/%2 封邮件").arg(tally->synced).arg(tally->total));
    co_return true;
}

QCoro::Task<void> EmailService::endRemainderSessions(std::optional<Reply<ImapSession>> opening,
                                                     std::optional<Reply<ImapSession>> connecting,
                                                     std::vector<QCoro::Task<void>> closing)
{
    std::optional<Reply<ImapSession>> *unusedSessions[] = {&opening, &connecting};
    for (std::optional<Reply<ImapSession>> *left : unusedSessions) {
        if (!*left)
            continue;
        auto unused = co_await std::move(**left);
        if (unused)
            co_await disconnectSession(unused.value(), QString());
    }
    for (QCoro::Task<void> &logout : closing)
        co_await std::move(logout);
}

EmailService::Reply<EmailService::ImapSession> EmailService::openRemainderSession(EmailAccount account,
                                                                                  EmailFolder folder)
{
    auto login = createIMAPSession(account);
    auto selecting = selectRemainderFolder(std::move(login), std::move(folder));
    co_return co_await std::move(selecting);
}

EmailService::Reply<EmailService::ImapSession> EmailService::selectRemainderFolder(Reply<ImapSession> connecting,
                                                                                   EmailFolder folder)
{
    auto opened = co_await std::move(connecting);
    if (!opened)
        co_return opened.error();
    ImapSession session = opened.value();
    const QString folderName = folder.name;
    auto job = [folderName](LibEtPanIMAPSession &s) -> std::optional<EmailServiceError> {
        if (auto selected = s.selectFolder(folderName); !selected)
            return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") + selected.error().description)
                .withSessionError(selected.error());
        return std::nullopt;
    };
    const std::optional<EmailServiceError> failedSelect = co_await runOnSession(session, std::move(job));
    if (failedSelect) {
        co_await disconnectSession(session, QString());
        co_return *failedSelect;
    }
    co_return session;
}

EmailService::Reply<EmailService::HeaderSlices>
EmailService::fetchRemainderBatch(Reply<ImapSession> opening, QUuid accountId, QUuid folderId, QList<quint32> batch,
                                  QDateTime since, std::vector<QCoro::Task<void>> *closing)
{
    auto opened = co_await std::move(opening);
    if (!opened)
        co_return opened.error();
    ImapSession session = opened.value();
    // No one-at-a-time fallback in the background: a failed batch is retried as a whole.
    auto built = co_await fetchHeaderSlices(session, batch, accountId, folderId, since, {});
    auto disconnecting = disconnectSession(session, QString());
    if (closing) {
        std::erase_if(*closing, [](const QCoro::Task<void> &logout) { return logout.isReady(); });
        closing->push_back(std::move(disconnecting));
    } else {
        co_await std::move(disconnecting);
    }
    co_return built;
}

QCoro::Task<Result<int, EmailServiceError>>
EmailService::saveRemainderBatch(QList<EmailMessage> built, EmailFolder folder, std::function<void()> queued)
{
    struct HandOver {
        std::function<void()> &queued;
        ~HandOver()
        {
            if (queued)
                std::exchange(queued, {})();
        }
    } handOver{queued};
    if (built.isEmpty())
        co_return 0;
    auto target = store();
    if (!target)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("邮件存储不可用"));
    const int n = int(built.size());
    auto saving = queued ? target->saveFetchedMessagesInTurn(std::move(built), folder, std::exchange(queued, {}))
                         : target->saveFetchedMessages(std::move(built), folder);
    auto saved = co_await std::move(saving);
    if (!saved)
        co_return EmailServiceError::parseError(QStringLiteral("保存失败: ") + saved.error());
    co_return n;
}

QCoro::Task<Result<int, EmailServiceError>> EmailService::runRemainderBatch(EmailAccount account, EmailFolder folder,
                                                                            QList<quint32> batch, QDateTime since)
{
    auto opening = openRemainderSession(account, folder);
    auto fetched = co_await fetchRemainderBatch(std::move(opening), account.id, folder.id, batch, since, nullptr);
    if (!fetched)
        co_return fetched.error();
    auto joining = joinSlices(std::move(fetched.value()));
    auto saved = co_await saveRemainderBatch(co_await std::move(joining), folder);
    co_return saved;
}

namespace {
// Every UID the folder holds on the server, to find what the store still lacks.
auto listAllUids(QString folderName)
{
    return [folderName](LibEtPanIMAPSession &s) -> Result<QList<quint32>, EmailServiceError> {
        if (auto selected = s.selectFolder(folderName); !selected)
            return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") +
                                                       selected.error().description)
                .withSessionError(selected.error());
        auto uids = s.fetchMessagesFromUID(1, 0);
        if (!uids)
            return EmailServiceError::parseError(uids.error().description).withSessionError(uids.error());
        return uids.value();
    };
}
} // namespace

EmailService::Reply<EmailService::MissingMessagesPage>
EmailService::syncMissingMessages(EmailAccount account, EmailFolder folder, QSet<quint32> storedUids, int limit,
                                  std::optional<quint32> beforeUid)
{
    const QString key = co_await m_gate->acquire(account.id, folder.id);
    GateHold hold{m_gate.get(), key};

    if (co_await isLocal(folder))
        co_return MissingMessagesPage();
    auto leasing = leaseSession(account, nullptr, folder.name);
    auto leased = co_await std::move(leasing);
    if (!leased)
        co_return leased.error();
    SessionLease lease = std::move(leased.value());
    ImapSession session = lease.session;

    auto listed = co_await runOnSession(session, listAllUids(folder.name));
    if (!listed) {
        co_await endLease(std::move(lease), false, QStringLiteral("syncMissingMessages"));
        co_return listed.error();
    }
    QList<quint32> missing;
    for (quint32 uid : listed.value()) {
        if (!storedUids.contains(uid) && (!beforeUid || uid < *beforeUid))
            missing.append(uid);
    }
    // Newest first: a folder fills from the present backwards, page by page.
    std::sort(missing.begin(), missing.end(), std::greater<>());
    const QList<quint32> page = missing.mid(0, qMax(0, limit));
    MissingMessagesPage result;
    if (!page.isEmpty()) {
        log::info("📦", kComponent,
                  QStringLiteral("补齐较早邮件: %1 封 (尚缺 %2 封)").arg(page.size()).arg(missing.size()));
        auto built = co_await fetchAndBuild(session, page, account.id, folder.id, std::nullopt,
                                            {"补齐批量取头失败，降级为逐个获取", false}, false);
        if (!built) {
            co_await endLease(std::move(lease), false, QStringLiteral("syncMissingMessages"));
            co_return built.error();
        }
        result.messages = std::move(built.value());
    }
    // What the server answered nothing for (expunged meanwhile) is not counted as still missing.
    result.remainingCount = int(missing.size() - page.size());
    co_await endLease(std::move(lease), true, QStringLiteral("syncMissingMessages"));
    co_return result;
}

EmailService::Reply<int> EmailService::startFolderRemainder(EmailAccount account, EmailFolder folder,
                                                            QSet<quint32> storedUids)
{
    std::optional<QList<quint32>> missing;
    {
        const QString key = co_await m_gate->acquire(account.id, folder.id);
        GateHold hold{m_gate.get(), key};
        if (co_await isLocal(folder))
            co_return 0;
        auto leasing = leaseSession(account, nullptr, folder.name);
        auto leased = co_await std::move(leasing);
        if (!leased)
            co_return leased.error();
        SessionLease lease = std::move(leased.value());
        auto listed = co_await runOnSession(lease.session, listAllUids(folder.name));
        co_await endLease(std::move(lease), bool(listed), QStringLiteral("startFolderRemainder"));
        if (!listed)
            co_return listed.error();
        missing.emplace();
        for (quint32 uid : listed.value())
            if (!storedUids.contains(uid))
                missing->append(uid);
    }
    if (missing->isEmpty())
        co_return 0;
    std::sort(missing->begin(), missing->end(), std::greater<>());
    log::info("📊", kComponent,
              QStringLiteral("文件夹 %1 尚有 %2 封邮件未存储，剩余将在后台同步").arg(folder.name).arg(missing->size()));
    const int count = int(missing->size());
    auto task = std::make_shared<BackgroundSyncTask>(account.id, folder.id);
    setBackgroundSyncTask(task, account.id);
    // Older mail has no date bound: the whole folder is wanted.
    const QDateTime anyDate(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    runRemainder(task, std::move(account), std::move(folder), std::move(*missing), anyDate);
    co_return count;
}

EmailService::Reply<QList<EmailMessage>> EmailService::syncOlderMessages(EmailAccount account, EmailFolder folder,
                                                                         quint32 beforeUid, int limit)
{
    auto paging = syncMissingMessages(std::move(account), std::move(folder), {}, limit, beforeUid);
    auto page = co_await paging;
    if (!page)
        co_return page.error();
    co_return std::move(page.value().messages);
}

QCoro::Task<std::optional<EmailService::ListedFolder>> EmailService::lastComparison(EmailFolder folder)
{
    std::optional<ListedFolder> listed;
    {
        QMutexLocker lock(&m_listedFoldersLock);
        if (const auto it = m_listedFolders.constFind(folder.id); it != m_listedFolders.constEnd())
            listed = *it;
    }
    const auto target = store();
    if (!listed || !target)
        co_return std::nullopt;
    auto counting = target->uidChanges(folder);
    const std::optional<qint64> changes = co_await std::move(counting);
    if (!changes || *changes != listed->uidChanges)
        co_return std::nullopt;
    co_return listed;
}

bool EmailService::sameState(const ListedFolder &listed, const ListingState &state)
{
    // RFC 3501 §2.3.1.1: UIDNEXT changes whenever a message is added, so with the same count none
    // was removed either: the folder holds the UIDs it held then.
    return state.uidValidity == listed.uidValidity && state.exists == listed.exists && state.uidNext == listed.uidNext;
}

void EmailService::noteComparison(const QUuid &folderId, const ListingState &state, const QList<quint32> &uids,
                                  const VanishedSettlement &settled)
{
    std::optional<ListedFolder> seen;
    if (settled.allHeld && settled.uidChanges && state.uidValidity && state.exists && state.uidNext) {
        const auto highest = std::max_element(uids.cbegin(), uids.cend());
        seen = ListedFolder{*state.uidValidity, *state.exists, *state.uidNext, highest == uids.cend() ? 0u : *highest,
                            *settled.uidChanges};
    }
    QMutexLocker lock(&m_listedFoldersLock);
    if (seen)
        m_listedFolders.insert(folderId, *seen);
    else
        m_listedFolders.remove(folderId);
}

EmailService::Reply<QList<EmailMessage>> EmailService::syncNewMessages(EmailAccount account, EmailFolder folder,
                                                                       quint32 afterUID, int limit,
                                                                       BeforeFetch beforeFetch)
{
    if (co_await isLocal(folder))
        co_return QList<EmailMessage>();
    // Nothing to list when the server still holds what the last comparison saw, the store took no
    // UID since, and holds the highest of them.
    auto recalling = lastComparison(folder);
    std::optional<ListedFolder> same = co_await std::move(recalling);
    if (same && same->highestUid > afterUID)
        same.reset();
    auto leasing = leaseSession(account, nullptr, folder.name);
    auto leased = co_await std::move(leasing);
    if (!leased)
        co_return leased.error();
    SessionLease lease = std::move(leased.value());
    ImapSession session = lease.session;

    // RFC 3501 §2.3.1.1: UIDs are 32-bit; the largest one stays the start instead of wrapping to 0.
    const quint32 startUid = afterUID == 4294967295U ? afterUID : afterUID + 1;
    const int keep = qMax(0, limit);
    const QString folderName = folder.name;
    // The folder as its SELECT reported it, and its UID listing unless that state is the last
    // comparison's.
    struct NewMailListing {
        ListingState state;
        bool unchanged = false;
        QList<quint32> uids;
    };
    auto listUidsAbove = [folderName, same](LibEtPanIMAPSession &s) -> Result<NewMailListing, EmailServiceError> {
        if (auto selected = s.selectFolder(folderName); !selected)
            return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") + selected.error().description)
                .withSessionError(selected.error());
        NewMailListing listing;
        listing.state = {s.selectedUidValidity(), s.selectedExists(), s.selectedUidNext()};
        if (same && sameState(*same, listing.state)) {
            listing.unchanged = true;
            return listing;
        }
        // The whole listing: what left the folder shows in it too.
        auto uids = s.fetchMessagesFromUID(1, 0);
        if (!uids)
            return EmailServiceError::parseError(uids.error().description).withSessionError(uids.error());
        listing.uids = std::move(uids.value());
        return listing;
    };
    auto listed = co_await runOnSession(session, std::move(listUidsAbove));
    if (!listed) {
        co_await endLease(std::move(lease), false, QStringLiteral("syncNewMessages"));
        co_return listed.error();
    }
    const NewMailListing &listing = listed.value();
    VanishedSettlement settled;
    if (!listing.unchanged) {
        if (beforeFetch) {
            QList<quint32> above;
            for (quint32 uid : listing.uids)
                if (uid >= startUid)
                    above.append(uid);
            if (!above.isEmpty()) {
                auto preparing = beforeFetch(std::move(above), listing.state.uidValidity);
                co_await std::move(preparing);
            }
        }
        auto settling = settleVanishedRows(session, folder, listing.uids);
        settled = co_await std::move(settling);
        if (!settled.reselected) {
            co_await endLease(std::move(lease), false, QStringLiteral("syncNewMessages"));
            co_return EmailServiceError::connectionFailed(QStringLiteral("选择文件夹失败: ") + folder.name);
        }
        noteComparison(folder.id, listing.state, listing.uids, settled);
    }
    QList<quint32> uids;
    for (quint32 uid : listing.uids)
        if (uid >= startUid)
            uids.append(uid);
    // ---- Flags both ways: the server's changes of the folder's flags in, local ones out ----
    auto reconciling = reconcileFolderFlags(session, account, folder);
    co_await std::move(reconciling);
    if (uids.isEmpty()) {
        log::info("📭", kComponent, QStringLiteral("增量同步无新邮件 (afterUID=%1)").arg(afterUID));
        co_await endLease(std::move(lease), true, QStringLiteral("syncNewMessages"));
        co_return QList<EmailMessage>();
    }
    std::stable_sort(uids.begin(), uids.end());
    if (uids.size() > keep)
        uids = uids.mid(uids.size() - keep);
    log::info("📦", kComponent,
              QStringLiteral("增量同步发现 %1 封新邮件 (afterUID=%2)，批量取头...").arg(uids.size()).arg(afterUID));
    QList<EmailMessage> messages;
    bool fetchedOk = true;
    if (!uids.isEmpty()) {
        auto built = co_await fetchAndBuild(session, uids, account.id, folder.id, std::nullopt,
                                            {"增量批量取头失败，降级为逐个获取", false}, false);
        if (built)
            messages = std::move(built.value());
        fetchedOk = bool(built);
    }
    if (!messages.isEmpty()) {
        auto arriving = settleMovedHere(session, folder, messages, settled.storedBefore);
        co_await std::move(arriving);
    }
    log::info("✅", kComponent, QStringLiteral("增量同步完成: %1 封新邮件").arg(messages.size()));
    co_await endLease(std::move(lease), fetchedOk, QStringLiteral("syncNewMessages"));
    co_return messages;
}

} // namespace orvelle
