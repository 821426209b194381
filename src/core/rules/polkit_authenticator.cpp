/*
 * Runs an external program as a child process and turns how it ends into a success, a failure with
 * a text to show, or "not available". authenticate() passes through three gates in order: the
 * program must start, end in time and exit normally. Only then does the exit code decide the
 * result.
 */
#include "rules/polkit_authenticator.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QProcess>
#include <memory>

namespace orvelle {

namespace {

constexpr char kComponent[] = "PolkitAuthenticator";

QString unavailableText()
{
    return QString::fromUtf8("当前设备不可用身份验证");
}

} // namespace

PolkitAuthenticator::PolkitAuthenticator() : PolkitAuthenticator(Options{}) {}

PolkitAuthenticator::PolkitAuthenticator(Options options) : m_options(std::move(options)) {}

QStringList PolkitAuthenticator::arguments() const
{
    // A pid of zero or below selects the running application; 4321 is passed on as "4321".
    const qint64 pid = m_options.pid > 0 ? m_options.pid : QCoreApplication::applicationPid();
    return {QStringLiteral("--action-id"), m_options.actionId, QStringLiteral("--process"), QString::number(pid),
            QStringLiteral("--allow-user-interaction")};
}

QCoro::Task<DeviceOwnerAuthentication> PolkitAuthenticator::authenticate(QString)
{
    auto process = std::make_unique<QProcess>();
    if (!m_options.environment.isEmpty())
        process->setProcessEnvironment(m_options.environment);
    process->setProgram(m_options.program);
    process->setArguments(arguments());
    // Copied before the first co_await, so the resumed code works on locals and does not read
    // m_options again.
    const int timeoutMs = m_options.timeoutMs;

    auto coro = qCoro(*process);
    // These ten seconds bound the launch only; the user's answer has its own limit, 300000 ms by
    // default.
    const bool started = co_await coro.start(QIODevice::ReadOnly, std::chrono::seconds(10));
    if (!started) {
        log::warning("⚠️", kComponent, QStringLiteral("无法启动身份验证程序: ") + process->errorString());
        co_return DeviceOwnerAuthentication::notAvailable(std::nullopt);
    }
    // A process that already ended is not waited for (the wait would report a timeout).
    const bool finished =
        process->state() == QProcess::NotRunning || co_await coro.waitForFinished(std::chrono::milliseconds(timeoutMs));
    if (!finished) {
        // The short wait lets the killed child end before the QProcess is destroyed on return.
        process->kill();
        process->waitForFinished(1000);
        co_return DeviceOwnerAuthentication::failure(QString::fromUtf8("身份验证超时"));
    }
    const QString detail = QString::fromUtf8(process->readAllStandardError()).trimmed();
    // Checked before the switch because exitCode() means something only after a normal exit.
    if (process->exitStatus() != QProcess::NormalExit) {
        log::warning("⚠️", kComponent, QStringLiteral("身份验证程序异常退出"));
        co_return DeviceOwnerAuthentication::notAvailable(std::nullopt);
    }
    switch (process->exitCode()) {
    case 0:
        co_return DeviceOwnerAuthentication::success();
    case 1:
        co_return DeviceOwnerAuthentication::failure(QString::fromUtf8("身份验证未通过"));
    case 3:
        co_return DeviceOwnerAuthentication::failure(QString::fromUtf8("身份验证已取消"));
    default:
        // 2: no agent may ask the user; 127 and others: polkit could not be asked at all.
        if (!detail.isEmpty())
            log::warning("⚠️", kComponent, QStringLiteral("身份验证不可用: ") + detail);
        co_return DeviceOwnerAuthentication::notAvailable(std::nullopt);
    }
}

} // namespace orvelle
