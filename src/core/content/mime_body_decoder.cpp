// Raw message to bodies: header parsing, multipart splitting and the walk that picks the first
// plain-text and the first HTML part.
#include "content/email_content_decoder.h"
#include "content/mime_text.h"
#include "platform/text.h"

namespace orvelle {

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
    return text::trimmed(*cte).toLower();
}

void walkMultipart(const QByteArray &body, const MimeHeaderMap &headers, EmailBodyContent &out, int depth)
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
    const QList<QByteArray> parts = EmailContentDecoder::splitMultipartBody(body, boundary->toUtf8());
    for (const QByteArray &part : parts) {
        QByteArray headerBlock, partBody;
        mime::splitPart(part, headerBlock, partBody);
        if (headerBlock.isEmpty() && mime::trimmedBytes(partBody).isEmpty())
            continue;
        const MimeHeaderMap partHeaders = EmailContentDecoder::parseHeaders(mime::headerText(headerBlock));
        const QString type = mime::mediaType(partHeaders, childDefault);
        if (type.contains(QLatin1String("multipart/"))) {
            EmailBodyContent nested;
            walkMultipart(partBody, partHeaders, nested, depth + 1);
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
        const QString decoded =
            EmailContentDecoder::decodePartText(partBody, partEncoding(partHeaders), partCharset(partHeaders));
        if (isHtml) {
            out.htmlBody = decoded;
            out.containsRemoteResources = out.containsRemoteResources || EmailContentDecoder::detectRemoteResources(decoded);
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
            map.insert(openKey, text::trimmed(openValue));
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
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    const qsizetype n = body.size();
    qsizetype partStart = -1; // start of the open part's content, -1 in the preamble
    qsizetype from = 0;
    while (from < n) {
        const qsizetype at = body.indexOf(delimiter, from);
        if (at < 0)
            break;
        from = at + 1;
        if (at > 0 && body[at - 1] != '\n')
            continue; // RFC 2046 section 5.1.1: delimiters begin a line
        qsizetype i = at + delimiter.size();
        bool closing = false;
        if (i + 2 <= n && body[i] == '-' && body[i + 1] == '-') {
            closing = true;
            i += 2;
        }
        qsizetype eol = body.indexOf('\n', i);
        if (eol < 0)
            eol = n;
        if (!closing) {
            bool padding = true;
            for (qsizetype k = i; k < eol; ++k)
                if (body[k] != ' ' && body[k] != '\t' && body[k] != '\r') {
                    padding = false;
                    break;
                }
            if (!padding)
                continue; // a longer boundary that merely starts with this one
        }
        if (partStart >= 0) {
            const qsizetype end = at > partStart ? at - 1 : partStart; // the LF before belongs to the delimiter
            parts.append(body.mid(partStart, end - partStart));
        }
        if (closing)
            return parts;
        partStart = eol < n ? eol + 1 : n;
        from = partStart;
    }
    if (partStart >= 0 && partStart <= n)
        parts.append(body.mid(partStart)); // no closing delimiter: the last part runs to the end
    return parts;
}

EmailBodyContent EmailContentDecoder::decodeMultipart(const QByteArray &body, const MimeHeaderMap &headers)
{
    EmailBodyContent out;
    walkMultipart(body, headers, out, 0);
    return out;
}

bool EmailContentDecoder::detectRemoteResources(const QString &html)
{
    return html.contains(QLatin1String("http://"), Qt::CaseInsensitive) ||
           html.contains(QLatin1String("https://"), Qt::CaseInsensitive) ||
           html.contains(QLatin1String("src=\"//"), Qt::CaseInsensitive) ||
           html.contains(QLatin1String("href=\"//"), Qt::CaseInsensitive);
}

EmailBodyContent EmailContentDecoder::decodeBody(const QByteArray &rawMessage)
{
    EmailBodyContent out;
    const QByteArray text = mime::normalizeLineEnds(rawMessage);
    QByteArray headerBlock, body;
    mime::splitPart(text, headerBlock, body);
    if (body.isEmpty() && !text.contains("\n\n")) {
        // Nothing but header-like lines: the text stands as the body.
        out.textBody = text::trimmed(mime::headerText(text));
        return out;
    }
    const MimeHeaderMap headers = parseHeaders(mime::headerText(headerBlock));
    const QString type = mime::mediaType(headers);
    if (type.contains(QLatin1String("multipart/"))) {
        walkMultipart(body, headers, out, 0);
        return out;
    }
    if (!type.startsWith(QLatin1String("text/")))
        return out; // a single-part file: listed as attachment "1", never shown as text
    const QString decoded = decodePartText(body, partEncoding(headers), partCharset(headers));
    if (type.contains(QLatin1String("text/html"))) {
        out.htmlBody = decoded;
        out.containsRemoteResources = detectRemoteResources(decoded);
    } else {
        out.textBody = decoded;
    }
    return out;
}

QString EmailBodyContent::previewText() const
{
    QString source;
    if (textBody)
        source = *textBody;
    else if (htmlBody)
        source = EmailContentDecoder::htmlToPlainText(*htmlBody);
    return text::graphemePrefix(text::trimmed(source), 200);
}

} // namespace orvelle
