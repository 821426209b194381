/*
 * Opens, reuses and closes the IMAP sessions of the mail operations, tests account settings, finds
 * the server folder of a message and keeps the table of background sync tasks. An operation leases
 * a session, which means reading the password, building a config and looking for a pooled session
 * with the same fingerprint before connecting anew; endLease() then pools or disconnects it.
 * Blocking library calls are handed to runOnSession() or runInBackground() and awaited. An
 * OperationDeadline follows whichever session the operation currently uses and must be detached
 * before that session returns to the pool. The task table is shared between threads and guarded by
 * m_backgroundSyncTasksLock.
 */
#include "transport/email_service.h"

#include "database/email_credential_store.h"
#include "database/email_database.h"
#include "database/message_queries_for_transport.h"
#include "platform/log.h"
#include "platform/sqlite_connection.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/settings_reader.h"
#include "transport/email_connection_test_text.h"
#include "transport/email_header_parser.h"
#include "transport/email_mailbox_sync_gate.h"
#include "transport/libetpan/lib_etpan_smtp_session.h"

#include <QCoreApplication>
#include <libetpan/libetpan.h>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimerEvent>

namespace orvelle {

namespace {
constexpr const char *kComponent = "EmailService";

// Runs again for each config, so a changed proxy setting reaches the next operation; as the proxy
// is part of the session fingerprint, sessions opened through the old one no longer match.
MailProxySettings proxyFromDefaults()
{
    UserDefaults &defaults = UserDefaults::standard();
    MailProxySettings proxy;
    // Absent means no proxy here, whatever the settings object's default.
    if (!defaults.contains(QStringLiteral("emailProxyEnabled")))
        return proxy;
    const SettingsReader reader(defaults);
    proxy.enabled = reader.boolValue(Setting::emailProxyEnabled);
    proxy.host = reader.textValue(Setting::emailProxyHost);
    proxy.port = int(reader.integerValue(Setting::emailProxyPort));
    proxy.type = reader.textValue(Setting::emailProxyType);
    return proxy;
}

// The result has three outcomes that readPassword() tells apart: a password, an empty optional
// when none is stored, and an error text when the store threw. Catching here keeps exceptions from
// leaving the background job.
Result<std::optional<QString>, QString> passwordFromCredentialStore(const QUuid &accountId)
{
    try {
        return EmailCredentialStore::shared().password(accountId);
    } catch (const EmailCredentialError &e) {
        return e.reason().isEmpty() ? e.description() : e.description() % QStringLiteral(": ") % e.reason();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}
} // namespace

// ---- SessionDeadline ----

SessionDeadline::SessionDeadline(std::shared_ptr<LibEtPanIMAPSession> session, std::chrono::milliseconds after,
                                 std::shared_ptr<std::atomic<bool>> flag)
    : m_session(std::move(session))
    , m_flag(std::move(flag))
{
    // The timer fires in the thread this object lives in, which therefore needs an event loop.
    // Destroying the object earlier stops the timer, so the session is then not aborted.
    m_timer = startTimer(after, Qt::PreciseTimer);
}

SessionDeadline::~SessionDeadline() = default;

void SessionDeadline::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return;
    // QObject timers repeat, so this one is killed at its first firing. The flag is set before the
    // abort: the code woken by the failing call can then already see that the deadline was the
    // cause.
    killTimer(m_timer);
    m_flag->store(true);
    // Shutting the socket down ends the blocking call under way at once.
    m_session->abort();
}

// ---- EmailService ----

EmailService &EmailService::shared()
{
    // Never deleted, so the destructor, with its wait for running jobs, does not run for the
    // shared instance at exit.
    static EmailService *instance = new EmailService(Options{});
    return *instance;
}

EmailService::EmailService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_gate(std::make_unique<EmailMailboxSyncGate>())
{
    // Providers the caller left empty get the production ones; a test or tool can replace each of
    // them separately.
    if (!m_options.passwordProvider)
        m_options.passwordProvider = passwordFromCredentialStore;
    if (!m_options.proxyProvider)
        m_options.proxyProvider = proxyFromDefaults;
    if (!m_options.store)
        m_options.store = [] { return EmailStoreAccess::installed(); };
    // At least two workers, even when maxThreads is 0 or 1, so that one blocking network call does
    // not hold up every other job. Idle threads end after 30 seconds.
    m_pool.setMaxThreadCount(qMax(2, m_options.maxThreads));
    m_pool.setExpiryTimeout(30000);
    // Writing to a connection that the peer has closed raises SIGPIPE, which by default ends the
    // whole process.
    mail_socket::ignoreSigpipe();
    const qint64 idleSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(m_options.pooledSessionIdleLimit).count();
    // Runs on whatever thread gives the session up; the logout itself goes to the pool.
    auto closePooled = [this, idleSeconds](ImapSessionPool::Session session, ImapSessionPool::CloseReason reason) {
        QString why;
        switch (reason) {
        case ImapSessionPool::CloseReason::idle:
            why = QStringLiteral("空闲超过 %1 秒").arg(idleSeconds);
            break;
        case ImapSessionPool::CloseReason::settingsChanged:
            why = QStringLiteral("账户设置已更改");
            break;
        case ImapSessionPool::CloseReason::full:
            why = QStringLiteral("连接池已满");
            break;
        case ImapSessionPool::CloseReason::dropped:
            why = QStringLiteral("清理连接池");
            break;
        }
        log::info("🔌", kComponent, QStringLiteral("断开 IMAP 连接 (") + why + QLatin1Char(')'));
        // The job owns the session through its shared pointer, so the session outlives its removal
        // from the pool until the logout is done.
        m_pool.start([session = std::move(session)] { session->disconnect(); });
    };
    m_sessions = std::make_unique<ImapSessionPool>(m_options.pooledSessionsPerAccount,
                                                   timing::Milliseconds(m_options.pooledSessionIdleLimit),
                                                   std::move(closePooled));
}

EmailService::~EmailService()
{
    // The ids are copied first because cancelBackgroundSync() takes the same lock and removes
    // entries from the table being walked.
    const auto accounts = [this] {
        QMutexLocker lock(&m_backgroundSyncTasksLock);
        return m_backgroundSyncTasks.keys();
    }();
    for (const QUuid &id : accounts)
        cancelBackgroundSync(id);
    // Dropped sessions go through the close callback, which queues their logouts on m_pool; the
    // wait has to come last to cover those jobs too.
    m_sessions->dropAll();
    m_pool.waitForDone();
}

std::shared_ptr<EmailStoreAccess> EmailService::store() const
{
    return m_options.store();
}

EmailDatabase &EmailService::database() const
{
    // A database given in the options wins over the shared one and is only pointed to here, so it
    // has to outlive its use by this service.
    return m_options.database ? *m_options.database : EmailDatabase::shared();
}

EmailMessage EmailService::makeMessage(const ImapHeaderDictionary &headers, const QUuid &accountId,
                                       const QUuid &folderId, quint32 uid)
{
    return EmailHeaderParser::makeMessage(headers, accountId, folderId, uid);
}

MailSessionConfig EmailService::imapConfig(const EmailAccount &account, const QString &password) const
{
    MailSessionConfig c;
    c.host = account.imapHost;
    c.port = account.imapPort;
    c.encryption = account.imapEncryption;
    c.username = account.emailAddress;
    c.password = password;
    c.timeoutSeconds = m_options.imapTimeoutSeconds;
    c.proxy = m_options.proxyProvider();
    // The hook runs after all fields are set, so it can override any of them, the proxy included.
    // leaseSession() computes the fingerprint from the result, so such changes also decide which
    // pooled sessions match.
    if (m_options.configureSession)
        m_options.configureSession(c, account);
    return c;
}

MailSessionConfig EmailService::smtpConfig(const EmailAccount &account, const QString &password) const
{
    MailSessionConfig c;
    c.host = account.smtpHost;
    c.port = account.smtpPort;
    c.encryption = account.smtpEncryption;
    c.username = account.emailAddress;
    c.password = password;
    c.timeoutSeconds = m_options.smtpTimeoutSeconds;
    c.proxy = m_options.proxyProvider();
    if (m_options.configureSession)
        m_options.configureSession(c, account);
    return c;
}

EmailService::Reply<QString> EmailService::readPassword(QUuid accountId)
{
    // The job gets its own copy of the provider and so does not reach into this object from the
    // worker thread.
    auto provider = m_options.passwordProvider;
    auto job = [provider, accountId] { return provider(accountId); };
    const auto read = co_await runInBackground(std::move(job));
    if (!read.ok()) {
        // The keyring did not answer (no Secret Service, locked, refused): that is not a missing
        // password, and saying so would send the user to re-enter one that is stored.
        log::error("❌", kComponent, QStringLiteral("读取密码失败: ") + read.error());
        co_return EmailServiceError::authenticationFailed(QStringLiteral("无法读取钥匙串中的密码: ") + read.error());
    }
    // An empty stored password counts as none, so no login with a blank password is tried.
    if (!read.value() || read.value()->isEmpty())
        co_return EmailServiceError::authenticationFailed(QStringLiteral("密码未找到"));
    co_return *read.value();
}

// The session bypasses the pool and has no deadline attached; only the timeout in its config
// limits the calls made on it.
EmailService::Reply<EmailService::ImapSession> EmailService::createIMAPSession(EmailAccount account)
{
    return openSession(std::move(account), nullptr);
}

EmailService::Reply<EmailService::ImapSession> EmailService::openSession(EmailAccount account,
                                                                         std::shared_ptr<OperationDeadline> deadline)
{
    log::info("🔌", kComponent, QStringLiteral("创建新的 IMAP 会话: ") + account.emailAddress);
    auto password = co_await readPassword(account.id);
    if (!password)
        co_return password.error();
    auto connecting = connectAndLogIn(imapConfig(account, *password), std::move(deadline));
    auto connected = co_await std::move(connecting);
    co_return connected;
}

EmailService::Reply<EmailService::ImapSession>
EmailService::connectAndLogIn(MailSessionConfig config, std::shared_ptr<OperationDeadline> deadline)
{
    auto session = std::make_shared<LibEtPanIMAPSession>(config);
    if (!session->isValid())
        co_return EmailServiceError::connectionFailed(QStringLiteral("无法创建 IMAP 会话"));

    // Attached before connecting, so that an expiring deadline can also cut off the connection
    // attempt and the handshake, not just the commands after login.
    if (deadline)
        deadline->attach(session);
    QElapsedTimer elapsed;
    elapsed.start();
    auto connectJob = [](LibEtPanIMAPSession &s) { return s.connect(); };
    const LibEtPanStatus connected = co_await runOnSession(session, std::move(connectJob));
    if (!connected) {
        // A stream error does not say whether the wait ran out or the connection broke, so the
        // elapsed time decides. The factor 900 is 90 % of the timeout in milliseconds: with 30
        // seconds, an error after 27000 ms or more is reported as a timeout, one after 2000 ms as
        // a failed connection. A timeout of 0 or less is counted as 300 seconds, giving a limit of
        // 270000 ms.
        const int timeout = config.timeoutSeconds > 0 ? config.timeoutSeconds : 300;
        // The stream's own timeout ended the wait for the greeting or the handshake.
        if ((connected.error().isTimeout() || connected.error().code == MAILIMAP_ERROR_STREAM)
            && elapsed.elapsed() >= qint64(timeout) * 900)
            co_return EmailServiceError::timedOut(QStringLiteral("连接 IMAP 服务器超过 %1 秒").arg(timeout))
                .withSessionError(connected.error());
        // The socket's reason ("无法连接 host:port") tells more than the library's bare code.
        const LibEtPanError &why = connected.error();
        co_return EmailServiceError::connectionFailed(why.failureReason.isEmpty() ? why.description : why.failureReason)
            .withSessionError(why);
    }
    log::info("✅", kComponent, QStringLiteral("IMAP 连接成功"));
    auto loginJob = [](LibEtPanIMAPSession &s) { return s.login(); };
    const LibEtPanStatus loggedIn = co_await runOnSession(session, std::move(loginJob));
    if (!loggedIn) {
        // The connection is already up at this point, so it is closed before the error is
        // returned. The empty operation name suppresses the log line.
        co_await disconnectSession(session, QString());
        const LibEtPanError &why = loggedIn.error();
        // Only the server's refusal of LOGIN (or our own refusal to send it) is about the
        // credentials; a connection lost or cut off while logging in says nothing about them.
        if (why.code != MAILIMAP_ERROR_LOGIN && why.code != -1)
            co_return EmailServiceError::networkError(why.isTimeout() ? QStringLiteral("登录时等待服务器响应超时")
                                                                      : QStringLiteral("登录时连接中断"))
                .withSessionError(why);
        co_return EmailServiceError::authenticationFailed(why.description).withSessionError(why);
    }
    log::info("✅", kComponent, QStringLiteral("IMAP 登录成功"));
    co_return session;
}

namespace {
// These are the settings that decide where a session leads, how it gets there and who is logged
// in. If any of them changes, older sessions no longer match and are not reused. A new config
// field that affects the connection has to be added here as well, or a session opened with its old
// value could still be leased.
QByteArray sessionFingerprint(const MailSessionConfig &c)
{
    return ImapSessionPool::fingerprint({c.host.toUtf8(), QByteArray::number(c.port), rawValue(c.encryption).toUtf8(),
                                         c.username.toUtf8(), c.password.toUtf8(), QByteArray::number(c.timeoutSeconds),
                                         QByteArray::number(c.proxy.enabled), c.proxy.host.toUtf8(),
                                         QByteArray::number(c.proxy.port), c.proxy.type.toUtf8(),
                                         QByteArray::number(c.plainTextCredentialsAllowed)});
}
} // namespace

EmailService::Reply<EmailService::SessionLease>
EmailService::leaseSession(EmailAccount account, std::shared_ptr<OperationDeadline> deadline, QString folder)
{
    if (!m_sessions->enabled()) {
        auto opening = openSession(account, deadline);
        auto opened = co_await std::move(opening);
        if (!opened)
            co_return opened.error();
        // The empty fingerprint marks a session opened while pooling was off; endLease()
        // disconnects such a session whatever its keep argument says.
        co_return SessionLease{*opened, account.id, QByteArray(), deadline};
    }
    // Read for every operation: a password changed since the session was opened must not be
    // answered by the old login.
    auto password = co_await readPassword(account.id);
    if (!password)
        co_return password.error();
    MailSessionConfig config = imapConfig(account, *password);
    const QByteArray fingerprint = sessionFingerprint(config);
    // Each turn takes a session out of the pool and a failed one is not put back, so the loop runs
    // down the matching idle sessions until one answers or none is left.
    while (ImapSession idle = m_sessions->take(account.id, fingerprint, folder)) {
        // The probe itself can hang on a dead connection, so the deadline has to cover it too.
        if (deadline)
            deadline->attach(idle);
        // The server may have closed an idle connection (timeout, restart, kick): a session
        // that fails NOOP is dropped and the operation goes on with another one.
        auto probe = [](LibEtPanIMAPSession &s) { return s.noop(); };
        const LibEtPanStatus alive = co_await runOnSession(idle, std::move(probe));
        if (alive) {
            log::info("♻️", kComponent, QStringLiteral("复用 IMAP 会话: ") + account.emailAddress);
            co_return SessionLease{idle, account.id, fingerprint, deadline};
        }
        log::warning("⚠️", kComponent, QStringLiteral("空闲的 IMAP 会话已失效: ") + alive.error().description);
        co_await disconnectSession(idle, QString());
        // An expired deadline aborts the session being probed, so NOOP may have failed for that
        // reason alone. Trying or opening another session would then run past the time the
        // operation was given.
        if (deadline && deadline->expired.load())
            co_return EmailServiceError::timedOut(QStringLiteral("IMAP 会话已超时"));
    }
    log::info("🔌", kComponent, QStringLiteral("创建新的 IMAP 会话: ") + account.emailAddress);
    auto connecting = connectAndLogIn(std::move(config), deadline);
    auto connected = co_await std::move(connecting);
    if (!connected)
        co_return connected.error();
    co_return SessionLease{*connected, account.id, fingerprint, deadline};
}

QCoro::Task<void> EmailService::endLease(SessionLease lease, bool keep, QString operation)
{
    if (!lease.session)
        co_return;
    // A deadline that passes later must not abort a session that serves someone else by then.
    bool timedOut = false;
    // The flag is read before detaching. A deadline that has passed has already shut the socket
    // down, so the session must not be pooled even if the caller asks to keep it.
    if (lease.deadline) {
        timedOut = lease.deadline->expired.load();
        lease.deadline->attach(nullptr);
    }
    // The caller passes keep for a session it still considers usable; all the other conditions
    // must hold as well. put() stores it under the fingerprint it was opened with, so after a
    // change of settings a later lease does not pick it up.
    if (keep && !timedOut && m_sessions->enabled() && !lease.fingerprint.isEmpty()) {
        m_sessions->put(lease.accountId, lease.fingerprint, std::move(lease.session));
        co_return;
    }
    co_await disconnectSession(std::move(lease.session), std::move(operation));
}

// A null session is accepted and ignored. The call returns only after the disconnect has run,
// since the job is awaited.
QCoro::Task<void> EmailService::disconnectSession(ImapSession session, QString operation)
{
    if (!session)
        co_return;
    if (!operation.isEmpty())
        log::info("🔌", kComponent, QStringLiteral("断开 IMAP 连接 (") + operation + QLatin1Char(')'));
    auto disconnectJob = [](LibEtPanIMAPSession &s) { s.disconnect(); };
    co_await runOnSession(session, std::move(disconnectJob));
}

// Uses the password passed in, not the stored one, and sessions of its own instead of pooled ones,
// so settings can be tried before they are saved. Only missing input gives an error; a server that
// refuses or cannot be reached gives a normal report whose stage has success false and the reason
// in detail.
EmailService::Reply<EmailConnectionTestReport> EmailService::testConnection(EmailAccount account, QString password)
{
    if (account.imapHost.isEmpty() || account.smtpHost.isEmpty() || password.isEmpty())
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("服务器地址或密码不能为空"));

