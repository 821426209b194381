/*
 * Rereads this process's state after another connection has written to the database. A notice
 * starts on the database thread, is queued to the main thread and there calls follow, which
 * refreshes the store, the action items and the counts in turn. The flags m_running and m_again
 * are touched only in follow and fold notices that arrive during a pass into one further pass.
 */
#include "followup/shared_database_follower.h"

#include "database/email_database.h"
#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "platform/log.h"
#include "store/email_store.h"
#include "store/email_store_loading.h"

#include <QCoreApplication>
#include <QPointer>

namespace orvelle {

namespace {
constexpr char component[] = "SharedDatabase";
}

SharedDatabaseFollower &SharedDatabaseFollower::shared()
{
    // Never deleted, so the destructor, which calls into the database, does not run during static
    // destruction at exit.
    static SharedDatabaseFollower *instance = new SharedDatabaseFollower(Dependencies{});
    return *instance;
}

SharedDatabaseFollower::SharedDatabaseFollower(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_database(dependencies.database ? *dependencies.database : EmailDatabase::shared()),
      m_store(dependencies.store ? *dependencies.store : EmailStore::shared()),
      m_actions(dependencies.actions ? *dependencies.actions : EmailActionStore::shared()),
      m_followUps(dependencies.followUps ? *dependencies.followUps : EmailFollowUpService::shared())
{}

SharedDatabaseFollower::~SharedDatabaseFollower()
{
    stop();
}

void SharedDatabaseFollower::start()
{
    if (m_started)
        return;
    m_started = true;
    // The notice comes on the database thread; it reaches this object only through the main
    // thread's queue, where the guard is read.
    QPointer<SharedDatabaseFollower> self(this);
    m_database.watchOtherConnections(checkInterval, [self] {
        QObject *main = QCoreApplication::instance();
        if (!main)
            return; // the application is ending
        // The application object is the context because the follower may be gone by now; its guard
        // may be read only on the main thread.
        QMetaObject::invokeMethod(
            main,
            [self] {
                // A notice queued before stop() can arrive after it and is dropped here.
                if (self && self->m_started)
                    self->follow();
            },
            Qt::QueuedConnection);
    });
}

void SharedDatabaseFollower::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_database.watchOtherConnections(timing::Milliseconds(0), {});
}

QCoro::Task<> SharedDatabaseFollower::follow()
{
    // This caller returns at once and does not wait for the extra pass.
    if (m_running) {
        m_again = true;
        co_return;
    }
    m_running = true;
    QPointer<SharedDatabaseFollower> self(this);
    int retries = 0;
    do {
        // Cleared before the first suspension, so a notice during any of the awaits below is kept
        // for the next round.
        m_again = false;
        log::info("🔄", component, QStringLiteral("其他进程写入了数据库，重新读取"));
        auto reading = m_store.loading().followDatabase();
        const bool whole = co_await std::move(reading);
        // The object can be destroyed during each await, so the guard is tested before any member
        // is used again.
        if (!self)
            co_return;
        // A list this process changed meanwhile kept its own state: read it again after this pass.
        if (!whole && retries++ < 2)
            m_again = true;
        auto actions = m_actions.refresh();
        co_await std::move(actions);
        if (!self)
            co_return;
        auto counts = m_followUps.refreshCounts();
        co_await std::move(counts);
        if (!self)
            co_return;
        // Counted before the signal, so a slot already sees the new number.
        ++m_passes;
        Q_EMIT followed();
    } while (m_again);
    m_running = false;
}

} // namespace orvelle
