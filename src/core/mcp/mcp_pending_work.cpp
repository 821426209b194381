/*
 * Keeps a count of running work under one mutex and wakes the waiters when it falls to zero.
 */
#include "mcp/mcp_pending_work.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

namespace orvelle::MCPStdioServer::pendingWork {

namespace {
QMutex mutex;
QWaitCondition emptied;
int entered = 0;
} // namespace

void enter()
{
    QMutexLocker lock(&mutex);
    ++entered;
}

void leave()
{
    QMutexLocker lock(&mutex);
    if (entered > 0 && --entered == 0)
        emptied.wakeAll();
}

int count()
{
    QMutexLocker lock(&mutex);
    return entered;
}

bool waitUntilEmpty(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&mutex);
    // The count is checked again after each wake-up, since new work may have entered before this
    // thread regained the mutex.
    while (entered > 0) {
        if (!emptied.wait(&mutex, deadline))
            return entered == 0;
    }
    return true;
}

} // namespace orvelle::MCPStdioServer::pendingWork
