#pragma once
// SleepWakeNotifier: tells the application when the system is about to sleep and when it has woken,
// and keeps the system from idle sleep while a long activity runs. On Linux this is logind on the
// system bus:
// - while listening it holds a "delay" inhibitor on "sleep", so that PrepareForSleep(true) can be
//   answered: not awake, onSystemWillSleep, then the inhibitor's descriptor is closed (the sleep may
//   go ahead). PrepareForSleep(false): awake, onSystemDidWake, and a new delay inhibitor;
// - preventSleep holds one "block" inhibitor on "idle" named by the reason; allowSleep closes it.
// logind never asks whether idle sleep may happen (there is no such query to answer): the block
// inhibitor itself keeps idle sleep away. A forced sleep (lid, the Sleep command) always goes ahead.
//
// isSystemAwake and the callbacks: main thread. preventSleep, allowSleep, isSleepPrevented: any thread.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QObject>
#include <functional>

namespace orvelle::ui {

class SleepWakeNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSystemAwake READ isSystemAwake NOTIFY isSystemAwakeChanged)
public:
    static QString defaultReason(); // "录音中"

    // The one notifier of the process, on the system bus; it starts listening on first use.
    static SleepWakeNotifier &shared();

    // Listens on `bus` (the system bus, or a private one in tests) once startMonitoring is called.
    explicit SleepWakeNotifier(QDBusConnection bus, QObject *parent = nullptr);
    ~SleepWakeNotifier() override;

    std::function<void()> onSystemWillSleep;
    std::function<void()> onSystemDidWake;

    bool isSystemAwake() const { return m_awake; }
    bool isListening() const { return m_listening; }
    // True while the sleep delay inhibitor is held.
    bool holdsSleepDelay() const { return m_delay.isValid(); }

    void startMonitoring();
    void stopMonitoring();

    void preventSleep(const QString &why = defaultReason());
    void allowSleep();
    bool isSleepPrevented() const;

Q_SIGNALS:
    void isSystemAwakeChanged(bool awake);

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    // An inhibitor descriptor from logind, or an invalid one (with the error in `error`).
    QDBusUnixFileDescriptor inhibit(const QString &what, const QString &why, const QString &mode, QString &error);
    void takeSleepDelay();
    void setAwake(bool awake);

    QDBusConnection m_bus;
    bool m_awake = true;
    bool m_listening = false;
    QDBusUnixFileDescriptor m_delay;

    mutable QMutex m_preventLock;
    QDBusUnixFileDescriptor m_idleBlock; // guarded by m_preventLock
};

} // namespace orvelle::ui
