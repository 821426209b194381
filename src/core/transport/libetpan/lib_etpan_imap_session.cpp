/*
 * Runs one IMAP connection over libetpan, from socket and TLS through login to folder selection,
 * creation and listing. The order of calls is connect(), login(), then the folder methods;
 * disconnect() frees the libetpan handle, so a session cannot be connected again. Capabilities
 * come from two places, the set asked for here and the list libetpan keeps from server answers,
 * and both login() and selectFolder() consult them. Calls block on the network, while abort() can
 * break the wait from another thread through the descriptor kept in m_fd under m_fdMutex.
 */
#include "transport/libetpan/lib_etpan_imap_session.h"

#include "platform/log.h"
#include "transport/libetpan/modified_utf7.h"
#include "transport/libetpan/tls_peer_verifier.h"

#include <libetpan/libetpan.h>

#include <QHostAddress>
#include <QStringDecoder>
#include <sys/resource.h>
#include <sys/socket.h>

namespace orvelle {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

namespace {

constexpr const char *kComponent = "LibEtPan";
constexpr const char *kImapComponent = "LibEtPan IMAP";

// Runs during the TLS handshake; data is the UTF-8 host name held by connect(), which must stay
// alive until the handshake call returns.
void sniCallback(struct mailstream_ssl_context *context, void *data)
{
    mailstream_ssl_set_server_name(context, static_cast<char *>(data));
}

// A CR or LF inside an argument would end the IMAP command line early, and a NUL would cut off the
// C string handed to libetpan. Folder names and credentials are therefore tested before they are
// converted.
bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(u'\0'));
}

} // namespace

// libetpan's logger callback; redacts credentials whatever the command looks like.
struct ImapLoggerBridge {
    // The context is the session pointer registered in the constructor, so the session must stay
    // at the same address for as long as m_imap exists.
    static void log(mailimap *, int type, const char *str, size_t size, void *context)
    {
        auto *self = static_cast<LibEtPanIMAPSession *>(context);
        if (!self->m_config.protocolLog || !str)
            return;
        QByteArray chunk(str, qsizetype(size));
        switch (type) {
        case MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE:
            self->m_config.protocolLog(QStringLiteral("C: <redacted>"));
            return;
        case MAILSTREAM_LOG_TYPE_DATA_SENT: {
            const QByteArray upper = chunk.toUpper();
            const qsizetype at = qMax(upper.indexOf(" LOGIN "), upper.indexOf(" AUTHENTICATE "));
            // The kept length covers the command word with both its spaces: 7 for LOGIN, 14 for
            // AUTHENTICATE. For "A1 LOGIN bob pw" the match is at 2, so the first 9 characters,
            // "A1 LOGIN ", are kept and the arguments are replaced. indexOf gives -1 for a missing
            // word, which is why qMax picks the one that was found.
            if (at >= 0)
                chunk = chunk.left(at + (upper.indexOf(" LOGIN ") >= 0 ? 7 : 14)) + "<redacted>\r\n";
            self->m_config.protocolLog(QStringLiteral("C: ") + QString::fromUtf8(chunk));
            return;
        }
        case MAILSTREAM_LOG_TYPE_DATA_RECEIVED:
            self->m_config.protocolLog(QStringLiteral("S: ") + QString::fromUtf8(chunk));
            return;
        default:
            return;
        }
    }
};

LibEtPanIMAPSession::LibEtPanIMAPSession(MailSessionConfig config)
    : m_config(std::move(config))
{
    // Zero or a negative setting falls back to 300 seconds. The same value later bounds the socket
    // connect and the opening of the stream.
    m_timeout = m_config.timeoutSeconds > 0 ? m_config.timeoutSeconds : 300;
    m_imap = mailimap_new(0, nullptr);
    if (m_imap) {
        mailimap_set_timeout(m_imap, m_timeout);
        mailimap_set_logger(m_imap, &ImapLoggerBridge::log, this);
    }
}

