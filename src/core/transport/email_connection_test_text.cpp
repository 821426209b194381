/*
 * Turns the outcome of a connection test into text for the user. failure() puts a prefix for
 * protocol and step before reason(); reason() takes a sentence chosen by error.cause and appends
 * the server's answer if there is one. Texts are looked up through localized::text, either under a
 * separate key with a Chinese fallback (keyed) or with the Chinese text as its own key (own).
 * Nothing is stored between calls.
 */
#include "transport/email_connection_test_text.h"

#include "model/localized_text.h"

namespace orvelle::EmailConnectionTestText {

namespace {

using Cause = LibEtPanError::Cause;

// A text that is its own key.
QString own(const char16_t *text)
{
    // The same string serves as key and fallback, so rewording it also changes the key a
    // translation is looked up under.
    const QString s = QString::fromUtf16(text);
    return localized::text(s, s);
}

QString keyed(const char *key, const char16_t *fallback)
{
    return localized::text(QString::fromLatin1(key), QString::fromUtf16(fallback));
}

QString endpoint(const char *key, const char16_t *fallback, const QString &host, int port)
{
    // The values go in host first, port second, the order of the placeholders in the texts. The
    // port is passed as a string although its placeholder reads %lld.
    return localized::format(keyed(key, fallback), {host, QString::number(port)});
}

QString protocolName(Protocol protocol)
{
    return protocol == Protocol::imap ? QStringLiteral("IMAP") : QStringLiteral("SMTP");
}

QString sentence(Protocol protocol, Step step, const LibEtPanError &error, const QString &host, int port)
{
    // Cause::other, and a cause without a case here, ends at the step-dependent sentence after the
    // switch.
    switch (error.cause) {
    case Cause::hostNotFound:
        return localized::format(keyed("account.test.hostNotFound", u"找不到服务器 %@"), {host});
    case Cause::refused:
        return endpoint("account.test.refused", u"%@:%lld 上没有服务在监听", host, port);
    case Cause::unreachable:
        return endpoint("account.test.unreachable", u"无法到达 %@:%lld（网络不可达）", host, port);
    case Cause::timedOut:
        return endpoint("account.test.timedOut", u"%@:%lld 在规定时间内没有回应", host, port);
    case Cause::proxy:
        return keyed("account.test.proxy", u"代理服务器无法连接或拒绝了连接");
    case Cause::notMailServer:
        return localized::format(
            keyed("account.test.notMailServer", u"%@:%lld 没有以 %@ 服务器的方式应答，请检查端口和加密方式"),
            {host, QString::number(port), protocolName(protocol)});
    case Cause::greetingRejected:
        return keyed("account.test.greetingRejected", u"服务器拒绝了连接");
    case Cause::tlsHandshake:
        return endpoint("account.test.tlsHandshake", u"与 %@:%lld 的 TLS 握手失败，请检查端口和加密方式", host, port);
    // Two texts are nested: the plain "not trusted" sentence fills the %@ at the start of the
    // longer instruction.
    case Cause::certificateUntrusted:
        // The way forward for a server with its own certificate: the system's CA store.
        return localized::format(
            keyed("account.test.certificateUntrusted.howToTrust",
                  u"%@。要信任它，请把服务器的证书（PEM 格式、以 .crt 结尾的文件）复制到 "
                  u"/usr/local/share/ca-certificates/，再以管理员身份运行 update-ca-certificates，然后重新测试连接"),
            {keyed("account.test.certificateUntrusted", u"服务器的证书不受信任")});
    case Cause::certificateHostMismatch:
        return localized::format(
            keyed("account.test.certificateHostMismatch", u"服务器的证书属于另一个主机，而不是 %@"), {host});
    case Cause::certificateExpired:
        return keyed("account.test.certificateExpired", u"服务器的证书已过期或尚未生效");
    case Cause::credentialsRejected:
        return keyed("account.test.credentialsRejected", u"服务器拒绝了用户名或密码");
    case Cause::noUsableLogin:
        return keyed("account.test.noUsableLogin", u"服务器不提供本客户端可用的密码登录方式");
    case Cause::plainTextRefused:
        return keyed("account.test.plainTextRefused", u"不会通过未加密的连接发送密码");
    case Cause::connectionLost:
        return keyed("account.test.connectionLost", u"与服务器的连接中断了");
    case Cause::other:
        break;
    }
    // The step matters at this point alone in the function: a failed connect names host and port,
    // a failed login does not.
    return step == Step::connect ? endpoint("account.test.connectFailed", u"无法连接到 %@:%lld", host, port)
                                 : keyed("account.test.loginFailed", u"登录未成功");
}

} // namespace

QString stageName(Protocol protocol)
{
    return protocol == Protocol::imap ? own(u"接收服务器 (IMAP)") : own(u"发送服务器 (SMTP)");
}

QString succeeded()
{
    return own(u"连接和登录成功");
}

QString sessionNotCreated(Protocol protocol)
{
    return protocol == Protocol::imap ? own(u"无法创建 IMAP 会话，请检查配置是否正确")
                                      : own(u"无法创建 SMTP 会话，请检查配置是否正确");
}

QString reason(Protocol protocol, Step step, const LibEtPanError &error, const QString &host, int port)
{
    // Trimmed first, so an answer of blanks alone counts as none and adds no empty quotation.
    const QString said = error.serverText.trimmed();
    const QString text = sentence(protocol, step, error, host, port);
    if (said.isEmpty())
        return text;
    // With the fallback texts, a rejected login answered by "LOGIN failed" reads:
    // 服务器拒绝了用户名或密码（服务器答复：“LOGIN failed”）.
    return localized::format(keyed("account.test.withServerText", u"%@（服务器答复：“%@”）"), {text, said});
}

QString failure(Protocol protocol, Step step, const LibEtPanError &error, const QString &host, int port)
{
    // Four whole texts rather than parts put together; the trailing colon and blank belong to the
    // key, so a translation has to bring its own separator.
    QString prefix;
    if (protocol == Protocol::imap)
        prefix = step == Step::connect ? own(u"IMAP 连接失败: ") : own(u"IMAP 登录失败: ");
    else
        prefix = step == Step::connect ? own(u"SMTP 连接失败: ") : own(u"SMTP 登录失败: ");
    return prefix + reason(protocol, step, error, host, port);
}

} // namespace orvelle::EmailConnectionTestText
