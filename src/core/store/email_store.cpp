/*
 * Keeps the loaded accounts, folders and message lists in memory and replaces them through setters
 * that assign first and emit signals afterwards. Lower layers reach the store through two adapters
 * with weak pointers, which installAsShared registers together with the thread exporter's
 * callbacks. shared() builds the process-wide instance, gives it a pipeline from the factory and
 * then starts the start-up sequence. List changes also advance revision counters and keep a flag
 * for long bodies, so that releaseLongBody can skip its search when no list can hold one. The
 * setters assert that they run on the store's own thread.
 */
#include "store/email_store.h"

#include "content/email_thread_exporter.h"
#include "database/email_database_error.h"
#include "database/email_message_rows.h"
#include "database/email_message_source.h"
#include "database/message_queries_for_viewmodel.h"
#include "model/held_body.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"
#include "store/email_store_accounts_folders.h"
#include "store/email_store_counts.h"
#include "store/email_store_drafts.h"
#include "store/email_store_loading.h"
#include "store/email_store_read_state.h"
#include "store/email_store_receiving.h"
#include "store/email_store_updates.h"
#include "store/email_store_upkeep.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_store_access.h"

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace orvelle {

namespace {

// Lower layers reach the store through these two interfaces; both only hold it weakly.
class StoreAccess final : public EmailStoreAccess
{
public:
    // The pointer clears itself when the store is destroyed. From then on the reads answer with an
    // empty value, the writes with an error text, and the void calls return at once.
    explicit StoreAccess(EmailStore *store) : m_store(store) {}
    QList<EmailFolder> folders(const QUuid &accountId) override
    {
        return m_store ? m_store->folders(accountId) : QList<EmailFolder>();
    }
    std::optional<EmailAccount> account(const QUuid &accountId) override
    {
        return m_store ? m_store->account(accountId) : std::nullopt;
    }
    QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) override
    {
        // From here on the coroutine works with its own locals and not with members, so after the
        // wait it touches neither the adapter nor the store.
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return Status<QString>(QStringLiteral("邮件存储不可用"));
        auto save = store->saveFetchedMessages(std::move(messages), std::move(folder));
        const auto saved = co_await save;
        if (!saved)
            co_return Status<QString>(saved.error().localizedDescription());
        co_return success<QString>();
    }
    QCoro::Task<Status<QString>> saveFetchedMessagesInTurn(QList<EmailMessage> messages, EmailFolder folder,
                                                           std::function<void()> queued) override
    {
        // The callback can fall due in two places, inside the store's save and at the end of this
        // coroutine, so both share one holder and whichever comes first uses it up.
        auto once = std::make_shared<std::function<void()>>(std::move(queued));
        auto handOver = [once] {
            // std::exchange empties the holder before the function runs, so a later or nested call
            // finds nothing to run.
            if (*once)
                std::exchange(*once, {})();
        };
        QPointer<EmailStore> store = m_store;
        if (!store) {
            // The turn is handed over even without a store, so a caller that waits for the
            // callback is released.
            handOver();
            co_return Status<QString>(QStringLiteral("邮件存储不可用"));
        }
        // Each batch commits on its own: its answer (and the next batch's turn) never waits for a
        // quiet database.
        EmailStore::SaveHandOff handOff{handOver, nullptr, false};
        auto save = store->saveFetchedMessages(std::move(messages), std::move(folder), std::move(handOff));
        const auto saved = co_await save;
        // A save that queued no row write has not called the callback, so the turn passes on here;
        // after a queued write this does nothing. It stands before the error check so that a
        // failed save lets the next batch go on too.
        handOver();
        if (!saved)
            co_return Status<QString>(saved.error().localizedDescription());
        co_return success<QString>();
    }
    QCoro::Task<Status<QString>> recordServerMove(QUuid messageId, EmailFolder target,
                                                  std::optional<quint32> newUid) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return Status<QString>(QStringLiteral("邮件存储不可用"));
        auto record = store->recordServerMove(messageId, std::move(target), newUid);
        const auto recorded = co_await record;
        if (!recorded)
            co_return Status<QString>(recorded.error().localizedDescription());
        co_return success<QString>();
    }
    QCoro::Task<void> recordServerMoveFailure(QUuid messageId, EmailFolder source, quint32 sourceUid) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return;
        auto record = store->recordServerMoveFailure(messageId, std::move(source), sourceUid);
        co_await record;
    }

    QCoro::Task<VanishedRows> vanishedRows(EmailFolder folder, QList<quint32> serverUids) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return VanishedRows();
        auto reading = store->receiving().vanishedRows(std::move(folder), std::move(serverUids));
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::optional<qint64>> uidChanges(EmailFolder folder) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return std::nullopt;
        auto reading = store->receiving().uidChanges(std::move(folder));
        co_return co_await std::move(reading);
    }
    QCoro::Task<QList<CopyElsewhere>> copiesElsewhere(EmailFolder folder, QList<QPair<quint32, QString>> fresh) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return QList<CopyElsewhere>();
        auto reading = store->receiving().copiesElsewhere(std::move(folder), std::move(fresh));
        co_return co_await std::move(reading);
    }
    QCoro::Task<Status<QString>> settleVanishedRows(EmailFolder from, QList<VanishedPlacement> placements) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return Status<QString>(QStringLiteral("邮件存储不可用"));
        auto settling = store->receiving().settleVanishedRows(std::move(from), std::move(placements));
        const auto settled = co_await std::move(settling);
        if (!settled)
            co_return Status<QString>(settled.error().localizedDescription());
        co_return success<QString>();
    }

    QCoro::Task<std::optional<FolderFlagBasis>> serverFlagBasis(EmailFolder folder, bool withUids) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return std::nullopt;
        auto reading = store->serverFlagBasis(folder.accountId, folder.id, withUids);
        auto read = co_await std::move(reading);
        // A failed read becomes nullopt, the same answer as for a missing store, so the cause
        // remains only in the log.
        if (!read) {
            log::warning("⚠️", "EmailStore",
                         QStringLiteral("读取服务器标记状态失败: ") + read.error().localizedDescription());
            co_return std::nullopt;
        }
        co_return std::move(read.value());
    }
    QCoro::Task<Result<QList<FlagPush>, QString>> takeServerFlags(EmailFolder folder, QList<ReportedFlags> report,
                                                                  FolderFlagMark mark) override
    {
        QPointer<EmailStore> store = m_store;
        // The bare text becomes the error side of the Result, while the list returned at the end
        // becomes its value.
        if (!store)
            co_return QStringLiteral("邮件存储不可用");
        auto taking = store->takeServerFlags(std::move(folder), std::move(report), mark);
        auto taken = co_await std::move(taking);
        if (!taken)
            co_return taken.error().localizedDescription();
        co_return std::move(taken.value());
    }
    QCoro::Task<void> recordPushedFlags(EmailFolder folder, QList<FlagPush> pushed) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return;
        auto recording = store->recordPushedFlags(std::move(folder), std::move(pushed));
        // The void return type leaves the log line as the only sign that the record failed.
        if (const auto recorded = co_await std::move(recording); !recorded)
            log::warning("⚠️", "EmailStore",
                         QStringLiteral("记录已推送的标记失败: ") + recorded.error().localizedDescription());
    }

    QCoro::Task<QHash<QUuid, QList<FlagPush>>> unsentFlags(QUuid accountId) override
    {
        QPointer<EmailStore> store = m_store;
        if (!store)
            co_return QHash<QUuid, QList<FlagPush>>();
        auto reading = store->unsentFlags(accountId);
        auto read = co_await std::move(reading);
        // After a failed read the caller sees an empty map, just as when no flag waits to be sent;
        // only the log tells the two apart.
        if (!read) {
            log::warning("⚠️", "EmailStore",
                         QStringLiteral("读取待同步标记失败: ") + read.error().localizedDescription());
            co_return QHash<QUuid, QList<FlagPush>>();
        }
        co_return std::move(read.value());
    }