LibEtPanIMAPSession::~LibEtPanIMAPSession()
{
    disconnect();
}

// Answer for a null m_imap, which happens when mailimap_new failed or after disconnect().
LibEtPanError LibEtPanIMAPSession::notInitialised() const
{
    return LibEtPanError::session(QStringLiteral("IMAP 会话未初始化"));
}

LibEtPanError LibEtPanIMAPSession::failure(int code, const QString &text) const
{
    LibEtPanError e = LibEtPanError::library(code, text);
    // A stream error is reported as a timeout only if the session no longer holds a stream;
    // connect() and login() then let this flag override the cause they had chosen.
    e.timedOut = code == MAILIMAP_ERROR_STREAM && m_imap && m_imap->imap_stream == nullptr;
    return e;
}

QString LibEtPanIMAPSession::serverResponse() const
{
    if (!m_imap || !m_imap->imap_response)
        return {};
    return QString::fromUtf8(m_imap->imap_response).trimmed();
}

// Called at the start of the blocking operations because each may run on a different thread; on
// Linux the nice value belongs to the calling thread. The value is absolute, so repeated calls do
// not add up, and a failure is ignored.
void LibEtPanIMAPSession::lowerThreadPriority()
{
    // The utility class of the original platform: a little nicer than the default.
    ::setpriority(PRIO_PROCESS, 0, 5);
}

QString LibEtPanIMAPSession::encodeModifiedUTF7(const QString &name)
{
    return modified_utf7::encode(name);
}

QString LibEtPanIMAPSession::decodeModifiedUTF7(const QString &wire)
{
    return modified_utf7::decode(wire);
}

namespace {

void logConnectAttempt(const MailSessionConfig &config)
{
    const MailProxySettings &proxy = config.proxy;
    // The substitute port appears only in the log text: a configured port of 0 is printed as 7856,
    // but the settings passed on to the socket code still hold 0.
    if (proxy.enabled)
        log::info("📡", kImapComponent, QStringLiteral("代理已启用: %1://%2:%3")
                                             .arg(proxy.type, proxy.host, QString::number(proxy.port == 0 ? 7856 : proxy.port)));
    else
        log::info("⚠️", kImapComponent, QStringLiteral("代理未启用"));
    const QString encryptionText = rawValue(config.encryption);
    log::info("🔌", kImapComponent, QStringLiteral("尝试连接: %1 端口 %2 加密方式 %3")
                                         .arg(config.host, QString::number(config.port), encryptionText));
}

} // namespace

