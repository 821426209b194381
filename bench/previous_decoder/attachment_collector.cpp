// Attachment metadata with IMAP part paths, and MIME parameter decoding (RFC 2231).
#include "platform/text.h"
#include "previous_decoder/email_content_decoder.h"
#include "previous_decoder/mime_text.h"

#include <QMap>

#include <algorithm>

namespace orvelle::previous {

namespace {

// Lists the attachments of a raw MIME message and decodes header parameters such as file names.
// attachmentMetas() splits headers from body, then either hands a multipart body to collect(),
// which recurses through nested multiparts, or treats a single non-text body as one attachment.
// collect() numbers the parts and passes the ones that count as attachments to makeMeta(), which
// fills in one entry. File names go through headerParameter(), which tries the plain forms first
// and falls back to numbered continuations. No state is kept between calls: results are appended
// to a list that the caller owns.
constexpr int kMaxDepth = 48;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding to bytes; nullopt on a stray "%".
std::optional<QByteArray> percentDecode(const QString &value)
{
    const QByteArray in = value.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        // A missing digit at the end of the input counts as -1, like a wrong one, so "%4" as the
        // last two characters fails the whole value.
        const int hi = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
        // Skips the two digits; the loop's own increment steps over the "%". "%E6" thus gives the
        // single byte 14 * 16 + 6 = 230.
        i += 2;
    }
    return out;
}

// RFC 2231 value: an optional charset'language' prefix, then percent-encoded bytes in that charset.
QString decodeExtendedValue(QString value)
{
    QString charset = QStringLiteral("utf-8");
    // Two adjacent quotes mean that the language is empty: "UTF-8''a%20b" gives charset "UTF-8"
    // and value "a%20b". With nothing before the quotes, the charset stays utf-8.
    if (const qsizetype pair = value.indexOf(QLatin1String("''")); pair >= 0) {
        const QString prefix = value.left(pair);
        if (!prefix.isEmpty() && !prefix.contains(QLatin1Char('\'')))
            charset = prefix;
        value = value.mid(pair + 2);
    } else if (const qsizetype q1 = value.indexOf(QLatin1Char('\'')); q1 > 0) {
        const qsizetype q2 = value.indexOf(QLatin1Char('\''), q1 + 1);
        if (q2 > q1) {
            charset = value.left(q1);
            value = value.mid(q2 + 1);
        }
    }
    const auto bytes = percentDecode(value);
    // The charset prefix has already been cut off here, so a value with a stray "%" comes back
    // without it but otherwise as written.
    if (!bytes)
        return value;
    if (auto text = EmailContentDecoder::convert(*bytes, charset))
        return *text;
    return value;
}

// Parameters of a header value as (lower-cased name, raw value without quotes).
QList<std::pair<QString, QString>> parameters(const QString &value)
{
    QList<std::pair<QString, QString>> out;
    // Starts at the first semicolon, so the leading "attachment" or "text/plain" is not taken for
    // a parameter. A value without a semicolon gives an empty list.
    qsizetype i = value.indexOf(QLatin1Char(';'));
    const qsizetype n = value.size();
    while (i >= 0 && i < n) {
        ++i;
        while (i < n && value[i].isSpace())
            ++i;
        const qsizetype eq = value.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            break;
        const QString name = value.mid(i, eq - i).trimmed().toLower();
        qsizetype j = eq + 1;
        while (j < n && value[j].isSpace())
            ++j;
        QString v;
        if (j < n && value[j] == QLatin1Char('"')) {
            ++j;
            while (j < n && value[j] != QLatin1Char('"')) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (value[j] == QLatin1Char('\\') && j + 1 < n)
                    ++j;
                v += value[j++];
            }
            // Searches from the closing quote, so semicolons inside the quoted value do not split
            // it. When no further semicolon follows, i becomes -1 and the loop ends.
            i = value.indexOf(QLatin1Char(';'), j);
        } else {
            const qsizetype semi = value.indexOf(QLatin1Char(';'), j);
            v = value.mid(j, (semi < 0 ? n : semi) - j).trimmed();
            i = semi;
        }
        out.append({name, v});
    }
    return out;
}