    const MailSessionConfig imap = imapConfig(account, password);
    const MailSessionConfig smtp = smtpConfig(account, password);
    namespace Text = EmailConnectionTestText;
    // The job holds the config by value and creates, uses and destroys its session on the worker
    // thread. The stage starts as failed and turns to success only after the login, so each early
    // way out already carries the right result.
    auto checkImap = [imap] {
        using P = Text::Protocol;
        EmailConnectionStageResult stage{Text::stageName(P::imap), false, QString()};
        LibEtPanIMAPSession session(imap);
        if (!session.isValid()) {
            stage.detail = Text::sessionNotCreated(P::imap);
            return stage;
        }
        log::info("🔌", kComponent, QStringLiteral("测试 IMAP 连接: %1:%2").arg(imap.host).arg(imap.port));
        if (auto c = session.connect(); !c) {
            stage.detail = Text::failure(P::imap, Text::Step::connect, c.error(), imap.host, imap.port);
        } else {
            log::info("✅", kComponent, QStringLiteral("IMAP 连接成功"));
            log::info("🔐", kComponent, QStringLiteral("测试 IMAP 登录…"));
            if (auto l = session.login(); !l) {
                stage.detail = Text::failure(P::imap, Text::Step::login, l.error(), imap.host, imap.port);
            } else {
                log::info("✅", kComponent, QStringLiteral("IMAP 登录成功"));
                stage.success = true;
                stage.detail = Text::succeeded();
            }
        }
        // Reached after a failed connect or login as well as after success.
        session.disconnect();
        return stage;
    };
    const EmailConnectionStageResult imapStage = co_await runInBackground(std::move(checkImap));
    // Runs even when the IMAP stage failed, so one test shows the user the state of both servers.
    auto checkSmtp = [smtp] {
        using P = Text::Protocol;
        EmailConnectionStageResult stage{Text::stageName(P::smtp), false, QString()};
        LibEtPanSMTPSession session(smtp);
        if (!session.isValid()) {
            stage.detail = Text::sessionNotCreated(P::smtp);
            return stage;
        }
        log::info("🔌", kComponent, QStringLiteral("测试 SMTP 连接: %1:%2").arg(smtp.host).arg(smtp.port));
        if (auto c = session.connect(); !c) {
            stage.detail = Text::failure(P::smtp, Text::Step::connect, c.error(), smtp.host, smtp.port);
        } else {
            log::info("✅", kComponent, QStringLiteral("SMTP 连接成功"));
            log::info("🔐", kComponent, QStringLiteral("测试 SMTP 登录…"));
            if (auto l = session.login(); !l) {
                stage.detail = Text::failure(P::smtp, Text::Step::login, l.error(), smtp.host, smtp.port);
            } else {
                log::info("✅", kComponent, QStringLiteral("SMTP 登录成功"));
                stage.success = true;
                stage.detail = Text::succeeded();
            }
        }
        session.disconnect();
        return stage;
    };
    const EmailConnectionStageResult smtpStage = co_await runInBackground(std::move(checkSmtp));
    co_return EmailConnectionTestReport{{imapStage, smtpStage}};
}

