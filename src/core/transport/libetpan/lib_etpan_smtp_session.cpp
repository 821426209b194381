/*
 * Runs one SMTP conversation over libetpan: connect() opens the socket and any TLS layer, login()
 * greets the server and authenticates, sendMessage() walks through MAIL, RCPT and DATA, and
 * disconnect() frees everything. The calls must come in that order: login() and sendMessage()
 * refuse to run until m_connected is set, and after disconnect() the null m_smtp makes every step
 * report an uninitialised session. The socket descriptor is kept a second time in m_fd under
 * m_fdMutex, so that abort() can break a blocking call from another thread. Failures come back as
 * LibEtPanError values carrying a libetpan code or a session text, and protocol traffic goes to
 * the configured log with credentials blanked out.
 */
#include "transport/libetpan/lib_etpan_smtp_session.h"

#include "content/mime_header_encoder.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "transport/libetpan/mime_message_builder.h"
#include "transport/libetpan/smtp_address.h"
#include "transport/libetpan/tls_peer_verifier.h"

#include <libetpan/libetpan.h>

#include <QSet>
#include <QStringList>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvelle {

namespace {

constexpr const char *kSmtp = "LibEtPan SMTP";

// Called by libetpan during the TLS handshake. The host name goes out as SNI, so that a server
// with several names can choose the matching certificate; `data` points into connect()'s hostName
// buffer, which must outlive the handshake.
void sniCallback(struct mailstream_ssl_context *context, void *data)
{
    mailstream_ssl_set_server_name(context, static_cast<char *>(data));
}

// Sets an absolute nice value of 5, so calling it again in connect(), login() and sendMessage()
// does not add up.
void lowerThreadPriority()
{
    ::setpriority(PRIO_PROCESS, 0, 5);
}

struct ConnectText {
    QString label;
    QString explanation;
};

// Maps libetpan's numeric MAILSMTP_ERROR_* values to a short label and a longer explanation for
// the user. Codes without a case keep their number in both texts: 14 gives the label "连接失败: 14".
ConnectText connectText(int code)
{
    switch (code) {
    case 3: return {QStringLiteral("流错误"), QStringLiteral("网络流错误，可能是网络连接中断。")};
    case 4: return {QStringLiteral("主机名错误"), QStringLiteral("无法解析主机名，请检查服务器地址是否正确。")};
    case 23: return {QStringLiteral("STARTTLS 临时失败"), QStringLiteral("STARTTLS 握手临时失败，请稍后重试。")};
    case 24:
        return {QStringLiteral("STARTTLS 不支持或握手失败"),
                QStringLiteral("服务器可能不支持 STARTTLS，或 SSL/TLS 握手失败。请尝试使用 SSL 直接连接（端口 465）。")};
    case 25: return {QStringLiteral("连接被拒绝"), QStringLiteral("服务器拒绝了连接，请检查服务器地址和端口是否正确。")};
    case 27: return {QStringLiteral("SSL/TLS 错误"), QStringLiteral("SSL/TLS 连接失败，可能是证书验证失败或 TLS 版本不兼容。")};
    default: return {QStringLiteral("连接失败: %1").arg(code), QStringLiteral("LibEtPan 错误代码: %1").arg(code)};
    }
}

// RFC 4954 §6: 535 refuses the credentials; 504 and 534 leave no mechanism we may use.
LibEtPanError::Cause authCause(int code)
{
    using Cause = LibEtPanError::Cause;
    // login() passes the code of its last authentication attempt here. Wrong credentials, no
    // acceptable mechanism and a dropped connection stay separate causes, so that a network
    // failure is not reported as a bad password.
    switch (code) {
    case MAILSMTP_ERROR_AUTH_LOGIN:
    case MAILSMTP_ERROR_AUTH_AUTHENTICATION_FAILED:
        return Cause::credentialsRejected;
    case MAILSMTP_ERROR_AUTH_NOT_SUPPORTED:
    case MAILSMTP_ERROR_AUTH_TOO_WEAK:
    case MAILSMTP_ERROR_AUTH_ENCRYPTION_REQUIRED:
    case MAILSMTP_ERROR_AUTH_TRANSITION_NEEDED:
        return Cause::noUsableLogin;
    case MAILSMTP_ERROR_STREAM:
        return Cause::connectionLost;
    default:
        return Cause::other;
    }
}

// Keeps only the addresses and drops the rest of each mailbox; used for the log lines.
QStringList addresses(const QList<SmtpMailbox> &list)
{
    QStringList out;
    for (const SmtpMailbox &m : list)
        out.append(m.address);
    return out;
}

} // namespace

