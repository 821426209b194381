#include "mcp/mcp_sync_tools.h"

#include "database/account_sync_lock.h"
#include "database/email_database.h"
#include "database/message_queries_for_mcp.h"
#include "database/message_queries_for_receive.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_body_loader.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_interface_text.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_pending_work.h"
#include "mcp/mcp_result_objects.h"
#include "mcp/mcp_store_backend.h"
#include "mcp/mcp_tool_arguments.h"
#include "mcp/mcp_webhook_tools.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QSet>
#include <limits>

namespace orvelle::MCPStdioServer {

namespace {

constexpr const char *kComponent = "MCP";

int syncLimit(const QJsonObject &arguments)
{
    return int(std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), 200), 1, 1000));
}

// What the folder held before a sync: whether it held rows, its highest UID, and the last rowid of
// the table then (rows up to it were stored before the sync). The keys of the folder's rows are
// read afterwards for the few fetched messages that can be new, not for the whole folder: a
// folder filled by many calls would otherwise read every stored row on each call.
struct StoredBefore {
    bool hadRows = false;
    std::optional<quint32> highestUid;
    qint64 lastRowid = 0;
};

StoredBefore storedBefore(const QUuid &accountId, const QUuid &folderId)
{
    return EmailDatabase::shared().read([accountId, folderId](SqliteConnection &db) {
        StoredBefore out;
        out.hadRows = MessageQueries::folderHasRows(db, accountId, folderId);
        const auto highest = MessageQueries::highestStoredUid(db, uuid::toText(accountId), uuid::toText(folderId)).integer();
        if (highest && *highest >= 0)
            out.highestUid = quint32(std::min<qint64>(*highest, std::numeric_limits<quint32>::max()));
        out.lastRowid = MessageQueries::lastRowid(db);
        return out;
    });
}

// New mail is what arrived after the last sync: above the highest UID stored before this one, with
// a key no row stored before carries. Older messages a larger limit now reaches are filled in, not
// announced.
QList<EmailMessage> newSince(const QList<EmailMessage> &fetched, const StoredBefore &before, const EmailFolder &folder)
{
    QList<EmailMessage> candidates;
    for (const EmailMessage &m : fetched) {
        // Without a stored UID the keys alone decide.
        if (!before.highestUid || (m.uid && *m.uid > *before.highestUid))
            candidates.append(m);
    }
    if (candidates.isEmpty())
        return {};
    const QSet<QString> stored = EmailDatabase::shared().read([&](SqliteConnection &db) {
        return storedKeysAmong(db, folder.accountId, folder.id, candidates, before.lastRowid);
    });
    QList<EmailMessage> out;
    for (const EmailMessage &m : std::as_const(candidates))
        if (!stored.contains(messageSyncKey(m)))
            out.append(m);
    return out;
}

// The stored rows of the new messages, as the store saved them: a fetched message may have been
// merged into an existing row, so its own id is not necessarily the row id.
QList<EmailMessage> savedRows(const QList<EmailMessage> &newMessages, const QList<EmailMessage> &fresh,
                              const EmailFolder &folder)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QList<EmailMessage> rows;
        QSet<QUuid> seen;
        const QString account = uuid::toText(folder.accountId);
        const QString folderText = uuid::toText(folder.id);
        for (const EmailMessage &m : newMessages) {
            std::optional<QUuid> rowId;
            for (const EmailMessage &f : fresh) {
                if (f.id == m.id || (m.uid && f.uid == m.uid)) {
                    rowId = f.id;
                    break;
                }
            }
            if (!rowId && m.uid)
                rowId = MessageQueries::idByUid(db, account, folderText, qint64(*m.uid));
            if (!rowId && m.messageId && !m.messageId->isEmpty())
                rowId = MessageQueries::idByMessageId(db, account, folderText, *m.messageId);
            if (!rowId || seen.contains(*rowId)) {
                if (!rowId)
                    log::warning("⚠️", kComponent, QStringLiteral("新邮件未找到已保存的记录，跳过 Webhook: uid=%1")
                                                       .arg(m.uid ? QString::number(*m.uid) : QStringLiteral("-")));
                continue;
            }
            seen.insert(*rowId);
            try {
                rows.append(fetchMessageRow(db, *rowId));
            } catch (const MCPError &) {
                // Deleted meanwhile (or its account turned private): nothing to announce.
            }
        }
        return rows;
    });
}

struct FolderSyncOutcome {
    qsizetype messageCount = 0;
    qsizetype newMessageCount = 0;
    std::optional<int> remainingCount;

