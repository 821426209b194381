// libFuzzer target for the MIME decoder: any byte string must decode without a crash, a hang or
// a sanitizer report. Build with clang: -DORVELLE_BUILD_BENCH=ON -DORVELLE_BUILD_FUZZ=ON.
#include "content/email_content_decoder.h"

#include <cstddef>
#include <cstdint>

using namespace orvelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const EmailBodyContent body = EmailContentDecoder::decodeBody(raw);
    (void)body.previewText();
    const auto metas = EmailContentDecoder::attachmentMetas(raw);
    for (const EmailAttachmentMeta &m : metas)
        (void)EmailContentDecoder::decodeTransferEncoding(raw.left(256), m.encoding);
    const QString asText = QString::fromLatin1(raw.left(4096));
    (void)EmailContentDecoder::decodeEncodedWords(asText);
    (void)EmailContentDecoder::repairGarbledText(asText);
    (void)EmailContentDecoder::htmlToPlainText(QString::fromUtf8(raw));
    (void)EmailContentDecoder::headerParameter(QStringLiteral("filename"), asText);
    return 0;
}