LibEtPanStatus LibEtPanIMAPSession::connect()
{
    if (!m_imap)
        return notInitialised();
    // A stream can remain after a failed attempt, for example when STARTTLS is refused, so it is
    // tested as well as m_connected. Connecting over it would lose track of the old stream.
    if (m_connected || m_imap->imap_stream)
        return failure(MAILIMAP_ERROR_BAD_STATE, QStringLiteral("连接失败: %1").arg(MAILIMAP_ERROR_BAD_STATE));

    const MailProxySettings &proxy = m_config.proxy;
    logConnectAttempt(m_config);
    lowerThreadPriority();

    using Cause = LibEtPanError::Cause;
    // Shared exit for failures after the state checks. It must not lock m_fdMutex, because several
    // callers already hold it.
    auto fail = [this](int code, const QString &reason, Cause cause) -> LibEtPanStatus {
        log::error("❌", kComponent, QStringLiteral("IMAP 连接失败，错误代码: %1").arg(code));
        if (!reason.isEmpty())
            log::error("❌", kComponent, reason);
        LibEtPanError e = failure(code, QStringLiteral("连接失败: %1").arg(code));
        e.failureReason = reason;
        e.cause = cause;
        if (e.timedOut)
            e.cause = Cause::timedOut;
        // The text of a refusing greeting; other failures leave no answer of the server's.
        if (cause == Cause::greetingRejected)
            e.serverText = serverResponse();
        return e;
    };

    // The range is tested before the narrowing to quint16, which would otherwise turn 65537 into
    // port 1.
    if (m_config.host.isEmpty() || m_config.port <= 0 || m_config.port > 65535)
        return fail(MAILIMAP_ERROR_CONNECTION_REFUSED, QStringLiteral("服务器地址或端口无效"), Cause::other);
    const quint16 port = quint16(m_config.port);
    auto socket = mail_socket::connect(m_config.host, port, m_timeout, proxy, MAILIMAP_ERROR_CONNECTION_REFUSED);
    if (!socket)
        return fail(socket.error().code, socket.error().description, socket.error().cause);
    const int fd = socket.value();
    {
        // From here on abort() can interrupt the handshake and the greeting; before this point it
        // finds no descriptor to shut down.
        std::lock_guard lock(m_fdMutex);
        m_fd = fd;
    }
    const QByteArray hostName = m_config.host.toUtf8();
    mailstream *stream = nullptr;
    if (m_config.encryption == EmailEncryption::ssl) {
        stream = mailstream_ssl_open_with_callback_timeout(fd, m_timeout, sniCallback,
                                                           const_cast<char *>(hostName.constData()));
        if (!stream) {
            // No stream took over the descriptor, so it is closed by hand. Once a stream exists,
            // mailstream_close closes the descriptor with it, and a second close could hit an
            // unrelated file that reused the number.
            std::lock_guard lock(m_fdMutex);
            ::close(m_fd);
            m_fd = -1;
            return fail(MAILIMAP_ERROR_SSL, QStringLiteral("TLS 握手失败"), Cause::tlsHandshake);
        }
        // The peer is checked before mailimap_connect, so no IMAP data is processed from a server
        // that fails the check.
        const auto verified = tls_peer_verifier::verify(stream, m_config.host);
        if (!verified) {
            std::lock_guard lock(m_fdMutex);
            mailstream_close(stream);
            m_fd = -1;
            return fail(MAILIMAP_ERROR_SSL, verified.error().description, verified.error().cause);
        }
    } else {
        // STARTTLS sessions also begin on this plain stream and are upgraded after the greeting.
        stream = mailstream_socket_open_timeout(fd, m_timeout);
        if (!stream) {
            std::lock_guard lock(m_fdMutex);
            ::close(m_fd);
            m_fd = -1;
            return fail(MAILIMAP_ERROR_MEMORY, {}, Cause::other);
        }
    }

    int r = mailimap_connect(m_imap, stream);
    // An ordinary greeting yields MAILIMAP_NO_ERROR_NON_AUTHENTICATED, which means success with a
    // login still to come.
    if (r != MAILIMAP_NO_ERROR && r != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
        const bool refusal = r == MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION;
        LibEtPanStatus failed = fail(r, {}, refusal ? Cause::greetingRejected : Cause::notMailServer);
        std::lock_guard lock(m_fdMutex);
        // While libetpan still holds the stream the descriptor stays open, so m_fd is kept for
        // abort() until disconnect().
        if (!m_imap->imap_stream)
            m_fd = -1;
        return failed;
    }

    if (m_config.encryption == EmailEncryption::startTLS) {
        r = mailimap_socket_starttls_with_callback(m_imap, sniCallback, const_cast<char *>(hostName.constData()));
        if (r != MAILIMAP_NO_ERROR)
            return fail(r, QStringLiteral("STARTTLS 失败"), Cause::tlsHandshake);
        // A failure here leaves m_connected false, so login() refuses to send credentials and
        // disconnect() skips LOGOUT.
        const auto verified = tls_peer_verifier::verify(m_imap->imap_stream, m_config.host);
        if (!verified)
            return fail(MAILIMAP_ERROR_SSL, verified.error().description, verified.error().cause);
        // RFC 3501 §6.2.1: capabilities announced before STARTTLS are void.
        m_capabilitiesAsked = false;
        m_askedCapabilities.clear();
        // capabilities() merges libetpan's own list, so clearing only the local set would bring
        // the plain-text announcements back. The pointer is nulled because libetpan would
        // otherwise free the list again.
        if (m_imap->imap_connection_info && m_imap->imap_connection_info->imap_capability) {
            mailimap_capability_data_free(m_imap->imap_connection_info->imap_capability);
            m_imap->imap_connection_info->imap_capability = nullptr;
        }
        refreshCapabilities();
    }
    m_connected = true;
    log::info("✅", kComponent, QStringLiteral("IMAP 连接成功"));
    return libEtPanOk();
}

