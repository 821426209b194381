// libFuzzer target of the signature rendering, its HTML-to-text converter and the sanitiser. The
// input is split at its first NUL into content and display name. Checks that the sanitiser's
// output is stable under a second pass and that a rendered block is removed again exactly.
#include "platform/uuid.h"
#include "signatures/email_signature_service.h"
#include "signatures/signature_html_sanitizer.h"

#include <cstdlib>

using namespace orvelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nul = input.indexOf(QChar(0));
    EmailAccount account;
    account.displayName = nul >= 0 ? input.mid(nul + 1) : QString();
    account.emailAddress = QStringLiteral("a@example.com");
    EmailSignature s;
    s.id = uuid::create();
    s.content = nul >= 0 ? input.left(nul) : input;
    s.isHtml = true;

    const QString once = SignatureHtmlSanitizer::sanitize(s.content);
    if (SignatureHtmlSanitizer::sanitize(once) != once)
        std::abort();
    (void)EmailSignatureService::htmlToPlainText(s.content);
    const auto [plain, html] =
        EmailSignatureService::insertSignature(s, QStringLiteral("Hi"), QStringLiteral("<p>Hi</p>"), account, true);
    if (EmailSignatureService::removeSignatureBlock(html) != QStringLiteral("<p>Hi</p><br><br>"))
        std::abort();
    s.isHtml = false;
    (void)EmailSignatureService::insertPlainSignature(s, plain, account);
    return 0;
}
