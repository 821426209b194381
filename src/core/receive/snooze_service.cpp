/*
 * Writes and clears wake-up times through the store, and on each timer tick wakes the messages
 * whose time has come. snooze and unsnooze share one write path. The check reads only ids from the
 * database, takes each message from the store, clears its time and notifies once that write has
 * succeeded. It ends with checkFinished unless the service is destroyed while a write is awaited.
 */
#include "receive/snooze_service.h"

#include "database/email_database.h"
#include "database/email_database_error.h"
#include "database/message_queries_for_receive.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "receive/system_notification_center.h"
#include "store/email_store.h"

#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "SnoozeService";

const QString kCheckFailed = QStringLiteral("检查过期 Snooze 失败: ");
} // namespace

SnoozeService &SnoozeService::shared()
{
    // Never deleted, so no destructor runs at process exit.
    static SnoozeService *service = new SnoozeService({});
    return *service;
}

SnoozeService::SnoozeService(Dependencies d, QObject *parent)
    : QObject(parent), m_store(d.store ? *d.store : EmailStore::shared()),
      m_database(d.database ? *d.database : EmailDatabase::shared()),
      m_center(d.center ? *d.center : SystemNotificationCenter::shared())
{
    m_checkTimer.setInterval(checkInterval);
    connect(&m_checkTimer, &timing::Timer::timeout, this, [self = QPointer<SnoozeService>(this)] {
        if (self)
            self->checkExpiredSnoozes();
    });
}

SnoozeService::~SnoozeService() = default;

void SnoozeService::start()
{
    // The first check runs one interval after start.
    m_checkTimer.start();
}

void SnoozeService::stop()
{
    m_checkTimer.stop();
}

QCoro::Task<> SnoozeService::snooze(EmailMessage message, QDateTime until)
{
    auto writing = setSnoozedUntil(std::move(message), std::move(until));
    co_await writing;
}

QCoro::Task<> SnoozeService::unsnooze(EmailMessage message)
{
    auto writing = setSnoozedUntil(std::move(message), std::nullopt);
    co_await writing;
}

// An empty until clears the snooze. Both changes are made on the coroutine's own copy, which is
// then moved into the store.
QCoro::Task<> SnoozeService::setSnoozedUntil(EmailMessage message, std::optional<QDateTime> until)
{
    message.snoozedUntil = std::move(until);
    message.updatedAt = clock::now();
    // A failure is not reported: the message keeps its stored state.
    auto syncing = m_store.syncUserStateForMessageCopies(std::move(message));
    co_await syncing;
}

QCoro::Task<> SnoozeService::checkExpiredSnoozes()
{
    QPointer<SnoozeService> self(this);
    const double now = clock::nowSeconds();
    QList<QUuid> ids;
    // A failed read becomes a log line and a count of 0, so listeners still get their signal and
    // the next tick tries again.
    try {
        ids = m_database.read([now](SqliteConnection &db) { return MessageQueries::expiredSnoozes(db, now); });
    } catch (const std::exception &e) {
        log::error("❌", component, kCheckFailed + describe(e));
        Q_EMIT checkFinished(0);
        co_return;
    }

    int woken = 0;
    // Each message is fetched at its turn, so it includes what changed in the store while earlier
    // writes were awaited.
    for (const QUuid &id : std::as_const(ids)) {
        // Only messages the store holds are woken; the others are found again later.
        std::optional<EmailMessage> message = m_store.message(id);
        if (!message)
            continue;
        // Taken now because the message is moved into the store before the notification needs its
        // subject.
        const QString subject = message->subject;
        message->snoozedUntil.reset();
        message->updatedAt = clock::now();
        auto syncing = m_store.syncUserStateForMessageCopies(std::move(*message));
        const auto synced = co_await syncing;
        if (!self)
            co_return;
        if (!synced) {
            log::error("❌", component, kCheckFailed + synced.error().description);
            break;
        }
        // Comes after the successful write: a row that failed to clear is found again by a later
        // check and would otherwise be announced twice.
        notifySnoozeExpired(subject);
        ++woken;
    }
    // After a break this counts the rows cleared before the failure: with five loaded rows and the
    // third failing, it is 2.
    Q_EMIT checkFinished(woken);
}

void SnoozeService::notifySnoozeExpired(const QString &subject)
{
    NotificationContent content;
    content.title = localized::text(QStringLiteral("snooze.expired.title"));
    content.body = localized::format(localized::text(QStringLiteral("snooze.expired.body")), {subject});
    content.sound = true;
    m_center.add({uuid::toText(uuid::create()), content});
}

} // namespace orvelle