// Adapts libetpan's C logger callback to the session. The constructor registers it with the
// session as `context`, and it reads the private m_config and m_inAuth.
struct SmtpLoggerBridge {
    static void log(mailsmtp *, int type, const char *str, size_t size, void *context)
    {
        auto *self = static_cast<LibEtPanSMTPSession *>(context);
        if (!self->m_config.protocolLog || !str)
            return;
        const QByteArray chunk(str, qsizetype(size));
        // Outgoing data is hidden when libetpan marks it private, while m_inAuth is set, or when
        // it starts with AUTH in any letter case. The flag is needed because the later lines of a
        // LOGIN exchange carry the user name and password in base64 without any AUTH prefix.
        if (type == MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE
            || (type == MAILSTREAM_LOG_TYPE_DATA_SENT && (self->m_inAuth || chunk.toUpper().startsWith("AUTH")))) {
            self->m_config.protocolLog(chunk.toUpper().startsWith("AUTH") ? QStringLiteral("C: AUTH <redacted>")
                                                                          : QStringLiteral("C: <redacted>"));
            return;
        }
        // Only plain sent and received data is logged from here on; other log types of libetpan
        // are dropped.
        if (type == MAILSTREAM_LOG_TYPE_DATA_SENT)
            self->m_config.protocolLog(QStringLiteral("C: ") + QString::fromUtf8(chunk));
        else if (type == MAILSTREAM_LOG_TYPE_DATA_RECEIVED)
            self->m_config.protocolLog(QStringLiteral("S: ") + QString::fromUtf8(chunk));
    }
};

LibEtPanSMTPSession::LibEtPanSMTPSession(MailSessionConfig config)
    : m_config(std::move(config))
{
    // Zero or a negative configured timeout falls back to 30 seconds. The same value serves the
    // socket connect, the stream and the libetpan session.
    m_timeout = m_config.timeoutSeconds > 0 ? m_config.timeoutSeconds : 30;
    m_smtp = mailsmtp_new(0, nullptr);
    // When libetpan cannot allocate the session, m_smtp stays null and the public steps return
    // notInitialised() instead of failing here.
    if (m_smtp) {
        mailsmtp_set_timeout(m_smtp, m_timeout);
        // libetpan keeps this raw pointer for its callbacks, so the object has to stay at the same
        // address until mailsmtp_free().
        mailsmtp_set_logger(m_smtp, &SmtpLoggerBridge::log, this);
        log::info("📧", kSmtp, QStringLiteral("已设置连接超时: %1秒").arg(m_timeout));
    }
}

LibEtPanSMTPSession::~LibEtPanSMTPSession()
{
    disconnect();
}

// Shared answer for a null m_smtp, which means either a failed allocation or a session already
// disconnected. logLine goes to the log only; the caller gets one fixed text.
LibEtPanError LibEtPanSMTPSession::notInitialised(const char *logLine) const
{
    log::error("❌", kSmtp, QString::fromUtf8(logLine));
    return LibEtPanError::session(QStringLiteral("SMTP 会话未初始化"));
}