    // "synced" only for a folder that is complete on this side.
    QString status() const
    {
        return remainingCount.value_or(0) > 0 ? QStringLiteral("partial") : QStringLiteral("synced");
    }
    void addTo(QJsonObject &result) const
    {
        result.insert(QStringLiteral("messageCount"), qint64(messageCount));
        result.insert(QStringLiteral("newMessageCount"), qint64(newMessageCount));
        if (remainingCount)
            result.insert(QStringLiteral("remainingCount"), *remainingCount);
        result.insert(QStringLiteral("status"), status());
    }
};

// One folder: stored keys, server sync, save, new-mail count and the inbox webhooks.
QCoro::Task<FolderSyncOutcome> syncOneFolder(EmailAccount account, EmailFolder folder, int limit)
{
    const StoredBefore before = storedBefore(account.id, folder.id);
    auto syncTask = MCPMailBackend::current()->syncMessages(account, folder, limit);
    const MCPSyncOutcome synced = co_await syncTask;
    const QList<EmailMessage> &fetched = synced.fetched;
    const QList<EmailMessage> &fresh = synced.saved;

    // A folder's first sync reports no new mail and announces none.
    const QList<EmailMessage> newMessages = before.hadRows ? newSince(fetched, before, folder) : QList<EmailMessage>();
    FolderSyncOutcome outcome;
    // Older mail filled in behind the slice is counted, never announced as new.
    outcome.messageCount = fetched.size() + synced.older.size();
    outcome.remainingCount = synced.remainingCount;
    outcome.newMessageCount = newMessages.size();
    if (folder.type == EmailFolderType::inbox && !newMessages.isEmpty()) {
        const QList<EmailMessage> rows = savedRows(newMessages, fresh, folder);
        if (const auto webhooks = MCPWebhookBackend::current(); webhooks && !rows.isEmpty()) {
            auto deliverTask = webhooks->deliverEmailReceived(rows, account, folder);
            co_await deliverTask;
        }
    }
    co_return outcome;
}

bool selectedForSync(const EmailFolder &folder, bool inboxOnly)
{
    return inboxOnly ? folder.type == EmailFolderType::inbox : !folder.isLocalFolder();
}

// A wait for another process's sync ends before the call's own limit, so that the caller reads
// which sync it waited for rather than the bridge's time-out.
std::chrono::milliseconds otherSyncWaitLimit()
{
    return std::chrono::milliseconds(qint64(asyncTimeoutMs()) * 9 / 10);
}

// How far back a tool sync reaches in each folder: the newest `limit`, any date (the older mail a
// folder lacks is filled in behind them).
AccountSyncLock::Reach toolReach(int limit)
{
    return AccountSyncLock::Reach{limit, std::nullopt};
}

// A sync tool's hold on the account's lock. While held it counts as the process's pending work:
// a sync that outlives its answer (the call's time limit passed first) still holds the account
// until it ends, and the process waits for it at the end of input before it gives the lock up.
class AccountHold
{
public:
    explicit AccountHold(const QUuid &accountId) : m_lock(EmailDatabase::shared().path(), accountId) {}
    ~AccountHold()
    {
        m_lock.release();
        if (m_pending)
            pendingWork::leave();
    }
    AccountHold(const AccountHold &) = delete;
    AccountHold &operator=(const AccountHold &) = delete;

    AccountSyncLock::Take tryTake()
    {
        const AccountSyncLock::Take take = m_lock.tryTake();
        if (take == AccountSyncLock::Take::taken && !m_pending) {
            pendingWork::enter();
            m_pending = true;
        }
        return take;
    }
    AccountSyncLock &lock() { return m_lock; }

private:
    AccountSyncLock m_lock;
    bool m_pending = false;
};

QString holderText(const AccountSyncLock &lock)
{
    const std::optional<AccountSyncLock::Holder> holder = lock.holder();
    return holder ? holder->description() : QStringLiteral("?");
}

// What is left of the call's wait for other syncs, begun at `begun`.
std::chrono::milliseconds waitLeft(qint64 begun)
{
    const qint64 spent = timing::scheduler().monotonicMs() - begun;
    return std::chrono::milliseconds(std::max<qint64>(0, otherSyncWaitLimit().count() - spent));
}

MCPError stillSyncingElsewhere(const QString &holder, std::chrono::milliseconds limit)
{
    return MCPError(localized::format(
        interfaceText(QStringLiteral("此账号正由另一个进程同步（%@），等待 %@ 秒后仍未结束，请稍后再试")),
        {holder, QString::number(limit.count() / 1000)}));
}