private:
    QPointer<EmailStore> m_store;
};

class MessageSource final : public EmailMessageSource
{
public:
    explicit MessageSource(EmailStore *store) : m_store(store) {}
    QHash<QUuid, QList<EmailMessage>> messagesByFolder() const override
    {
        // The map is returned by value. Qt's implicit sharing makes that cheap, and a later change
        // in the store detaches its own data, so the caller's snapshot stays as it was.
        return m_store ? m_store->messages() : QHash<QUuid, QList<EmailMessage>>();
    }

private:
    QPointer<EmailStore> m_store;
};

// Newest first; equal dates keep their order.
void sortByDateDescending(QList<EmailMessage> &list)
{
    // The comparison must stay strict: with >= two equal dates would each come before the other,
    // which breaks the ordering that stable_sort requires.
    std::stable_sort(list.begin(), list.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
}

} // namespace

namespace {
EmailStore::PipelineFactory &sharedPipelineFactory()
{
    // Built on first use, so the factory can be set early without depending on the order in which
    // static objects are initialised.
    static EmailStore::PipelineFactory factory;
    return factory;
}
// Lets setSharedReceivePipelineFactory see whether the store exists without calling shared(),
// which would create it. Null until shared() has installed the pipeline.
std::atomic<EmailStore *> sharedStore{nullptr};
} // namespace