// Reads the folders once, so that many messages can be resolved against the same snapshot with
// resolveStored(). Without an installed store the result is empty and nothing resolves.
QHash<QUuid, EmailFolder> EmailService::storedFoldersById(const QUuid &accountId) const
{
    QHash<QUuid, EmailFolder> byId;
    if (auto s = store())
        for (const EmailFolder &f : s->folders(accountId))
            byId.insert(f.id, f);
    return byId;
}

// Works from the message's own folder and UID alone and makes no query; if either is missing or
// the folder is not in the snapshot, it gives nullopt. resolveFolder() is the variant that goes on
// to search by Message-ID.
std::optional<EmailService::ResolvedFolder> EmailService::resolveStored(const QHash<QUuid, EmailFolder> &folders,
                                                                        const EmailMessage &message)
{
    if (!message.folderId || !message.uid)
        return std::nullopt;
    const auto known = folders.constFind(*message.folderId);
    if (known == folders.cend())
        return std::nullopt;
    return ResolvedFolder{*known, *message.uid};
}

// Tries the message's own folder and UID first. If those do not suffice, it looks in the database
// for a server copy with the same Message-ID, which may lie in a different folder from the one the
// message names.
QCoro::Task<std::optional<EmailService::ResolvedFolder>> EmailService::resolveFolder(EmailAccount account,
                                                                                     EmailMessage message)
{
    QList<EmailFolder> folders;
    if (auto s = store())
        folders = s->folders(account.id);
    if (message.folderId) {
        for (const EmailFolder &f : folders) {
            if (f.id == *message.folderId) {
                if (message.uid)
                    co_return ResolvedFolder{f, *message.uid};
                // The folder is known but the UID is not, and a folder alone does not address a
                // message, so the Message-ID lookup below has to supply both.
                break;
            }
        }
    }
    if (!message.messageId || message.messageId->isEmpty())
        co_return std::nullopt;

    // Holds plain copies of the columns, so no database row has to outlive the read job.
    struct Row {
        qint64 uid;
        QUuid fid;
        QUuid accountId;
        std::optional<QString> name, type, path;
    };
    const QString accountText = uuid::toText(account.id);
    const QString messageId = *message.messageId;
    std::optional<Row> found;
    auto pendingLookup =
        database().tryReadAsync([accountText, messageId](SqliteConnection &db) -> std::optional<Row> {
            const auto rows = MessageQueries::serverCopiesOfMessageId(db, accountText, messageId);
            for (const SqliteRow &r : rows) {
                // IMAP UIDs are non-zero 32-bit numbers. The range is checked while the value is
                // still 64 bits wide, because the later cast to quint32 would turn 4294967296 into
                // 0. Unusable rows are skipped, and the first good one wins, so the order of the
                // query's rows decides between several copies.
                const auto uid = r[QStringLiteral("uid")].integer();
                if (!uid || *uid < 1 || *uid > 4294967295LL)
                    continue;
                const auto fid = uuid::parse(r[QStringLiteral("fid")].toText());
                const auto acc = uuid::parse(r[QStringLiteral("account_id")].toText());
                if (!fid || !acc)
                    continue;
                return Row{*uid, *fid, *acc, r[QStringLiteral("name")].text(), r[QStringLiteral("type")].text(),
                           r[QStringLiteral("path")].text()};
            }
            return std::nullopt;
        });
    auto done = co_await std::move(pendingLookup);
    // A failed query is logged and then treated like a message without a server copy; the caller
    // cannot tell the two apart.
    if (!done) {
        log::warning("⚠️", kComponent, QStringLiteral("resolveFolder DB 回退查询失败: ") + done.error().message);
        co_return std::nullopt;
    }
    found = std::move(*done);
    if (!found)
        co_return std::nullopt;
    // The store's own folder object is preferred, as it is complete. Only for a folder the store
    // did not list is one assembled below from the row, with zero counts.
    for (const EmailFolder &f : folders)
        if (f.id == found->fid)
            co_return ResolvedFolder{f, quint32(found->uid)};
    // A missing or unrecognised type falls back to custom, a missing name to "INBOX" and a missing
    // path to an empty string.
    const EmailFolderType type =
        found->type ? emailFolderTypeFromRawValue(*found->type).value_or(EmailFolderType::custom) : EmailFolderType::custom;
    EmailFolder folder(found->fid, found->accountId, found->name.value_or(QStringLiteral("INBOX")), type,
                       found->path.value_or(QString()), 0, 0, std::nullopt);
    co_return ResolvedFolder{folder, quint32(found->uid)};
}