namespace {

void logConnectAttempt(const MailSessionConfig &config)
{
    const QString encryptionText = rawValue(config.encryption);
    log::info("🔌", kSmtp, QStringLiteral("尝试连接: %1 端口 %2 加密方式 %3")
                                .arg(config.host, QString::number(config.port), encryptionText));
    // The fallback port for a proxy port of 0 affects only this log line; connect() hands the
    // proxy settings on unchanged.
    const MailProxySettings &proxy = config.proxy;
    if (proxy.enabled)
        log::info("🔌", kSmtp, QStringLiteral("使用代理: %1://%2:%3")
                                    .arg(proxy.type, proxy.host, QString::number(proxy.port == 0 ? 7856 : proxy.port)));
    else
        log::info("🔌", kSmtp, QStringLiteral("未启用代理"));
    log::info("🔌", kSmtp, QStringLiteral("开始连接，主机: %1, 端口: %2").arg(config.host).arg(config.port));
}

// Runs before the addresses are checked, so a send that is refused later still leaves its details
// in the log.
void logOutgoing(const SmtpOutgoingMessage &message, const QString &sender)
{
    log::info("📧", kSmtp, QStringLiteral("开始发送邮件"));
    log::info("📧", kSmtp, QStringLiteral("发件人: %1").arg(sender));
    log::info("📧", kSmtp, QStringLiteral("收件人: %1").arg(addresses(message.to).join(QStringLiteral(", "))));
    if (!message.cc.isEmpty())
        log::info("📧", kSmtp, QStringLiteral("抄送: %1").arg(addresses(message.cc).join(QStringLiteral(", "))));
    if (!message.bcc.isEmpty())
        log::info("📧", kSmtp, QStringLiteral("密送: %1").arg(addresses(message.bcc).join(QStringLiteral(", "))));
    log::info("📧", kSmtp, QStringLiteral("主题: %1").arg(message.subject));
    log::info("📧", kSmtp, QStringLiteral("正文长度: %1 字符").arg(message.body.size()));
    if (!message.htmlBody.isEmpty())
        log::info("📧", kSmtp, QStringLiteral("HTML 正文长度: %1 字符").arg(message.htmlBody.size()));
    log::info("📧", kSmtp, QStringLiteral("附件数量: %1").arg(message.attachments.size()));
    for (const SmtpAttachment &a : message.attachments)
        log::info("📧", kSmtp, QStringLiteral("附件: %1 (%2, %3 字节)")
                                    .arg(a.filename.isEmpty() ? QStringLiteral("unknown") : a.filename,
                                         a.mimeType.isEmpty() ? QStringLiteral("application/octet-stream") : a.mimeType)
                                    .arg(a.data ? a.data->size() : 0));
}

} // namespace