EmailStore &EmailStore::shared()
{
    // The static initialiser runs once, on the first call. Only a raw pointer is kept, so program
    // exit does not run the store's destructor.
    static EmailStore *store = [] {
        auto *s = new EmailStore(EmailDatabase::shared(), FolderMessageCountCache::shared());
        s->installAsShared();
        // An empty factory leaves the pass-through pipeline from the constructor in place.
        // Adapters and pipeline are set before the start-up sequence begins, so the work it starts
        // already finds them.
        if (const PipelineFactory &factory = sharedPipelineFactory())
            s->setReceivePipeline(factory(*s));
        sharedStore = s;
        s->upkeep().startStartupSequence();
        return s;
    }();
    return *store;
}

EmailStore::PipelineFactory EmailStore::sharedReceivePipelineFactory()
{
    return sharedPipelineFactory();
}

// Works before and after the store exists: earlier the factory is only kept for shared() to use,
// later it is also called at once. An empty factory replaces the kept one but leaves an installed
// pipeline as it is.
void EmailStore::setSharedReceivePipelineFactory(PipelineFactory factory)
{
    sharedPipelineFactory() = std::move(factory);
    if (EmailStore *s = sharedStore.load(); s && sharedPipelineFactory())
        s->setReceivePipeline(sharedPipelineFactory()(*s));
}

// Members are built in the order of their declaration, which puts the state before the parts. Each
// part therefore receives a store whose data members exist, though the parts declared after it do
// not yet; on destruction the parts go before the state.
EmailStore::EmailStore(EmailDatabase &database, FolderMessageCountCache &countCache, QObject *parent)
    : QObject(parent), m_database(database), m_countCache(countCache),
      m_pipeline(std::make_shared<EmailReceivePipeline>()), m_loading(std::make_unique<EmailStoreLoading>(*this)),
      m_counts(std::make_unique<EmailStoreCounts>(*this)), m_receiving(std::make_unique<EmailStoreReceiving>(*this)),
      m_readState(std::make_unique<EmailStoreReadState>(*this)), m_updates(std::make_unique<EmailStoreUpdates>(*this)),
      m_accountsFolders(std::make_unique<EmailStoreAccountsFolders>(*this)),
      m_drafts(std::make_unique<EmailStoreDrafts>(*this)), m_upkeep(std::make_unique<EmailStoreUpkeep>(*this))
{
}

// Defined here because the unique_ptr members need the complete part types to delete them, and the
// header only declares those types.
EmailStore::~EmailStore() = default;

