#pragma once
// The reads a window's start waits for: the All Mail rows of the account the window opens with
// and that account's message count. A thread of their own opens the database and queues them
// before anything else the start queues, so the opening and both reads run while the toolkit
// starts, the widgets are built and the window maps. The store's first All Mail read and the first
// account count on that database take their answers instead of queuing behind the start-up
// sequence. Each is offered to the first such read only; one that failed, or was read for another
// account or size, is dropped and the caller reads as usual. Rows written after the early read
// need no care here: their change notices come later, and the window's rebuild then compares the
// rows' stamp as it does after every read. Main thread only (start() aside).
#include "store/email_store.h"

#include <QCoroTask>
#include <functional>
#include <optional>

namespace orvelle {

class EmailStoreFirstReads
{
public:
    // On a thread of its own: gets the database (`database` may open it) and reads both, for the
    // default enabled account, else the first account. Returns at once.
    static void start(std::function<EmailDatabase &()> database, int allMailLimit);
    // Waits for that thread (before the database goes away).
    static void finish();
    // The early All Mail rows when they were read for this database, account and limit.
    static QCoro::Task<std::optional<EmailStore::StampedMessages>> takeAllMail(EmailDatabase &database, QUuid accountId,
                                                                               int limit);
    // The early message count of this account (only a count of at least one is kept).
    static QCoro::Task<std::optional<qint64>> takeAccountCount(EmailDatabase &database, QUuid accountId);
    // Forgets reads not taken (tests).
    static void reset();
};

} // namespace orvelle