// ---- background task table ----

void EmailService::setBackgroundSyncTask(std::shared_ptr<BackgroundSyncTask> task, QUuid accountId)
{
    // The table holds one task per account and folder, so a new task displaces the earlier one for
    // that folder. The old one is cancelled after the lock is released, so that cancel() may reach
    // back into the table without a deadlock.
    std::shared_ptr<BackgroundSyncTask> previous;
    {
        QMutexLocker lock(&m_backgroundSyncTasksLock);
        auto &perFolder = m_backgroundSyncTasks[accountId];
        previous = perFolder.value(task->folderId);
        perFolder.insert(task->folderId, std::move(task));
    }
    if (previous)
        previous->cancel();
}

QList<std::shared_ptr<BackgroundSyncTask>> EmailService::backgroundSyncTasks(QUuid accountId) const
{
    QMutexLocker lock(&m_backgroundSyncTasksLock);
    // Returns a snapshot whose shared pointers keep the tasks alive even if they are cancelled and
    // removed meanwhile. value() does not create an entry for an unknown account.
    return m_backgroundSyncTasks.value(accountId).values();
}

void EmailService::cancelBackgroundSync(QUuid accountId)
{
    QHash<QUuid, std::shared_ptr<BackgroundSyncTask>> removed;
    {
        QMutexLocker lock(&m_backgroundSyncTasksLock);
        // The account's whole entry is taken out under the lock and cancelled outside it. A task
        // registered after this point gets a new entry and is not affected.
        removed = m_backgroundSyncTasks.take(accountId);
    }
    for (const auto &task : std::as_const(removed))
        task->cancel();
}

