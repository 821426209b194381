#pragma once
// SharedDatabaseFollower: what another process (`orvelle --mcp-stdio`, an agent's tools) commits to
// the shared database file reaches this process's published state within a second. The database
// thread notices another connection's commit (EmailDatabase::watchOtherConnections, every
// checkInterval while idle); the follower then, on the main thread, reads the store's state again
// (EmailStoreLoading::followDatabase), then the action items and the follow-up counts, and
// emits followed(). One pass runs at a time; notices during a pass run one more pass after it.
// The process's own commits never start a pass.
// Main thread. The database, store, action store and follow-up service must outlive it.
#include "platform/timing.h"

#include <QCoroTask>
#include <QObject>

namespace orvelle {

class EmailActionStore;
class EmailDatabase;
class EmailFollowUpService;
class EmailStore;

class SharedDatabaseFollower : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds checkInterval{250};

    struct Dependencies {
        EmailDatabase *database = nullptr; // null: the shared ones
        EmailStore *store = nullptr;
        EmailActionStore *actions = nullptr;       // null: the shared one
        EmailFollowUpService *followUps = nullptr; // null: the shared one
    };

    static SharedDatabaseFollower &shared();
    explicit SharedDatabaseFollower(Dependencies dependencies, QObject *parent = nullptr);
    ~SharedDatabaseFollower() override;

    void start();
    void stop();
    bool isStarted() const { return m_started; }
    // Passes finished so far (for observers and tests).
    int passes() const { return m_passes; }

    // One pass now, or one more after the pass under way.
    QCoro::Task<> follow();

Q_SIGNALS:
    // After each pass.
    void followed();

private:
    EmailDatabase &m_database;
    EmailStore &m_store;
    EmailActionStore &m_actions;
    EmailFollowUpService &m_followUps;
    bool m_started = false;
    bool m_running = false;
    bool m_again = false;
    int m_passes = 0;
};

} // namespace orvelle