void EmailStore::installAsShared()
{
    EmailStoreAccess::install(std::make_shared<StoreAccess>(this));
    EmailMessageSource::setShared(std::make_shared<MessageSource>(this));
    // The exporter may keep its callbacks longer than the store lives, so they capture a weak
    // pointer and test it on each call.
    QPointer<EmailStore> self(this);
    EmailThreadExporter::shared().setMessageSource([self] {
        return self ? self->messages() : QHash<QUuid, QList<EmailMessage>>();
    });
    EmailThreadExporter::shared().setStoredBodySource([self](const EmailMessage &m) -> std::optional<EmailMessage> {
        if (!self)
            return std::nullopt;
        // A row that is gone gives nullopt without a log line; an exception from the read is
        // caught here so that it does not reach the exporter.
        try {
            return self->m_database.read([id = m.id](SqliteConnection &db) -> std::optional<EmailMessage> {
                const auto row = MessageQueries::currentMessageRow(db, id);
                return row ? std::optional<EmailMessage>(EmailMessageRows::decodeMessage(*row, db)) : std::nullopt;
            });
        } catch (const std::exception &e) {
            // The export then shows the preview, as for a body never fetched.
            log::warning("⚠️", "EmailStore",
                         QStringLiteral("读取导出邮件的正文失败: ") + QString::fromUtf8(e.what()));
            return std::nullopt;
        }
    });
}

std::optional<EmailAccount> EmailStore::account(const QUuid &id) const
{
    for (const EmailAccount &a : m_accounts)
        if (a.id == id)
            return a;
    return std::nullopt;
}

// A default account that is disabled does not count, and among several marked ones the first in
// list order wins.
std::optional<EmailAccount> EmailStore::defaultAccount() const
{
    for (const EmailAccount &a : m_accounts)
        if (a.isDefault && a.isEnabled)
            return a;
    return std::nullopt;
}

// Falls back in steps: the enabled default, then the first enabled account, then the first account
// even though it is disabled. With A as disabled default and B enabled, the answer is B; nullopt
// means there are no accounts.
std::optional<EmailAccount> EmailStore::preferredAccount() const
{
    if (auto d = defaultAccount())
        return d;
    for (const EmailAccount &a : m_accounts)
        if (a.isEnabled)
            return a;
    if (!m_accounts.isEmpty())
        return m_accounts.first();
    return std::nullopt;
}

QList<EmailFolder> EmailStore::folders(const QUuid &accountId) const
{
    // An unknown account gives an empty list, the same as an account without folders.
    return m_folders.value(accountId);
}

std::optional<EmailFolder> EmailStore::folder(const QUuid &folderId) const
{
    for (const QList<EmailFolder> &list : m_folders)
        for (const EmailFolder &f : list)
            if (f.id == folderId)
                return f;
    return std::nullopt;
}

// When several folders hold a copy with this id, the one returned depends on the hash's iteration
// order, which is not defined.
std::optional<EmailMessage> EmailStore::message(const QUuid &id) const
{
    for (const QList<EmailMessage> &list : m_messages)
        for (const EmailMessage &m : list)
            if (m.id == id)
                return m;
    return std::nullopt;
}

QList<EmailMessage> EmailStore::messages(const QUuid &folderId, int limit, int offset) const
{
    QList<EmailMessage> list = m_messages.value(folderId);
    // A negative limit counts as 0 and yields no rows here, whereas recentMessages takes it as no
    // limit.
    limit = std::max(limit, 0);
    offset = std::max(offset, 0);
    // A page past the end returns before the sort is paid for, and the subtraction below stays
    // positive.
    if (offset >= list.size())
        return {};
    // Sorts the local copy; the held list keeps its own order. With 120 messages, offset 100 and
    // limit 50, 20 rows remain, so the page is min(50, 20) = 20 rows.
    sortByDateDescending(list);
    return list.mid(offset, std::min<qsizetype>(limit, list.size() - offset));
}

// Joins the lists of all folders and does not remove duplicates, so a mail loaded in two folders
// appears twice and takes up two places of the limit.
QList<EmailMessage> EmailStore::recentMessages(int limit) const
{
    QList<EmailMessage> all;
    for (const QList<EmailMessage> &list : m_messages)
        all += list;
    sortByDateDescending(all);
    if (limit >= 0 && all.size() > limit)
        all.resize(limit);
    return all;
}

