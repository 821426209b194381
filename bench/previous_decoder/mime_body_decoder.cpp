// Raw message to bodies: header parsing, multipart splitting and the walk that picks the first
// plain-text and the first HTML part.
#include "platform/text.h"
#include "previous_decoder/email_content_decoder.h"
#include "previous_decoder/mime_text.h"

namespace orvelle::previous {

namespace {

// Deeper nesting than this is not walked (hostile input must not exhaust the stack).
constexpr int kMaxDepth = 48;

std::optional<QString> partCharset(const MimeHeaderMap &headers)
{
    const auto ct = mime::header(headers, QLatin1StringView("content-type"));
    if (!ct)
        return std::nullopt;
    return mime::simpleParameter(*ct, QLatin1StringView("charset="));
}

std::optional<QString> partEncoding(const MimeHeaderMap &headers)
{
    const auto cte = mime::header(headers, QLatin1StringView("content-transfer-encoding"));
    if (!cte)
        return std::nullopt;
    return mime::trimmedText(*cte).toLower();
}

// Walks the parts of a multipart; rawLineEnds as for mime::splitPart().
void walkMultipart(QByteArrayView body, const MimeHeaderMap &headers, EmailBodyContent &out, int depth,
                   bool rawLineEnds)
{
    if (depth > kMaxDepth)
        return;
    const auto ct = mime::header(headers, QLatin1StringView("content-type"));
    if (!ct)
        return;
    const auto boundary = mime::simpleParameter(*ct, QLatin1StringView("boundary="));
    if (!boundary)
        return;
    const QString childDefault = mime::childDefaultType(mime::mediaType(headers));
    const QList<QByteArrayView> parts = mime::splitMultipart(body, boundary->toUtf8(), rawLineEnds);
    for (const QByteArrayView part : parts) {
        QByteArrayView headerBlock, partBody;
        mime::splitPart(part, headerBlock, partBody, rawLineEnds);
        if (headerBlock.isEmpty() && mime::trimmedBytes(partBody).isEmpty())
            continue;
        const MimeHeaderMap partHeaders =
            EmailContentDecoder::parseHeaders(mime::headerText(mime::textOf(headerBlock, rawLineEnds)));
        const QString type = mime::mediaType(partHeaders, childDefault);
        if (type.contains(QLatin1String("multipart/"))) {
            EmailBodyContent nested;
            walkMultipart(partBody, partHeaders, nested, depth + 1, rawLineEnds);
            if (!out.textBody)
                out.textBody = nested.textBody;
            if (!out.htmlBody)
                out.htmlBody = nested.htmlBody;
            out.containsRemoteResources = out.containsRemoteResources || nested.containsRemoteResources;
            continue;
        }
        const bool isHtml = type.contains(QLatin1String("text/html"));
        const bool isPlain = !isHtml && type.contains(QLatin1String("text/plain"));
        if ((isHtml && out.htmlBody) || (isPlain && out.textBody) || (!isHtml && !isPlain))
            continue; // decided before decoding: later parts of a kind never win
        const QString decoded = EmailContentDecoder::decodePartText(
            mime::textOf(partBody, rawLineEnds), partEncoding(partHeaders), partCharset(partHeaders));
        if (isHtml) {
            out.htmlBody = decoded;
            out.containsRemoteResources =
                out.containsRemoteResources || EmailContentDecoder::detectRemoteResources(decoded);
        } else {
            out.textBody = decoded;
        }
    }
}

} // namespace

MimeHeaderMap EmailContentDecoder::parseHeaders(const QString &headerBlock)
{
    MimeHeaderMap map;
    QString openKey;
    QString openValue;
    bool open = false;
    auto store = [&] {
        if (open)
            map.insert(openKey, mime::trimmedText(openValue));
    };
    qsizetype pos = 0;
    const qsizetype n = headerBlock.size();
    while (pos <= n) {
        qsizetype eol = headerBlock.indexOf(QLatin1Char('\n'), pos);
        if (eol < 0)
            eol = n;
        const QStringView line = QStringView(headerBlock).sliced(pos, eol - pos);
        pos = eol + 1;
        if (open && !line.isEmpty() && (line[0] == QLatin1Char(' ') || line[0] == QLatin1Char('\t'))) {
            // RFC 5322 section 2.2.3: unfolding removes the line break and keeps the whitespace.
            openValue += line;
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        store();
        openKey = line.left(colon).toString().toLower();
        openValue = line.sliced(colon + 1).toString();
        open = true;
    }
    store();
    return map;
}

QList<QByteArray> EmailContentDecoder::splitMultipartBody(const QByteArray &body, const QByteArray &boundary)
{
    QList<QByteArray> parts;
    for (const QByteArrayView part : mime::splitMultipart(body, boundary, false))
        parts.append(part.toByteArray());
    return parts;
}

EmailBodyContent EmailContentDecoder::decodeMultipart(const QByteArray &body, const MimeHeaderMap &headers)
{
    EmailBodyContent out;
    walkMultipart(body, headers, out, 0, false);
    return out;
}

bool EmailContentDecoder::detectRemoteResources(const QString &html)
{
    // Every marker ends in "//": find those and look at what precedes them, rather than search
    // the whole text once per marker.
    static constexpr QLatin1StringView kPrefixes[] = {QLatin1StringView("http:"), QLatin1StringView("https:"),
                                                      QLatin1StringView("src=\""), QLatin1StringView("href=\"")};
    const QStringView s(html);
    qsizetype from = 0;
    while (true) {
        const qsizetype slash = s.indexOf(QLatin1Char('/'), from);
        if (slash < 0 || slash + 1 >= s.size())
            return false;
        from = slash + 1;
        if (s[slash + 1] != QLatin1Char('/'))
            continue;
        for (const QLatin1StringView prefix : kPrefixes)
            if (slash >= prefix.size() &&
                s.sliced(slash - prefix.size(), prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0)
                return true;
    }
}

EmailBodyContent EmailContentDecoder::decodeBody(const QByteArray &rawMessage)
{
    // The structure is walked over the raw bytes; only the pieces that are decoded get their
    // CR LF line ends normalized.
    EmailBodyContent out;
    QByteArrayView headerBlock, body;
    mime::splitPart(rawMessage, headerBlock, body, true);
    if (body.isEmpty()) {
        const QByteArray text = mime::normalizeLineEnds(rawMessage);
        if (!text.contains("\n\n")) {
            // Nothing but header-like lines: the text stands as the body.
            out.textBody = mime::trimmedText(mime::headerText(text));
            return out;
        }
    }
    const MimeHeaderMap headers = parseHeaders(mime::headerText(mime::normalizeLineEnds(headerBlock)));
    const QString type = mime::mediaType(headers);
    if (type.contains(QLatin1String("multipart/"))) {
        walkMultipart(body, headers, out, 0, true);
        return out;
    }
    if (!type.startsWith(QLatin1String("text/")))
        return out; // a single-part file: listed as attachment "1", never shown as text
    const QString decoded = decodePartText(mime::normalizeLineEnds(body), partEncoding(headers), partCharset(headers));
    if (type.contains(QLatin1String("text/html"))) {
        out.htmlBody = decoded;
        out.containsRemoteResources = detectRemoteResources(decoded);
    } else {
        out.textBody = decoded;
    }
    return out;
}

} // namespace orvelle::previous
