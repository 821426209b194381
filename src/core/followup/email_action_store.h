#pragma once
// EmailActionStore: the one owner of action items (to-dos of one message, taken from it by the AI
// analysis or typed by the user). Every row of email_action_items is held in memory as items(),
// newest created first; every change is a database write followed by a refresh, and each refresh
// publishes once (itemsChanged). AI items the user deleted stay deleted through tombstones.
//
// Every 60 s (timing seam, started by the application process only) the tick wakes the snoozed
// items whose time has come: all of them in one transaction, then one refresh, then one
// notification per item. A wake is announced once per process, also when its write failed (a
// read-only database would otherwise announce it every minute). The tick also refreshes when
// another connection changed the file (PRAGMA data_version), so rows written by the MCP server
// show within a minute.
//
// A refresh reads every row again, off the main thread; a row unchanged since the previous refresh
// gives the item held for it then (shared, not decoded again).
// Derived lists: the per-message index, the open, snoozed and done subsets and the three lists are
// built once per refresh, off the main thread; the active and snoozed lists are rebuilt at read
// time only for a moment at which a snoozed item's due state differs from the refresh's start.
// Main thread. The database, store, gate and notification centre must outlive the store. No
// operation throws; failures are logged as one line and leave items() as it was.
#include "model/email_action_item.h"
#include "platform/timing.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle {

class EmailDatabase;
class EmailStore;
class PrivateAccountGate;
class SystemNotificationCenter;
struct LoadedActionItems;

class EmailActionStore : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds checkInterval{60'000};

    struct Dependencies {
        EmailDatabase *database = nullptr; // null: the shared ones
        EmailStore *store = nullptr;
        PrivateAccountGate *gate = nullptr;
        SystemNotificationCenter *center = nullptr;
    };

    static EmailActionStore &shared();
    explicit EmailActionStore(Dependencies dependencies, QObject *parent = nullptr);
    ~EmailActionStore() override;

    // Starts a refresh and (re)arms the one wake timer; the first tick comes one interval later.
    void start();
    void stop();
    bool isStarted() const { return m_checkTimer.isActive(); }

    const QList<EmailActionItem> &items() const { return m_items; }
    // Number of refreshes that published a list (for observers and tests).
    int publications() const { return m_publications; }

    QList<EmailActionItem> activeItems() const { return activeItems(now()); }
    QList<EmailActionItem> activeItems(const QDateTime &at) const;
    int activeCount() const { return activeCount(now()); }
    int activeCount(const QDateTime &at) const;
    QList<EmailActionItem> snoozedItems() const { return snoozedItems(now()); }
    QList<EmailActionItem> snoozedItems(const QDateTime &at) const;
    QList<EmailActionItem> doneItems() const;
    QList<EmailActionItem> items(const QUuid &messageId) const;
    bool hasItems(const QUuid &messageId) const { return m_firstOfMessage.contains(messageId); }

    QCoro::Task<> refresh();
    // Inserts the new titles as open items of source ai; returns how many rows were inserted.
    QCoro::Task<int> addAIItems(QStringList titles, QUuid messageId, QUuid accountId);
    QCoro::Task<> addManualItem(QString title, QUuid messageId, QUuid accountId, std::optional<QDateTime> dueAt);
    QCoro::Task<> markDone(EmailActionItem item);
    QCoro::Task<> reopen(EmailActionItem item);
    QCoro::Task<> snooze(EmailActionItem item, QDateTime until);
    QCoro::Task<> setDueDate(EmailActionItem item, std::optional<QDateTime> dueAt);
    QCoro::Task<> rename(EmailActionItem item, QString title);
    // Deletes the row; an ai item leaves a tombstone so the analysis does not bring it back.
    QCoro::Task<> remove(EmailActionItem item);
    QCoro::Task<> wakeExpiredSnoozes();

    // The notification of a woken item (generic for a locked private account).
    void notifyWake(const EmailActionItem &item);

Q_SIGNALS:
    // After each refresh that replaced items().
    void itemsChanged();
    // After each tick, with the number of items it woke.
    void wakeFinished(int woken);

private:
    static QDateTime now();
    QCoro::Task<> writeRow(EmailActionItem item);
    void publish(LoadedActionItems &&loaded);
    bool isLockedAccount(const QUuid &accountId) const;
    bool listsHold(const QDateTime &at) const;

    EmailDatabase &m_database;
    EmailStore &m_store;
    PrivateAccountGate &m_gate;
    SystemNotificationCenter &m_center;
    timing::Timer m_checkTimer;

    QList<EmailActionItem> m_items;
    // Indexes into m_items, in list order.
    QList<qsizetype> m_open;
    QList<qsizetype> m_snoozed;
    // The lists as of the last refresh, shared out while listsHold(at).
    QList<EmailActionItem> m_activeList;
    QList<EmailActionItem> m_snoozedList;
    QList<EmailActionItem> m_doneList;
    std::optional<QDateTime> m_listsFrom;
    std::optional<QDateTime> m_listsUntil;
    // Per message: its first item, and from each item the next one of the same message (-1: none).
    QHash<QUuid, qsizetype> m_firstOfMessage;
    QList<qsizetype> m_nextOfMessage;
    qint64 m_dataVersion = -1;
    int m_publications = 0;
    bool m_ticking = false;
    // Wakes announced in this process: item id and the snooze end it woke from.
    QSet<QPair<QUuid, qint64>> m_announced;
};

} // namespace orvelle
