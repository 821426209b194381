/*
 * Turns logind's PrepareForSleep signal into an awake flag and two callbacks, and holds inhibitor
 * locks as open file descriptors. startMonitoring subscribes and takes the delay lock;
 * prepareForSleep drops it once the sleep callback has returned and takes a new one after waking.
 * The idle block is independent of listening and has its own mutex, so preventSleep and allowSleep
 * work whether or not monitoring runs.
 */
#include "ui/app/sleep_wake_notifier.h"

#include "platform/log.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace orvelle::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kWho = QStringLiteral("Orvelle");
} // namespace

QString SleepWakeNotifier::defaultReason()
{
    return QStringLiteral("录音中");
}

SleepWakeNotifier &SleepWakeNotifier::shared()
{
    // Created on first use and not deleted, so its destructor does not run at exit; the kernel
    // closes its descriptors with the process.
    static SleepWakeNotifier *notifier = [] {
        auto *n = new SleepWakeNotifier(QDBusConnection::systemBus());
        n->startMonitoring();
        return n;
    }();
    return *notifier;
}

SleepWakeNotifier::SleepWakeNotifier(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

SleepWakeNotifier::~SleepWakeNotifier()
{
    stopMonitoring();
    // stopMonitoring drops only the delay lock, so the idle block is released separately, under
    // the mutex that guards it.
    QMutexLocker lock(&m_preventLock);
    m_idleBlock = QDBusUnixFileDescriptor();
}

QDBusUnixFileDescriptor SleepWakeNotifier::inhibit(const QString &what, const QString &why, const QString &mode,
                                                   QString &error)
{
    auto call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << what << kWho << why << mode;
    // Waits for logind's answer. The inhibitor lasts as long as the returned descriptor stays
    // open, which is why callers store it and release by assigning an empty one.
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call);
    if (!reply.isValid()) {
        error = reply.error().message();
        return {};
    }
    return reply.value();
}

void SleepWakeNotifier::startMonitoring()
{
    if (m_listening)
        return;
    if (!m_bus.isConnected()) {
        log::error("❌", "SleepWakeNotifier", QStringLiteral("注册系统电源通知失败"));
        return;
    }
    // Subscribed before the delay is taken, so a held delay has a handler to let it go. On failure
    // m_listening stays false and a later call can try again.
    if (!m_bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)))) {
        log::error("❌", "SleepWakeNotifier", QStringLiteral("注册系统电源通知失败"));
        return;
    }
    m_listening = true;
    takeSleepDelay();
    log::info("✅", "SleepWakeNotifier", QStringLiteral("系统睡眠/唤醒监听已启动"));
}

void SleepWakeNotifier::stopMonitoring()
{
    if (!m_listening)
        return;
    m_bus.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    m_delay = QDBusUnixFileDescriptor();
    m_listening = false;
}

void SleepWakeNotifier::takeSleepDelay()
{
    QString error;
    m_delay = inhibit(QStringLiteral("sleep"), QStringLiteral("保存状态后再睡眠"), QStringLiteral("delay"), error);
    // A failure here does not end listening: the signals still arrive, but sleep no longer waits
    // for the callback. The next wake tries again.
    if (!m_delay.isValid())
        log::error("❌", "SleepWakeNotifier", QStringLiteral("无法创建通知端口: ") + error);
}

void SleepWakeNotifier::setAwake(bool awake)
{
    if (m_awake == awake)
        return;
    m_awake = awake;
    Q_EMIT isSystemAwakeChanged(awake);
}

void SleepWakeNotifier::prepareForSleep(bool start)
{
    if (start) {
        log::info("💤", "SleepWakeNotifier", QStringLiteral("系统即将睡眠"));
        // The flag changes before the callback, so code run from it already reads the new state.
        // The callback must finish its work before returning, because the delay is dropped right
        // after.
        setAwake(false);
        if (onSystemWillSleep)
            onSystemWillSleep();
        // Closing the delay descriptor lets the sleep go ahead, also while idle sleep is blocked.
        m_delay = QDBusUnixFileDescriptor();
    } else {
        log::info("☀️", "SleepWakeNotifier", QStringLiteral("系统已唤醒"));
        setAwake(true);
        if (onSystemDidWake)
            onSystemDidWake();
        // The callback may have stopped monitoring, in which case no new delay is wanted.
        if (m_listening && !m_delay.isValid())
            takeSleepDelay();
    }
}

void SleepWakeNotifier::preventSleep(const QString &why)
{
    QMutexLocker lock(&m_preventLock);
    // Calls are not counted: after two preventSleep calls one allowSleep releases the block, and
    // the first reason stays in force.
    if (m_idleBlock.isValid()) {
        log::info("ℹ️", "SleepWakeNotifier", QStringLiteral("已经在防止睡眠模式"));
        return;
    }
    QString error;
    m_idleBlock = inhibit(QStringLiteral("idle"), why, QStringLiteral("block"), error);
    if (m_idleBlock.isValid())
        log::info("✅", "SleepWakeNotifier", QStringLiteral("已启用防睡眠断言: ") + why);
    else
        log::error("❌", "SleepWakeNotifier", QStringLiteral("启用防睡眠断言失败: ") + error);
}

void SleepWakeNotifier::allowSleep()
{
    QMutexLocker lock(&m_preventLock);
    if (!m_idleBlock.isValid()) {
        log::info("ℹ️", "SleepWakeNotifier", QStringLiteral("没有活动的防睡眠断言"));
        return;
    }
    m_idleBlock = QDBusUnixFileDescriptor();
    log::info("✅", "SleepWakeNotifier", QStringLiteral("已禁用防睡眠断言"));
}

bool SleepWakeNotifier::isSleepPrevented() const
{
    QMutexLocker lock(&m_preventLock);
    return m_idleBlock.isValid();
}

} // namespace orvelle::ui
