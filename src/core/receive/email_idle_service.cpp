#include "receive/email_idle_service.h"

#include "platform/log.h"
#include "platform/timing.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailIdleService";

struct StatusName {
    IdleStatus status;
    const char *raw;
};
constexpr StatusName statusNames[] = {
    {IdleStatus::idle, "idle"},
    {IdleStatus::connecting, "connecting"},
    {IdleStatus::reconnecting, "reconnecting"},
    {IdleStatus::unsupported, "unsupported"},
    {IdleStatus::stopped, "stopped"},
};

} // namespace

QString idleStatusRawValue(IdleStatus status)
{
    for (const StatusName &n : statusNames)
        if (n.status == status)
            return QString::fromLatin1(n.raw);
    return {};
}

std::optional<IdleStatus> idleStatusFromRawValue(const QString &raw)
{
    for (const StatusName &n : statusNames)
        if (raw == QLatin1StringView(n.raw))
            return n.status;
    return std::nullopt;
}

// The failure of one connection run; its text is what the loop logs.
struct EmailIdleService::IdleError {
    enum class Kind {
        connectFailed,
        selectFolderFailed,
        idleStartFailed,
        idleDoneFailed,
        pollFailed,
        missingPassword,
        cannotCreateSession,
        noIdleCapability,
        inboxNotFound,
        invalidFd,
    };
    Kind kind;
    QString underlying;

    QString localizedDescription() const
    {
        switch (kind) {
        case Kind::connectFailed:
            return QStringLiteral("连接失败: ") + underlying;
        case Kind::selectFolderFailed:
            return QStringLiteral("选择 INBOX 失败: ") + underlying;
        case Kind::idleStartFailed:
            return QStringLiteral("进入 IDLE 失败: ") + underlying;
        case Kind::idleDoneFailed:
            return QStringLiteral("退出 IDLE 失败: ") + underlying;
        case Kind::pollFailed:
            return QStringLiteral("poll 失败: ") + underlying;
        case Kind::missingPassword:
            return QStringLiteral("未找到账号密码");
        case Kind::cannotCreateSession:
            return QStringLiteral("无法创建 IMAP 会话");
        case Kind::noIdleCapability:
            return QStringLiteral("服务器不支持 IDLE");
        case Kind::inboxNotFound:
            return QStringLiteral("未找到 INBOX 文件夹");
        case Kind::invalidFd:
            return QStringLiteral("IDLE fd 无效");
        }
        return {};
    }
};

// One account's loop: its owner token, the cancellation flag, and the session in use so that a
// stop can end whatever the loop thread is blocked in.
struct EmailIdleService::Loop {
    enum class Phase { other, waiting };

    Loop(EmailAccount account, quint64 token) : account(std::move(account)), token(token) {}

    const EmailAccount account;
    const quint64 token;

    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    bool backoffOver = false;
    timing::TimerId backoffTimer = 0;
    std::optional<QString> inbox;
    bool inboxAnswered = false;
    std::shared_ptr<LibEtPanIMAPSession> session;
    Phase phase = Phase::other;

    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    void cancel()
    {
        std::shared_ptr<LibEtPanIMAPSession> s;
        Phase p;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            s = session;
            p = phase;
        }
        wake.notify_all();
        if (!s)
            return;
        // An IDLE wait ends politely (DONE and LOGOUT follow); anything else blocked on the
        // socket is cut off.
        if (p == Phase::waiting)
            s->interruptIdle();
        else
            s->abort();
    }

    // Makes the session the one a stop acts on; false when the loop was already cancelled.
    bool attach(std::shared_ptr<LibEtPanIMAPSession> s)
    {
        std::lock_guard lock(mutex);
        session = std::move(s);
        return !cancelled;
    }

    // Enters or leaves the IDLE wait; false when the loop was cancelled meanwhile.
    bool setPhase(Phase p)
    {
        std::lock_guard lock(mutex);
        phase = p;
        return !cancelled;
    }
};

EmailIdleService &EmailIdleService::shared()
{
    static EmailIdleService *service = new EmailIdleService({});
    return *service;
}

EmailIdleService::EmailIdleService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_mailService(dependencies.mailService ? *dependencies.mailService : EmailService::shared()),
      m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.inboxName) {
        m_dependencies.inboxName = [](const QUuid &accountId) -> std::optional<QString> {
            for (const EmailFolder &f : EmailStore::shared().folders(accountId))
                if (f.type == EmailFolderType::inbox)
                    return f.name;
            return std::nullopt;
        };
        if (!m_dependencies.folderListStored)
            m_dependencies.folderListStored = [](const QUuid &accountId) {
                const QList<EmailFolder> folders = EmailStore::shared().folders(accountId);
                return std::any_of(folders.cbegin(), folders.cend(),
                                   [](const EmailFolder &f) { return !f.isLocalFolder(); });
            };
        if (!m_dependencies.folderSource)
            m_dependencies.folderSource = &EmailStore::shared();
    }
    if (!m_dependencies.folderListStored)
        m_dependencies.folderListStored = [](const QUuid &) { return true; };
}

