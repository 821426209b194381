#include "followup/email_action_store.h"

#include "database/action_item_queries_for_followup.h"
#include "database/email_database.h"
#include "database/email_database_error.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "receive/private_account_gate.h"
#include "receive/system_notification_center.h"
#include "store/email_store.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace orvelle {

namespace {
constexpr const char *component = "EmailActionStore";

const QString kLoadFailed = QStringLiteral("加载失败: ");
const QString kAiInsertFailed = QStringLiteral("AI 行动项写入失败: ");
const QString kInsertFailed = QStringLiteral("插入失败: ");
const QString kUpdateFailed = QStringLiteral("更新失败: ");
const QString kDeleteFailed = QStringLiteral("删除失败: ");

// The raw values exactly, as emailActionItem*FromRawValue compare them, without a string each.
std::optional<EmailActionItemState> stateOf(QByteArrayView raw)
{
    if (raw == "open")
        return EmailActionItemState::open;
    if (raw == "done")
        return EmailActionItemState::done;
    if (raw == "snoozed")
        return EmailActionItemState::snoozed;
    return std::nullopt;
}

std::optional<EmailActionItemSource> sourceOf(QByteArrayView raw)
{
    if (raw == "ai")
        return EmailActionItemSource::ai;
    if (raw == "manual")
        return EmailActionItemSource::manual;
    return std::nullopt;
}

bool isNumber(const SqliteStatement::Cell &cell)
{
    return cell.type == SqliteValue::Type::real || cell.type == SqliteValue::Type::integer;
}

std::optional<QDateTime> dateOf(const SqliteStatement::Cell &cell)
{
    if (isNumber(cell))
        return clock::fromSeconds(cell.number);
    return std::nullopt;
}

// A text column: null for NULL and for any type but text.
QByteArrayView textOf(const SqliteStatement::Cell &cell)
{
    return cell.type == SqliteValue::Type::text ? cell.text : QByteArrayView();
}

// An id column as SQLite renders it as text, whatever its type.
QByteArrayView idTextOf(const SqliteStatement &row, const SqliteStatement::Cell &cell, int column)
{
    return cell.type == SqliteValue::Type::text ? cell.text : row.textBytes(column);
}

// An id column's value; the previous row's is taken again when the text is the same (most items
// belong to one account, and a message's items lie together).
struct IdColumn {
    QByteArray text;
    std::optional<QUuid> parsed;

    std::optional<QUuid> read(QByteArrayView bytes)
    {
        if (bytes != QByteArrayView(text) || text.isNull()) {
            text = bytes.toByteArray();
            parsed = uuid::parseBytes(bytes);
        }
        return parsed;
    }
};

// Whether a time column decodes (as dateOf does) to `date`, told by its milliseconds: every time
// held was decoded there, in UTC. Only for times well inside QDateTime's range.
bool decodesTo(const SqliteStatement::Cell &cell, const std::optional<QDateTime> &date)
{
    if (!isNumber(cell))
        return !date;
    return date && std::fabs(cell.number) < 1e12 && date->isValid() &&
        date->toMSecsSinceEpoch() == std::llround(cell.number * 1000.0);
}

// Whether UTF-8 bytes decode to `text`. Only valid UTF-8 is compared, where no decoder has a
// choice to make, and without a leading byte-order mark, which decoding drops.
bool decodesTo(QByteArrayView bytes, const QString &text)
{
    return bytes.isValidUtf8() && !bytes.startsWith("\xEF\xBB\xBF") &&
        QAnyStringView::equal(QUtf8StringView(bytes.data(), bytes.size()), text);
}

// The previous string when the bytes still decode to it, else a new one.
QString stringOf(QByteArrayView bytes, const QString *before)
{
    if (before && decodesTo(bytes, *before))
        return *before;
    return QString::fromUtf8(bytes);
}

// Reads the rows of one refresh into items. Most rows are as they were at the previous refresh,
// so each is matched by id to the item it gave then: an unchanged row takes that item again, a
// changed one at least its title and key where those are the same (a shared string is neither
// allocated nor decoded, nor freed with the replaced list).
class RowReader
{
public:
    // `count`: the rows there are, so that the list is allocated once.
    RowReader(const QList<EmailActionItem> &previous, qsizetype count) : m_previous(previous) { items.reserve(count); }