void EmailStore::notifyChangeOnMain()
{
    QPointer<EmailStore> self(this);
    // The zero timer fires from the event loop, after the current call stack has returned, so
    // listeners run when the caller's own changes are complete. Calls are not merged: three calls
    // give three signals.
    QTimer::singleShot(0, this, [self] {
        if (self)
            Q_EMIT self->changed();
    });
}

void EmailStore::notifyCountsOnMain()
{
    QPointer<EmailStore> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            Q_EMIT self->countsChanged();
    });
}

void EmailStore::awaitFirstPage()
{
    if (m_awaitingFirstPage)
        return;
    m_awaitingFirstPage = true;
    // Bounds the wait in case no page is ever read. The timer is not cancelled when the page comes
    // first; it then finds the flag down and does nothing.
    timing::Timer::singleShot(firstPageWait, this, [this] { endAwaitingFirstPage(); });
}

void EmailStore::endAwaitingFirstPage()
{
    if (!m_awaitingFirstPage)
        return;
    // Cleared before the signal, so a slot that calls afterFirstPage has its work run at once and
    // does not wait for a signal already under way.
    m_awaitingFirstPage = false;
    Q_EMIT firstPageRead();
}

void EmailStore::afterFirstPage(QObject *context, std::function<void()> work)
{
    if (!m_awaitingFirstPage) {
        work();
        return;
    }
    // The lambda needs the connection's handle, which exists only once connect has returned, so
    // both share it through a pointer. The lambda disconnects itself before the work, and a later
    // firstPageRead does not run it again.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &EmailStore::firstPageRead, context, [connection, work = std::move(work)] {
        QObject::disconnect(*connection);
        work();
    });
}

void EmailStore::removeMessageFromMemory(const EmailMessage &message, const QUuid &folderId)
{
    const auto it = m_messages.constFind(folderId);
    if (it == m_messages.constEnd())
        return;
    // The change is made on a copy because setFolderMessages compares the new list with the held
    // one; edited in place, the two would be equal and nothing would be announced.
    QList<EmailMessage> list = *it;
    const qsizetype before = list.size();
    // Uids are compared only when both messages have one. Two empty optionals compare equal, so
    // without the check every copy lacking a uid would match a message lacking one.
    const qsizetype removed = list.removeIf([&message](const EmailMessage &m) {
        return m.id == message.id || (m.uid && message.uid && *m.uid == *message.uid);
    });
    if (removed == 0)
        return;
    // Read now because the next line moves the list away.
    const qint64 size = list.size();
    setFolderMessages(folderId, std::move(list));
    moveCountWithList(folderId, before, size);
    notifyChangeOnMain();
}

void EmailStore::moveCountWithList(const QUuid &folderId, qsizetype before, qsizetype after)
{
    const std::optional<qint64> cached = m_countCache.count(folderId);
    // With 1000 counted and the list going from 100 to 99 rows, the count becomes max(99, 999) =
    // 999. With 98 counted the difference would give 97, so the list's 99 wins. Without a cached
    // count the list's own length is taken.
    m_countCache.setCount(cached ? std::max<qint64>(after, *cached + (after - before)) : after, folderId);
}

void EmailStore::setAccounts(QList<EmailAccount> accounts)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Gathers the ids held so far and then the new ones, so a removed account is announced too:
    // going from A, B to B, C names A, B and C, whether or not B itself changed.
    QList<QUuid> touched;
    for (const EmailAccount &a : std::as_const(m_accounts))
        touched.append(a.id);
    for (const EmailAccount &a : std::as_const(accounts))
        if (!touched.contains(a.id))
            touched.append(a.id);
    // Assigned before the first signal, so a slot that reads accounts() already gets the new list.
    m_accounts = std::move(accounts);
    m_accountsPublished = true;
    for (const QUuid &id : std::as_const(touched))
        Q_EMIT accountChanged(id);
    Q_EMIT accountsChanged();
    Q_EMIT changed();
}