LibEtPanStatus LibEtPanSMTPSession::connect()
{
    if (!m_smtp)
        return notInitialised("会话未初始化");
    logConnectAttempt(m_config);
    const MailProxySettings &proxy = m_config.proxy;
    lowerThreadPriority();

    using Cause = LibEtPanError::Cause;
    // Builds every connect() error the same way: log lines first, then an error with the label
    // from connectText(). It is also called with m_fdMutex held, so neither it nor
    // serverResponse() may lock that non-recursive mutex. `detail` is only logged and does not
    // reach the returned error.
    auto fail = [this](int code, const QString &detail, Cause cause) -> LibEtPanStatus {
        const ConnectText text = connectText(code);
        log::error("❌", kSmtp, QStringLiteral("连接失败，错误代码: %1").arg(code));
        log::error("❌", kSmtp, QStringLiteral("错误类型: %1").arg(text.label));
        log::error("❌", kSmtp, QStringLiteral("错误详情: %1").arg(text.explanation));
        if (!detail.isEmpty())
            log::error("❌", kSmtp, detail);
        LibEtPanError e = LibEtPanError::library(code, text.label, cause);
        e.failureReason = text.explanation;
        e.hasCodeKey = true;
        // Only a refused greeting or a failed TLS start can have a server reply worth quoting; for
        // the other causes the text is left out.
        if (cause == Cause::greetingRejected || cause == Cause::tlsHandshake)
            e.serverText = serverResponse();
        return e;
    };

    // A second connect() would replace the descriptor of a live connection, so it is refused and
    // the existing connection stays as it is.
    if (m_connected)
        return fail(MAILSMTP_ERROR_UNEXPECTED_CODE, QStringLiteral("已连接"), Cause::other);
    // The range check must precede the cast to quint16 below: 65536 would otherwise wrap to port
    // 0.
    if (m_config.host.isEmpty() || m_config.port <= 0 || m_config.port > 65535)
        return fail(MAILSMTP_ERROR_CONNECTION_REFUSED, QStringLiteral("服务器地址或端口无效"), Cause::other);
    // Any encryption setting other than these two is treated as an unencrypted connection; login()
    // decides whether a password may travel over it.
    const bool ssl = m_config.encryption == EmailEncryption::ssl;
    const bool startTls = m_config.encryption == EmailEncryption::startTLS;
    log::info("🔌", kSmtp, ssl ? QStringLiteral("使用 SSL 加密连接")
                               : startTls ? QStringLiteral("使用 STARTTLS 连接") : QStringLiteral("使用无加密连接"));

    auto socket = mail_socket::connect(m_config.host, quint16(m_config.port), m_timeout, proxy,
                                       MAILSMTP_ERROR_CONNECTION_REFUSED);
    if (!socket)
        return fail(socket.error().code, socket.error().description, socket.error().cause);
    {
        // From here on abort() can shut this socket down, which is what ends a handshake or
        // greeting that blocks.
        std::lock_guard lock(m_fdMutex);
        m_fd = socket.value();
    }
    // Declared at this level because both the direct TLS handshake and the later STARTTLS one hand
    // its bytes to sniCallback.
    const QByteArray hostName = m_config.host.toUtf8();
    mailstream *stream = nullptr;
    if (ssl) {
        stream = mailstream_ssl_open_with_callback_timeout(m_fd, m_timeout, sniCallback,
                                                           const_cast<char *>(hostName.constData()));
        if (!stream) {
            // No stream took over the descriptor, so it is closed here. Closing and resetting
            // under one lock keeps abort() from hitting a descriptor number the system has already
            // given to something else.
            std::lock_guard lock(m_fdMutex);
            ::close(m_fd);
            m_fd = -1;
            return fail(MAILSMTP_ERROR_SSL, QStringLiteral("TLS 握手失败"), Cause::tlsHandshake);
        }
        // The certificate is checked against the configured host before mailsmtp_connect(), so no
        // SMTP exchange takes place with a peer that failed the check.
        const auto verified = tls_peer_verifier::verify(stream, m_config.host);
        if (!verified) {
            std::lock_guard lock(m_fdMutex);
            // The stream owns the socket by now, so closing the stream closes the descriptor too
            // and a separate ::close would be a second close.
            mailstream_close(stream);
            m_fd = -1;
            return fail(MAILSMTP_ERROR_SSL, verified.error().description, verified.error().cause);
        }
    } else {
        stream = mailstream_socket_open_timeout(m_fd, m_timeout);
        if (!stream) {
            std::lock_guard lock(m_fdMutex);
            ::close(m_fd);
            m_fd = -1;
            return fail(MAILSMTP_ERROR_MEMORY, {}, Cause::other);
        }
    }
    // Hands the stream to m_smtp and waits for the server's greeting. From here on the stream is
    // reached through m_smtp->stream.
    int r = mailsmtp_connect(m_smtp, stream);
    if (r != MAILSMTP_NO_ERROR) {
        // RFC 5321 §3.1: a 554 greeting refuses the session; no greeting at all means no SMTP server.
        const Cause cause = r == MAILSMTP_ERROR_STREAM ? Cause::notMailServer
            : r == MAILSMTP_ERROR_SERVICE_NOT_AVAILABLE || r == MAILSMTP_ERROR_TRANSACTION_FAILED
            ? Cause::greetingRejected
            : Cause::other;
        LibEtPanStatus failed = fail(r, {}, cause);
        std::lock_guard lock(m_fdMutex);
        // When libetpan has dropped the stream after a bad greeting, its descriptor is gone as
        // well and must be forgotten. Otherwise the stream remains with m_smtp and disconnect()
        // releases it.
        if (!m_smtp->stream)
            m_fd = -1;
        return failed;
    }
    if (startTls) {
        log::info("🔌", kSmtp, QStringLiteral("Socket 连接成功，开始 STARTTLS 握手"));
        // RFC 3207: STARTTLS is offered in the EHLO answer of the plain connection.
        r = mailesmtp_ehlo(m_smtp);
        // Skipped when EHLO failed, so r keeps the EHLO code and the error below describes the
        // step that really failed.
        if (r == MAILSMTP_NO_ERROR)
            r = mailsmtp_socket_starttls_with_callback(m_smtp, sniCallback, const_cast<char *>(hostName.constData()));
        if (r != MAILSMTP_NO_ERROR)
            return fail(r, {}, r == MAILSMTP_ERROR_STREAM ? Cause::connectionLost : Cause::tlsHandshake);
        // The upgrade needs the same host check as direct TLS. On failure m_connected stays false,
        // so login() refuses and no password is sent; there is no fallback to plain text.
        const auto verified = tls_peer_verifier::verify(m_smtp->stream, m_config.host);
        if (!verified)
            return fail(MAILSMTP_ERROR_SSL, verified.error().description, verified.error().cause);
    }
    // Set only after every TLS and verification step has passed; login() and sendMessage() rely on
    // that.
    m_connected = true;
    log::info("✅", kSmtp, QStringLiteral("连接成功"));
    return libEtPanOk();
}