LibEtPanStatus LibEtPanIMAPSession::login()
{
    if (!m_imap)
        return notInitialised();
    if (!m_connected || !m_imap->imap_stream)
        return LibEtPanError::session(QStringLiteral("IMAP 会话未连接"));
    // Only the unencrypted mode needs this gate: with STARTTLS, connect() fails rather than
    // continue in plain text.
    if (m_config.encryption == EmailEncryption::none && !m_config.plainTextCredentialsAllowed
        && !isLoopbackHost(m_config.host)) {
        log::error("❌", kComponent, QStringLiteral("拒绝在未加密连接上发送密码: %1").arg(m_config.host));
        return LibEtPanError::session(QStringLiteral("拒绝在未加密连接上发送密码"),
                                      LibEtPanError::Cause::plainTextRefused);
    }
    // This may send a CAPABILITY command first if nothing is known yet.
    if (hasCapability("LOGINDISABLED")) {
        log::error("❌", kComponent, QStringLiteral("服务器禁用了 LOGIN 命令 (LOGINDISABLED)"));
        return LibEtPanError::session(QStringLiteral("服务器禁用了 LOGIN 命令 (LOGINDISABLED)"),
                                      LibEtPanError::Cause::noUsableLogin);
    }
    if (hasLineBreakOrNul(m_config.username) || hasLineBreakOrNul(m_config.password))
        return LibEtPanError::session(QStringLiteral("用户名或密码包含非法字符"));
    log::info("🔐", kComponent, QStringLiteral("尝试登录 IMAP，用户名: %1").arg(m_config.username));
    lowerThreadPriority();
    const QByteArray user = m_config.username.toUtf8();
    const QByteArray pass = m_config.password.toUtf8();
    const int r = mailimap_login(m_imap, user.constData(), pass.constData());
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("IMAP 登录失败，错误代码: %1").arg(r));
        LibEtPanError e = failure(r, QStringLiteral("登录失败: %1").arg(r));
        // A tagged NO or BAD answer to LOGIN is a refusal; anything else broke the exchange.
        e.cause = r == MAILIMAP_ERROR_LOGIN ? LibEtPanError::Cause::credentialsRejected
                                            : LibEtPanError::Cause::connectionLost;
        if (e.timedOut)
            e.cause = LibEtPanError::Cause::timedOut;
        if (e.cause == LibEtPanError::Cause::credentialsRejected)
            e.serverText = serverResponse();
        return e;
    }
    // The LOGIN answer usually carries the capabilities of the authenticated state.
    m_capabilitiesAsked = false;
    m_askedCapabilities.clear();
    log::info("✅", kComponent, QStringLiteral("IMAP 登录成功"));
    return libEtPanOk();
}