void EmailStore::setFolders(QHash<QUuid, QList<EmailFolder>> folders)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Starting from the keys held so far makes sure that an account whose folder list disappears
    // is announced as well.
    QList<QUuid> touched = m_folders.keys();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        if (!touched.contains(it.key()))
            touched.append(it.key());
    m_folders = std::move(folders);
    for (const QUuid &id : std::as_const(touched))
        Q_EMIT accountFoldersChanged(id);
    Q_EMIT foldersChanged();
    Q_EMIT changed();
}

QUuid EmailStore::accountOfFolder(const QUuid &folderId) const
{
    if (const auto f = folder(folderId))
        return f->accountId;
    // A folder missing from the folder lists can still have loaded messages, and the first of them
    // names the account. With neither, the id is null.
    const QList<EmailMessage> list = m_messages.value(folderId);
    return list.isEmpty() ? QUuid() : list.first().accountId;
}

bool EmailStore::setFolderMessages(const QUuid &folderId, QList<EmailMessage> list, ListOrigin origin)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const auto held = m_messages.constFind(folderId);
    // Without an entry the question is whether the new list is empty, otherwise whether it equals
    // the held one. An empty first list is still stored, silently, so messages() gains a key for
    // the folder.
    if (held == m_messages.constEnd() ? list.isEmpty() : *held == list) {
        // A reload that found what is shown: every listener would rebuild the same lists.
        if (held == m_messages.constEnd())
            m_messages.insert(folderId, std::move(list));
        return false;
    }
    // Rows are scanned only while the flag is down. It goes up before the list is announced, so a
    // slot already sees it.
    if (!m_mayHoldLongBody && std::any_of(list.cbegin(), list.cend(), &heldBody::isLong))
        noteLongBody();
    m_messages.insert(folderId, std::move(list));
    // Advanced only on a real change, and before the signals, so that a slot comparing revisions
    // sees the new number.
    ++m_listRevision[folderId];
    Q_EMIT folderMessagesChanged(accountOfFolder(folderId), folderId);
    Q_EMIT messagesChanged();
    if (origin == ListOrigin::changed)
        Q_EMIT changed();
    return true;
}

namespace {
// Where the loaded lists hold copies of the id that `wanted` picks: folder and position.
QList<std::pair<QUuid, qsizetype>> copiesOf(const QHash<QUuid, QList<EmailMessage>> &lists, const QUuid &id,
                                            const std::function<bool(const EmailMessage &)> &wanted)
{
    // The positions hold only until a list gains, loses or reorders rows, so they must be used
    // before anything else changes the lists.
    QList<std::pair<QUuid, qsizetype>> found;
    for (auto list = lists.constBegin(); list != lists.constEnd(); ++list)
        for (qsizetype i = 0; i < list->size(); ++i)
            if (list->at(i).id == id && wanted(list->at(i)))
                found.append({list.key(), i});
    return found;
}
} // namespace

bool EmailStore::releaseLongBody(const QUuid &id)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (!m_mayHoldLongBody)
        return false;
    // One walk finds the copies to let go and whether a long body stays (a draft's, another
    // message's), which keeps the next release looking.
    QList<std::pair<QUuid, qsizetype>> copies;
    bool others = false;
    // Const iterators keep this search from detaching lists that readers still share; only lists
    // with a copy to release are opened for writing below.
    for (auto list = m_messages.cbegin(); list != m_messages.cend(); ++list)
        for (qsizetype i = 0; i < list->size(); ++i)
            if (heldBody::isLong(list->at(i))) {
                if (list->at(i).id == id)
                    copies.append({list.key(), i});
                else
                    others = true;
            }
    bool released = false;
    bool kept = false;
    for (const auto &[folderId, at] : copies) {
        // The row is changed in place without a new revision or signal. If one of two copies lets
        // go and the other does not, released and kept are both true: the caller hears of a
        // release, and the flag stays up.
        const bool let = heldBody::release(m_messages[folderId][at]);
        released = let || released;
        kept = kept || !let;
    }
    // The flag comes down only when no other message and no copy that refused still holds a long
    // body. The epoch moves with that change and stays put while the flag remains up.
    m_mayHoldLongBody = others || kept;
    if (!m_mayHoldLongBody)
        ++m_longBodyEpoch;
    return released;
}