// RFC 2231 section 3: name*0, name*1*, ... joined in order; extended segments are percent-decoded
// in the charset that the first segment names.
std::optional<QString> continuedParameter(const QString &name, const QString &value)
{
    const QString prefix = name.toLower() + QLatin1String("*");
    QMap<int, std::pair<bool, QString>> segments;
    for (const auto &[key, v] : parameters(value)) {
        if (!key.startsWith(prefix))
            continue;
        QString rest = key.mid(prefix.size());
        // For "filename*1*" the rest after the prefix is "1*": the trailing star marks the segment
        // as percent-encoded, and 1 is its index.
        const bool extended = rest.endsWith(QLatin1Char('*'));
        if (extended)
            rest.chop(1);
        bool ok = false;
        const int index = rest.toInt(&ok);
        // A plain "filename*" leaves an empty rest and is skipped here, as it is not a numbered
        // segment.
        if (!ok || index < 0 || rest.isEmpty())
            continue;
        // The map sorts by index, so segments may stand in any order in the header. If an index is
        // repeated, the later one replaces the earlier.
        segments.insert(index, {extended, v});
    }
    if (segments.isEmpty() || !segments.contains(0))
        return std::nullopt;
    QString charset = QStringLiteral("utf-8");
    // Bytes are joined before the charset conversion, because a multi-byte character may be split
    // between two segments.
    QByteArray bytes;
    int expected = 0;
    for (auto it = segments.cbegin(); it != segments.cend(); ++it, ++expected) {
        // Stops at the first gap: with segments 0, 1 and 3, the result is made from 0 and 1.
        if (it.key() != expected)
            break;
        auto [extended, v] = it.value();
        if (extended) {
            if (it.key() == 0) {
                const qsizetype q1 = v.indexOf(QLatin1Char('\''));
                const qsizetype q2 = q1 >= 0 ? v.indexOf(QLatin1Char('\''), q1 + 1) : -1;
                if (q2 > q1) {
                    if (q1 > 0)
                        charset = v.left(q1);
                    v = v.mid(q2 + 1);
                }
            }
            const auto decoded = percentDecode(v);
            // A segment with a stray "%" is kept as written instead of failing the whole
            // parameter.
            bytes += decoded ? *decoded : v.toUtf8();
        } else {
            bytes += v.toUtf8();
        }
    }
    if (auto text = EmailContentDecoder::convert(bytes, charset))
        return *text;
    return mime::headerText(bytes);
}

void collect(QByteArrayView body, const MimeHeaderMap &headers, const QString &pathPrefix,
             QList<EmailAttachmentMeta> &into, int depth, bool rawLineEnds);

// rawLineEnds as for mime::splitPart(): the size counts the body with LF line ends.
EmailAttachmentMeta makeMeta(const QString &path, const MimeHeaderMap &partHeaders, const QString &type,
                             QByteArrayView partBody, bool rawLineEnds)
{
    const auto contentType = mime::header(partHeaders, QLatin1StringView("content-type"));
    const auto disposition = mime::header(partHeaders, QLatin1StringView("content-disposition"));
    EmailAttachmentMeta meta;
    meta.partPath = path;
    // The file name comes from Content-Disposition, then from the name in Content-Type, and last
    // from the part path, as in "attachment-2.1".
    auto name = EmailContentDecoder::headerParameter(QStringLiteral("filename"), disposition);
    if (!name)
        name = EmailContentDecoder::headerParameter(QStringLiteral("name"), contentType);
    meta.filename = EmailContentDecoder::decodeEncodedWords(name.value_or(QLatin1String("attachment-") + path));
    if (contentType) {
        const qsizetype semi = contentType->indexOf(QLatin1Char(';'));
        meta.mimeType = text::trimmedSpaces(semi < 0 ? *contentType : contentType->left(semi));
    } else {
        // Only a digest gives a part without Content-Type a non-text type.
        meta.mimeType = type == QLatin1String("message/rfc822") ? type : QStringLiteral("application/octet-stream");
    }
    const QByteArrayView content = mime::trimmedBytes(partBody);
    // This is the size of the content still in its transfer encoding, so a base64 part counts
    // about four characters for three bytes of file.
    meta.size = content.size() - (rawLineEnds ? mime::crlfCount(content) : 0);
    if (const auto cid = mime::header(partHeaders, QLatin1StringView("content-id"))) {
        QString id = *cid;
        if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')) && id.size() >= 2)
            id = id.mid(1, id.size() - 2);
        meta.contentId = id;
    }
    meta.isInline = disposition && disposition->contains(QLatin1String("inline"), Qt::CaseInsensitive);
    if (const auto cte = mime::header(partHeaders, QLatin1StringView("content-transfer-encoding")))
        meta.encoding = mime::trimmedText(*cte).toLower();
    if (type.startsWith(QLatin1String("text/"))) {
        const auto cs = contentType ? mime::simpleParameter(*contentType, QLatin1StringView("charset=")) : std::nullopt;
        meta.charset = cs.value_or(QStringLiteral("utf-8"));
    }
    return meta;
}