EmailIdleService::~EmailIdleService()
{
    stopAll();
    // The loops use this object until they end; a stop ends each within moments (a TCP connect
    // in progress within the session timeout).
    waitForLoopsToEnd(std::chrono::seconds(m_dependencies.sessionTimeoutSeconds + 5));
}

bool EmailIdleService::waitForLoopsToEnd(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_liveMutex);
    return m_liveChanged.wait_for(lock, timeout, [this] { return m_live == 0; });
}

int EmailIdleService::backoffSeconds(int failureCount)
{
    const int k = qBound(0, failureCount, 5);
    return qMin(5 * (1 << (k + 1)), 300);
}

void EmailIdleService::installStoreHook(EmailStore &store)
{
    EmailStore::Services services = store.services();
    services.stopIdle = [self = QPointer<EmailIdleService>(this)](const QUuid &accountId) {
        if (self)
            self->stopIdle(accountId);
    };
    store.setServices(std::move(services));
}

int EmailIdleService::runningLoopCount() const
{
    std::lock_guard lock(m_liveMutex);
    return m_live;
}

bool EmailIdleService::hasLoop(const QUuid &accountId) const
{
    std::lock_guard lock(m_tableMutex);
    return m_table.contains(accountId);
}

void EmailIdleService::startIdle(const EmailAccount &account)
{
    Q_ASSERT(QThread::currentThread() == thread());
    stopIdle(account.id);

    std::shared_ptr<Loop> previous;
    std::shared_ptr<Loop> loop;
    {
        std::lock_guard lock(m_tableMutex);
        loop = std::make_shared<Loop>(account, ++m_nextToken);
        previous = m_table.value(account.id);
        m_table.insert(account.id, loop);
    }
    if (previous)
        previous->cancel();
    {
        std::lock_guard lock(m_liveMutex);
        ++m_live;
    }
    std::thread([this, loop] { runIdleLoop(loop); }).detach();
}

void EmailIdleService::stopIdle(const QUuid &accountId)
{
    Q_ASSERT(QThread::currentThread() == thread());
    std::shared_ptr<Loop> removed;
    {
        std::lock_guard lock(m_tableMutex);
        removed = m_table.take(accountId);
    }
    if (removed) {
        removed->cancel();
        timing::TimerId timer = 0;
        {
            std::lock_guard lock(removed->mutex);
            std::swap(timer, removed->backoffTimer);
        }
        if (timer)
            timing::scheduler().cancel(timer);
    }
    if (m_statuses.remove(accountId))
        Q_EMIT statusesChanged();
    std::lock_guard post(m_postMutex);
    Q_EMIT statusChanged(accountId, idleStatusRawValue(IdleStatus::stopped));
}

void EmailIdleService::stopAll()
{
    QList<QUuid> ids;
    {
        std::lock_guard lock(m_tableMutex);
        ids = m_table.keys();
    }
    for (const QUuid &id : std::as_const(ids))
        stopIdle(id);
}

bool EmailIdleService::isOwner(const Loop &loop) const
{
    std::lock_guard lock(m_tableMutex);
    const auto it = m_table.constFind(loop.account.id);
    return it != m_table.cend() && it.value().get() == &loop;
}

void EmailIdleService::postStatus(Loop &loop, IdleStatus status)
{
    std::lock_guard post(m_postMutex);
    if (!isOwner(loop))
        return;
    const QUuid id = loop.account.id;
    const quint64 token = loop.token;
    QMetaObject::invokeMethod(
        this,
        [this, id, token, status] {
            {
                std::lock_guard lock(m_tableMutex);
                const auto it = m_table.constFind(id);
                if (it == m_table.cend() || it.value()->token != token)
                    return;
            }
            m_statuses.insert(id, status);
            Q_EMIT statusesChanged();
        },
        Qt::QueuedConnection);
    Q_EMIT statusChanged(id, idleStatusRawValue(status));
}

void EmailIdleService::postNewMessage(Loop &loop)
{
    std::lock_guard post(m_postMutex);
    if (isOwner(loop))
        Q_EMIT newMessage(loop.account.id);
}