void EmailStore::noteLongBody()
{
    // The early return makes the epoch count changes of the flag and not bodies: two long bodies
    // put in one after the other advance it once.
    if (m_mayHoldLongBody)
        return;
    m_mayHoldLongBody = true;
    ++m_longBodyEpoch;
}

bool EmailStore::holdsLongBody(const QUuid &id) const
{
    if (!m_mayHoldLongBody)
        return false;
    return !copiesOf(m_messages, id, [](const EmailMessage &m) { return heldBody::isLong(m); }).isEmpty();
}

void EmailStore::holdBody(const EmailMessage &stored)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Picks the copies without a body, where an empty string counts as none. A copy with either a
    // text or an HTML body keeps what it has.
    const auto copies = copiesOf(m_messages, stored.id, [](const EmailMessage &m) {
        return !(m.textBody && !m.textBody->isEmpty()) && !(m.htmlBody && !m.htmlBody->isEmpty());
    });
    for (const auto &[folderId, at] : copies) {
        // Only the body and the fields that describe it are copied, so each copy keeps its own
        // folder, flags and other state. Rows are neither added nor removed, which keeps the
        // remaining positions valid.
        EmailMessage &copy = m_messages[folderId][at];
        copy.textBody = stored.textBody;
        copy.htmlBody = stored.htmlBody;
        copy.isBodyLoaded = true;
        copy.bodyCachedAt = stored.bodyCachedAt;
        copy.containsRemoteResources = stored.containsRemoteResources;
        if (heldBody::isLong(copy))
            noteLongBody();
    }
}

void EmailStore::changeFolderMessages(const QUuid &folderId, const QList<qsizetype> &positions,
                                      const std::function<void(EmailMessage &)> &change)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const auto held = m_messages.find(folderId);
    // An unknown folder or an empty set of positions leaves revision and signals alone.
    if (held == m_messages.end() || positions.isEmpty())
        return;
    QList<EmailMessage> &list = held.value();
    // The positions are used as indexes without a range check, so the caller must have taken them
    // from the list as it is now.
    for (const qsizetype at : positions) {
        change(list[at]);
        if (!m_mayHoldLongBody && heldBody::isLong(list.at(at)))
            noteLongBody();
    }
    // No comparison is made here, so the revision and the signals follow even when the change left
    // the rows equal.
    ++m_listRevision[folderId];
    Q_EMIT folderMessagesChanged(accountOfFolder(folderId), folderId);
    Q_EMIT messagesChanged();
    Q_EMIT changed();
}

void EmailStore::removeFolderMessages(const QUuid &folderId)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Looked up before the removal, because accountOfFolder may have to read the account from the
    // first message of this very list.
    const QUuid accountId = accountOfFolder(folderId);
    m_messages.remove(folderId);
    // Both counters keep their entries after the list is gone, so a later load goes on from higher
    // numbers, and work begun on the dropped list cannot take the new one for its own. The signals
    // follow even when no list was held.
    ++m_listGeneration[folderId];
    ++m_listRevision[folderId];
    Q_EMIT folderMessagesChanged(accountId, folderId);
    Q_EMIT messagesChanged();
    Q_EMIT changed();
}

void EmailStore::setReceivePipeline(std::shared_ptr<EmailReceivePipeline> pipeline)
{
    // A null pointer brings back the pass-through pipeline, so receivePipeline() always has an
    // object to refer to after this call. The replaced pipeline lives on while someone still holds
    // its handle.
    m_pipeline = pipeline ? std::move(pipeline) : std::make_shared<EmailReceivePipeline>();
}

void EmailStore::refreshBadge()
{
    // The hook is empty in default Services, and calling an empty std::function throws, hence the
    // test.
    if (m_services.scheduleBadgeRefresh)
        m_services.scheduleBadgeRefresh();
}

} // namespace orvelle
