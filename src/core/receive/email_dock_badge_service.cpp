#include "receive/email_dock_badge_service.h"

#include "database/account_queries_for_receive.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_database_error.h"
#include "database/message_queries_for_receive.h"
#include "database/message_queries_loading.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/badge_sink.h"
#include "receive/launcher_entry_badge_sink.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"

#include <QDBusConnection>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace orvelle {

namespace {
constexpr const char *component = "EmailDockBadgeService";

} // namespace

struct EmailDockBadgeService::LastCount {
    std::optional<MessageQueries::ListedRowsStamp> stamp;
    qint64 schema = -1;
    QList<QUuid> locked;
    qint64 count = 0;
};

timing::Milliseconds EmailDockBadgeService::storeSpacingFor(std::chrono::microseconds cost)
{
    // The count reads every unread inbox row, so its cost grows with the table while a batch's
    // write does not: at a hundred times its cost the badge took a growing share of each header of a
    // first sync. The upper bound keeps the badge moving on the largest stores.
    const auto spacing = std::chrono::duration_cast<timing::Milliseconds>(cost * costSpacing);
    return std::clamp(spacing, storeThrottle, storeThrottleMax);
}

EmailDockBadgeService &EmailDockBadgeService::shared()
{
    static LauncherEntryBadgeSink *sink = new LauncherEntryBadgeSink(QDBusConnection::sessionBus());
    static EmailDockBadgeService *service = new EmailDockBadgeService({.sink = sink});
    return *service;
}

EmailDockBadgeService::EmailDockBadgeService(Dependencies d, QObject *parent)
    : QObject(parent), m_database(d.database ? *d.database : EmailDatabase::shared()),
      m_store(d.store ? *d.store : EmailStore::shared()),
      m_preferences(d.preferences ? *d.preferences : UserPreferences::shared()), m_sink(*d.sink),
      m_gate(d.gate ? *d.gate : PrivateAccountGate::shared()), m_throttle(storeThrottle),
      m_lastCount(std::make_shared<LastCount>())
{
    Q_ASSERT(d.sink);
    m_timer.setInterval(refreshInterval);
    connect(&m_timer, &timing::Timer::timeout, this, &EmailDockBadgeService::scheduleRefresh);
}

EmailDockBadgeService::~EmailDockBadgeService()
{
    ++*m_generation;
}

void EmailDockBadgeService::start()
{
    scheduleRefresh();
    if (!m_subscribed) {
        m_subscribed = true;
        connect(&m_store, &EmailStore::changed, this, [this] {
            m_throttle.submit([self = QPointer<EmailDockBadgeService>(this)] {
                if (self)
                    self->scheduleRefresh();
            });
        });
        // A Qt signal carries no current value, so every delivery is a change.
        connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting setting) {
            if (setting == Setting::emailNotifyBadgeEnabled)
                scheduleRefresh();
        });
        connect(&m_gate, &PrivateAccountGate::lockStateChanged, this, &EmailDockBadgeService::scheduleRefresh);
        EmailStore::Services services = m_store.services();
        services.scheduleBadgeRefresh = [self = QPointer<EmailDockBadgeService>(this)] {
            if (self)
                self->scheduleRefresh();
        };
        m_store.setServices(std::move(services));
    }
    if (!m_timer.isActive())
        m_timer.start();
}

void EmailDockBadgeService::scheduleRefresh()
{
    // At start the list's first page goes first on the database's queue; the count follows it.
    if (m_store.isAwaitingFirstPage()) {
        if (!m_refreshAfterFirstPage) {
            m_refreshAfterFirstPage = true;
            // The count asked for meanwhile follows the page, unless a stop came in between.
            m_store.afterFirstPage(this, [this, asked = m_generation->load()] {
                m_refreshAfterFirstPage = false;
                if (m_generation->load() == asked)
                    scheduleRefresh();
            });
        }
        return;
    }
    refresh(++*m_generation);
}

void EmailDockBadgeService::stop()
{
    ++*m_generation;
    m_timer.stop();
    write(0);
}

void EmailDockBadgeService::write(qint64 count)
{
    m_sink.setBadgeCount(count);
    Q_EMIT badgeWritten(count);
}

QCoro::Task<Result<QList<QUuid>, DatabaseJobError>> EmailDockBadgeService::lockedAccountIds()
{
    QPointer<EmailDockBadgeService> self(this);
    auto readAccounts = [](SqliteConnection &db) {
        QList<EmailAccount> list;
        for (const SqliteRow &row : AccountQueries::accountsForUnreadBadge(db)) {
            try {
                list.append(EmailAccountRow::decode(row));
            } catch (const std::exception &) {
                // An account without a readable id has no mail this count could leave out.
            }
        }
        return list;
    };
    auto reading = m_database.tryReadAsync(std::move(readAccounts));
    auto accounts = co_await std::move(reading);
    if (!accounts)
        co_return accounts.error();
    if (!self)
        co_return QList<QUuid>();
    const QSet<QUuid> locked = m_gate.lockedAccountIds(*accounts);
    co_return QList<QUuid>(locked.cbegin(), locked.cend());
}

QCoro::Task<> EmailDockBadgeService::refresh(quint64 generation)
{
    QPointer<EmailDockBadgeService> self(this);
    ++m_recountsStarted;
    if (!m_preferences.get<Setting::emailNotifyBadgeEnabled>()) {
        write(0);
        co_return;
    }
    qint64 count = 0;
    std::optional<DatabaseJobError> failed;
    QList<QUuid> locked;
    if (m_gate.isInstalled()) {
        auto locking = lockedAccountIds();
        auto found = co_await std::move(locking);
        if (!found) {
            failed = found.error();
        } else {
            if (!self || generation != m_generation->load())
                co_return;
            locked = std::move(*found);
        }
    }
    if (!failed) {
        std::sort(locked.begin(), locked.end());
        struct Counted {
            qint64 count = 0;
            bool ran = false;
            std::chrono::microseconds cost{0};
        };
        // Nullopt: replaced before it ran; its answer would not be written.
        auto countUnread = [locked, generation, latest = m_generation,
                            last = m_lastCount](SqliteConnection &db) -> std::optional<Counted> {
            if (latest->load() != generation)
                return std::nullopt;
            // A changed schema counts again too: a count that would fail must fail, not answer.
            const MessageQueries::ListedRowsStamp stamp = MessageQueries::listedRowsStamp(db);
            const qint64 schema = MessageQueries::schemaVersion(db);
            if (last->stamp == stamp && last->schema == schema && last->locked == locked)
                return Counted{last->count, false};
            // Forgotten first: a count that throws leaves nothing to answer from.
            last->stamp.reset();
            const auto started = std::chrono::steady_clock::now();
            const qint64 count = MessageQueries::unreadInboxCount(db, locked);
            *last = {stamp, schema, locked, count};
            return Counted{
                count, true,
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)};
        };
        auto counting = m_database.tryReadAsync(std::move(countUnread));
        auto counted = co_await std::move(counting);
        if (!counted) {
            failed = counted.error();
        } else if (!*counted) {
            co_return;
        } else {
            count = (*counted)->count;
            if (self && (*counted)->ran) {
                ++m_countsRun;
                m_lastCountCost = (*counted)->cost;
                m_throttle.setInterval(storeSpacingFor(m_lastCountCost));
            }
        }
    }
    if (failed) {
        if (!self)
            co_return;
        log::error("❌", component, QStringLiteral("读取未读数失败: ") + failed->message);
        count = 0;
    }
    if (!self || generation != m_generation->load())
        co_return;
    write(count);
}

} // namespace orvelle
