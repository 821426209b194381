#include "platform/timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace orvelle::timing {

namespace {

// One QTimer per scheduled wait, living on the scheduling thread. A timer is stopped and deleted
// only on its own thread, and only by the side (its timeout or a cancel) that took its entry out of
// the table: a cancel from another thread never touches a timer its thread may be deleting.
class QtScheduler final : public Scheduler
{
public:
    QtScheduler() { m_started.start(); }

    TimerId schedule(Milliseconds delay, std::function<void()> fire) override
    {
        const TimerId id = m_next.fetch_add(1) + 1;
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fire = std::move(fire)]() {
            {
                QMutexLocker lock(&m_mutex);
                // Cancelled meanwhile: the cancel deletes it.
                if (m_timers.remove(id) == 0)
                    return;
            }
            timer->deleteLater();
            fire();
        });
        {
            QMutexLocker lock(&m_mutex);
            m_timers.insert(id, timer);
        }
        timer->start(int(std::max<qint64>(0, delay.count())));
        return id;
    }

    void cancel(TimerId id) override
    {
        QMutexLocker lock(&m_mutex);
        QTimer *timer = m_timers.take(id);
        if (!timer)
            return;
        if (timer->thread() == QThread::currentThread()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        // Posted while the entry was still ours, so the timer is alive until this runs.
        QMetaObject::invokeMethod(
            timer,
            [timer] {
                timer->stop();
                timer->deleteLater();
            },
            Qt::QueuedConnection);
    }

    qint64 monotonicMs() const override { return m_started.elapsed(); }

private:
    QElapsedTimer m_started;
    std::atomic<TimerId> m_next{0};
    QMutex m_mutex;
    QHash<TimerId, QTimer *> m_timers;
};

QtScheduler &qtScheduler()
{
    // Never destroyed: a wait still pending at exit keeps its timer and the coroutine it resumes
    // owned, and a Timer ended by a later static destructor still finds the table it cancels in.
    static QtScheduler *instance = new QtScheduler;
    return *instance;
}

std::atomic<Scheduler *> installed{nullptr};

} // namespace

Scheduler &scheduler()
{
    Scheduler *s = installed.load();
    return s ? *s : qtScheduler();
}

void install(Scheduler *s)
{
    installed.store(s);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    scheduler().schedule(delay, SleepResume{handle});
}

struct SignalWait::State : std::enable_shared_from_this<SignalWait::State> {
    std::coroutine_handle<> handle;
    QThread *thread = nullptr;
    QMetaObject::Connection fired;
    QMetaObject::Connection gone;
    TimerId timer = 0;
    bool done = false;
    bool signalled = false;
    bool abandoned = false; // the waiting coroutine went before its queued resume ran

    void end(bool bySignal)
    {
        if (done)
            return;
        done = true;
        signalled = bySignal;
        QObject::disconnect(fired);
        QObject::disconnect(gone);
        if (timer != 0)
            scheduler().cancel(timer);
        // The resume holds the state, not the awaiter: it runs once, whatever else is queued. Off
        // the main thread there is no loop to queue it on that is surely the waiter's.
        std::shared_ptr<State> self = shared_from_this();
        QObject *loop = QCoreApplication::instance();
        if (!loop || loop->thread() != thread ||
            !QMetaObject::invokeMethod(
                loop,
                [self] {
                    if (!self->abandoned)
                        self->handle.resume();
                },
                Qt::QueuedConnection))
            handle.resume();
    }
};

SignalWait::~SignalWait()
{
    // A coroutine destroyed while it waits: nothing may resume it afterwards, not even a resume
    // already queued.
    if (m_state)
        m_state->abandoned = true;
    if (m_state && !m_state->done) {
        m_state->done = true;
        QObject::disconnect(m_state->fired);
        QObject::disconnect(m_state->gone);
        if (m_state->timer != 0)
            scheduler().cancel(m_state->timer);
    }
}

void SignalWait::await_suspend(std::coroutine_handle<> handle)
{
    m_state = std::make_shared<State>();
    m_state->handle = handle;
    m_state->thread = QThread::currentThread();
    std::weak_ptr<State> weak = m_state;
    m_state->fired = m_connect([weak] {
        if (auto s = weak.lock())
            s->end(true);
    });
    m_state->gone = QObject::connect(m_sender.data(), &QObject::destroyed, [weak] {
        if (auto s = weak.lock())
            s->end(false);
    });
    if (m_timeout.count() >= 0)
        m_state->timer = scheduler().schedule(m_timeout, [weak] {
            if (auto s = weak.lock()) {
                s->timer = 0;
                s->end(false);
            }
        });
}

bool SignalWait::await_resume() const noexcept
{
    return m_state && m_state->signalled;
}

Timer::Timer(QObject *parent) : QObject(parent) {}

Timer::~Timer()
{
    stop();
}

void Timer::start()
{
    stop();
    arm();
}

void Timer::start(Milliseconds interval)
{
    m_interval = interval;
    start();
}

void Timer::stop()
{
    if (m_id != 0) {
        scheduler().cancel(m_id);
        m_id = 0;
    }
}

void Timer::arm()
{
    QPointer<Timer> self(this);
    // A repeating zero interval would never let virtual time move on.
    const Milliseconds wait = (!m_singleShot && m_interval.count() <= 0) ? Milliseconds(1) : m_interval;
    m_id = scheduler().schedule(wait, [self]() {
        if (self)
            self->fired();
    });
}

void Timer::fired()
{
    m_id = 0;
    if (!m_singleShot)
        arm();
    Q_EMIT timeout();
}

void Timer::singleShot(Milliseconds delay, QObject *context, std::function<void()> action)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    scheduler().schedule(delay, [guard, hasContext, action = std::move(action)]() {
        if (!hasContext || guard)
            action();
    });
}

Debouncer::Debouncer(Milliseconds delay, std::function<void()> action, QObject *parent)
    : QObject(parent), m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &Timer::timeout, this, [this]() { m_action(); });
}

void Debouncer::trigger()
{
    m_timer.start();
}

void Debouncer::flush()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_action();
}

void Debouncer::cancel()
{
    m_timer.stop();
}

ThrottleLatest::ThrottleLatest(Milliseconds interval, QObject *parent) : QObject(parent), m_interval(interval)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &Timer::timeout, this, &ThrottleLatest::runPending);
}

void ThrottleLatest::submit(std::function<void()> work)
{
    m_pending = std::move(work);
    if (m_timer.isActive())
        return;
    const qint64 since = scheduler().monotonicMs() - m_lastRunMs;
    if (!m_ranOnce || since >= m_interval.count())
        runPending();
    else
        m_timer.start(Milliseconds(m_interval.count() - since));
}

void ThrottleLatest::cancel()
{
    m_timer.stop();
    m_pending = nullptr;
}

void ThrottleLatest::runPending()
{
    if (!m_pending)
        return;
    auto work = std::move(m_pending);
    m_pending = nullptr;
    m_ranOnce = true;
    m_lastRunMs = scheduler().monotonicMs();
    work();
}

} // namespace orvelle::timing
