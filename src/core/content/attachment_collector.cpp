// Attachment metadata with IMAP part paths, and MIME parameter decoding (RFC 2231).
#include "content/email_content_decoder.h"
#include "content/mime_text.h"
#include "platform/text.h"

#include <QMap>

#include <algorithm>

namespace orvelle {

namespace {

// collect() starts at depth 0 and walks multiparts down to depth 48. One nested deeper is left out
// with all its parts, which bounds the recursion.
constexpr int kMaxDepth = 48;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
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
        // A digit missing at the end counts as a bad one, so a value ending in "%4" fails as a
        // whole. "%E4" gives 14 * 16 + 4 = 228, the single byte 0xE4.
        const int hi = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// RFC 2231 value: an optional charset'language' prefix, then percent-encoded bytes in that charset.
QString decodeExtendedValue(QString value)
{
    QString charset = QStringLiteral("utf-8");
    // An empty language leaves two adjacent quotes: "gbk''%D6%D0" gives the charset gbk and the
    // value "%D6%D0". With nothing before the quotes the charset stays utf-8.
    if (const qsizetype pair = value.indexOf(QLatin1String("''")); pair >= 0) {
        const QString prefix = value.left(pair);
        if (!prefix.isEmpty() && !prefix.contains(QLatin1Char('\'')))
            charset = prefix;
        value = value.mid(pair + 2);
    } else if (const qsizetype q1 = value.indexOf(QLatin1Char('\'')); q1 > 0) {
        // The form with a language: in "utf-8'en'a%20b" q1 is 5 and q2 is 8, so the charset is
        // "utf-8" and "a%20b" is left to decode. Without a second quote q2 is -1 and the value
        // stays whole.
        const qsizetype q2 = value.indexOf(QLatin1Char('\''), q1 + 1);
        if (q2 > q1) {
            charset = value.left(q1);
            value = value.mid(q2 + 1);
        }
    }
    // If the percent-decoding or the charset conversion fails, the caller gets the value still
    // encoded, but without its charset prefix.
    const auto bytes = percentDecode(value);
    if (!bytes)
        return value;
    if (auto text = mime::convertHeaderBytes(*bytes, charset))
        return *text;
    return value;
}

// RFC 2231 section 3: name*0, name*1*, ... joined in order; extended segments are percent-decoded
// in the charset that the first segment names.
std::optional<QString> continuedParameter(const QString &name, const QString &value)
{
    // The match is case-sensitive against a lower-case prefix, so it needs parameter names in
    // lower case. For "filename", the parameter "filename*1*" leaves "1*", which means index 1,
    // extended.
    const QString prefix = name.toLower() + QLatin1String("*");
    QMap<int, std::pair<bool, QString>> segments;
    for (const mime::Parameter &p : mime::parameters(value)) {
        const QString &v = p.value;
        if (!p.name.startsWith(prefix))
            continue;
        QString rest = p.name.mid(prefix.size());
        const bool extended = rest.endsWith(QLatin1Char('*'));
        if (extended)
            rest.chop(1);
        bool ok = false;
        const int index = rest.toInt(&ok);
        if (!ok || index < 0 || rest.isEmpty())
            continue;
        // The map sorts by index, so segments may stand in the header in any order. Of two
        // segments with the same index the later one replaces the earlier.
        segments.insert(index, {extended, v});
    }
    if (segments.isEmpty() || !segments.contains(0))
        return std::nullopt;
    QString charset = QStringLiteral("utf-8");
    // Bytes are joined first and converted once at the end, because a multi-byte character may be
    // split between two segments and neither half would convert alone.
    QByteArray bytes;
    int expected = 0;
    for (auto it = segments.cbegin(); it != segments.cend(); ++it, ++expected) {
        // A gap ends the value: with segments 0, 1 and 3 only 0 and 1 are used.
        if (it.key() != expected)
            break;
        auto [extended, v] = it.value();
        if (extended) {
            // Only segment 0 carries the charset'language' prefix; a quote in a later segment is
            // ordinary text. Without any quote q1 and q2 are both -1 and the segment is taken
            // whole.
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
            // A segment with a stray "%" is kept as literal text, so one bad segment does not cost
            // the others.
            bytes += decoded ? *decoded : v.toUtf8();
        } else {
            bytes += v.toUtf8();
        }
    }
    if (auto text = mime::convertHeaderBytes(bytes, charset))
        return *text;
    return mime::headerText(bytes);
}

// A forwarded message without a name of its own is named by its Subject, as a file of mail.
QString forwardedMessageName(QByteArrayView message, const QString &path, bool rawLineEnds)
{
    QByteArrayView headerBlock;
    QByteArrayView body;
    mime::splitPart(message, headerBlock, body, rawLineEnds);
    const MimeHeaderMap headers =
        EmailContentDecoder::parseHeaders(mime::headerText(mime::textOf(headerBlock, rawLineEnds)));
    QString subject = EmailContentDecoder::decodeEncodedWords(
        text::trimmedSpaces(mime::header(headers, QLatin1StringView("subject")).value_or(QString())));
    // No path separators or control characters in a file name; a long subject is cut.
    for (QChar &c : subject)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    // Trimmed a second time because the cut at 120 characters can leave a blank at the end.
    subject = text::trimmedSpaces(text::graphemePrefix(subject, 120));
    // An empty subject gives no name, and one with a leading dot would make a hidden file. Part
    // 2.3 is then called "attachment-2.3.eml".
    if (subject.isEmpty() || subject.startsWith(QLatin1Char('.')))
        subject = QLatin1String("attachment-") + path;
    return subject + QStringLiteral(".eml");
}

// State of one whole walk. collect() hands the same object down by reference, so body text found
// in one multipart also affects how parts of later multiparts are judged. The list behind "into"
// must outlive the walk.
struct Collect {
    QList<EmailAttachmentMeta> &into;
    bool rawLineEnds;
    bool bodySeen = false; // as in the body walk: a text or HTML part was taken as message text
};

// rawLineEnds as for mime::splitPart(): the size counts the body with LF line ends.
EmailAttachmentMeta makeMeta(const QString &path, const MimeHeaderMap &partHeaders, const QString &type,
                             QByteArrayView partBody, bool rawLineEnds)
{
    const auto contentType = mime::header(partHeaders, QLatin1StringView("content-type"));
    const auto disposition = mime::header(partHeaders, QLatin1StringView("content-disposition"));
    EmailAttachmentMeta meta;
    meta.partPath = path;
    // The filename of Content-Disposition wins over the name of Content-Type. Either header may be
    // absent: headerParameter() then returns nullopt and the next source is tried.
    auto name = EmailContentDecoder::headerParameter(QStringLiteral("filename"), disposition);
    if (!name)
        name = EmailContentDecoder::headerParameter(QStringLiteral("name"), contentType);
    if (contentType) {
        // Parameters are cut off but the letter case is kept, so "image/PNG; name=x" is stored as
        // "image/PNG". That is why the comparison with message/rfc822 below ignores case.
        const qsizetype semi = contentType->indexOf(QLatin1Char(';'));
        meta.mimeType = text::trimmedSpaces(semi < 0 ? *contentType : contentType->left(semi));
    } else {
        // Only a digest gives a part without Content-Type a non-text type.
        meta.mimeType = type == QLatin1String("message/rfc822") ? type : QStringLiteral("application/octet-stream");
    }
    const QByteArrayView content = mime::trimmedBytes(partBody);
    if (name)
        meta.filename = EmailContentDecoder::decodeEncodedWords(*name);
    else if (meta.mimeType.compare(QLatin1String("message/rfc822"), Qt::CaseInsensitive) == 0)
        meta.filename = forwardedMessageName(content, path, rawLineEnds);
    else
        meta.filename = QLatin1String("attachment-") + path;
    // Each CR LF pair counts as one byte: 1000 trimmed bytes with 20 such pairs give a size of
    // 980.
    meta.size = content.size() - (rawLineEnds ? mime::crlfCount(content) : 0);
    if (const auto cid = mime::header(partHeaders, QLatin1StringView("content-id"))) {
        QString id = *cid;
        // Only a complete pair of angle brackets is removed, so "<img1@x>" is stored as "img1@x";
        // an id with one bracket or none stays as it is.
        if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')) && id.size() >= 2)
            id = id.mid(1, id.size() - 2);
        meta.contentId = id;
    }
    meta.isInline = disposition && disposition->contains(QLatin1String("inline"), Qt::CaseInsensitive);
    if (const auto cte = mime::header(partHeaders, QLatin1StringView("content-transfer-encoding")))
        meta.encoding = mime::trimmedText(*cte).toLower();
    // This tests the effective type, with the default for a missing Content-Type applied, not
    // meta.mimeType. A text part without a charset parameter gets utf-8; other types leave the
    // charset unset.
    if (type.startsWith(QLatin1String("text/"))) {
        const auto cs = contentType ? mime::simpleParameter(*contentType, QLatin1StringView("charset=")) : std::nullopt;
        meta.charset = cs.value_or(QStringLiteral("utf-8"));
    }
    return meta;
}

// inBodyPosition as for the body walk: the multipart stands where the message text is.
void collect(QByteArrayView body, const MimeHeaderMap &headers, const QString &pathPrefix, Collect &c, int depth,
             bool inBodyPosition)
{
    const bool rawLineEnds = c.rawLineEnds;
    if (depth > kMaxDepth)
        return;
    const auto ct = mime::header(headers, QLatin1StringView("content-type"));
    if (!ct)
        return;
    // Without a boundary the body cannot be split, so such a multipart adds nothing to the list.
    const auto boundary = mime::simpleParameter(*ct, QLatin1StringView("boundary="));
    if (!boundary)
        return;
    const QString multipartType = mime::mediaType(headers);
    const QString childDefault = mime::childDefaultType(multipartType);
    const QList<QByteArrayView> parts = mime::splitMultipart(body, boundary->toUtf8(), rawLineEnds);
    for (qsizetype index = 0; index < parts.size(); ++index) {
        // Every delimited part takes a number, as the IMAP server counts them.
        const qsizetype number = index + 1;
        const QByteArrayView part = parts[index];
        const bool bodyPosition = mime::inBodyPosition(multipartType, inBodyPosition, index);
        // Under the prefix "2" the third part becomes "2.3"; at the top level it is just "3".
        const QString path =
            pathPrefix.isEmpty() ? QString::number(number) : pathPrefix + QLatin1Char('.') + QString::number(number);
        QByteArrayView headerBlock, partBody;
        mime::splitPart(part, headerBlock, partBody, rawLineEnds);
        const MimeHeaderMap partHeaders = mime::contentHeaders(headerBlock, rawLineEnds);
        const QString type = mime::mediaType(partHeaders, childDefault);
        // A multipart is not listed itself. Its number becomes the prefix for its children, and
        // its own position decides whether they can still be message text.
        if (type.contains(QLatin1String("multipart/"))) {
            collect(partBody, partHeaders, path, c, depth + 1, bodyPosition);
            continue;
        }
        // A wholly empty part is skipped only after it has taken its number, so the parts behind
        // it keep the right paths.
        if (headerBlock.isEmpty() && mime::trimmedBytes(partBody).isEmpty())
            continue;
        const QString disposition =
            mime::header(partHeaders, QLatin1StringView("content-disposition")).value_or(QString()).toLower();
        // Any non-text part is an attachment, whatever its disposition. For a text part the
        // headers decide, together with a flag that is true once message text was found and the
        // part stands outside the body position.
        const bool isAttachment = disposition.contains(QLatin1String("attachment")) ||
            !type.startsWith(QLatin1String("text/")) || mime::isAttachedFile(partHeaders, c.bodySeen && !bodyPosition);
        if (!isAttachment) {
            // Only HTML and plain text count as message text; another text type, such as
            // text/calendar, leaves the flag alone.
            if (type.contains(QLatin1String("text/html")) || type.contains(QLatin1String("text/plain")))
                c.bodySeen = true;
            continue;
        }
        c.into.append(makeMeta(path, partHeaders, type, partBody, rawLineEnds));
    }
}

} // namespace

// A multipart message is walked by collect() from an empty path prefix. A single non-text body
// gives one entry with the path "1", and a single text body gives an empty list.
QList<EmailAttachmentMeta> EmailContentDecoder::attachmentMetas(const QByteArray &rawMessage)
{
    // Walked over the raw bytes, as the body decoding does.
    QList<EmailAttachmentMeta> out;
    QByteArrayView headerBlock, body;
    mime::splitPart(rawMessage, headerBlock, body, true);
    // An empty body still counts when a blank line ends the headers: a single-file message is then
    // listed with size 0. The line ends are normalized only if the body is empty, as the test
    // stops at its first half otherwise.
    if (body.isEmpty() && !mime::normalizeLineEnds(rawMessage).contains("\n\n"))
        return out;
    const MimeHeaderMap headers = mime::contentHeaders(headerBlock, true);
    const QString type = mime::mediaType(headers);
    if (type.contains(QLatin1String("multipart/"))) {
        Collect c{out, true};
        collect(body, headers, QString(), c, 0, true);
        return out;
    }
    // A message that is a single file (a scan, a fax, a bot's PDF): BODY[1] is its body.
    if (!type.startsWith(QLatin1String("text/")))
        out.append(makeMeta(QStringLiteral("1"), headers, type, body, true));
    return out;
}

// Appends to the list without clearing it. Sizes are taken without a CR LF correction, so the body
// must already have LF line ends. An empty prefix means the top level, where parts can be message
// text; with a prefix the walk starts outside the body position.
void EmailContentDecoder::collectAttachments(const QByteArray &body, const MimeHeaderMap &headers,
                                             const QString &pathPrefix, QList<EmailAttachmentMeta> &into)
{
    Collect c{into, false};
    collect(body, headers, pathPrefix, c, 0, pathPrefix.isEmpty());
}

std::optional<QString> EmailContentDecoder::headerParameter(const QString &name, const std::optional<QString> &headerValue)
{
    if (!headerValue)
        return std::nullopt;
    const QString &value = *headerValue;
    // Parameters by exact name ("name" never matches "filename"): first a quoted non-empty value
    // of name or name*, then any value of them, in the order they stand.
    const QString lower = name.toLower();
    const QString starred = lower + QLatin1Char('*');
    const QList<mime::Parameter> params = mime::parameters(value);
    std::optional<QString> captured;
    bool extended = false;
    // The first pass takes only quoted, non-empty values, so in name=a; name="b" the result is
    // "b". The second also takes unquoted non-empty values and quoted empty ones, so filename=""
    // gives an empty string, not nullopt.
    for (int pass = 0; pass < 2 && !captured; ++pass)
        for (const mime::Parameter &p : params) {
            if (p.name != lower && p.name != starred)
                continue;
            if (pass == 0 ? (!p.quoted || p.value.isEmpty()) : (!p.quoted && p.value.isEmpty()))
                continue;
            captured = p.value;
            extended = p.name == starred;
            break;
        }
    if (!captured) {
        // Continuations (name*0=..., name*1*=...) do not match the plain forms.
        return continuedParameter(name, value);
    }
    QString v = *captured;
    qsizetype s = 0, e = v.size();
    auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('"'); };
    while (s < e && strip(v[s]))
        ++s;
    while (e > s && strip(v[e - 1]))
        --e;
    v = v.mid(s, e - s);
    // A value with two adjacent quotes is read as extended even when its name has no star:
    // name=utf-8''a%20b gives "a b".
    if (extended || v.contains(QLatin1String("''")))
        return decodeExtendedValue(v);
    // Plain values are percent-decoded too, if the result is valid UTF-8: "a%20b.pdf" becomes "a
    // b.pdf". "100%.pdf" has no hex digits after the sign and stays unchanged, as does "%D6%D0",
    // whose bytes are not UTF-8.
    if (const auto bytes = percentDecode(v)) {
        if (text::isValidUtf8(*bytes))
            return QString::fromUtf8(*bytes);
    }
    return v;
}

} // namespace orvelle