    // The current row (columns in the order of ActionItemQueries::everyItem), read in place from
    // the statement; nothing when a required column does not decode. The ids are read as SQLite
    // renders them as text.
    void read(const SqliteStatement &row)
    {
        SqliteStatement::Cell cells[12];
        row.cells(cells, 12);
        const auto parsedId = uuid::parseBytes(idTextOf(row, cells[0], 0));
        const auto parsedMessage = m_message.read(idTextOf(row, cells[1], 1));
        const auto parsedAccount = m_account.read(idTextOf(row, cells[2], 2));
        if (!parsedId || !parsedMessage || !parsedAccount)
            return;
        const QByteArrayView title = textOf(cells[3]), key = textOf(cells[4]), state = textOf(cells[6]),
                             source = textOf(cells[7]);
        if (title.isNull() || key.isNull() || state.isNull() || source.isNull())
            return;
        const auto parsedState = stateOf(state);
        const auto parsedSource = sourceOf(source);
        if (!parsedState || !parsedSource || !isNumber(cells[10]) || !isNumber(cells[11]))
            return;
        const EmailActionItem *before = previous(*parsedId);
        if (before && before->messageId == *parsedMessage && before->accountId == *parsedAccount &&
            before->state == *parsedState && before->source == *parsedSource &&
            decodesTo(cells[10], before->createdAt) && decodesTo(cells[11], before->updatedAt) &&
            decodesTo(cells[5], before->dueAt) && decodesTo(cells[8], before->snoozedUntil) &&
            decodesTo(cells[9], before->completedAt) && decodesTo(title, before->title) &&
            decodesTo(key, before->titleKey)) {
            items.append(*before);
            return;
        }
        // Every field given, so no default (a fresh id, the clock) is computed per row.
        items.emplaceBack(EmailActionItem::Fields{.id = *parsedId,
                                                  .messageId = *parsedMessage,
                                                  .accountId = *parsedAccount,
                                                  .title = stringOf(title, before ? &before->title : nullptr),
                                                  .titleKey = stringOf(key, before ? &before->titleKey : nullptr),
                                                  .dueAt = dateOf(cells[5]),
                                                  .state = *parsedState,
                                                  .source = *parsedSource,
                                                  .snoozedUntil = dateOf(cells[8]),
                                                  .completedAt = dateOf(cells[9]),
                                                  .createdAt = *dateOf(cells[10]),
                                                  .updatedAt = *dateOf(cells[11])});
    }

    // In reading order.
    QList<EmailActionItem> items;

private:
    // The previous item with that id, if any. The previous items are in the order the rows come
    // but around rows added or removed since and within runs created at one moment (listed the
    // other way round): the one after the last match is tried first, and all are looked up by id
    // once that fails.
    const EmailActionItem *previous(const QUuid &id)
    {
        if (m_next < m_previous.size() && m_previous.at(m_next).id == id)
            return &m_previous.at(m_next++);
        if (m_places.isEmpty() && !m_previous.isEmpty()) {
            m_places.reserve(m_previous.size());
            for (qsizetype i = 0; i < m_previous.size(); ++i)
                m_places.insert(m_previous.at(i).id, i);
        }
        const auto found = m_places.constFind(id);
        if (found == m_places.constEnd())
            return nullptr;
        m_next = *found + 1;
        return &m_previous.at(*found);
    }

    const QList<EmailActionItem> &m_previous;
    qsizetype m_next = 0;
    QHash<QUuid, qsizetype> m_places;
    IdColumn m_message;
    IdColumn m_account;
};

} // namespace

