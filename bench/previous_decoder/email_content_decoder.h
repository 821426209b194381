#pragma once
// The decoder as the previous release shipped it, kept unchanged but for its namespace and include
// paths, so that mime_decode_bench measures the current decoder against it in the same run.
// EmailContentDecoder: the MIME decoder of fetched messages. Static, stateless functions: raw
// message bytes to text and HTML bodies and attachment metadata; transfer encodings, charsets,
// RFC 2047 encoded words, charset recovery, HTML to plain text. Pure and thread-safe; nothing here
// fails outward (a missing or broken structure gives the documented defaults).
//
// Bodies are decoded from each part's own bytes: the declared charset first, the recovery
// heuristics only when that conversion fails or when no charset is declared and the bytes are not
// UTF-8. Decoded text is never re-encoded to guess again.
#include "content/email_attachment_meta.h"
#include "content/email_body_content.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace orvelle::previous {

// Header name (lower-cased, untrimmed) to its unfolded, trimmed value; the last occurrence wins.
using MimeHeaderMap = QHash<QString, QString>;

class EmailContentDecoder
{
public:
    EmailContentDecoder() = delete;

    // ---- Transfer encodings, charset names, encoded words ----

    // ICU converter name for a MIME charset label: "gb2312" is GB 2312, "gbk" is GB 18030, other
    // labels are looked up as written; an unknown label gives UTF-8.
    static QByteArray stringEncoding(const QString &charset);
    // Strict conversion of bytes in the label's encoding; nullopt on invalid input.
    static std::optional<QString> convert(const QByteArray &bytes, const QString &charset);
    // RFC 4648 base64, skipping characters outside the alphabet; nullopt when the alphabet
    // characters do not form whole four-character groups.
    static std::optional<QByteArray> decodeBase64(QByteArrayView text);
    // Quoted-printable to bytes: soft line breaks removed, "=XX" escapes resolved, everything else
    // kept byte for byte.
    static QByteArray decodeQuotedPrintableBytes(QByteArrayView text);
    // Quoted-printable text (also the Q encoded-word payload) to text in the charset.
    static std::optional<QString> decodeQuotedPrintable(const QString &text, const QString &charset);
    static std::optional<QString> decodeBase64Word(const QString &text, const QString &charset);
    // Every decodable RFC 2047 encoded word replaced by its text; whitespace between two decoded
    // words dropped.
    static QString decodeEncodedWords(const QString &value);
    // Attachment bytes transfer-decoded; the input unchanged when that is impossible.
    static QByteArray decodeTransferEncoding(const QByteArray &data, const std::optional<QString> &encoding);

    // ---- Part text decoding with charset recovery ----

    // The text of one leaf part from its raw body bytes, transfer-encoding name (lower-cased) and
    // declared charset (nullopt when the part declares none). Always trimmed.
    static QString decodePartText(const QByteArray &body, const std::optional<QString> &encoding,
                                  const std::optional<QString> &charset);
    static bool looksLikeBase64(const QString &text);
    // Strict shape test for sniffing: base64 alphabet only, no spaces, lines of equal length
    // (the last may be shorter), length a multiple of 4.
    static bool isBase64Shaped(QByteArrayView text);
    static bool looksReadable(const QString &text);
    static double readabilityScore(const QString &text);
    static bool containsCJKIdeograph(const QString &text);
    static bool looksLikeHTML(const QString &text);
    // Repair of short display texts (subjects) that are bare base64 of a text.
    static QString repairGarbledText(const QString &text);
    static QString repairBase64Text(const QString &text);

    // ---- MIME structure and bodies ----

    static EmailBodyContent decodeBody(const QByteArray &rawMessage);
    static MimeHeaderMap parseHeaders(const QString &headerBlock);
    // The parts of a multipart body (preamble and epilogue dropped), untrimmed, one per delimiter
    // line, in document order.
    static QList<QByteArray> splitMultipartBody(const QByteArray &body, const QByteArray &boundary);
    static EmailBodyContent decodeMultipart(const QByteArray &body, const MimeHeaderMap &headers);
    static bool detectRemoteResources(const QString &html);

    // ---- Attachments, HTML to text ----

    static QList<EmailAttachmentMeta> attachmentMetas(const QByteArray &rawMessage);
    static void collectAttachments(const QByteArray &body, const MimeHeaderMap &headers, const QString &pathPrefix,
                                   QList<EmailAttachmentMeta> &into);
    // "filename" or "name" parameter of a header value, decoded (RFC 2231 and percent-decoding).
    static std::optional<QString> headerParameter(const QString &name, const std::optional<QString> &headerValue);
    static QString htmlToPlainText(const QString &html);
};

} // namespace orvelle::previous
