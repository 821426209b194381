#include "store/email_store_receiving.h"

#include "database/email_database_error.h"
#include "database/folder_queries.h"
#include "database/message_queries.h"
#include "database/room_wait.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>

namespace orvelle {

namespace {

using Answer = Result<EmailStore::FolderSyncOutcome, EmailStoreError>;

// What the parts of a slice saved while the rest was fetched left: their new rows, in order, or
// the error that stopped the sync. A part hands over as soon as its row write is queued; its
// rest (the write's answer, the steps after it) settles in `tail`, after the part before it.
struct SlicePartSaves {
    QList<EmailMessage> saved;
    std::optional<EmailStoreError> error;
    std::optional<QCoro::Task<void>> tail;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

QCoro::Task<void> settleSlicePart(QPointer<EmailStore> store, QList<EmailMessage> part, EmailFolder folder,
                                  std::shared_ptr<SlicePartSaves> saves, std::optional<QCoro::Task<void>> before,
                                  std::shared_ptr<QPromise<void>> handedOver)
{
    auto handOver = [handedOver] {
        if (!handedOver->future().isFinished())
            handedOver->finish();
    };
    std::optional<Result<QList<EmailMessage>, EmailStoreError>> saved;
    if (store) {
        EmailStore::SaveHandOff handOff{handOver, saves->stopped, true};
        auto saving = store->saveFetchedMessages(std::move(part), std::move(folder), std::move(handOff));
        saved.emplace(co_await std::move(saving));
    }
    // The part before settles first: its rows, or its error, come first.
    if (before)
        co_await std::move(*before);
    if (!saved) {
        if (!saves->error)
            saves->error = EmailStoreError::unavailable();
    } else if (!*saved) {
        if (!saves->error)
            saves->error = saved->error();
    } else if (!saves->error) {
        saves->saved += saved->value();
    }
    handOver();
}

// Answers once the part's write is queued (or the part is done), false when the sync stops.
QCoro::Task<bool> saveSlicePart(QPointer<EmailStore> store, QList<EmailMessage> part, EmailFolder folder,
                                std::shared_ptr<SlicePartSaves> saves)
{
    if (saves->error)
        co_return false;
    auto handedOver = std::make_shared<QPromise<void>>();
    handedOver->start();
    QFuture<void> queued = handedOver->future();
    std::optional<QCoro::Task<void>> before = std::move(saves->tail);
    saves->tail.reset();
    saves->tail.emplace(
        settleSlicePart(std::move(store), std::move(part), std::move(folder), saves, std::move(before), handedOver));
    co_await queued;
    co_return !saves->error;
}

// Waits for the parts still being written.
QCoro::Task<void> settleSliceParts(std::shared_ptr<SlicePartSaves> saves)
{
    if (!saves->tail)
        co_return;
    std::optional<QCoro::Task<void>> tail = std::move(saves->tail);
    saves->tail.reset();
    co_await std::move(*tail);
}

} // namespace

QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStoreReceiving::syncFolder(EmailAccount account, EmailFolder folder, std::optional<int> limit,
                                EmailService *service, std::optional<FolderCompletion> completion,
                                EmailStore::BeforeFetch beforeFetch)
{
    Q_ASSERT(m_store.thread() == QThread::currentThread());
    QPointer<EmailStore> self(&m_store);
    EmailService &mail = service ? *service : m_store.mailService();

    // With completion: the folder's stored UIDs, read before the pass, so that the older mail it
    // lacks rides along in the same header fetch; a first sync keeps to the newest slice.
    EmailService::FolderPass pass;
    pass.beforeFetch = std::move(beforeFetch);
    if (completion) {
        auto reading =
            m_store.m_database.tryReadAsync([accountId = account.id, folderId = folder.id](SqliteConnection &db) {
                return MessageQueries::storedUids(db, accountId, folderId);
            });
        auto done = co_await std::move(reading);
        if (!done)
            co_return Answer(EmailStoreError::databaseText(done.error().message));
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        const bool hadStoredMail = !done->isEmpty();
        pass.storedUids = std::move(*done);
        pass.olderLimit = hadStoredMail ? qMax(0, completion->olderLimit) : 0;
        // What the pass fetched is stored, whatever its date: the folder fills up from it.
        pass.keepEveryDate = true;
    }

    // A full disk is not gone a moment later: the pass waits for room, trying again now and then,
    // and goes on by itself once there is (the window says why meanwhile), as the rest of a large
    // folder does.
    std::shared_ptr<SlicePartSaves> saves;
    std::optional<Result<EmailService::FolderPassResult, EmailServiceError>> passed;
    bool waitedForRoom = false;
    std::optional<int> passLimit = limit;
    for (;;) {
        // The slice is saved part by part while the next part is fetched, in the order fetched.
        saves = std::make_shared<SlicePartSaves>();
        EmailService::FetchedSliceSave savePart = [self, folder, saves](QList<EmailMessage> part) {
            return saveSlicePart(self, std::move(part), folder, saves);
        };
        auto listing = mail.syncFolderPass(account, folder, std::nullopt, passLimit, pass, std::move(savePart));
        passed.emplace(co_await listing);
        auto settling = settleSliceParts(saves);
        co_await std::move(settling);
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        const bool diskFull =
            saves->error && roomWait::refusedForRoom(self->m_database, saves->error->localizedDescription());
        if (!diskFull)
            break;
        if (!waitedForRoom)
            log::warning("⚠️", "EmailStore",
                         QStringLiteral("磁盘已满，文件夹同步暂停，等待空间: ") + folder.name + QStringLiteral(" (") +
                             saves->error->localizedDescription() + QStringLiteral(")"));
        waitedForRoom = true;
        // The rest of a large folder, started by the first try, waits for room on its own: a
        // try again takes no more than the first page, so it starts no second one.
        if (passLimit && *passLimit > mail.initialLoadLimit())
            passLimit = mail.initialLoadLimit();
        co_await timing::sleepFor(roomWait::retrySpacing);
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
    }
    if (waitedForRoom && !saves->error)
        log::info("✅", "EmailStore", QStringLiteral("磁盘已有空间，文件夹同步继续: ") + folder.name);
    auto &listed = *passed;
    if (saves->error)
        co_return Answer(*saves->error);
    if (!listed)
        co_return Answer(EmailStoreError::service(listed.error().localizedDescription()));
    if (!folder.isLocalFolder()) {
        auto recording = recordFolderCounted(folder, listed.value().serverCount);
        co_await std::move(recording);
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
    }
    EmailStore::FolderSyncOutcome outcome;
    outcome.fetched = std::move(listed.value().fetched);
    outcome.older = std::move(listed.value().older);
    outcome.remainingCount = listed.value().remainingCount;
    // New rows of the newest slice; the older mail saved beside it is not new mail.
    QSet<quint32> olderUids;
    for (const EmailMessage &m : std::as_const(outcome.older))
        if (m.uid)
            olderUids.insert(*m.uid);
    for (EmailMessage &m : saves->saved)
        if (!m.uid || !olderUids.contains(*m.uid))
            outcome.saved.append(std::move(m));
    co_return Answer(std::move(outcome));
}

QCoro::Task<> EmailStoreReceiving::recordFolderCounted(EmailFolder folder, std::optional<int> serverCount)
{
    QPointer<EmailStore> self(&m_store);
    const QDateTime at = clock::now();
    const std::optional<qint64> count = serverCount ? std::optional<qint64>(*serverCount) : std::nullopt;
    auto writing = m_store.m_database.tryWriteAsync([id = folder.id, at, count](SqliteConnection &db) {
        FolderQueries::recordCounted(db, id, clock::toSeconds(at), count);
    });
    if (const auto done = co_await std::move(writing); !done) {
        log::warning("⚠️", "EmailStore", QStringLiteral("记录文件夹同步时间失败: ") + done.error().message);
        co_return;
    }
    if (!self || !self->m_folders.contains(folder.accountId))
        co_return;
    bool changed = false;
    for (EmailFolder &f : self->m_folders[folder.accountId]) {
        if (f.id != folder.id)
            continue;
        // The first count of a folder is what moves it between the sidebar's two lists.
        changed = !f.lastSyncDate || (count && f.totalCount != *count);
        f.lastSyncDate = at;
        if (count)
            f.totalCount = *count;
    }
    // Only the folder's count moved: the sidebar follows, the message lists have nothing to read.
    if (changed)
        Q_EMIT self->countsChanged();
}

QCoro::Task<Result<int, EmailStoreError>> EmailStoreReceiving::completeFolderInBackground(EmailAccount account,
                                                                                 EmailFolder folder,
                                                                                 EmailService *service)
{
    Q_ASSERT(m_store.thread() == QThread::currentThread());
    QPointer<EmailStore> self(&m_store);
    if (folder.isLocalFolder())
        co_return 0;
    auto reading = m_store.m_database.tryReadAsync([accountId = account.id, folderId = folder.id](SqliteConnection &db) {
        return MessageQueries::storedUids(db, accountId, folderId);
    });
    auto known = co_await std::move(reading);
    if (!known)
        co_return EmailStoreError::databaseText(known.error().message);
    if (!self)
        co_return EmailStoreError::unavailable();
    EmailService &mail = service ? *service : self->mailService();
    auto starting = mail.startFolderRemainder(std::move(account), std::move(folder), std::move(*known));
    auto started = co_await starting;
    if (!started)
        co_return EmailStoreError::service(started.error().localizedDescription());
    co_return started.value();
}

QCoro::Task<std::optional<quint32>> EmailStoreReceiving::smallestStoredUid(QUuid accountId, QUuid folderId)
{
    auto reading =
        m_store.m_database.tryReadAsync([accountId, folderId](SqliteConnection &db) -> std::optional<quint32> {
            return MessageQueries::smallestStoredUid(db, accountId, folderId);
        });
    auto smallest = co_await std::move(reading);
    if (!smallest) {
        log::error("❌", "EmailStore", QStringLiteral("读取最小 UID 失败: ") + smallest.error().message);
        co_return std::nullopt;
    }
    co_return *smallest;
}

QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStoreReceiving::syncOlderFolderMessages(EmailAccount account, EmailFolder folder, int limit, EmailService *service,
                                             bool fromNewest)
{
    Q_ASSERT(m_store.thread() == QThread::currentThread());
    QPointer<EmailStore> self(&m_store);
    // RFC 3501 §2.3.1.1: UIDs are 32-bit; below the largest one is every UID in use.
    quint32 before = 4294967295U;
    if (!fromNewest) {
        auto finding = smallestStoredUid(account.id, folder.id);
        const std::optional<quint32> smallest = co_await finding;
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        if (smallest)
            before = *smallest;
    }
    EmailService &mail = service ? *service : self->mailService();
    auto listing = mail.syncOlderMessages(account, folder, before, limit);
    auto listed = co_await listing;
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    if (listed && !folder.isLocalFolder()) {
        // From the top, a page shorter than asked is the whole folder.
        const bool whole = before == 4294967295U && listed.value().size() < limit;
        auto recording =
            recordFolderCounted(folder, whole ? std::optional<int>(int(listed.value().size())) : std::nullopt);
        co_await std::move(recording);
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
    }
    auto saving = saveSyncedSlice(std::move(listed), folder);
    co_return co_await saving;
}

QCoro::Task<Result<EmailStore::FolderSyncOutcome, EmailStoreError>>
EmailStoreReceiving::saveSyncedSlice(Result<QList<EmailMessage>, EmailServiceError> listed, EmailFolder folder)
{
    QPointer<EmailStore> self(&m_store);
    if (!listed)
        co_return Answer(EmailStoreError::service(listed.error().localizedDescription()));
    if (!self)
        co_return Answer(EmailStoreError::unavailable());
    EmailStore::FolderSyncOutcome outcome;
    outcome.fetched = std::move(listed).value();
    if (!outcome.fetched.isEmpty()) {
        auto saving = self->saveFetchedMessages(outcome.fetched, folder);
        auto saved = co_await saving;
        if (!saved)
            co_return Answer(saved.error());
        if (!self)
            co_return Answer(EmailStoreError::unavailable());
        outcome.saved = std::move(saved).value();
    }
    co_return Answer(std::move(outcome));
}

} // namespace orvelle