// The list and its derived indexes, built on the database thread: the main thread only takes
// them over.
struct LoadedActionItems {
    QList<EmailActionItem> items;
    QList<qsizetype> open;
    QList<qsizetype> snoozed;
    QList<qsizetype> done;
    QHash<QUuid, qsizetype> firstOfMessage;
    QList<qsizetype> nextOfMessage;
    // The three lists as a repaint reads them, as of the refresh's start: they hold from the
    // latest snooze end already passed then (none: from any time) until the next one to come.
    QList<EmailActionItem> activeList;
    QList<EmailActionItem> snoozedList;
    QList<EmailActionItem> doneList;
    std::optional<QDateTime> listsFrom;
    std::optional<QDateTime> listsUntil;
    qint64 dataVersion = -1;
};

namespace {

bool isDue(const EmailActionItem &item, const QDateTime &at);

// Open items and due snoozed ones, merged back into list order.
QList<EmailActionItem> activeOf(const QList<EmailActionItem> &items, const QList<qsizetype> &open,
                                const QList<qsizetype> &snoozed, const QDateTime &at)
{
    QList<EmailActionItem> out;
    out.reserve(open.size() + snoozed.size());
    qsizetype o = 0, s = 0;
    while (true) {
        while (s < snoozed.size() && !isDue(items[snoozed[s]], at))
            ++s;
        const bool haveOpen = o < open.size(), haveSnoozed = s < snoozed.size();
        if (!haveOpen && !haveSnoozed)
            break;
        if (haveOpen && (!haveSnoozed || open[o] < snoozed[s]))
            out.append(items[open[o++]]);
        else
            out.append(items[snoozed[s++]]);
    }
    return out;
}

QList<EmailActionItem> snoozedOf(const QList<EmailActionItem> &items, const QList<qsizetype> &snoozed,
                                 const QDateTime &at)
{
    QList<EmailActionItem> out;
    for (qsizetype index : snoozed)
        if (!isDue(items[index], at))
            out.append(items[index]);
    return out;
}

// The lists a repaint reads, built here once rather than copied out on every paint.
void buildLists(LoadedActionItems &out, const QDateTime &at)
{
    out.activeList = activeOf(out.items, out.open, out.snoozed, at);
    out.snoozedList = snoozedOf(out.items, out.snoozed, at);
    out.doneList.reserve(out.done.size());
    for (qsizetype index : std::as_const(out.done))
        out.doneList.append(out.items[index]);
    for (qsizetype index : std::as_const(out.snoozed)) {
        const std::optional<QDateTime> &until = out.items[index].snoozedUntil;
        if (!until)
            continue;
        if (*until <= at) {
            if (!out.listsFrom || *out.listsFrom < *until)
                out.listsFrom = *until;
        } else if (!out.listsUntil || *until < *out.listsUntil) {
            out.listsUntil = *until;
        }
    }
}

void buildIndexes(LoadedActionItems &out)
{
    const qsizetype n = out.items.size();
    for (qsizetype i = 0; i < n; ++i) {
        switch (out.items.at(i).state) {
        case EmailActionItemState::open:
            out.open.append(i);
            break;
        case EmailActionItemState::snoozed:
            out.snoozed.append(i);
            break;
        case EmailActionItemState::done:
            out.done.append(i);
            break;
        }
    }
    // Each message's items chained in list order: built from the end, every item links to the
    // next one of its message.
    out.nextOfMessage.resize(n);
    out.firstOfMessage.reserve(n);
    for (qsizetype i = n - 1; i >= 0; --i) {
        const QUuid &message = out.items.at(i).messageId;
        const auto found = out.firstOfMessage.find(message);
        if (found == out.firstOfMessage.end()) {
            out.nextOfMessage[i] = -1;
            out.firstOfMessage.insert(message, i);
        } else {
            out.nextOfMessage[i] = *found;
            *found = i;
        }
    }
}

// The rows come last stored first (the table read backwards, which needs no sort) and are listed
// newest created first, those created at the same moment in the table's order. Rows are mostly
// stored in the order they were created, so usually only the runs of one moment are turned
// around; otherwise the items are sorted, which is cheaper here than SQLite's sort without an
// index on created_at.
void putInListOrder(QList<EmailActionItem> &items)
{
    const qsizetype n = items.size();
    std::vector<qint64> keys;
    keys.reserve(size_t(n));
    bool descending = true;
    for (const EmailActionItem &item : std::as_const(items)) {
        keys.push_back(item.createdAt.toMSecsSinceEpoch());
        descending = descending && (keys.size() < 2 || keys[keys.size() - 2] >= keys.back());
    }
    if (descending) {
        for (qsizetype start = 0, end = 0; start < n; start = end) {
            for (end = start + 1; end < n && keys[size_t(end)] == keys[size_t(start)]; ++end) {
            }
            if (end - start > 1)
                std::reverse(items.begin() + start, items.begin() + end);
        }
        return;
    }
    // A later place in reading order is an earlier one in the table.
    std::vector<qsizetype> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return keys[size_t(a)] != keys[size_t(b)] ? keys[size_t(a)] > keys[size_t(b)] : a > b;
    });
    QList<EmailActionItem> sorted;
    sorted.reserve(n);
    for (qsizetype place : order)
        sorted.append(std::move(items[place]));
    items = std::move(sorted);
}