void EmailService::cleanupBackgroundTasks(QUuid accountId)
{
    cancelBackgroundSync(accountId);
    // Covers the idle sessions in the pool; one that is out on lease is dealt with when endLease()
    // is called for it.
    m_sessions->drop(accountId);
    log::info("🧹", kComponent, QStringLiteral("已清理账户后台任务"));
}

void EmailService::cleanupAllBackgroundTasks()
{
    QList<QUuid> accounts;
    {
        QMutexLocker lock(&m_backgroundSyncTasksLock);
        accounts = m_backgroundSyncTasks.keys();
    }
    for (const QUuid &id : std::as_const(accounts))
        cancelBackgroundSync(id);
    m_sessions->dropAll();
    if (m_options.stopAllIdle) {
        // The callback is copied into the queued call, so it does not depend on this service still
        // existing. It runs later in the application object's thread, and this method returns
        // without waiting for it.
        auto stop = m_options.stopAllIdle;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [stop] { stop(); }, Qt::QueuedConnection);
    }
    log::info("🧹", kComponent, QStringLiteral("已清理所有后台任务（含 IDLE）"));
}

QCoro::Task<bool> EmailService::isLocal(EmailFolder folder)
{
    // Answered from the folder value itself, without asking the store or the server.
    co_return folder.isLocalFolder();
}

} // namespace orvelle
