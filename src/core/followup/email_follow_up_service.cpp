/*
 * Keeps two marks on a message, a time to reply later and a time since which an answer is awaited,
 * and turns them into counts and reminders. Changes by the user go through persistMarks, which
 * writes to the email store and then reads the counts again. A timer runs the checks one at a
 * time: due reply-later marks are cleared and announced, overdue waiting marks stay and are
 * reminded again after a pause, then the counts are refreshed. Database jobs capture values only,
 * and after a suspension the coroutines test a QPointer before they touch members again.
 */
#include "followup/email_follow_up_service.h"

#include "database/message_queries_for_followup.h"
#include "database/email_database.h"
#include "database/email_database_error.h"
#include "followup/email_action_store.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/private_account_gate.h"
#include "receive/system_notification_center.h"
#include "store/email_store.h"

#include <QPointer>

#include <cmath>

namespace orvelle {

namespace {
constexpr const char *component = "FollowUp";

// Times are read as double whichever of the two numeric forms SQLite hands back: 1700000000 stored
// as an integer and 1700000000.0 stored as a real give the same result. Anything else gives
// nullopt, and the caller decides whether to skip the row or use a default.
std::optional<double> number(const SqliteValue &value)
{
    if (const auto real = value.real())
        return *real;
    if (const auto integer = value.integer())
        return double(*integer);
    return std::nullopt;
}

std::optional<QUuid> uuidOf(const SqliteValue &value)
{
    const auto text = value.text();
    if (!text)
        return std::nullopt;
    return uuid::parse(*text);
}

// Plain result of the counting job, so that the job fills its own object and the members change
// only once the coroutine has resumed.
struct Counts {
    int due = 0, overdue = 0, replyLater = 0, waiting = 0;
};

} // namespace

// Created on first use and never deleted, so its destructor does not run at process exit, when
// other shared objects may already be gone.
EmailFollowUpService &EmailFollowUpService::shared()
{
    static EmailFollowUpService *service = new EmailFollowUpService({});
    return *service;
}

// A null dependency falls back to the shared instance. These are held as references and must
// outlive the service. Only the action store stays a pointer that may be null; setReplyLater looks
// up the shared one when it needs it.
EmailFollowUpService::EmailFollowUpService(Dependencies d, QObject *parent)
    : QObject(parent), m_database(d.database ? *d.database : EmailDatabase::shared()),
      m_store(d.store ? *d.store : EmailStore::shared()),
      m_preferences(d.preferences ? *d.preferences : UserPreferences::shared()), m_actions(d.actions),
      m_gate(d.gate ? *d.gate : PrivateAccountGate::shared()),
      m_center(d.center ? *d.center : SystemNotificationCenter::shared())
{
    m_timer.setInterval(checkInterval);
    connect(&m_timer, &timing::Timer::timeout, this, [self = QPointer<EmailFollowUpService>(this)] {
        if (self)
            self->runChecks();
    });
}

EmailFollowUpService::~EmailFollowUpService() = default;

// The counts are read at once, but the first check waits a full interval. Stopping before starting
// makes a second call begin the interval anew.
void EmailFollowUpService::start()
{
    refreshCounts();
    m_timer.stop();
    m_timer.start();
}

// Only prevents further ticks; a check already under way runs to its end.
void EmailFollowUpService::stop()
{
    m_timer.stop();
}

// Brings the setting into 1 to 100000, so the cast to int cannot overflow: 0 or -5 gives 1, 3
// stays 3, 250000 gives 100000.
int EmailFollowUpService::waitingDays() const
{
    const qint64 days = m_preferences.get<Setting::followUpWaitingDays>();
    return days >= 2 ? int(std::min<qint64>(days, 100000)) : 1;
}

EmailMessage EmailFollowUpService::currentCopy(const EmailMessage &message) const
{
    // The caller's value may predate a change made since (a mark cleared a moment ago).
    if (auto held = m_store.message(message.id))
        return *held;
    // A message the store does not hold is used as the caller passed it.
    return message;
}

// Sets the mark first, then adds an action item titled with the subject, or with a placeholder
// text when the subject is empty. The item goes in with source ai, so the action store's tombstone
// rule applies to it as well.
QCoro::Task<> EmailFollowUpService::setReplyLater(EmailMessage message, QDateTime until)
{
    QPointer<EmailFollowUpService> self(this);
    EmailMessage copy = currentCopy(message);
    copy.replyLaterUntil = until;
    copy.updatedAt = clock::now();
    // persistMarks writes both marks, so the one that is not changing has to be carried along;
    // passing nullopt here would erase it.
    const auto waiting = copy.waitingSince;
    auto persisting = persistMarks(copy, until, waiting);
    co_await persisting;
    if (!self)
        co_return;
    const QString subject = copy.subject.isEmpty() ? localized::text(QStringLiteral("email.no.subject")) : copy.subject;
    const QString title = localized::format(
        localized::text(QStringLiteral("followup.action.reply_later.title"), QStringLiteral("回复:%@")), {subject});
    EmailActionStore &actions = m_actions ? *m_actions : EmailActionStore::shared();
    auto adding = actions.addAIItems({title}, copy.id, copy.accountId);
    co_await adding;
}

// Removes the mark only; the action item that setReplyLater added stays in its list.
QCoro::Task<> EmailFollowUpService::clearReplyLater(EmailMessage message)
{
    EmailMessage copy = currentCopy(message);
    copy.replyLaterUntil.reset();
    copy.updatedAt = clock::now();
    const auto waiting = copy.waitingSince;
    auto persisting = persistMarks(copy, std::nullopt, waiting);
    co_await persisting;
}

QCoro::Task<> EmailFollowUpService::setWaitingOn(EmailMessage message, QDateTime since)
{
    EmailMessage copy = currentCopy(message);
    copy.waitingSince = since;
    copy.updatedAt = clock::now();
    const auto replyLater = copy.replyLaterUntil;
    auto persisting = persistMarks(copy, replyLater, since);
    co_await persisting;
}

QCoro::Task<> EmailFollowUpService::clearWaitingOn(EmailMessage message)
{
    EmailMessage copy = currentCopy(message);
    copy.waitingSince.reset();
    copy.updatedAt = clock::now();
    const auto replyLater = copy.replyLaterUntil;
    auto persisting = persistMarks(copy, replyLater, std::nullopt);
    co_await persisting;
}

// Both arguments are final values, not changes: nullopt clears that mark. A failed write is only
// logged, and the counts are read again in either case, so they follow what the database holds.
QCoro::Task<> EmailFollowUpService::persistMarks(EmailMessage message, std::optional<QDateTime> replyLaterUntil,
                                                 std::optional<QDateTime> waitingSince)
{
    QPointer<EmailFollowUpService> self(this);
    message.replyLaterUntil = replyLaterUntil;
    message.waitingSince = waitingSince;
    message.updatedAt = clock::now();
    auto syncing = m_store.syncUserStateForMessageCopies(std::move(message));
    const auto result = co_await syncing;
    if (!self)
        co_return;
    if (!result)
        log::error("❌", component, QStringLiteral("持久化失败: ") + result.error().description);
    auto refreshing = refreshCounts();
    co_await refreshing;
}

// On a failed read the previous counts stay and countsChanged is not emitted. Otherwise all four
// members are replaced before the signal, so a listener never sees a mix of old and new.
QCoro::Task<> EmailFollowUpService::refreshCounts()
{
    QPointer<EmailFollowUpService> self(this);
    const int days = waitingDays();
    Counts counts;
    auto job = [days](SqliteConnection &db) {
        const double now = clock::nowSeconds();
        // Waiting marks are measured against this moment: with 3 days it lies 259200 seconds
        // before now.
        const double threshold = now - double(days) * 24 * 3600;
        Counts c;
        const MessageQueries::FollowUpCounts counted = MessageQueries::followUpCounts(db, now, threshold);
        c.due = int(counted.due);
        c.overdue = int(counted.overdue);
        c.replyLater = int(counted.replyLater);
        c.waiting = int(counted.waiting);
        return c;
    };
    auto reading = m_database.tryReadAsync(std::move(job));
    auto done = co_await std::move(reading);
    if (!done) {
        if (self)
            log::error("❌", component, QStringLiteral("计数失败: ") + done.error().message);
        co_return;
    }
    counts = std::move(*done);
    if (!self)
        co_return;
    m_replyLaterDue = counts.due;
    m_waitingOverdue = counts.overdue;
    m_replyLaterPending = counts.replyLater;
    m_waitingPending = counts.waiting;
    Q_EMIT countsChanged();
}

QCoro::Task<QList<EmailMessage>> EmailFollowUpService::fetchReplyLaterMessages()
{
    auto fetching = fetchMessages(MessageQueries::FollowUpList::replyLater);
    co_return co_await fetching;
}

QCoro::Task<QList<EmailMessage>> EmailFollowUpService::fetchWaitingMessages()
{
    auto fetching = fetchMessages(MessageQueries::FollowUpList::waiting);
    co_return co_await fetching;
}

QCoro::Task<QList<EmailMessage>> EmailFollowUpService::fetchSnoozedMessages()
{
    auto fetching = fetchMessages(MessageQueries::FollowUpList::snoozed);
    co_return co_await fetching;
}

// The database decides which messages belong to the list, and the store supplies the messages for
// those ids. A failed read returns an empty list, which the caller cannot tell from a list without
// messages; only the log shows the difference.
QCoro::Task<QList<EmailMessage>> EmailFollowUpService::fetchMessages(MessageQueries::FollowUpList list)
{
    QPointer<EmailFollowUpService> self(this);
    QList<QUuid> ids;
    auto job = [list](SqliteConnection &db) { return MessageQueries::followUpListIds(db, list); };
    auto reading = m_database.tryReadAsync(std::move(job));
    auto done = co_await std::move(reading);
    if (!done) {
        if (self)
            log::error("❌", component, QStringLiteral("拉取列表失败: ") + done.error().message);
        co_return {};
    }
    ids = std::move(*done);
    if (!self)
        co_return {};
    co_return m_store.messages(ids);
}

QCoro::Task<> EmailFollowUpService::runChecks()
{
    // A check still writing when the next tick fires would announce the same rows twice.
    if (m_checking)
        co_return;
    m_checking = true;
    QPointer<EmailFollowUpService> self(this);
    auto due = processDueReplyLater();
    co_await due;
    if (!self)
        co_return;
    auto overdue = processOverdueWaiting();
    co_await overdue;
    if (!self)
        co_return;
    // Counted last, so that the marks cleared by the first step no longer show as due.
    auto counting = refreshCounts();
    co_await counting;
    if (!self)
        co_return;
    // Reached on each path where the service still exists, since both steps log their failures and
    // return normally. A tick skipped by the flag does not emit checksFinished.
    m_checking = false;
    Q_EMIT checksFinished();
}

// Works in three steps: read the due rows, clear their marks in one database write, then update
// the copies held by the store and notify. If the write fails nothing is announced, and the rows
// are found again at the next check.
QCoro::Task<> EmailFollowUpService::processDueReplyLater()
{
    QPointer<EmailFollowUpService> self(this);
    const double now = clock::nowSeconds();
    QList<ReplyLaterHit> hits;
    auto job = [now](SqliteConnection &db) {
        QList<ReplyLaterHit> out;
        for (const SqliteRow &row : MessageQueries::dueReplyLater(db, now)) {
            // Without a readable id the row could be neither cleared nor announced, so it is left
            // out. A missing account or subject is tolerated and becomes a null id or an empty
            // text.
            const auto id = uuidOf(row.value(QStringLiteral("id")));
            if (!id)
                continue;
            out.append({*id, uuidOf(row.value(QStringLiteral("account_id"))).value_or(QUuid()),
                        row.value(QStringLiteral("subject")).text().value_or(QString()),
                        number(row.value(QStringLiteral("reply_later_until"))).value_or(0)});
        }
        return out;
    };
    auto reading = m_database.tryReadAsync(std::move(job));
    auto done = co_await std::move(reading);
    if (!done) {
        if (self)
            log::error("❌", component, QStringLiteral("扫描 Reply Later 失败: ") + done.error().message);
        co_return;
    }
    hits = std::move(*done);
    if (!self || hits.isEmpty())
        co_return;

    const double now2 = clock::nowSeconds();
    auto clearDue = [hits, now2](SqliteConnection &db) {
        for (const ReplyLaterHit &hit : hits)
            MessageQueries::clearReplyLater(db, hit.id, now2);
    };
    auto writing = m_database.tryWriteAsync(std::move(clearDue));
    if (const auto cleared = co_await std::move(writing); !cleared) {
        if (self)
            log::error("❌", component, QStringLiteral("清 Reply Later 失败: ") + cleared.error().message);
        co_return;
    }
    if (!self)
        co_return;

    // Governs the notification only; with it off, due marks are still cleared, silently.
    const bool notify = m_preferences.get<Setting::followUpNotifyEnabled>();
    for (const ReplyLaterHit &hit : std::as_const(hits)) {
        // The database is already up to date here; this brings the message held in memory into
        // line. Messages the store does not hold need no such step.
        if (auto held = m_store.message(hit.id)) {
            EmailMessage copy = *held;
            copy.replyLaterUntil.reset();
            copy.updatedAt = clock::now();
            auto syncing = m_store.syncUserStateForMessageCopies(std::move(copy));
            co_await syncing;
            if (!self)
                co_return;
        }
        if (!notify)
            continue;
        // The key joins the message with its due time in whole milliseconds, 1700000000.25
        // becoming 1700000000250. The same mark is thus announced once per process, while a new
        // time on the same message is announced again.
        const QPair<QUuid, qint64> wake{hit.id, qint64(std::llround(hit.replyLaterUntil * 1000))};
        if (m_announced.contains(wake))
            continue;
        m_announced.insert(wake);
        postReplyLaterNotification(hit);
    }
}

// Unlike a due reply-later mark, a waiting mark is not cleared here, so the same message is found
// at each check. The stored reminder times are what keep it from being announced every time.
QCoro::Task<> EmailFollowUpService::processOverdueWaiting()
{
    QPointer<EmailFollowUpService> self(this);
    const double now = clock::nowSeconds();
    const double threshold = now - double(waitingDays()) * 24 * 3600;
    QList<WaitingHit> hits;
    auto job = [threshold](SqliteConnection &db) {
        QList<WaitingHit> out;
        for (const SqliteRow &row : MessageQueries::overdueWaiting(db, threshold)) {
            const auto id = uuidOf(row.value(QStringLiteral("id")));
            const auto since = number(row.value(QStringLiteral("waiting_since")));
            if (!id || !since)
                continue;
            out.append({*id, uuidOf(row.value(QStringLiteral("account_id"))).value_or(QUuid()),
                        row.value(QStringLiteral("subject")).text().value_or(QString()), clock::fromSeconds(*since)});
        }
        return out;
    };
    auto reading = m_database.tryReadAsync(std::move(job));
    auto done = co_await std::move(reading);
    if (!done) {
        if (self)
            log::error("❌", component, QStringLiteral("扫描 Waiting On 失败: ") + done.error().message);
        co_return;
    }
    hits = std::move(*done);
    // Leaving before any time is stamped means that checks made with notifications off do not
    // delay the first reminder after they are turned on.
    if (!self || hits.isEmpty() || !m_preferences.get<Setting::followUpNotifyEnabled>())
        co_return;

    UserDefaults &defaults = m_preferences.defaults();
    QList<WaitingHit> reminded;
    QList<QPair<QString, QJsonValue>> stamps;
    const double stamp = clock::nowSeconds();
    for (const WaitingHit &hit : std::as_const(hits)) {
        const QString key = notifiedKeyPrefix + uuid::toText(hit.id);
        // The later of the saved time and the one kept in this process counts. The saved one
        // carries the pause across a restart, the other covers a failed save.
        const double last = std::max(defaults.doubleForKey(key), m_reminded.value(hit.id, 0));
        if (now - last < reminderSpacingSeconds)
            continue;
        m_reminded.insert(hit.id, stamp);
        stamps.append({key, QJsonValue(stamp)});
        reminded.append(hit);
    }
    if (stamps.isEmpty())
        co_return;
    // One write for the whole check; when it fails the times kept in this process still hold.
    if (!defaults.setValues(stamps))
        log::error("❌", component, QStringLiteral("写入提醒时间失败: ") + defaults.lastError());
    // Posted after the times are recorded, and only for the messages that passed the pause test.
    for (const WaitingHit &hit : std::as_const(reminded))
        postWaitingNotification(hit, now);
}

// Decides whether a notification may show the subject. With a gate installed, an account the store
// does not know counts as locked, so a row without a readable account gets the generic text.
bool EmailFollowUpService::isLockedAccount(const QUuid &accountId) const
{
    if (!m_gate.isInstalled())
        return false;
    const std::optional<EmailAccount> account = m_store.account(accountId);
    return !account || m_gate.isLocked(*account);
}

void EmailFollowUpService::postReplyLaterNotification(const ReplyLaterHit &hit)
{
    NotificationContent content;
    content.title = localized::text(QStringLiteral("followup.notify.reply_later.title"), QStringLiteral("该回复了"));
    if (isLockedAccount(hit.accountId))
        content.body = localized::text(QStringLiteral("followup.notify.locked.body"),
                                       QStringLiteral("隐私邮箱中的一封邮件需要跟进"));
    else
        content.body = localized::format(localized::text(QStringLiteral("followup.notify.reply_later.body"),
                                                         QStringLiteral("「%@」到了你设的回复时间")),
                                         {hit.subject});
    content.sound = true;
    m_center.add({uuid::toText(uuid::create()), content});
}

void EmailFollowUpService::postWaitingNotification(const WaitingHit &hit, double now)
{
    // Whole days, rounded down and at least 1: 336960 seconds are 3.9 days and show as 3.
    const qint64 days = std::max<qint64>(1, qint64((now - clock::toSeconds(hit.waitingSince)) / 86400));
    NotificationContent content;
    content.title = localized::text(QStringLiteral("followup.notify.waiting.title"), QStringLiteral("对方还没回"));
    if (isLockedAccount(hit.accountId))
        content.body = localized::text(QStringLiteral("followup.notify.locked.body"),
                                       QStringLiteral("隐私邮箱中的一封邮件需要跟进"));
    else
        content.body = localized::format(
            localized::text(QStringLiteral("followup.notify.waiting.body"), QStringLiteral("「%@」已经等 %d 天")),
            {hit.subject, QString::number(days)});
    content.sound = true;
    // A fresh id for each post, so a repeated reminder for one message does not reuse the id of
    // the earlier one.
    m_center.add({uuid::toText(uuid::create()), content});
}

} // namespace orvelle