LoadedActionItems loadAll(SqliteConnection &db, const QList<EmailActionItem> &previous, const QDateTime &at)
{
    LoadedActionItems out;
    SqliteStatement &statement = ActionItemQueries::everyItem(db);
    // Each row decoded as it is stepped to, on this thread: no copy of its bytes, and no other
    // thread to wait for on a busy machine.
    RowReader reader(previous, ActionItemQueries::itemCount(db));
    while (statement.step())
        reader.read(statement);
    statement.reset();
    out.items = std::move(reader.items);
    putInListOrder(out.items);
    buildIndexes(out);
    buildLists(out, at);
    out.dataVersion = ActionItemQueries::dataVersion(db);
    return out;
}

void updateRow(SqliteConnection &db, const EmailActionItem &item)
{
    ActionItemQueries::update(db, item);
}

QString trimmed(const QString &title)
{
    return title.trimmed();
}

bool isDue(const EmailActionItem &item, const QDateTime &at)
{
    return !item.snoozedUntil || *item.snoozedUntil <= at;
}

} // namespace

EmailActionStore &EmailActionStore::shared()
{
    static EmailActionStore *store = new EmailActionStore({});
    return *store;
}

EmailActionStore::EmailActionStore(Dependencies d, QObject *parent)
    : QObject(parent), m_database(d.database ? *d.database : EmailDatabase::shared()),
      m_store(d.store ? *d.store : EmailStore::shared()), m_gate(d.gate ? *d.gate : PrivateAccountGate::shared()),
      m_center(d.center ? *d.center : SystemNotificationCenter::shared())
{
    m_checkTimer.setInterval(checkInterval);
    connect(&m_checkTimer, &timing::Timer::timeout, this, [self = QPointer<EmailActionStore>(this)] {
        if (self)
            self->wakeExpiredSnoozes();
    });
}

EmailActionStore::~EmailActionStore() = default;

QDateTime EmailActionStore::now()
{
    return clock::now();
}

void EmailActionStore::start()
{
    refresh();
    m_checkTimer.stop();
    m_checkTimer.start();
}

void EmailActionStore::stop()
{
    m_checkTimer.stop();
}

bool EmailActionStore::listsHold(const QDateTime &at) const
{
    return (!m_listsFrom || *m_listsFrom <= at) && (!m_listsUntil || at < *m_listsUntil);
}