LibEtPanStatus LibEtPanSMTPSession::login()
{
    if (!m_smtp)
        return notInitialised("登录失败: 会话未初始化");
    if (!m_connected || !m_smtp->stream)
        return LibEtPanError::session(QStringLiteral("SMTP 会话未连接"));
    // Without encryption the password is sent only if the configuration allows it or the host is a
    // loopback one. STARTTLS needs no test here, since connect() succeeds only once the upgrade is
    // done.
    if (m_config.encryption == EmailEncryption::none && !m_config.plainTextCredentialsAllowed
        && !isLoopbackHost(m_config.host)) {
        log::error("❌", kSmtp, QStringLiteral("拒绝在未加密连接上发送密码: %1").arg(m_config.host));
        return LibEtPanError::session(QStringLiteral("认证失败: 拒绝在未加密连接上发送密码"),
                                      LibEtPanError::Cause::plainTextRefused);
    }
    log::info("🔐", kSmtp, QStringLiteral("开始登录，用户名: %1").arg(m_config.username));
    log::info("🔐", kSmtp, QStringLiteral("步骤 1: 发送 EHLO 命令"));
    lowerThreadPriority();
    // Repeated even after the EHLO in connect(): RFC 3207 makes the client discard what it learned
    // before TLS, and servers often announce AUTH only on the encrypted connection.
    int r = mailesmtp_ehlo(m_smtp);
    if (r != MAILSMTP_NO_ERROR) {
        log::warning("⚠️", kSmtp, QStringLiteral("EHLO 失败 (代码: %1)，尝试 HELO").arg(r));
        // Fallback for servers that do not know EHLO. If it fails too, the error carries the HELO
        // code, not the earlier EHLO one.
        r = mailsmtp_helo(m_smtp);
        if (r != MAILSMTP_NO_ERROR) {
            const QString text = QStringLiteral("HELO/EHLO 失败: %1").arg(r);
            log::error("❌", kSmtp, text);
            LibEtPanError e = LibEtPanError::library(r, text,
                                                     r == MAILSMTP_ERROR_STREAM ? LibEtPanError::Cause::connectionLost
                                                                                : LibEtPanError::Cause::other);
            e.serverText = serverResponse();
            return e;
        }
        log::info("✅", kSmtp, QStringLiteral("HELO 成功"));
    } else {
        log::info("✅", kSmtp, QStringLiteral("EHLO 成功"));
    }
    log::info("🔐", kSmtp, QStringLiteral("步骤 2: 执行认证"));
    const QByteArray user = m_config.username.toUtf8();
    const QByteArray pass = m_config.password.toUtf8();
    const QByteArray host = m_config.host.toUtf8();
    // Must be set before the first AUTH byte and stay set across both attempts, because the logger
    // relies on it to hide the credential lines.
    m_inAuth = true;
    // The user name is passed twice, as login name and as authentication name; the local and
    // remote address arguments and the realm stay null.
    r = mailesmtp_auth_sasl(m_smtp, "LOGIN", host.constData(), nullptr, nullptr, user.constData(), user.constData(),
                            pass.constData(), nullptr);
    QString mechanism = QStringLiteral("LOGIN");
    if (r != MAILSMTP_NO_ERROR) {
        log::warning("⚠️", kSmtp, QStringLiteral("LOGIN 认证失败 (代码: %1)，尝试 PLAIN 认证").arg(r));
        // PLAIN is tried after any LOGIN failure and overwrites r, so the reported code and cause
        // are those of the second attempt.
        r = mailesmtp_auth_sasl(m_smtp, "PLAIN", host.constData(), nullptr, nullptr, user.constData(), user.constData(),
                                pass.constData(), nullptr);
        mechanism = QStringLiteral("PLAIN");
    }
    m_inAuth = false;
    if (r != MAILSMTP_NO_ERROR) {
        log::error("❌", kSmtp, QStringLiteral("认证失败，错误代码: %1").arg(r));
        log::error("❌", kSmtp, QStringLiteral("错误信息: %1").arg(QString::fromUtf8(mailsmtp_strerror(r))));
        log::info("💡", kSmtp, QStringLiteral("提示: 如果您使用 Gmail，请确保使用应用专用密码"));
        LibEtPanError e = LibEtPanError::library(r, QStringLiteral("认证失败: %1").arg(r), authCause(r));
        // A lost connection brings no verdict from the server on this attempt, so no reply text is
        // attached.
        if (e.cause != LibEtPanError::Cause::connectionLost)
            e.serverText = serverResponse();
        return e;
    }
    log::info("✅", kSmtp, QStringLiteral("%1 认证成功").arg(mechanism));
    log::info("✅", kSmtp, QStringLiteral("登录成功"));
    return libEtPanOk();
}

