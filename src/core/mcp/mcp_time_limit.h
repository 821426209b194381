#pragma once
// awaitWithin(): awaits a task for at most `limit`. The value (or the task's error, rethrown)
// when it finished in time; nothing when the limit passed first. A late task keeps running on
// its own and its outcome is dropped. Call on a thread with a running event loop (the main
// thread in server mode); the task must resume on that thread.
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace orvelle::MCPStdioServer {

class MCPWaitSignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

namespace detail {

template<typename T>
struct WithinState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    MCPWaitSignal signal;
};

template<typename T>
QCoro::Task<> settleWithin(QCoro::Task<T> task, std::shared_ptr<WithinState<T>> state)
{
    try {
        T value = co_await task;
        state->value = std::move(value);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    Q_EMIT state->signal.finished();
}

} // namespace detail

template<typename T>
QCoro::Task<std::optional<T>> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<detail::WithinState<T>>();
    detail::settleWithin<T>(std::move(task), state); // detached: it owns the state too
    if (!state->done) {
        auto finished = &MCPWaitSignal::finished;
        auto waiting = qCoro(&state->signal, std::move(finished), limit);
        co_await waiting;
    }
    if (!state->done)
        co_return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    std::optional<T> value = std::move(state->value);
    co_return value;
}

} // namespace orvelle::MCPStdioServer