// Appends the attachments below one multipart body in document order. Without a Content-Type or a
// boundary there is nothing to split by, and the list stays as it was.
void collect(QByteArrayView body, const MimeHeaderMap &headers, const QString &pathPrefix,
             QList<EmailAttachmentMeta> &into, int depth, bool rawLineEnds)
{
    if (depth > kMaxDepth)
        return;
    const auto ct = mime::header(headers, QLatin1StringView("content-type"));
    if (!ct)
        return;
    const auto boundary = mime::simpleParameter(*ct, QLatin1StringView("boundary="));
    if (!boundary)
        return;
    // Depends on the enclosing multipart's type, and applies to children that have no Content-Type
    // of their own.
    const QString childDefault = mime::childDefaultType(mime::mediaType(headers));
    const QList<QByteArrayView> parts = mime::splitMultipart(body, boundary->toUtf8(), rawLineEnds);
    int number = 0;
    for (const QByteArrayView part : parts) {
        // Every delimited part takes a number, as the IMAP server counts them.
        ++number;
        // The number is taken before any part is filtered out: with a text body first and a PDF
        // second, the PDF gets "2". Inside a nested multipart at "2", the first part is "2.1".
        const QString path =
            pathPrefix.isEmpty() ? QString::number(number) : pathPrefix + QLatin1Char('.') + QString::number(number);
        QByteArrayView headerBlock, partBody;
        mime::splitPart(part, headerBlock, partBody, rawLineEnds);
        const MimeHeaderMap partHeaders =
            EmailContentDecoder::parseHeaders(mime::headerText(mime::textOf(headerBlock, rawLineEnds)));
        const QString type = mime::mediaType(partHeaders, childDefault);
        if (type.contains(QLatin1String("multipart/"))) {
            // The nested multipart gets no entry itself; its children go into the same list under
            // its path.
            collect(partBody, partHeaders, path, into, depth + 1, rawLineEnds);
            continue;
        }
        const QString disposition =
            mime::header(partHeaders, QLatin1StringView("content-disposition")).value_or(QString()).toLower();
        // Text parts are listed when their disposition says attachment. Other types are listed
        // whatever it says, so inline images are included.
        const bool isAttachment =
            disposition.contains(QLatin1String("attachment")) || !type.startsWith(QLatin1String("text/"));
        if (!isAttachment)
            continue;
        // A blank part can get this far when the default type is not text, as in a digest. It is
        // left out but has used up its number.
        if (headerBlock.isEmpty() && mime::trimmedBytes(partBody).isEmpty())
            continue;
        into.append(makeMeta(path, partHeaders, type, partBody, rawLineEnds));
    }
}

} // namespace