QList<EmailActionItem> EmailActionStore::activeItems(const QDateTime &at) const
{
    return listsHold(at) ? m_activeList : activeOf(m_items, m_open, m_snoozed, at);
}

int EmailActionStore::activeCount(const QDateTime &at) const
{
    if (listsHold(at))
        return int(m_activeList.size());
    int count = int(m_open.size());
    for (qsizetype index : m_snoozed)
        if (isDue(m_items[index], at))
            ++count;
    return count;
}

QList<EmailActionItem> EmailActionStore::snoozedItems(const QDateTime &at) const
{
    return listsHold(at) ? m_snoozedList : snoozedOf(m_items, m_snoozed, at);
}

QList<EmailActionItem> EmailActionStore::doneItems() const
{
    return m_doneList;
}

QList<EmailActionItem> EmailActionStore::items(const QUuid &messageId) const
{
    QList<EmailActionItem> out;
    for (qsizetype index = m_firstOfMessage.value(messageId, -1); index >= 0; index = m_nextOfMessage.at(index))
        out.append(m_items[index]);
    return out;
}

void EmailActionStore::publish(LoadedActionItems &&loaded)
{
    // The replaced lists and indexes are freed off the main thread: tens of thousands of items,
    // each list holding its own references to their strings. Here they are only swapped.
    std::swap(m_items, loaded.items);
    std::swap(m_open, loaded.open);
    std::swap(m_snoozed, loaded.snoozed);
    std::swap(m_activeList, loaded.activeList);
    std::swap(m_snoozedList, loaded.snoozedList);
    std::swap(m_doneList, loaded.doneList);
    std::swap(m_firstOfMessage, loaded.firstOfMessage);
    std::swap(m_nextOfMessage, loaded.nextOfMessage);
    m_listsFrom = loaded.listsFrom;
    m_listsUntil = loaded.listsUntil;
    m_dataVersion = loaded.dataVersion;
    auto replaced = std::make_shared<LoadedActionItems>(std::move(loaded));
    QThreadPool::globalInstance()->start([replaced = std::move(replaced)]() mutable { replaced.reset(); });
    ++m_publications;
    Q_EMIT itemsChanged();
}

QCoro::Task<> EmailActionStore::refresh()
{
    QPointer<EmailActionStore> self(this);
    LoadedActionItems loaded;
    // The current items go along, shared rather than copied: the main thread only ever replaces
    // m_items, never changes it in place, so the worker reads it as it is now.
    auto job = [previous = m_items, at = now()](SqliteConnection &db) { return loadAll(db, previous, at); };
    auto reading = m_database.tryReadAsync(std::move(job));
    auto done = co_await std::move(reading);
    if (!done) {
        if (self)
            log::error("❌", component, kLoadFailed + done.error().message);
        co_return;
    }
    loaded = std::move(*done);
    if (!self)
        co_return;
    publish(std::move(loaded));
}

QCoro::Task<int> EmailActionStore::addAIItems(QStringList titles, QUuid messageId, QUuid accountId)
{
    if (titles.isEmpty())
        co_return 0;
    QPointer<EmailActionStore> self(this);
    const double at = clock::nowSeconds();
    const QString message = uuid::toText(messageId), account = uuid::toText(accountId);
    QList<QPair<QString, QString>> pairs;
    for (const QString &raw : std::as_const(titles)) {
        const QString title = trimmed(raw);
        if (title.isEmpty())
            continue;
        const QString key = EmailActionItem::normalizedTitleKey(title);
        if (key.isEmpty())
            continue;
        pairs.append({title, key});
    }
    if (pairs.isEmpty())
        co_return 0;

    int inserted = 0;
    auto job = [pairs, message, account, at](SqliteConnection &db) {
        int count = 0;
        for (const auto &[title, key] : pairs) {
            if (ActionItemQueries::hasItem(db, message, key) || ActionItemQueries::hasTombstone(db, message, key))
                continue;
            ActionItemQueries::insertAiItem(db, uuid::toText(uuid::create()), message, account, title, key, at);
            ++count;
        }
        return count;
    };
    auto writing = m_database.tryWriteAsync(std::move(job));
    auto done = co_await std::move(writing);
    if (!done) {
        if (self)
            log::error("❌", component, kAiInsertFailed + done.error().message);
        co_return 0;
    }
    inserted = std::move(*done);
    if (!self || inserted == 0)
        co_return inserted;
    auto refreshing = refresh();
    co_await refreshing;
    co_return inserted;
}

