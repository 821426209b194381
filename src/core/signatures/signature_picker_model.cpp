/*
 * Sorts signature designs into a fixed table of style categories and builds the preview HTML of
 * one design. categories() is the table, categorizedTemplates() fills it from the given designs,
 * and designs() looks one category up in that result by its name. previewHTML() stands apart from
 * these: it fills a design's placeholders and takes one of two routes, escaping the whole text at
 * the end for a plain design, or escaping values one by one and sanitizing the result for an HTML
 * design. No state is kept besides the constant table.
 */
#include "signatures/signature_picker_model.h"

#include "model/localized_text.h"
#include "platform/text.h"
#include "signatures/email_signature_service.h"
#include "signatures/signature_html_sanitizer.h"

#include <QUrl>

namespace orvelle {
namespace {

// '&' must be replaced first, or the '&' of a fresh '&lt;' would be escaped again to '&amp;lt;'.
// Single quotes stay, so the result fits text and double-quoted attributes only.
QString escaped(const QString &value)
{
    QString out = value;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

} // namespace

// The ids are compared with EmailSignatureTemplate::id, and a design whose id is missing here
// appears in no category. The first name repeats the literal of firstCategory, so the two must
// change together.
const QList<std::pair<QString, QStringList>> &SignaturePickerModel::categories()
{
    static const QList<std::pair<QString, QStringList>> table = {
        {QStringLiteral("简洁风格"), {QStringLiteral("classic"), QStringLiteral("minimal"), QStringLiteral("clean")}},
        {QStringLiteral("商务风格"),
         {QStringLiteral("business_full"), QStringLiteral("corporate"), QStringLiteral("executive")}},
        {QStringLiteral("创意风格"), {QStringLiteral("modern"), QStringLiteral("creative")}},
        {QStringLiteral("精致风格"),
         {QStringLiteral("brand_card"), QStringLiteral("accent_bar"), QStringLiteral("warm_accent"),
          QStringLiteral("gradient_glass"), QStringLiteral("color_blocks"), QStringLiteral("mono_chip")}},
        {QStringLiteral("纯文本风格"),
         {QStringLiteral("plain_simple"), QStringLiteral("plain_business"), QStringLiteral("plain_minimal")}},
    };
    return table;
}

// A category without matching designs still gets its entry, with an empty list, so the result has
// the same rows as the table.
QList<SignatureTemplateCategory>
SignaturePickerModel::categorizedTemplates(const QList<EmailSignatureTemplate> &templates)
{
    QList<SignatureTemplateCategory> out;
    for (const auto &[name, ids] : categories()) {
        SignatureTemplateCategory pair{name, {}};
        for (const EmailSignatureTemplate &t : templates) {
            if (ids.contains(t.id))
                pair.templates.append(t);
        }
        out.append(std::move(pair));
    }
    return out;
}

QList<EmailSignatureTemplate> SignaturePickerModel::designs(const QList<SignatureTemplateCategory> &categorized,
                                                            const QString &category)
{
    for (const SignatureTemplateCategory &pair : categorized) {
        if (pair.category == category)
            return pair.templates;
    }
    return {};
}

// Only name and email come from the account; an account with an empty display name previews an
// empty name, not the sample. Title, company, phone, website and address are samples in either
// case.
QString SignaturePickerModel::previewHTML(const EmailSignatureTemplate &design,
                                          const std::optional<EmailAccount> &account)
{
    // The sample values are the interface's own texts, in its language.
    const QString name =
        account ? account->displayName : localized::text(QStringLiteral("signature.sample.name"), sampleName);
    const QString email = account ? account->emailAddress : sampleEmail;
    if (!design.isHtml) {
        // A plain design is shown as its text goes into a message: filled as text, trimmed as in
        // a plain body, then escaped for the page with its line breaks kept.
        QString plain = design.content;
        // Values go in unescaped because the whole text is escaped once at the end; escaping here
        // as well would show '&amp;' to the user.
        plain.replace(QStringLiteral("{{name}}"), name);
        plain.replace(QStringLiteral("{{email}}"), email);
        plain.replace(QStringLiteral("{{title}}"),
                      localized::text(QStringLiteral("signature.sample.title"), QStringLiteral("产品经理")));
        plain.replace(QStringLiteral("{{company}}"),
                      localized::text(QStringLiteral("signature.sample.company"), QStringLiteral("科技有限公司")));
        plain.replace(QStringLiteral("{{phone}}"), QStringLiteral("+86 138 0000 0000"));
        plain.replace(QStringLiteral("{{website}}"), sampleWebsite);
        plain.replace(QStringLiteral("{{address}}"),
                      localized::text(QStringLiteral("signature.sample.address"), QStringLiteral("北京市朝阳区")));
        return EmailSignatureService::escapePlainTextForHtml(text::trimmed(plain));
    }
    QString out = design.content;
    // The replacements run one after another on the same string, so a name that itself reads
    // '{{phone}}' is filled by the later phone step. Changing the order can change the result.
    out.replace(QStringLiteral("{{name}}"), escaped(name));
    // Inside a link the address is percent-encoded, so it cannot end the attribute.
    out.replace(QStringLiteral("mailto:{{email}}"),
                QStringLiteral("mailto:") +
                    QString::fromLatin1(QUrl::toPercentEncoding(email, QByteArrayLiteral("@"))));
    out.replace(QStringLiteral("{{email}}"), escaped(email));
    out.replace(QStringLiteral("{{title}}"),
                escaped(localized::text(QStringLiteral("signature.sample.title"), QStringLiteral("产品经理"))));
    out.replace(QStringLiteral("{{company}}"),
                escaped(localized::text(QStringLiteral("signature.sample.company"), QStringLiteral("科技有限公司"))));
    // The phone and website samples are constants without any character that needs escaping.
    out.replace(QStringLiteral("{{phone}}"), QStringLiteral("+86 138 0000 0000"));
    out.replace(QStringLiteral("{{website}}"), sampleWebsite);
    out.replace(QStringLiteral("{{address}}"),
                escaped(localized::text(QStringLiteral("signature.sample.address"), QStringLiteral("北京市朝阳区"))));
    // Escaping covers only the inserted values; this pass also filters the markup of the design
    // itself.
    return SignatureHtmlSanitizer::sanitize(out);
}

} // namespace orvelle