// Another process (the window, or another server) is syncing the account: the call waits for it
// and answers with what that sync stored, instead of listing and writing the same folders beside
// it. Each folder's counts are the rows stored while it waited (messageCount) and those of them
// above the UIDs it held before (newMessageCount; none at a folder's first sync). Whatever the
// other sync could not store is not known here; webhooks are that sync's to deliver.
QCoro::Task<std::optional<QJsonValue>> joinOtherSync(EmailAccount account, bool inboxOnly, int limitPerFolder,
                                                     QString holder, qint64 begun)
{
    log::info("🔄", kComponent,
              QStringLiteral("账号正由另一个进程同步，等待其结束: %1 (%2)").arg(account.emailAddress, holder));
    QHash<QUuid, StoredBefore> before;
    for (const EmailFolder &folder : loadFolders(account.id))
        if (!folder.isLocalFolder())
            before.insert(folder.id, storedBefore(account.id, folder.id));
    auto waiting = AccountSyncLock::waitForOther(EmailDatabase::shared().path(), account.id, waitLeft(begun));
    const AccountSyncLock::Wait waited = co_await waiting;
    if (waited != AccountSyncLock::Wait::ended)
        throw stillSyncingElsewhere(holder, otherSyncWaitLimit());
    // Joined only when that sync reached back at least as far in every folder as this call would.
    if (!AccountSyncLock::lastOutcome(EmailDatabase::shared().path(), account.id)
             .canBeJoinedFor(toolReach(limitPerFolder)))
        co_return std::nullopt;
    log::info("🔄", kComponent, QStringLiteral("另一个进程的同步已结束，按其结果回复: ") + account.emailAddress);

    QJsonArray entries;
    for (const EmailFolder &folder : loadFolders(account.id)) {
        if (!selectedForSync(folder, inboxOnly))
            continue;
        const StoredBefore held = before.value(folder.id);
        const MessageQueries::RowsStoredSince since = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return MessageQueries::rowsStoredSince(db, account.id, folder.id, held.lastRowid,
                                                   held.highestUid ? std::optional<qint64>(*held.highestUid)
                                                                   : std::nullopt);
        });
        FolderSyncOutcome outcome;
        outcome.messageCount = since.rows;
        outcome.newMessageCount = held.hadRows ? since.aboveUid : 0;
        QJsonObject entry{{QStringLiteral("folderId"), uuid::toText(folder.id)},
                          {QStringLiteral("folder"), folder.name}};
        outcome.addTo(entry);
        entries.append(entry);
    }
    co_return std::optional<QJsonValue>(QJsonObject{
        {QStringLiteral("accountId"), uuid::toText(account.id)},
        {QStringLiteral("status"), QStringLiteral("synced")},
        {QStringLiteral("folders"), entries},
    });
}

} // namespace

QString messageSyncKey(const EmailMessage &message)
{
    if (message.messageId && !message.messageId->isEmpty())
        return QStringLiteral("mid:") % message.messageId->toLower();
    if (message.uid)
        return QStringLiteral("uid:") % QString::number(*message.uid);
    const qint64 whole = message.date.isValid() ? message.date.toMSecsSinceEpoch() / 1000 : 0;
    return QStringLiteral("fallback:") % message.subject % u'|' % message.from.email.toLower() % u'|'
        % QString::number(whole);
}

QCoro::Task<QJsonValue> fetchMessageTool(QJsonObject arguments)
{
    const QUuid messageId = requireUUIDArgument(arguments, QStringLiteral("messageId"));
    const EmailMessage message = loadMessage(messageId);
    const EmailAccount account = loadAccount(message.accountId);
    auto bodyTask = ensureBodyLoaded(message, account);
    const EmailMessage loaded = co_await bodyTask;
    co_return QJsonValue(messageDetailJSON(loaded));
}

QCoro::Task<QJsonValue> syncFolderTool(QJsonObject arguments)
{
    const QUuid folderId = requireUUIDArgument(arguments, QStringLiteral("folderId"));
    const EmailFolder folder = loadFolder(folderId);
    if (folder.isLocalFolder())
        throw MCPError(QStringLiteral("本地虚拟文件夹不能执行 IMAP 同步"));
    const EmailAccount account = loadAccount(folder.accountId);
    const int limit = syncLimit(arguments);

    // The folder is listed and written under the account's lock too, never beside another
    // process's sync of the account. It never joins that sync: once it ended this one runs (and
    // mostly finds nothing new); and it is never one a whole sync may stand on ("partial").
    AccountHold gate(account.id);
    const qint64 begun = timing::scheduler().monotonicMs();
    while (gate.tryTake() == AccountSyncLock::Take::heldElsewhere) {
        const QString holder = holderText(gate.lock());
        log::info("🔄", kComponent,
                  QStringLiteral("账号正由另一个进程同步，等待其结束后同步文件夹 %1: %2 (%3)")
                      .arg(folder.name, account.emailAddress, holder));
        auto waiting = AccountSyncLock::waitForOther(EmailDatabase::shared().path(), account.id, waitLeft(begun));
        if (co_await waiting != AccountSyncLock::Wait::ended)
            throw stillSyncingElsewhere(holder, otherSyncWaitLimit());
    }

    auto task = syncOneFolder(account, folder, limit);
    const FolderSyncOutcome outcome = co_await task;
    gate.lock().markPartial();
    QJsonObject result{
        {QStringLiteral("accountId"), uuid::toText(account.id)},
        {QStringLiteral("folderId"), uuid::toText(folder.id)},
    };
    outcome.addTo(result);
    co_return QJsonValue(result);
}