QCoro::Task<> EmailActionStore::addManualItem(QString title, QUuid messageId, QUuid accountId,
                                              std::optional<QDateTime> dueAt)
{
    const QString clean = trimmed(title);
    if (clean.isEmpty())
        co_return;
    QPointer<EmailActionStore> self(this);
    const QDateTime at = now();
    EmailActionItem item({.id = uuid::create(),
                          .messageId = messageId,
                          .accountId = accountId,
                          .title = clean,
                          .titleKey = std::nullopt,
                          .dueAt = dueAt,
                          .state = EmailActionItemState::open,
                          .source = EmailActionItemSource::manual,
                          .snoozedUntil = std::nullopt,
                          .completedAt = std::nullopt,
                          .createdAt = at,
                          .updatedAt = at});
    auto job = [item](SqliteConnection &db) {
        ActionItemQueries::insertManualItem(db, item);
    };
    auto writing = m_database.tryWriteAsync(std::move(job));
    if (const auto done = co_await std::move(writing); !done) {
        if (self)
            log::error("❌", component, kInsertFailed + done.error().message);
        co_return;
    }
    if (!self)
        co_return;
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<> EmailActionStore::writeRow(EmailActionItem item)
{
    QPointer<EmailActionStore> self(this);
    auto job = [item](SqliteConnection &db) { updateRow(db, item); };
    auto writing = m_database.tryWriteAsync(std::move(job));
    if (const auto done = co_await std::move(writing); !done) {
        if (self)
            log::error("❌", component, kUpdateFailed + done.error().message);
        co_return;
    }
    if (!self)
        co_return;
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<> EmailActionStore::markDone(EmailActionItem item)
{
    const QDateTime at = now();
    item.state = EmailActionItemState::done;
    item.snoozedUntil.reset();
    item.completedAt = at;
    item.updatedAt = at;
    auto writing = writeRow(std::move(item));
    co_await writing;
}

QCoro::Task<> EmailActionStore::reopen(EmailActionItem item)
{
    item.state = EmailActionItemState::open;
    item.snoozedUntil.reset();
    item.completedAt.reset();
    item.updatedAt = now();
    auto writing = writeRow(std::move(item));
    co_await writing;
}

QCoro::Task<> EmailActionStore::snooze(EmailActionItem item, QDateTime until)
{
    item.state = EmailActionItemState::snoozed;
    item.snoozedUntil = until;
    item.updatedAt = now();
    auto writing = writeRow(std::move(item));
    co_await writing;
}

QCoro::Task<> EmailActionStore::setDueDate(EmailActionItem item, std::optional<QDateTime> dueAt)
{
    item.dueAt = dueAt;
    item.updatedAt = now();
    auto writing = writeRow(std::move(item));
    co_await writing;
}

QCoro::Task<> EmailActionStore::rename(EmailActionItem item, QString title)
{
    const QString clean = trimmed(title);
    if (clean.isEmpty())
        co_return;
    item.title = clean;
    item.updatedAt = now();
    auto writing = writeRow(std::move(item));
    co_await writing;
}

QCoro::Task<> EmailActionStore::remove(EmailActionItem item)
{
    QPointer<EmailActionStore> self(this);
    const double at = clock::nowSeconds();
    auto job = [item, at](SqliteConnection &db) {
        if (item.source == EmailActionItemSource::ai)
            ActionItemQueries::tombstone(db, item, uuid::toText(uuid::create()), at);
        ActionItemQueries::remove(db, item.id);
    };
    auto writing = m_database.tryWriteAsync(std::move(job));
    if (const auto done = co_await std::move(writing); !done) {
        if (self)
            log::error("❌", component, kDeleteFailed + done.error().message);
        co_return;
    }
    if (!self)
        co_return;
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<> EmailActionStore::wakeExpiredSnoozes()
{
    // A tick that is still writing when the next one fires would wake the same items twice.
    if (m_ticking)
        co_return;
    m_ticking = true;
    QPointer<EmailActionStore> self(this);
    const QDateTime at = now();
    QList<EmailActionItem> due;
    for (qsizetype index : std::as_const(m_snoozed))
        if (isDue(m_items.at(index), at))
            due.append(m_items.at(index));

    if (due.isEmpty()) {
        // Nothing to wake: pick up rows another process wrote since the last refresh.
        qint64 version = -1;
        auto job = [](SqliteConnection &db) { return ActionItemQueries::dataVersion(db); };
        auto reading = m_database.tryReadAsync(std::move(job));
        auto done = co_await std::move(reading);
        if (!done) {
            if (self)
                log::error("❌", component, kLoadFailed + done.error().message);
        } else {
            version = std::move(*done);
        }
        if (!self)
            co_return;
        if (version != m_dataVersion) {
            auto refreshing = refresh();
            co_await refreshing;
            if (!self)
                co_return;
        }
        m_ticking = false;
        Q_EMIT wakeFinished(0);
        co_return;
    }

    QList<EmailActionItem> woken;
    woken.reserve(due.size());
    for (EmailActionItem item : std::as_const(due)) {
        item.state = EmailActionItemState::open;
        item.snoozedUntil.reset();
        item.updatedAt = at;
        woken.append(std::move(item));
    }
    bool written = true;
    auto job = [woken](SqliteConnection &db) {
        for (const EmailActionItem &item : woken)
            updateRow(db, item);
    };
    auto writing = m_database.tryWriteAsync(std::move(job));
    if (const auto done = co_await std::move(writing); !done) {
        written = false;
        if (self)
            log::error("❌", component, kUpdateFailed + done.error().message);
    }
    if (!self)
        co_return;
    if (written) {
        auto refreshing = refresh();
        co_await refreshing;
        if (!self)
            co_return;
    }
    for (const EmailActionItem &item : std::as_const(due)) {
        const QPair<QUuid, qint64> wake{item.id, item.snoozedUntil ? item.snoozedUntil->toMSecsSinceEpoch() : -1};
        if (m_announced.contains(wake))
            continue;
        m_announced.insert(wake);
        notifyWake(item);
    }
    m_ticking = false;
    Q_EMIT wakeFinished(written ? int(due.size()) : 0);
}

bool EmailActionStore::isLockedAccount(const QUuid &accountId) const
{
    if (!m_gate.isInstalled())
        return false;
    // An account the store does not know cannot be shown to be unlocked.
    const std::optional<EmailAccount> account = m_store.account(accountId);
    return !account || m_gate.isLocked(*account);
}

void EmailActionStore::notifyWake(const EmailActionItem &item)
{
    NotificationContent content;
    content.title = localized::text(QStringLiteral("action.notify.wake.title"), QStringLiteral("行动项到时间了"));
    if (isLockedAccount(item.accountId))
        content.body = localized::text(QStringLiteral("action.notify.locked.body"),
                                       QStringLiteral("隐私邮箱中的一项待办需要处理"));
    else
        content.body = localized::format(
            localized::text(QStringLiteral("action.notify.wake.body"), QStringLiteral("「%@」需要继续处理")),
            {item.title});
    content.sound = true;
    m_center.add({uuid::toText(uuid::create()), content});
}

} // namespace orvelle
