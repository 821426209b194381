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
    return mime::trimmedText(*cte).toLower();
}

struct Walk {
    bool rawLineEnds;
    bool bodySeen = false; // a text or HTML part was taken as message text
};

void takeText(const QString &type, const QString &decoded, EmailBodyContent &out)
{
    if (type.contains(QLatin1String("text/html"))) {
        out.htmlBody = decoded;
        out.containsRemoteResources =
            out.containsRemoteResources || EmailContentDecoder::detectRemoteResources(decoded);
    } else {
        out.textBody = decoded;
    }
}

// Walks the parts of a multipart into out; nested multiparts fill only what is still missing.
// inBodyPosition: the multipart stands where the message text is (see mime::inBodyPosition()).
void walkMultipart(QByteArrayView body, const MimeHeaderMap &headers, EmailBodyContent &out, Walk &walk, int depth,
                   bool inBodyPosition)
{
    if (depth > kMaxDepth)
        return;
    const auto ct = mime::header(headers, QLatin1StringView("content-type"));
    if (!ct)
        return;
    const auto boundary = mime::simpleParameter(*ct, QLatin1StringView("boundary="));
    if (!boundary)
        return;
    const QString multipartType = mime::mediaType(headers);
    const QString childDefault = mime::childDefaultType(multipartType);
    bool delimited = false;
    const QList<QByteArrayView> parts = mime::splitMultipart(body, boundary->toUtf8(), walk.rawLineEnds, &delimited);
    if (!delimited) {
        // The boundary stands nowhere in the body: the body is the text, as other readers show it.
        if (!out.textBody && !mime::trimmedBytes(body).isEmpty()) {
            out.textBody = mime::decodePartText(body, partEncoding(headers), partCharset(headers), walk.rawLineEnds);
            walk.bodySeen = true;
        }
        return;
    }
    for (qsizetype index = 0; index < parts.size(); ++index) {
        const bool bodyPosition = mime::inBodyPosition(multipartType, inBodyPosition, index);
        QByteArrayView headerBlock, partBody;
        mime::splitPart(parts[index], headerBlock, partBody, walk.rawLineEnds);
        if (headerBlock.isEmpty() && mime::trimmedBytes(partBody).isEmpty())
            continue;
        const MimeHeaderMap partHeaders = mime::contentHeaders(headerBlock, walk.rawLineEnds);
        const QString type = mime::mediaType(partHeaders, childDefault);
        if (type.contains(QLatin1String("multipart/"))) {
            EmailBodyContent nested;
            walkMultipart(partBody, partHeaders, nested, walk, depth + 1, bodyPosition);
            if (!out.textBody)
                out.textBody = nested.textBody;
            if (!out.htmlBody)
                out.htmlBody = nested.htmlBody;
            out.containsRemoteResources = out.containsRemoteResources || nested.containsRemoteResources;
            continue;
        }
        const bool isHtml = type.contains(QLatin1String("text/html"));
        const bool isPlain = !isHtml && type.contains(QLatin1String("text/plain"));
        if (!isHtml && !isPlain)
            continue;
        if (mime::isAttachedFile(partHeaders, walk.bodySeen && !bodyPosition))
            continue; // a file the sender attached, listed with the attachments
        walk.bodySeen = true;
        if ((isHtml && out.htmlBody) || (isPlain && out.textBody))
            continue; // decided before decoding: later parts of a kind never win
        takeText(type,
                 mime::decodePartText(partBody, partEncoding(partHeaders), partCharset(partHeaders), walk.rawLineEnds),
                 out);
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
    Walk walk{false};
    walkMultipart(body, headers, out, walk, 0, true);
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
    // A message of header lines only has an empty body.
    mime::splitPart(rawMessage, headerBlock, body, true);
    const MimeHeaderMap headers = mime::contentHeaders(headerBlock, true);
    const QString type = mime::mediaType(headers);
    if (type.contains(QLatin1String("multipart/"))) {
        Walk walk{true};
        walkMultipart(body, headers, out, walk, 0, true);
        return out;
    }
    if (!type.startsWith(QLatin1String("text/")))
        return out; // a single-part file: listed as attachment "1", never shown as text
    // The one part of a single-part message is its body, whatever its disposition.
    takeText(type, mime::decodePartText(body, partEncoding(headers), partCharset(headers), true), out);
    return out;
}

QString EmailBodyContent::previewText() const
{
    // 200 characters need only the body's head: a body of megabytes is read no further (it is
    // made on the main thread when a fetched body is stored).
    constexpr qsizetype head = 64 * 1024;
    const auto from = [](const QString &s) {
        qsizetype start = 0;
        while (start < s.size() && s.at(start).isSpace())
            ++start;
        return s.mid(start, head);
    };
    QString source;
    if (textBody)
        source = from(*textBody);
    else if (htmlBody)
        source = EmailContentDecoder::htmlToPlainText(from(*htmlBody));
    return text::graphemePrefix(mime::trimmedText(source), 200);
}

} // namespace orvelle
