// Preloaded into a ThreadSanitizer run: Qt is not instrumented, so the hand-offs it makes under its
// own locks (a task given to the thread pool, a future's result, a QMutex taken after a wait) are
// invisible and every one of them is reported as a race. Each exported Qt call our code makes for
// such a hand-off is wrapped here and tells the sanitizer the order it guarantees.
// Built in the Tsan build as tests/tsan/libqt_sync_for_tsan.so; scripts/tsan preloads it.
#include <dlfcn.h>

extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);

namespace {
template<typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// Every copy of a future shares its private part: that is the object the order is kept on.
void *futureState(const void *interface)
{
    return *reinterpret_cast<void *const *>(static_cast<const char *>(interface) + sizeof(void *));
}
void acquireRelease(void *addr)
{
    __tsan_acquire(addr);
    __tsan_release(addr);
}
} // namespace

extern "C" {

// QBasicMutex: the uncontended paths are inline atomics the sanitizer sees; these are the rest.
void _ZN11QBasicMutex12lockInternalEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN11QBasicMutex12lockInternalEv");
    f(self);
    __tsan_acquire(self);
}
bool _ZN11QBasicMutex12lockInternalEi(void *self, int timeout)
{
    static auto f = real<bool (*)(void *, int)>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = f(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
void _ZN11QBasicMutex14unlockInternalEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(self);
    f(self);
}

bool _ZN15QRecursiveMutex7tryLockEi(void *self, int timeout)
{
    static auto f = real<bool (*)(void *, int)>("_ZN15QRecursiveMutex7tryLockEi");
    const bool locked = f(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
void _ZN15QRecursiveMutex6unlockEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN15QRecursiveMutex6unlockEv");
    __tsan_release(self);
    f(self);
}

#define ORVELLE_LOCK(name)                                                                                             \
    void name(void *self)                                                                                              \
    {                                                                                                                  \
        static auto f = real<void (*)(void *)>(#name);                                                                 \
        f(self);                                                                                                       \
        __tsan_acquire(self);                                                                                          \
    }
#define ORVELLE_TRYLOCK(name)                                                                                          \
    bool name(void *self)                                                                                              \
    {                                                                                                                  \
        static auto f = real<bool (*)(void *)>(#name);                                                                 \
        const bool locked = f(self);                                                                                   \
        if (locked)                                                                                                    \
            __tsan_acquire(self);                                                                                      \
        return locked;                                                                                                 \
    }
#define ORVELLE_TRYLOCK_INT(name)                                                                                      \
    bool name(void *self, int timeout)                                                                                 \
    {                                                                                                                  \
        static auto f = real<bool (*)(void *, int)>(#name);                                                            \
        const bool locked = f(self, timeout);                                                                          \
        if (locked)                                                                                                    \
            __tsan_acquire(self);                                                                                      \
        return locked;                                                                                                 \
    }
ORVELLE_LOCK(_ZN14QReadWriteLock11lockForReadEv)
ORVELLE_LOCK(_ZN14QReadWriteLock12lockForWriteEv)
ORVELLE_TRYLOCK(_ZN14QReadWriteLock14tryLockForReadEv)
ORVELLE_TRYLOCK(_ZN14QReadWriteLock15tryLockForWriteEv)
ORVELLE_TRYLOCK_INT(_ZN14QReadWriteLock14tryLockForReadEi)
ORVELLE_TRYLOCK_INT(_ZN14QReadWriteLock15tryLockForWriteEi)
void _ZN14QReadWriteLock6unlockEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(self);
    f(self);
}

void _ZN10QSemaphore7acquireEi(void *self, int n)
{
    static auto f = real<void (*)(void *, int)>("_ZN10QSemaphore7acquireEi");
    f(self, n);
    __tsan_acquire(self);
}
bool _ZN10QSemaphore10tryAcquireEi(void *self, int n)
{
    static auto f = real<bool (*)(void *, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool got = f(self, n);
    if (got)
        __tsan_acquire(self);
    return got;
}
bool _ZN10QSemaphore10tryAcquireEii(void *self, int n, int timeout)
{
    static auto f = real<bool (*)(void *, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool got = f(self, n, timeout);
    if (got)
        __tsan_acquire(self);
    return got;
}
void _ZN10QSemaphore7releaseEi(void *self, int n)
{
    static auto f = real<void (*)(void *, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(self);
    f(self, n);
}

// A wait lets the mutex go and takes it again inside Qt.
struct DeadlineTimer {
    long long t1;
    unsigned t2;
    int type;
};
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(void *self, void *mutex, DeadlineTimer deadline)
{
    static auto f = real<bool (*)(void *, void *, DeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = f(self, mutex, deadline);
    __tsan_acquire(mutex);
    return woken;
}
bool _ZN14QWaitCondition4waitEP6QMutexm(void *self, void *mutex, unsigned long ms)
{
    static auto f = real<bool (*)(void *, void *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = f(self, mutex, ms);
    __tsan_acquire(mutex);
    return woken;
}

// The thread pool: what was written before a task was given is seen by the task.
void _ZN11QThreadPool5startEP9QRunnablei(void *self, void *runnable, int priority)
{
    static auto f = real<void (*)(void *, void *, int)>("_ZN11QThreadPool5startEP9QRunnablei");
    __tsan_release(runnable);
    f(self, runnable, priority);
}
bool _ZN11QThreadPool8tryStartEP9QRunnable(void *self, void *runnable)
{
    static auto f = real<bool (*)(void *, void *)>("_ZN11QThreadPool8tryStartEP9QRunnable");
    __tsan_release(runnable);
    return f(self, runnable);
}

// Futures: every call on one shares the order of its private part (set when it starts, results
// reported under its lock, read or dropped by whoever holds a copy).
void _ZN20QFutureInterfaceBase13reportStartedEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    __tsan_release(futureState(self));
    f(self);
}
bool _ZNK20QFutureInterfaceBase10isCanceledEv(const void *self)
{
    static auto f = real<bool (*)(const void *)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    // A QtConcurrent task asks first thing on its thread; its promise follows the QRunnable (a
    // vtable pointer and a flag) that was given to the pool.
    __tsan_acquire(const_cast<char *>(static_cast<const char *>(self)) - 2 * sizeof(void *));
    __tsan_acquire(futureState(self));
    return f(self);
}
void _ZN20QFutureInterfaceBase14reportFinishedEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    acquireRelease(futureState(self));
    f(self);
}
void *_ZNK20QFutureInterfaceBase5mutexEv(const void *self)
{
    static auto f = real<void *(*)(const void *)>("_ZNK20QFutureInterfaceBase5mutexEv");
    acquireRelease(futureState(self));
    return f(self);
}
bool _ZNK20QFutureInterfaceBase6derefTEv(const void *self)
{
    static auto f = real<bool (*)(const void *)>("_ZNK20QFutureInterfaceBase6derefTEv");
    acquireRelease(futureState(self));
    return f(self);
}
void *_ZN20QFutureInterfaceBase15resultStoreBaseEv(void *self)
{
    static auto f = real<void *(*)(void *)>("_ZN20QFutureInterfaceBase15resultStoreBaseEv");
    __tsan_acquire(futureState(self));
    return f(self);
}
const void *_ZNK20QFutureInterfaceBase15resultStoreBaseEv(const void *self)
{
    static auto f = real<const void *(*)(const void *)>("_ZNK20QFutureInterfaceBase15resultStoreBaseEv");
    __tsan_acquire(futureState(self));
    return f(self);
}
void _ZN20QFutureInterfaceBase13waitForResultEi(void *self, int index)
{
    static auto f = real<void (*)(void *, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
    f(self, index);
    __tsan_acquire(futureState(self));
}
void _ZN20QFutureInterfaceBase15waitForFinishedEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    f(self);
    __tsan_acquire(futureState(self));
}
bool _ZNK20QFutureInterfaceBase10isFinishedEv(const void *self)
{
    static auto f = real<bool (*)(const void *)>("_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool finished = f(self);
    __tsan_acquire(futureState(self));
    return finished;
}

// Events posted from one thread and delivered on another.
void _ZN16QCoreApplication9postEventEP7QObjectP6QEventi(void *receiver, void *event, int priority)
{
    static auto f = real<void (*)(void *, void *, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(receiver);
    f(receiver, event, priority);
}
bool _ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent(void *receiver, void *event)
{
    static auto f = real<bool (*)(void *, void *)>("_ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent");
    __tsan_acquire(receiver);
    return f(receiver, event);
}
}

// The processes the run starts (the web engine's, the mail rig's) are not instrumented.
#include <cstdlib>
__attribute__((constructor)) static void keepToThisProcess()
{
    unsetenv("LD_PRELOAD");
}