// Entries are stored in upper case, with authentication types prefixed, so "plain" becomes
// "AUTH=PLAIN". If the command fails the previous set stays, yet the question counts as asked, so
// hasCapability() does not repeat it on every call.
void LibEtPanIMAPSession::refreshCapabilities()
{
    if (!m_imap || !m_imap->imap_stream)
        return;
    mailimap_capability_data *data = nullptr;
    if (mailimap_capability(m_imap, &data) == MAILIMAP_NO_ERROR && data) {
        m_askedCapabilities.clear();
        for (clistiter *it = clist_begin(data->cap_list); it; it = clist_next(it)) {
            auto *cap = static_cast<struct mailimap_capability *>(clist_content(it));
            if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name)
                m_askedCapabilities.insert(QByteArray(cap->cap_data.cap_name).toUpper());
            else if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type)
                m_askedCapabilities.insert("AUTH=" + QByteArray(cap->cap_data.cap_auth_type).toUpper());
        }
        mailimap_capability_data_free(data);
    }
    m_capabilitiesAsked = true;
}

QSet<QByteArray> LibEtPanIMAPSession::capabilities() const
{
    QSet<QByteArray> result = m_askedCapabilities;
    if (m_imap && m_imap->imap_connection_info && m_imap->imap_connection_info->imap_capability) {
        clist *list = m_imap->imap_connection_info->imap_capability->cap_list;
        for (clistiter *it = clist_begin(list); it; it = clist_next(it)) {
            auto *cap = static_cast<struct mailimap_capability *>(clist_content(it));
            if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name)
                result.insert(QByteArray(cap->cap_data.cap_name).toUpper());
            else if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type)
                result.insert("AUTH=" + QByteArray(cap->cap_data.cap_auth_type).toUpper());
        }
    }
    return result;
}

// The name must be given in upper case because the comparison is exact. The server is asked only
// when both sources are empty and no request was made since the last reset.
bool LibEtPanIMAPSession::hasCapability(const char *name)
{
    QSet<QByteArray> caps = capabilities();
    if (caps.isEmpty() && !m_capabilitiesAsked) {
        refreshCapabilities();
        caps = capabilities();
    }
    return caps.contains(QByteArray(name));
}

LibEtPanStatus LibEtPanIMAPSession::selectFolder(const QString &name)
{
    if (!m_imap)
        return notInitialised();
    if (hasLineBreakOrNul(name))
        return LibEtPanError::session(QStringLiteral("文件夹名称包含非法字符"));
    lowerThreadPriority();
    const QByteArray wire = modified_utf7::wireName(name);
    // Cleared before the command so that a failed SELECT leaves no values of the previous folder
    // behind and ensureSelected() will select again.
    m_selectedName.reset();
    m_highestModSeq.reset();
    m_uidValidity.reset();
    m_selectedExists.reset();
    m_uidNext.reset();
    // With CONDSTORE the SELECT reports the mailbox's HIGHESTMODSEQ: a later receive asks only for
    // the flags changed since.
    const bool condstore = hasCapability("CONDSTORE");
    uint64_t modSeq = 0;
    const int r = condstore ? mailimap_select_condstore(m_imap, wire.constData(), &modSeq)
                            : mailimap_select(m_imap, wire.constData());
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("选择文件夹失败: %1, 错误代码: %2").arg(name).arg(r));
        return failure(r, QStringLiteral("选择文件夹失败: %1").arg(r));
    }
    m_selected = true;
    m_selectedName = name;
    // Zero means no HIGHESTMODSEQ was reported, so the optional stays empty instead of holding a
    // false starting point.
    if (condstore && modSeq > 0)
        m_highestModSeq = quint64(modSeq);
    if (const mailimap_selection_info *info = m_imap->imap_selection_info) {
        if (info->sel_uidvalidity > 0)
            m_uidValidity = quint32(info->sel_uidvalidity);
        // RFC 3501 §6.3.1: EXISTS is required in the answer; a server may leave UIDNEXT out.
        if (info->sel_has_exists)
            m_selectedExists = quint32(info->sel_exists);
        if (info->sel_uidnext > 0)
            m_uidNext = quint32(info->sel_uidnext);
    }
    log::info("✅", kComponent, QStringLiteral("选择文件夹成功: %1").arg(name));
    return libEtPanOk();
}