void EmailIdleService::loopEnded()
{
    {
        std::lock_guard lock(m_liveMutex);
        --m_live;
    }
    m_liveChanged.notify_all();
}

void EmailIdleService::runIdleLoop(std::shared_ptr<Loop> loop)
{
    int failures = 0;
    for (;;) {
        if (loop->isCancelled()) {
            postStatus(*loop, IdleStatus::stopped);
            break;
        }
        const std::optional<IdleError> failed = runIdleSession(*loop);
        if (!failed) {
            failures = 0;
            continue;
        }
        if (failed->kind == IdleError::Kind::noIdleCapability) {
            log::info("ℹ️", kComponent,
                      QStringLiteral("账号 ") + loop->account.emailAddress +
                          QStringLiteral(" 服务器不支持 IDLE，停止 IDLE 循环"));
            postStatus(*loop, IdleStatus::unsupported);
            break;
        }
        if (loop->isCancelled()) {
            postStatus(*loop, IdleStatus::stopped);
            break;
        }
        const int k = qMin(failures, 5);
        const int delay = backoffSeconds(k);
        postStatus(*loop, IdleStatus::reconnecting);
        log::warning("⚠️", kComponent,
                     QStringLiteral("账号 ") + loop->account.emailAddress + QStringLiteral(" IDLE 循环异常: ") +
                         failed->localizedDescription() + QStringLiteral("；将在 ") + QString::number(delay) +
                         QStringLiteral("s 后重连"));
        sleepBackoff(*loop, delay);
        if (loop->isCancelled()) {
            postStatus(*loop, IdleStatus::stopped);
            break;
        }
        failures = k + 1;
    }
    {
        std::lock_guard lock(loop->mutex);
        loop->session.reset();
    }
    loopEnded();
}

void EmailIdleService::sleepBackoff(Loop &loop, int seconds)
{
    {
        std::lock_guard lock(loop.mutex);
        loop.backoffOver = false;
    }
    // The timer lives on the owning thread, whose event loop (or the test's virtual time) runs it.
    std::weak_ptr<Loop> weak;
    {
        std::lock_guard lock(m_tableMutex);
        const auto it = m_table.constFind(loop.account.id);
        if (it != m_table.cend() && it.value().get() == &loop)
            weak = it.value();
    }
    const auto delay = timing::Milliseconds(qint64(seconds) * 1000);
    QMetaObject::invokeMethod(
        this,
        [weak, delay] {
            const std::shared_ptr<Loop> l = weak.lock();
            if (!l)
                return;
            std::lock_guard lock(l->mutex);
            if (l->cancelled)
                return;
            l->backoffTimer = timing::scheduler().schedule(delay, [weak] {
                if (const std::shared_ptr<Loop> fired = weak.lock()) {
                    {
                        std::lock_guard lock(fired->mutex);
                        fired->backoffOver = true;
                        fired->backoffTimer = 0;
                    }
                    fired->wake.notify_all();
                }
            });
        },
        Qt::QueuedConnection);
    std::unique_lock lock(loop.mutex);
    loop.wake.wait(lock, [&loop] { return loop.backoffOver || loop.cancelled; });
}

std::optional<QString> EmailIdleService::lookUpInbox(Loop &loop)
{
    {
        std::lock_guard lock(loop.mutex);
        loop.inbox.reset();
        loop.inboxAnswered = false;
    }
    std::weak_ptr<Loop> weak;
    {
        std::lock_guard lock(m_tableMutex);
        const auto it = m_table.constFind(loop.account.id);
        if (it != m_table.cend() && it.value().get() == &loop)
            weak = it.value();
    }
    const QUuid accountId = loop.account.id;
    auto lookup = m_dependencies.inboxName;
    auto stored = m_dependencies.folderListStored;
    QPointer<EmailStore> source = m_dependencies.folderSource;
    const auto wait = m_dependencies.folderListWait;
    QMetaObject::invokeMethod(
        this,
        [this, weak, accountId, lookup, stored, source, wait] {
            auto answer = [weak](std::optional<QString> name) {
                const std::shared_ptr<Loop> l = weak.lock();
                if (!l)
                    return;
                {
                    std::lock_guard lock(l->mutex);
                    if (l->inboxAnswered)
                        return;
                    l->inbox = std::move(name);
                    l->inboxAnswered = true;
                }
                l->wake.notify_all();
            };
            if (!weak.lock())
                return;
            const std::optional<QString> name = lookup(accountId);
            if (name || stored(accountId) || !source) {
                answer(name);
                return;
            }
            // A first start: the receive stores the folder list a moment after the loop logged
            // in. The loop goes on as soon as it is there, not after a reconnect delay.
            auto *watcher = new QObject(this);
            auto settle = [watcher, answer, lookup, stored, accountId](bool last) {
                const std::optional<QString> found = lookup(accountId);
                if (!found && !stored(accountId) && !last)
                    return;
                answer(found);
                watcher->deleteLater();
            };
            connect(source, &EmailStore::foldersChanged, watcher, [settle] { settle(false); });
            connect(source, &EmailStore::accountFoldersChanged, watcher, [settle, accountId](const QUuid &changed) {
                if (changed == accountId)
                    settle(false);
            });
            timing::Timer::singleShot(wait, watcher, [settle] { settle(true); });
        },
        Qt::QueuedConnection);
    std::unique_lock lock(loop.mutex);
    loop.wake.wait(lock, [&loop] { return loop.inboxAnswered || loop.cancelled; });
    return loop.inboxAnswered ? loop.inbox : std::nullopt;
}

