#pragma once
// The one timing layer for every wait of the services and view models: an awaitable sleepFor,
// single-shot and repeating timers, a debouncer and a throttle that keeps the latest work.
// Everything is scheduled through timing::scheduler(): in production QTimer on the calling thread's
// event loop; in tests a VirtualScheduler (virtual_scheduler.h) that moves clock::now() and fires
// due timers in order, so no test sleeps for a timer.
// A timer belongs to the thread that starts it; stop and destroy it on that thread.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace orvelle::timing {

using Milliseconds = std::chrono::milliseconds;
using TimerId = quint64;

// Where waits are scheduled. fire runs once, after delay, on the scheduling thread (production) or
// inside VirtualScheduler::advance (tests). cancel of a fired or unknown id does nothing.
class Scheduler
{
public:
    virtual ~Scheduler() = default;
    virtual TimerId schedule(Milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel(TimerId id) = 0;
    // A monotonic time in milliseconds, for throttles; only differences are meaningful.
    virtual qint64 monotonicMs() const = 0;
};

// The installed scheduler (the QTimer one unless a test installed another).
Scheduler &scheduler();
// Installs a scheduler for the whole process; nullptr puts the QTimer one back. The caller keeps
// ownership and uninstalls before destroying it.
void install(Scheduler *scheduler);

// What a sleeping coroutine leaves with the scheduler: resuming it. A scheduler that goes with
// waits pending tells these from other callbacks by their type (std::function::target).
struct SleepResume {
    std::coroutine_handle<> handle;
    void operator()() const { handle.resume(); }
};

// Awaitable sleep: resumes the coroutine after delay (on the scheduler's thread for this one).
struct SleepAwaiter {
    Milliseconds delay;
    bool await_ready() const noexcept { return delay.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};
inline SleepAwaiter sleepFor(Milliseconds delay)
{
    return SleepAwaiter{delay};
}

// Awaitable: waits for `signal` of `sender`, for `timeout` on the scheduler (none when negative)
// or for the sender to go, whichever comes first; says whether the signal came. It resumes the
// coroutine once, from the event loop, and nothing that fires later refers to the awaiter: a signal
// and the timeout in one pass of the event loop, or a signal emitted twice, leave no call queued
// into a wait that is over (qCoro's signal wait with a timeout does leave one).
class SignalWait
{
public:
    template<typename Sender, typename Signal>
    SignalWait(Sender *sender, Signal signal, Milliseconds timeout = Milliseconds(-1))
        : m_sender(sender), m_timeout(timeout), m_connect([sender, signal](std::function<void()> slot) {
              return QObject::connect(sender, signal, sender, [slot = std::move(slot)](auto &&...) { slot(); });
          })
    {}
    SignalWait(SignalWait &&) = default;
    SignalWait &operator=(SignalWait &&) = delete;
    ~SignalWait();

    bool await_ready() const noexcept { return !m_sender; }
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const noexcept;

    struct State;

private:
    QPointer<QObject> m_sender;
    Milliseconds m_timeout;
    std::function<QMetaObject::Connection(std::function<void()>)> m_connect;
    std::shared_ptr<State> m_state;
};

// A restartable timer, single-shot or repeating. start() while active restarts the wait.
class Timer : public QObject
{
    Q_OBJECT
public:
    explicit Timer(QObject *parent = nullptr);
    ~Timer() override;

    void setInterval(Milliseconds interval) { m_interval = interval; }
    Milliseconds interval() const { return m_interval; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    bool isActive() const { return m_id != 0; }

    void start();
    void start(Milliseconds interval);
    void stop();

    // Runs action once after delay unless context is destroyed first.
    static void singleShot(Milliseconds delay, QObject *context, std::function<void()> action);

Q_SIGNALS:
    void timeout();

private:
    void arm();
    void fired();

    Milliseconds m_interval{0};
    bool m_singleShot = false;
    TimerId m_id = 0;
};

// Runs the action once the triggers have been quiet for delay; each trigger restarts the wait.
class Debouncer : public QObject
{
    Q_OBJECT
public:
    Debouncer(Milliseconds delay, std::function<void()> action, QObject *parent = nullptr);

    void trigger();
    // Runs a pending action now; nothing pending, nothing run.
    void flush();
    void cancel();
    bool isPending() const { return m_timer.isActive(); }

private:
    Timer m_timer;
    std::function<void()> m_action;
};

// Runs submitted work at most once per interval: the first at once, and of the submissions that
// arrive during the interval only the latest, when the interval ends.
class ThrottleLatest : public QObject
{
    Q_OBJECT
public:
    explicit ThrottleLatest(Milliseconds interval, QObject *parent = nullptr);

    void submit(std::function<void()> work);
    void cancel();
    bool hasPending() const { return bool(m_pending); }
    // From the next submission on (a wait under way keeps its end).
    void setInterval(Milliseconds interval) { m_interval = interval; }
    Milliseconds interval() const { return m_interval; }

private:
    void runPending();

    Milliseconds m_interval;
    Timer m_timer;
    std::function<void()> m_pending;
    qint64 m_lastRunMs = 0;
    bool m_ranOnce = false;
};

} // namespace orvelle::timing