QList<EmailAttachmentMeta> EmailContentDecoder::attachmentMetas(const QByteArray &rawMessage)
{
    // Walked over the raw bytes, as the body decoding does.
    QList<EmailAttachmentMeta> out;
    QByteArrayView headerBlock, body;
    mime::splitPart(rawMessage, headerBlock, body, true);
    // An empty body is accepted if a blank line ends the headers; without one there is no header
    // block to rely on. The copy with normalized line ends is made only when the body is empty.
    if (body.isEmpty() && !mime::normalizeLineEnds(rawMessage).contains("\n\n"))
        return out;
    const MimeHeaderMap headers = parseHeaders(mime::headerText(mime::normalizeLineEnds(headerBlock)));
    const QString type = mime::mediaType(headers);
    if (type.contains(QLatin1String("multipart/"))) {
        collect(body, headers, QString(), out, 0, true);
        return out;
    }
    // A message that is a single file (a scan, a fax, a bot's PDF): BODY[1] is its body.
    if (!type.startsWith(QLatin1String("text/")))
        out.append(makeMeta(QStringLiteral("1"), headers, type, body, true));
    return out;
}

// Entry point for a body whose line ends are already LF, hence the false. pathPrefix is the path
// of this body, empty at the top level, and new entries are appended to what the list already
// holds.
void EmailContentDecoder::collectAttachments(const QByteArray &body, const MimeHeaderMap &headers,
                                             const QString &pathPrefix, QList<EmailAttachmentMeta> &into)
{
    collect(body, headers, pathPrefix, into, 0, false);
}

// Looks for the name without regard to case, in two passes: a quoted value anywhere in the header
// wins over an unquoted one that stands earlier. The captured text is then trimmed and
// percent-decoded where that gives valid text.
std::optional<QString> EmailContentDecoder::headerParameter(const QString &name,
                                                            const std::optional<QString> &headerValue)
{
    if (!headerValue)
        return std::nullopt;
    const QString &value = *headerValue;
    std::optional<QString> captured;
    // First: name, optional "*", "=", a double-quoted non-empty value; then the unquoted form.
    for (int pass = 0; pass < 2 && !captured; ++pass) {
        qsizetype from = 0;
        while (!captured) {
            const qsizetype at = value.indexOf(name, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            // Moves on before the checks below, so that each "continue" tries the next occurrence
            // instead of finding the same one again.
            from = at + 1;
            qsizetype i = at + name.size();
            if (i < value.size() && value[i] == QLatin1Char('*'))
                ++i;
            // In "filename*0=" the star is followed by a digit, so numbered segments fail here and
            // are left to continuedParameter().
            if (i >= value.size() || value[i] != QLatin1Char('='))
                continue;
            ++i;
            if (pass == 0) {
                if (i >= value.size() || value[i] != QLatin1Char('"'))
                    continue;
                const qsizetype close = value.indexOf(QLatin1Char('"'), i + 1);
                // Covers both a missing closing quote (-1) and an empty pair of quotes.
                if (close <= i + 1)
                    continue;
                captured = value.mid(i + 1, close - i - 1);
            } else {
                qsizetype e = i;
                while (e < value.size() && value[e] != QLatin1Char(';'))
                    ++e;
                if (e == i)
                    continue;
                captured = value.mid(i, e - i);
            }
        }
    }
    if (!captured) {
        // Continuations (name*0=..., name*1*=...) do not match the plain forms.
        return continuedParameter(name, value);
    }
    QString v = *captured;
    qsizetype s = 0, e = v.size();
    // The unquoted pass takes everything up to the semicolon, so spaces, tabs and quotes may still
    // surround the value.
    auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('"'); };
    while (s < e && strip(v[s]))
        ++s;
    while (e > s && strip(v[e - 1]))
        --e;
    v = v.mid(s, e - s);
    if (v.contains(QLatin1String("''")))
        return decodeExtendedValue(v);
    // Plain values may be percent-encoded too: "a%20b.pdf" becomes "a b.pdf". "100% done.pdf" has
    // no hex digits after the "%" and stays as it is, as does a value whose bytes are not valid
    // UTF-8.
    if (const auto bytes = percentDecode(v)) {
        if (text::isValidUtf8(*bytes))
            return QString::fromUtf8(*bytes);
    }
    return v;
}

} // namespace orvelle::previous