QCoro::Task<QJsonValue> syncAccountTool(QJsonObject arguments)
{
    const QUuid accountId = requireUUIDArgument(arguments, QStringLiteral("accountId"));
    const EmailAccount account = loadAccount(accountId);
    if (!account.isEnabled)
        throw MCPError(QStringLiteral("邮箱账号已停用"));
    const int limit = syncLimit(arguments);
    const bool inboxOnly = arguments.value(QStringLiteral("inboxOnly")) == QJsonValue(true);

    // One full sync of an account at a time, across processes: held until this call's work ends.
    // After another process's sync that failed, died, covered some folders only or reached back
    // less far than this call, this one runs itself.
    AccountHold gate(accountId);
    const qint64 begun = timing::scheduler().monotonicMs();
    while (gate.tryTake() == AccountSyncLock::Take::heldElsewhere) {
        auto joining = joinOtherSync(account, inboxOnly, limit, holderText(gate.lock()), begun);
        std::optional<QJsonValue> joined = co_await joining;
        if (joined)
            co_return std::move(*joined);
        log::info("🔄", kComponent,
                  QStringLiteral("另一个进程的同步未完成或未覆盖本次同步范围，本次同步照常进行: ") +
                      account.emailAddress);
    }

    QList<EmailFolder> folders = loadFolders(accountId);
    const bool hasServerFolder =
        std::any_of(folders.cbegin(), folders.cend(), [](const EmailFolder &f) { return !f.isLocalFolder(); });
    if (!hasServerFolder) {
        auto listTask = MCPMailBackend::current()->fetchFolders(account);
        const QList<EmailFolder> listed = co_await listTask;
        const auto store = MCPStoreBackend::required();
        for (const EmailFolder &f : listed) {
            auto mergeTask = store->findOrMergeFolder(f);
            co_await mergeTask;
        }
        folders = loadFolders(accountId);
    }

    QJsonArray entries;
    QStringList failures;
    bool incomplete = false;
    for (const EmailFolder &folder : std::as_const(folders)) {
        if (!selectedForSync(folder, inboxOnly))
            continue;
        QJsonObject entry{{QStringLiteral("folderId"), uuid::toText(folder.id)}, {QStringLiteral("folder"), folder.name}};
        try {
            auto task = syncOneFolder(account, folder, limit);
            const FolderSyncOutcome outcome = co_await task;
            outcome.addTo(entry);
            incomplete = incomplete || outcome.remainingCount.value_or(0) > 0;
        } catch (...) {
            const QString error = describeError(std::current_exception());
            log::warning("⚠️", kComponent, QStringLiteral("文件夹同步失败 %1: %2").arg(folder.name, error));
            entry.insert(QStringLiteral("status"), QStringLiteral("failed"));
            entry.insert(QStringLiteral("error"), error);
            failures.append(folder.name % QStringLiteral(": ") % error);
        }
        entries.append(entry);
    }
    // Nothing synced at all is a failure of the call, not a "partial" success.
    if (!entries.isEmpty() && failures.size() == entries.size())
        throw MCPError(QStringLiteral("所有文件夹同步失败: ") % failures.join(QStringLiteral("; ")));
    // A sync that waited for this one joins it only when it did all its work, over every folder:
    // the window's Sync must not take an inbox-only call for its own.
    if (failures.isEmpty() && !inboxOnly)
        gate.lock().markSucceeded(toolReach(limit));
    else if (failures.isEmpty())
        gate.lock().markPartial();
    co_return QJsonValue(QJsonObject{
        {QStringLiteral("accountId"), uuid::toText(account.id)},
        {QStringLiteral("status"),
         failures.isEmpty() && !incomplete ? QStringLiteral("synced") : QStringLiteral("partial")},
        {QStringLiteral("folders"), entries},
    });
}

} // namespace orvelle::MCPStdioServer
