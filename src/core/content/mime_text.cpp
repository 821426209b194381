#include "content/mime_text.h"
#include "platform/text.h"

#include <cstring>

namespace orvelle::mime {

QString headerText(QByteArrayView bytes)
{
    const QByteArray b = bytes.toByteArray();
    if (text::isValidUtf8(b))
        return QString::fromUtf8(b);
    return QString::fromLatin1(b);
}

QByteArray normalizeLineEnds(const QByteArray &raw)
{
    if (!raw.contains('\r'))
        return raw;
    QByteArray out;
    out.resize(raw.size());
    char *dst = out.data();
    const char *src = raw.constData();
    const char *end = src + raw.size();
    while (src < end) {
        const char *cr = static_cast<const char *>(std::memchr(src, '\r', size_t(end - src)));
        const char *stop = cr ? cr : end;
        std::memcpy(dst, src, size_t(stop - src));
        dst += stop - src;
        src = stop;
        if (cr) {
            if (cr + 1 < end && cr[1] == '\n') {
                *dst++ = '\n';
                src = cr + 2;
            } else {
                *dst++ = '\r';
                src = cr + 1;
            }
        }
    }
    out.resize(dst - out.constData());
    return out;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

QByteArrayView trimmedBytes(QByteArrayView b)
{
    qsizetype s = 0, e = b.size();
    while (s < e && isAsciiSpace(b[s]))
        ++s;
    while (e > s && isAsciiSpace(b[e - 1]))
        --e;
    return b.sliced(s, e - s);
}

namespace {

bool isBlank(QByteArrayView line)
{
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    return true;
}

} // namespace

void splitPart(const QByteArray &part, QByteArray &headerBlock, QByteArray &body)
{
    headerBlock.clear();
    body.clear();
    qsizetype pos = 0;
    bool anyHeader = false;
    const qsizetype n = part.size();
    while (pos < n) {
        qsizetype eol = part.indexOf('\n', pos);
        const qsizetype lineEnd = eol < 0 ? n : eol;
        const QByteArrayView line(part.constData() + pos, lineEnd - pos);
        const qsizetype next = eol < 0 ? n : eol + 1;
        if (isBlank(line)) {
            headerBlock = part.left(pos > 0 ? pos - 1 : 0);
            body = part.mid(next);
            return;
        }
        const bool folded = line.startsWith(' ') || line.startsWith('\t');
        // A folded line continues a header; any other line without a colon cannot be a header,
        // so the body starts there (mail that omits the blank line keeps its text).
        if ((folded && !anyHeader) || (!folded && !line.contains(':'))) {
            headerBlock = part.left(pos > 0 ? pos - 1 : 0);
            body = part.mid(pos);
            return;
        }
        anyHeader = true;
        pos = next;
    }
    // No blank line: everything is header block.
    headerBlock = part;
    if (headerBlock.endsWith('\n'))
        headerBlock.chop(1);
}

std::optional<QString> header(const MimeHeaderMap &headers, QLatin1StringView key)
{
    const auto it = headers.constFind(QString(key));
    if (it == headers.constEnd())
        return std::nullopt;
    return it.value();
}

QString mediaType(const MimeHeaderMap &headers, const QString &defaultType)
{
    const auto ct = header(headers, QLatin1StringView("content-type"));
    if (!ct)
        return defaultType;
    const qsizetype semi = ct->indexOf(QLatin1Char(';'));
    QString type = text::trimmed(semi < 0 ? *ct : ct->left(semi)).toLower();
    // RFC 2045 section 5.2: an unparsable type is treated as text/plain.
    if (type.isEmpty() || !type.contains(QLatin1Char('/')))
        return QStringLiteral("text/plain");
    return type;
}

QString childDefaultType(const QString &multipartType)
{
    // RFC 2046 section 5.1.5: the parts of a digest are messages unless they say otherwise.
    return multipartType == QLatin1String("multipart/digest") ? QStringLiteral("message/rfc822")
                                                              : QStringLiteral("text/plain");
}

namespace {

std::optional<QString> scanParameter(const QString &value, QStringView name)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = value.indexOf(name, from, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        qsizetype i = at + name.size();
        from = at + 1;
        if (i < value.size() && value[i] == QLatin1Char('"'))
            ++i;
        qsizetype e = i;
        while (e < value.size() && value[e] != QLatin1Char('"') && value[e] != QLatin1Char(';'))
            ++e;
        if (e == i)
            continue;
        const QString v = text::trimmed(value.mid(i, e - i));
        if (v.isEmpty())
            continue;
        return v;
    }
}

} // namespace

std::optional<QString> simpleParameter(const QString &value, QLatin1StringView name)
{
    if (auto v = scanParameter(value, QString(name)))
        return v;
    // RFC 2231 form "name*=charset'lang'value": the value after the prefix, as written.
    QString starred(name);
    starred.insert(starred.size() - 1, QLatin1Char('*'));
    auto v = scanParameter(value, starred);
    if (!v)
        return std::nullopt;
    const qsizetype q1 = v->indexOf(QLatin1Char('\''));
    const qsizetype q2 = q1 >= 0 ? v->indexOf(QLatin1Char('\''), q1 + 1) : -1;
    if (q2 > q1)
        *v = v->mid(q2 + 1);
    return v->isEmpty() ? std::nullopt : v;
}

} // namespace orvelle::mime
