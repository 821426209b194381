// libFuzzer target for the MIME decoder: any byte string must decode without a crash, a hang or
// a sanitizer report. Build with clang: -DORVELLE_BUILD_BENCH=ON -DORVELLE_BUILD_FUZZ=ON.
#include "content/email_content_decoder.h"
#include "content/mime_text.h"

#include <cstddef>
#include <cstdint>

using namespace orvelle;

namespace {

// The body bytes of the part at an IMAP part path ("2.1"), as the server returns BODY[path]: the
// same walk over the message that gave the path. Empty when the path leads nowhere.
QByteArray partBody(const QByteArray &raw, const QString &path)
{
    QByteArrayView headerBlock, body;
    mime::splitPart(raw, headerBlock, body, true);
    MimeHeaderMap headers = EmailContentDecoder::parseHeaders(mime::headerText(mime::normalizeLineEnds(headerBlock)));
    QString type = mime::mediaType(headers);
    for (const QStringView step : QStringView(path).split(QLatin1Char('.'))) {
        if (!type.contains(QLatin1String("multipart/")))
            return step == QLatin1String("1") ? mime::normalizeLineEnds(body) : QByteArray();
        const auto ct = mime::header(headers, QLatin1StringView("content-type"));
        const auto boundary = ct ? mime::simpleParameter(*ct, QLatin1StringView("boundary=")) : std::nullopt;
        if (!boundary)
            return {};
        const QList<QByteArrayView> parts = mime::splitMultipart(body, boundary->toUtf8(), true);
        const qsizetype index = step.toLongLong() - 1;
        if (index < 0 || index >= parts.size())
            return {};
        const QString childDefault = mime::childDefaultType(type);
        mime::splitPart(parts[index], headerBlock, body, true);
        headers = EmailContentDecoder::parseHeaders(mime::headerText(mime::normalizeLineEnds(headerBlock)));
        type = mime::mediaType(headers, childDefault);
    }
    return mime::normalizeLineEnds(body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
    (void)body.previewText();
    const auto metas = EmailContentDecoder::attachmentMetas(raw);
    for (const EmailAttachmentMeta &m : metas) {
        // Each attachment's own bytes, through the download's decoding and the text decoding.
        const QByteArray bytes = partBody(raw, m.partPath);
        (void)EmailContentDecoder::decodeTransferEncoding(bytes, m.encoding);
        (void)EmailContentDecoder::decodePartText(bytes, m.encoding, m.charset);
    }
    const QString asText = QString::fromLatin1(raw.left(4096));
    (void)EmailContentDecoder::decodeEncodedWords(asText);
    (void)EmailContentDecoder::repairGarbledText(asText);
    (void)EmailContentDecoder::htmlToPlainText(QString::fromUtf8(raw));
    (void)EmailContentDecoder::headerParameter(QStringLiteral("filename"), asText);
    return 0;
}
