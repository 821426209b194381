#include "model/email_deep_link.h"

#include "model/email_message.h"
#include "platform/uuid.h"

#include <QStringDecoder>

namespace orvelle {

namespace {

const QString kScheme = QStringLiteral("orvelle");

// The characters a URL path keeps as they are; all others are written as %XX of their UTF-8 bytes.
bool keptInPath(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // "%", "?" and "#" are not in the set and must stay out: a raw "?" or "#" would end the path
    // in split, and a raw "%" could be read as the start of an escape.
    return QByteArrayView("@!$&'()*+,-./:=_~").contains(c);
}

QString encodePath(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (keptInPath(c)) {
            out.append(QLatin1Char(c));
        } else {
            // Where char is signed, a byte such as 0xC3 is negative and would index before the
            // table. As uchar it gives hex[12] and hex[3], "C3".
            const auto b = uchar(c);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[b >> 4]));
            out.append(QLatin1Char(hex[b & 0xF]));
        }
    }
    return out;
}

// The result -1 marks a character that is no hexadecimal digit; percentDecoded tests for it before
// it combines two digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One pass of percent-decoding; a "%" without two hexadecimal digits stays as it is. Nothing when
// the bytes are not UTF-8.
std::optional<QString> percentDecoded(QByteArrayView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The bound keeps both digits inside the text, so a trailing "%4" is copied as it is.
        // Decoded bytes are not looked at again: "%2541" becomes "%41", not "A".
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            bytes.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call. The conversion has to run before hasError can tell anything.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString out = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

// The hyphenated 8-4-4-4-12 form only (either case); braces and other shapes name nothing.
std::optional<QUuid> hyphenatedUuid(const QString &text)
{
    // The hyphenated form has 32 digits and 4 hyphens; with braces it would be 38 characters long.
    if (text.size() != 36)
        return std::nullopt;
    return uuid::parse(text);
}

// The pieces of one URL, still percent-encoded. query is absent without a "?" and present but
// empty when nothing follows the "?".
struct UrlParts {
    QByteArray scheme;
    QByteArray host;
    QByteArray path;
    std::optional<QByteArray> query;
};

bool isSchemeChar(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// RFC 3986 §3: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
std::optional<UrlParts> split(const QByteArray &url)
{
    UrlParts parts;
    const qsizetype colon = url.indexOf(':');
    // Refuses a missing colon (-1) and an empty scheme (0). The character test below then refuses
    // text such as "/a:b", whose colon does not end a scheme.
    if (colon <= 0)
        return std::nullopt;
    for (qsizetype i = 0; i < colon; ++i) {
        if (!isSchemeChar(url[i], i == 0))
            return std::nullopt;
    }
    parts.scheme = url.left(colon);
    QByteArray rest = url.mid(colon + 1);
    // The fragment is cut first because it may contain a "?", and the query next because it may
    // contain a "/". The other way round, "a#b?chat=true" would take its query from the fragment.
    if (const qsizetype hash = rest.indexOf('#'); hash >= 0)
        rest.truncate(hash);
    if (const qsizetype question = rest.indexOf('?'); question >= 0) {
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    if (rest.startsWith("//")) {
        rest.remove(0, 2);
        const qsizetype slash = rest.indexOf('/');
        QByteArray authority = slash < 0 ? rest : rest.left(slash);
        parts.path = slash < 0 ? QByteArray() : rest.mid(slash);
        if (const qsizetype at = authority.lastIndexOf('@'); at >= 0)
            authority.remove(0, at + 1);
        // A bracketed IPv6 host contains colons of its own, so it is left whole rather than cut at
        // the last one.
        if (const qsizetype port = authority.lastIndexOf(':'); port >= 0 && !authority.startsWith('['))
            authority.truncate(port);
        parts.host = authority;
    } else {
        parts.path = rest;
    }
    return parts;
}

// The first query item named exactly "chat" decides; only the value "true" is true.
bool chatFlag(const std::optional<QByteArray> &query)
{
    if (!query)
        return false;
    for (const QByteArray &item : query->split('&')) {
        const qsizetype equals = item.indexOf('=');
        const auto name = percentDecoded(equals < 0 ? item : item.left(equals));
        // A name that does not decode to UTF-8 is passed over like any other foreign item.
        if (!name || *name != QLatin1String("chat"))
            continue;
        // A bare "chat" without "=" is false and ends the search, so in "chat&chat=true" the
        // second item does not count.
        if (equals < 0)
            return false;
        const auto value = percentDecoded(item.mid(equals + 1));
        return value && *value == QLatin1String("true");
    }
    return false;
}

// The path from split starts with the slash after the host; removing it leaves the bare id, and a
// trailing slash is tolerated. Inner slashes stay, so a thread id such as "a/b" keeps its form.
QString trimmedSlashes(const QString &path)
{
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && path[start] == u'/')
        ++start;
    while (end > start && path[end - 1] == u'/')
        --end;
    return path.mid(start, end - start);
}

} // namespace

EmailDeepLink EmailDeepLink::threadLink(const EmailMessage &message)
{
    // An empty thread id counts as none, because fromUrl refuses a thread link without a path; the
    // link then names the message itself.
    if (message.threadId && !message.threadId->isEmpty())
        return thread(*message.threadId);
    return EmailDeepLink::message(message.id);
}

QString EmailDeepLink::url() const
{
    const auto withId = [this](const char *host) -> QString {
        return QStringLiteral("orvelle://") + QLatin1String(host) + u'/' + uuid::toText(id);
    };
    // The flag is written only when true, and only for email and reply, the two kinds for which
    // fromUrl reads it.
    const auto withChat = [this](QString text) -> QString { return chat ? text + QStringLiteral("?chat=true") : text; };
    switch (kind) {
    case Kind::message:
        return withId("message");
    case Kind::thread:
        return QStringLiteral("orvelle://thread/") + encodePath(threadId);
    case Kind::draft:
        return withId("draft");
    case Kind::account:
        return withId("account");
    case Kind::email:
        return withChat(withId("email"));
    case Kind::reply:
        return withChat(withId("reply"));
    case Kind::drafts:
        return QStringLiteral("orvelle://drafts");
    }
    return QStringLiteral("orvelle://drafts");
}

bool EmailDeepLink::operator==(const EmailDeepLink &o) const
{
    return kind == o.kind && id == o.id && threadId == o.threadId && chat == o.chat;
}

std::optional<EmailDeepLink> EmailDeepLink::fromUrl(const QString &url)
{
    return fromUrl(url.toUtf8());
}

std::optional<EmailDeepLink> EmailDeepLink::fromUrl(const QByteArray &url)
{
    if (url.size() > maximumUrlBytes)
        return std::nullopt;
    {
        // The decoder returns a lazy result; building the QString is what runs the conversion and
        // sets hasError, so the cast must stay although its value is dropped.
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(decoder(url));
        if (decoder.hasError())
            return std::nullopt;
    }
    const auto parts = split(url);
    // Scheme and host are compared in lower case, whereas the path keeps its case, since it can
    // carry a thread id.
    if (!parts || parts->scheme.toLower() != kScheme.toLatin1())
        return std::nullopt;
    const QByteArray host = parts->host.toLower();
    const auto decodedPath = percentDecoded(parts->path);
    if (!decodedPath)
        return std::nullopt;
    const QString path = trimmedSlashes(*decodedPath);

    const auto uuidLink = [&path](auto make) -> std::optional<EmailDeepLink> {
        const auto id = hyphenatedUuid(path);
        if (!id)
            return std::nullopt;
        return make(*id);
    };
    if (host == "message")
        return uuidLink([](const QUuid &id) { return message(id); });
    if (host == "thread") {
        // Tested on the decoded path, so line breaks written as "%0D%0A" are refused as well as
        // raw ones.
        if (path.isEmpty() || path.contains(QChar(u'\0')) || path.contains(u'\r') || path.contains(u'\n'))
            return std::nullopt;
        return thread(path);
    }
    if (host == "drafts")
        return drafts();
    if (host == "draft")
        return uuidLink([](const QUuid &id) { return draft(id); });
    if (host == "account")
        return uuidLink([](const QUuid &id) { return account(id); });
    const bool chat = chatFlag(parts->query);
    if (host == "email")
        return uuidLink([chat](const QUuid &id) { return email(id, chat); });
    if (host == "reply")
        return uuidLink([chat](const QUuid &id) { return reply(id, chat); });
    return std::nullopt;
}

} // namespace orvelle
