#pragma once
// The bridge from the synchronous tool dispatcher to asynchronous work: waitForAsync() starts the
// operation as a task on the main thread (whose event loop must be running) and blocks the
// calling thread until the operation stored its outcome in the result box, or the time limit
// passed. Called on the main thread itself (scripting), it spins a nested event loop instead of
// blocking, so the operation can still run. Errors of the operation pass through unchanged.
//
// When the time limit passes the call fails with "异步邮件操作超时"; the task keeps its own
// reference to the box, so a late outcome is simply dropped. An operation that ends without an
// outcome fails with "异步邮件操作没有返回结果".
#include "mcp/mcp_error.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle::MCPStdioServer {

// Default time limit of one wait (ms). Tests lower it.
int asyncTimeoutMs();
void setAsyncTimeoutMs(int milliseconds);

QString asyncNoResultMessage();
QString asyncTimeoutMessage();

// Shared by the waiting thread and the task; lives until both dropped it.
template<typename T>
struct MCPAsyncResultBox {
    QMutex lock;
    std::optional<T> value;
    std::exception_ptr error;
    QSemaphore done;
    QPointer<QEventLoop> nestedLoop; // set when the waiter is the main thread

    void store(std::optional<T> v, std::exception_ptr e)
    {
        QMutexLocker guard(&lock);
        value = std::move(v);
        error = e;
    }
};

namespace detail {

template<typename T>
QCoro::Task<> runIntoBox(std::shared_ptr<MCPAsyncResultBox<T>> box, std::function<QCoro::Task<T>()> operation)
{
    try {
        T result = co_await operation();
        box->store(std::move(result), nullptr);
    } catch (...) {
        box->store(std::nullopt, std::current_exception());
    }
    box->done.release();
    QPointer<QEventLoop> loop;
    {
        QMutexLocker guard(&box->lock);
        loop = box->nestedLoop;
    }
    if (loop)
        loop->quit();
}

} // namespace detail

template<typename T>
T waitForAsyncTyped(std::function<QCoro::Task<T>()> operation, int timeoutMs = asyncTimeoutMs())
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        throw MCPError(asyncNoResultMessage());
    auto box = std::make_shared<MCPAsyncResultBox<T>>();
    const bool onMainThread = QThread::currentThread() == app->thread();
    QEventLoop loop;
    if (onMainThread) {
        QMutexLocker guard(&box->lock);
        box->nestedLoop = &loop;
    }
    QMetaObject::invokeMethod(
        app, [box, operation]() { detail::runIntoBox<T>(box, operation); }, Qt::QueuedConnection);

    bool finished = false;
    if (onMainThread) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        while (!(finished = box->done.tryAcquire())) {
            if (!timer.isActive())
                break;
            loop.exec();
        }
        QMutexLocker guard(&box->lock);
        box->nestedLoop = nullptr;
    } else {
        finished = box->done.tryAcquire(1, timeoutMs);
    }
    if (!finished)
        throw MCPError(asyncTimeoutMessage());

    QMutexLocker guard(&box->lock);
    if (box->error)
        std::rethrow_exception(box->error);
    if (!box->value)
        throw MCPError(asyncNoResultMessage());
    return std::move(*box->value);
}

// The untyped form used by the mail tools: any JSON value.
QJsonValue waitForAsync(std::function<QCoro::Task<QJsonValue>()> operation, int timeoutMs = asyncTimeoutMs());

} // namespace orvelle::MCPStdioServer