std::optional<EmailIdleService::IdleError> EmailIdleService::runIdleSession(Loop &loop)
{
    using Kind = IdleError::Kind;
    postStatus(loop, IdleStatus::connecting);

    // The credential store is thread-safe; its D-Bus call belongs on this thread, not the main one.
    const auto password = m_mailService.options().passwordProvider(loop.account.id);
    if (!password || !password.value() || password.value()->isEmpty())
        return IdleError{Kind::missingPassword, {}};

    MailSessionConfig config = m_mailService.imapConfig(loop.account, *password.value());
    if (m_dependencies.sessionTimeoutSeconds > 0)
        config.timeoutSeconds = m_dependencies.sessionTimeoutSeconds;
    auto session = std::make_shared<LibEtPanIMAPSession>(config);
    if (!session->isValid())
        return IdleError{Kind::cannotCreateSession, {}};
    // Whatever the way out, the session is closed before the run ends.
    struct Closer {
        Loop &loop;
        std::shared_ptr<LibEtPanIMAPSession> session;
        ~Closer()
        {
            session->disconnect();
            std::lock_guard lock(loop.mutex);
            loop.session.reset();
        }
    } closer{loop, session};
    if (!loop.attach(session))
        return std::nullopt;

    if (auto connected = session->connect(); !connected)
        return IdleError{Kind::connectFailed, connected.error().description};
    if (loop.isCancelled())
        return std::nullopt;
    if (auto loggedIn = session->login(); !loggedIn)
        return IdleError{Kind::connectFailed, loggedIn.error().description};
    if (!session->hasIdleCapability())
        return IdleError{Kind::noIdleCapability, {}};

    const std::optional<QString> inbox = lookUpInbox(loop);
    if (loop.isCancelled())
        return std::nullopt;
    if (!inbox)
        return IdleError{Kind::inboxNotFound, {}};
    if (auto selected = session->selectFolder(*inbox); !selected)
        return IdleError{Kind::selectFolderFailed, selected.error().description};

    while (!loop.isCancelled()) {
        if (auto started = session->idle(); !started)
            return IdleError{Kind::idleStartFailed, started.error().description};
        postStatus(loop, IdleStatus::idle);
        if (session->idleFd() < 0) {
            session->idleDone();
            return IdleError{Kind::invalidFd, {}};
        }
        // One wait covers the whole renewal period: buffered data is seen at once and a stop
        // interrupts the wait, so there is nothing to poll for.
        LibEtPanIMAPSession::IdleWake wake = LibEtPanIMAPSession::IdleWake::interrupted;
        int waitErrno = 0;
        if (loop.setPhase(Loop::Phase::waiting)) {
            errno = 0;
            wake = session->waitIdle(idleRenewalSeconds);
            waitErrno = errno;
        }
        loop.setPhase(Loop::Phase::other);
        if (auto done = session->idleDone(); !done)
            return IdleError{Kind::idleDoneFailed, done.error().description};
        if (m_dependencies.afterIdleDone)
            m_dependencies.afterIdleDone(loop.account.id);
        switch (wake) {
        case LibEtPanIMAPSession::IdleWake::hasData:
            postNewMessage(loop);
            break;
        case LibEtPanIMAPSession::IdleWake::timeout:
        case LibEtPanIMAPSession::IdleWake::interrupted:
            break;
        case LibEtPanIMAPSession::IdleWake::error:
            return IdleError{Kind::pollFailed,
                             waitErrno ? QString::fromLocal8Bit(std::strerror(waitErrno))
                                       : QStringLiteral("IDLE 等待失败")};
        }
    }
    return std::nullopt;
}

} // namespace orvelle
