/*
 * Reads a window's opening rows and count ahead of time and hands them to the first caller that
 * asks. start() fills two slots, each with a future and a shared answer, before one reader thread
 * runs both reads in turn. A take empties its slot, awaits the future and passes the value on if
 * database, limit and account match; otherwise the caller gets nullopt. The slots have no lock:
 * the thread writes to the shared answers and does not touch the slots. finish() joins the thread,
 * after which start() can run again.
 */
#include "store/email_store_first_reads.h"

#include "database/account_queries.h"
#include "platform/log.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <memory>
#include <thread>

namespace orvelle {

namespace {

struct Rows {
    QUuid accountId;
    EmailStore::StampedMessages stamped;
};

struct Count {
    QUuid accountId;
    qint64 count = 0;
};

// One read's answer and the database it was read from, both written before `done` finishes.
template<typename T> struct Answer {
    EmailDatabase *database = nullptr;
    std::optional<T> value;
};

// The answer is shared between the slot and the reader thread, so it stays alive whichever of them
// lets go last.
template<typename T> struct Early {
    int limit = 0;
    QFuture<void> done;
    std::shared_ptr<Answer<T>> answer;
};

std::optional<Early<Rows>> &earlyRows()
{
    static std::optional<Early<Rows>> early;
    return early;
}

std::optional<Early<Count>> &earlyCount()
{
    static std::optional<Early<Count>> early;
    return early;
}

// A std::thread destroyed while joinable ends the process, so finish() has to run before statics
// are destroyed.
std::thread &reader()
{
    static std::thread thread;
    return thread;
}

// The account a window selects first: the default enabled one, else the first listed.
std::optional<QUuid> openingAccount(SqliteConnection &db)
{
    const QList<EmailAccount> accounts = AccountQueries::allAccounts(db);
    for (const EmailAccount &a : accounts)
        if (a.isDefault && a.isEnabled)
            return a.id;
    if (accounts.isEmpty())
        return std::nullopt;
    // Reached when no account is both default and enabled; the first one is taken even if it is
    // disabled.
    return accounts.constFirst().id;
}

std::optional<Rows> readRows(SqliteConnection &db, int limit)
{
    const std::optional<QUuid> account = openingAccount(db);
    if (!account)
        return std::nullopt;
    Rows rows{*account, {}};
    // In one job, as the store's own read: nothing is written between the stamp and the rows.
    rows.stamped.stamp = MessageQueries::listedRowsStamp(db);
    rows.stamped.rows = MessageQueries::aggregateMessages(db, *account, limit);
    return rows;
}

std::optional<Count> readCount(SqliteConnection &db)
{
    const std::optional<QUuid> account = openingAccount(db);
    if (!account)
        return std::nullopt;
    const qint64 n = MessageQueries::accountMessageCount(db, *account);
    if (n < 1)
        return std::nullopt;
    return Count{*account, n};
}

template<typename T, typename Read>
void answer(EmailDatabase &database, Answer<T> &into, QPromise<void> &promise, Read read)
{
    // Set before the read, so a failed read still names its database and just leaves the value
    // empty.
    into.database = &database;
    try {
        into.value = database.read(read);
    } catch (const std::exception &e) {
        log::warning("⚠️", "EmailStore", QStringLiteral("启动预读失败: ") + QString::fromUtf8(e.what()));
    }
    // Outside the try, so a failed read also releases a caller waiting on the future.
    promise.finish();
}

template<typename T>
QCoro::Task<std::optional<T>> take(std::optional<Early<T>> &slot, EmailDatabase &database, int limit)
{
    // The first read asking decides: a read of another size leaves the early one to no one, so
    // it never answers a later read with rows of the start.
    if (!slot)
        co_return std::nullopt;
    Early<T> early = std::move(*slot);
    // Emptied before the wait: a second caller arriving meanwhile finds no slot and reads for
    // itself.
    slot.reset();
    if (early.limit != limit)
        co_return std::nullopt;
    co_await early.done;
    if (early.answer->database != &database)
        co_return std::nullopt;
    co_return std::move(early.answer->value);
}

} // namespace

void EmailStoreFirstReads::start(std::function<EmailDatabase &()> database, int allMailLimit)
{
    if (reader().joinable())
        return;
    auto rowsDone = std::make_shared<QPromise<void>>();
    auto countDone = std::make_shared<QPromise<void>>();
    auto rows = std::make_shared<Answer<Rows>>();
    auto count = std::make_shared<Answer<Count>>();
    rowsDone->start();
    countDone->start();
    earlyRows() = Early<Rows>{allMailLimit, rowsDone->future(), rows};
    // A count has no size; the 0 matches the limit takeAccountCount passes.
    earlyCount() = Early<Count>{0, countDone->future(), count};
    reader() = std::thread([database = std::move(database), allMailLimit, rowsDone, countDone, rows, count] {
        EmailDatabase &db = database();
        answer(db, *rows, *rowsDone, [allMailLimit](SqliteConnection &c) { return readRows(c, allMailLimit); });
        answer(db, *count, *countDone, [](SqliteConnection &c) { return readCount(c); });
    });
}

void EmailStoreFirstReads::finish()
{
    if (reader().joinable())
        reader().join();
}

QCoro::Task<std::optional<EmailStore::StampedMessages>> EmailStoreFirstReads::takeAllMail(EmailDatabase &database,
                                                                                          QUuid accountId, int limit)
{
    auto taking = take(earlyRows(), database, limit);
    std::optional<Rows> rows = co_await std::move(taking);
    // The account was picked by the reader thread, so it is known only now and may differ from the
    // caller's.
    if (!rows || rows->accountId != accountId)
        co_return std::nullopt;
    co_return std::move(rows->stamped);
}

QCoro::Task<std::optional<qint64>> EmailStoreFirstReads::takeAccountCount(EmailDatabase &database, QUuid accountId)
{
    auto taking = take(earlyCount(), database, 0);
    std::optional<Count> count = co_await std::move(taking);
    if (!count || count->accountId != accountId)
        co_return std::nullopt;
    co_return count->count;
}

void EmailStoreFirstReads::reset()
{
    // Joined first, so no early read is still running when the slots are dropped.
    finish();
    earlyRows().reset();
    earlyCount().reset();
}

} // namespace orvelle