// Copies the last reply libetpan holds, without surrounding white space; empty before the first
// reply and after disconnect(). Call it before another command replaces the text.
QString LibEtPanSMTPSession::serverResponse() const
{
    if (!m_smtp || !m_smtp->response)
        return {};
    return QString::fromUtf8(m_smtp->response).trimmed();
}

// Logs and returns a failed send step. Failures found before any command is sent use the code -1,
// which is no libetpan value.
LibEtPanStatus LibEtPanSMTPSession::sendFailure(const QString &description, int code) const
{
    log::error("❌", kSmtp, description);
    return LibEtPanError::library(code, description);
}

namespace {

// Data as DATA carries it, without the final ".": every line ended by CR LF, and a leading "."
// doubled (RFC 5321 §4.5.2), as libetpan writes the rest.
QByteArray dotStuffed(QByteArrayView text)
{
    // The reserve leaves room for added dots and CRs, for example 6502 bytes for 6400 of input. It
    // is only a guess to save reallocations; more growth still works.
    QByteArray out;
    out.reserve(text.size() + text.size() / 64 + 2);
    bool lineStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // lineStart begins as true, so the text must begin at the start of a line. "a\n.b" becomes
        // "a\r\n..b": the LF turns into CR LF and sets the flag, and the dot after it is doubled.
        if (lineStart && c == '.')
            out += '.';
        lineStart = false;
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // Skips the LF of a CR LF pair so that the pair yields one line ending; a lone CR or a
            // lone LF becomes CR LF as well.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lineStart = true;
        } else {
            out += c;
        }
    }
    return out;
}

// Where the message's last line starts (a final line ending belongs to it).
qsizetype lastLineStart(const QByteArray &bytes)
{
    // Steps over one final line ending, then searches backwards for the previous one. For
    // "ab\r\ncd\r\n" (8 bytes) end drops to 6, the LF at index 3 is found and the result is 4, so
    // "cd\r\n" is the last line. A CR LF pair is never split, and a text with a single line, or
    // none, gives 0.
    qsizetype end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\n')
        --end;
    if (end > 0 && bytes[end - 1] == '\r')
        --end;
    for (qsizetype i = end - 1; i >= 0; --i)
        if (bytes[i] == '\n' || bytes[i] == '\r')
            return i + 1;
    return 0;
}

} // namespace