// Saves a round trip when the folder is already selected, but the stored counts then date from the
// earlier SELECT. A lost stream forces a new one.
LibEtPanStatus LibEtPanIMAPSession::ensureSelected(const QString &name)
{
    if (m_imap && m_imap->imap_stream && m_selectedName && *m_selectedName == name)
        return libEtPanOk();
    return selectFolder(name);
}

LibEtPanStatus LibEtPanIMAPSession::createFolder(const QString &name)
{
    if (!m_imap)
        return notInitialised();
    if (name.isEmpty() || hasLineBreakOrNul(name))
        return LibEtPanError::session(QStringLiteral("文件夹名称包含非法字符"));
    lowerThreadPriority();
    const QByteArray wire = modified_utf7::wireName(name);
    const int r = mailimap_create(m_imap, wire.constData());
    if (r != MAILIMAP_NO_ERROR) {
        // An existing folder also ends here, as the server answers NO; the caller receives an
        // error and must decide whether that matters.
        log::warning("⚠️", kComponent, QStringLiteral("创建文件夹失败（可能已存在）: %1, 错误代码: %2").arg(name).arg(r));
        return failure(r, QStringLiteral("创建文件夹失败: %1").arg(r));
    }
    log::info("✅", kComponent, QStringLiteral("创建文件夹成功: %1").arg(name));
    return libEtPanOk();
}

LibEtPanResult<QStringList> LibEtPanIMAPSession::fetchFolders()
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    clist *list = nullptr;
    // The empty reference with "*" matches names at all hierarchy levels.
    const int r = mailimap_list(m_imap, "", "*", &list);
    if (r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("获取文件夹列表失败，错误代码: %1").arg(r));
        return failure(r, QStringLiteral("获取文件夹列表失败: %1").arg(r));
    }
    QStringList names;
    for (clistiter *it = clist_begin(list); it; it = clist_next(it)) {
        auto *mb = static_cast<mailimap_mailbox_list *>(clist_content(it));
        if (!mb || !mb->mb_name)
            continue;
        // A fresh decoder for each name keeps an error in one from affecting the next. A name with
        // invalid bytes is skipped, since its replacement characters could not be turned back into
        // the server's name.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString raw = utf8.decode(QByteArray(mb->mb_name));
        if (utf8.hasError()) {
            log::warning("⚠️", kComponent, QStringLiteral("跳过非 UTF-8 文件夹名称"));
            continue;
        }
        // Callers see readable names: "R&-D" on the wire becomes "R&D".
        names.append(modified_utf7::decode(raw));
    }
    if (list)
        mailimap_list_result_free(list);
    log::info("✅", kComponent, QStringLiteral("获取到 %1 个文件夹").arg(names.size()));
    return names;
}

// Shutting down wakes a blocked read or write but leaves the descriptor open, so its number cannot
// be reused while the stream still refers to it.
void LibEtPanIMAPSession::abort()
{
    std::lock_guard lock(m_fdMutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void LibEtPanIMAPSession::disconnect()
{
    if (!m_imap)
        return;
    {
        // Idle teardown needs the stream, so it comes before the logout, which closes it.
        std::lock_guard lock(m_idleMutex);
        if (m_idleSetUp && m_imap->imap_stream)
            mailstream_unsetup_idle(m_imap->imap_stream);
        m_idleSetUp = false;
    }
    // Logout waits for the server without holding m_fdMutex, so abort() can still interrupt it.
    if (m_imap->imap_stream && m_connected)
        mailimap_logout(m_imap);
    std::lock_guard lock(m_fdMutex);
    mailimap_free(m_imap);
    // The null pointer makes a second call return at once, as when the destructor follows an
    // explicit disconnect().
    m_imap = nullptr;
    m_fd = -1;
    m_connected = false;
    m_selected = false;
    m_selectedName.reset();
}

} // namespace orvelle