LibEtPanStatus LibEtPanSMTPSession::sendMessage(const SmtpOutgoingMessage &message,
                                                const std::function<bool(const QString &messageId)> &beforeEnd)
{
    if (!m_smtp)
        return notInitialised("发送失败: 会话未初始化");
    if (!m_connected || !m_smtp->stream)
        return LibEtPanError::session(QStringLiteral("SMTP 会话未连接"));
    // The login name doubles as the envelope sender, so it must itself be a valid mail address.
    const QString sender = m_config.username;
    logOutgoing(message, sender);

    // Nothing reaches the server before every address passed.
    if (!smtp_address::isValid(sender))
        return sendFailure(QStringLiteral("设置发件人失败: %1").arg(-1), -1);
    // Pairs each recipient list with the wording of its error, so that one loop can check all
    // three.
    const struct {
        const QList<SmtpMailbox> *list;
        const char *prefix;
    } groups[] = {{&message.to, "添加收件人失败"}, {&message.cc, "添加CC收件人失败"}, {&message.bcc, "添加BCC收件人失败"}};
    for (const auto &g : groups)
        for (const SmtpMailbox &m : *g.list)
            if (!smtp_address::isValid(m.address))
                return sendFailure(QStringLiteral("%1: %2, 错误: %3")
                                       .arg(QString::fromUtf8(g.prefix), mime_header_encoder::stripLineBreaks(m.address))
                                       .arg(-1),
                                   -1);
    // A message without any recipient is refused here, before MAIL is sent.
    if (message.to.isEmpty() && message.cc.isEmpty() && message.bcc.isEmpty())
        return sendFailure(QStringLiteral("添加收件人失败: %1, 错误: %2").arg(QString()).arg(-1), -1);

    lowerThreadPriority();
    log::info("📧", kSmtp, QStringLiteral("步骤 1: 设置发件人"));
    int r = mailsmtp_mail(m_smtp, sender.toUtf8().constData());
    if (r != MAILSMTP_NO_ERROR)
        return sendFailure(QStringLiteral("设置发件人失败: %1").arg(r), r);
    log::info("✅", kSmtp, QStringLiteral("发件人设置成功"));

    log::info("📧", kSmtp, QStringLiteral("步骤 2: 添加收件人"));
    // One RCPT per mailbox: an address in To and Cc (in any letter case) would be delivered twice.
    QSet<QString> addressed;
    // The set is shared by the three loops below, so an address counts for the first list that
    // names it, in the order To, Cc, Bcc. Only the comparison key is lower-cased; RCPT sends the
    // address as written.
    const auto firstTime = [&addressed](const SmtpMailbox &m) {
        const QString key = m.address.toLower();
        if (addressed.contains(key))
            return false;
        addressed.insert(key);
        return true;
    };
    for (const SmtpMailbox &m : message.to) {
        if (!firstTime(m))
            continue;
        log::info("📧", kSmtp, QStringLiteral("添加收件人: %1").arg(m.address));
        r = mailsmtp_rcpt(m_smtp, m.address.toUtf8().constData());
        // One refused recipient ends the whole send. DATA has not started at this point, so none
        // of the recipients accepted earlier gets the message.
        if (r != MAILSMTP_NO_ERROR)
            return sendFailure(QStringLiteral("添加收件人失败: %1, 错误: %2").arg(m.address).arg(r), r);
    }
    log::info("✅", kSmtp, QStringLiteral("收件人添加成功"));
    if (!message.cc.isEmpty()) {
        log::info("📧", kSmtp, QStringLiteral("步骤 2.1: 添加 CC 收件人"));
        for (const SmtpMailbox &m : message.cc) {
            if (!firstTime(m))
                continue;
            log::info("📧", kSmtp, QStringLiteral("添加 CC 收件人: %1").arg(m.address));
            r = mailsmtp_rcpt(m_smtp, m.address.toUtf8().constData());
            if (r != MAILSMTP_NO_ERROR)
                return sendFailure(QStringLiteral("添加CC收件人失败: %1, 错误: %2").arg(m.address).arg(r), r);
        }
        log::info("✅", kSmtp, QStringLiteral("CC 收件人添加成功"));
    }
    if (!message.bcc.isEmpty()) {
        log::info("📧", kSmtp, QStringLiteral("步骤 2.2: 添加 BCC 收件人"));
        for (const SmtpMailbox &m : message.bcc) {
            if (!firstTime(m))
                continue;
            log::info("📧", kSmtp, QStringLiteral("添加 BCC 收件人: %1").arg(m.address));
            r = mailsmtp_rcpt(m_smtp, m.address.toUtf8().constData());
            if (r != MAILSMTP_NO_ERROR)
                return sendFailure(QStringLiteral("添加BCC收件人失败: %1, 错误: %2").arg(m.address).arg(r), r);
        }
        log::info("✅", kSmtp, QStringLiteral("BCC 收件人添加成功"));
    }

    log::info("📧", kSmtp, QStringLiteral("步骤 3: 开始数据阶段"));
    // Once this succeeds the server reads everything as message content until the final "." line.
    r = mailsmtp_data(m_smtp);
    if (r != MAILSMTP_NO_ERROR)
        return sendFailure(QStringLiteral("开始数据阶段失败: %1").arg(r), r);
    log::info("✅", kSmtp, QStringLiteral("数据阶段开始成功"));

    log::info("📧", kSmtp, QStringLiteral("步骤 4: 构建 MIME 消息"));
    mime_message_builder::Options options;
    // The builder gets the same UUID that goes into messageId, the id beforeEnd receives. Line
    // breaks are stripped from the domain so that the id stays on one line.
    options.messageUuid = uuid::toText(uuid::create());
    const QString messageId = QLatin1Char('<') + options.messageUuid + QLatin1Char('@') +
        mime_header_encoder::stripLineBreaks(mime_message_builder::messageIdDomain(sender)) + QLatin1Char('>');
    const QByteArray bytes = mime_message_builder::build(message, sender, options);
    log::info("📧", kSmtp, QStringLiteral("步骤 5: 发送消息数据"));
    log::info("📧", kSmtp, QStringLiteral("消息大小: %1 字节").arg(bytes.size()));
    // Without beforeEnd tail stays 0 and the whole message goes out in the one call below.
    qsizetype tail = 0;
    if (beforeEnd) {
        // All but the last line first: the server cannot take the message before its end, so the
        // caller records here that from now on it may have.
        tail = lastLineStart(bytes);
        // Written straight to the stream, so the dot doubling has to be done here. The head ends
        // with a line ending or is empty, so libetpan starts the remainder at a line start and its
        // own doubling stays right.
        const QByteArray head = dotStuffed(QByteArrayView(bytes).first(tail));
        if (!head.isEmpty() &&
            (mailstream_write(m_smtp->stream, head.constData(), size_t(head.size())) < 0 ||
             mailstream_flush(m_smtp->stream) < 0))
            return sendFailure(QStringLiteral("发送消息失败: %1").arg(MAILSMTP_ERROR_STREAM), MAILSMTP_ERROR_STREAM);
        // The head has been flushed by now. If the caller cannot record the state, the last line
        // and the final "." are withheld, so the server has no complete message to accept.
        if (!beforeEnd(messageId))
            return sendFailure(QStringLiteral("发送消息失败: 无法先记录发送状态"), MAILSMTP_ERROR_STREAM);
    }
    // libetpan ends every line with CR LF and doubles a leading "." (RFC 5321 §4.5.2), then the final ".".
    r = mailsmtp_data_message(m_smtp, bytes.constData() + tail, size_t(bytes.size() - tail));
    // A failure here does not prove that the message was refused: the connection may break after
    // the final "." and before the reply. The state recorded through beforeEnd covers that case.
    if (r != MAILSMTP_NO_ERROR) {
        log::error("❌", kSmtp, QStringLiteral("错误代码: %1").arg(r));
        return sendFailure(QStringLiteral("发送消息失败: %1").arg(r), r);
    }
    log::info("✅", kSmtp, QStringLiteral("邮件发送成功"));
    return libEtPanOk();
}

// Only shuts the socket down and does not close it: a blocked read or write of the working thread
// returns with an error, while the descriptor stays with its stream. The lock keeps it from being
// released in between.
void LibEtPanSMTPSession::abort()
{
    std::lock_guard lock(m_fdMutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void LibEtPanSMTPSession::disconnect()
{
    if (!m_smtp)
        return;
    // m_connected is false after a failed connect(), so this QUIT is written only on a connection
    // that was fully set up.
    if (m_smtp->stream && m_connected) {
        // QUIT without waiting for the answer.
        mailstream_write(m_smtp->stream, "QUIT\r\n", 6);
        mailstream_flush(m_smtp->stream);
    }
    // Held while the session and its stream are released, so abort() sees either a descriptor that
    // is still open or -1. The null m_smtp makes a second call, such as the destructor's, return
    // at once.
    std::lock_guard lock(m_fdMutex);
    mailsmtp_free(m_smtp);
    m_smtp = nullptr;
    m_fd = -1;
    m_connected = false;
}

} // namespace orvelle
