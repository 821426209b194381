#pragma once
// The design picker without its widgets: the gallery sorted into five style categories and the
// preview HTML of a design filled with the account's values (or fixed samples). The values are
// escaped before they go into the HTML, and the result passes SignatureHtmlSanitizer, so a name
// or address can never add markup to a preview. Pure functions.
#include "model/email_account.h"
#include "signatures/email_signature_templates.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle {

struct SignatureTemplateCategory {
    QString category;
    QList<EmailSignatureTemplate> templates;
};

class SignaturePickerModel
{
public:
    // The sample values of a preview without an account (addresses at a documentation domain).
    static inline const QString sampleName = QStringLiteral("张三");
    static inline const QString sampleEmail = QStringLiteral("zhang.san@example.com");
    static inline const QString sampleWebsite = QStringLiteral("www.example.com");
    static inline const QString firstCategory = QStringLiteral("简洁风格");

    // The five categories in sidebar order with the ids of their designs.
    static const QList<std::pair<QString, QStringList>> &categories();
    // One pair per category, in table order; each keeps the catalogue's order of `templates`.
    static QList<SignatureTemplateCategory> categorizedTemplates(const QList<EmailSignatureTemplate> &templates);
    // The designs of the first category named `category`; none when no category has that name.
    static QList<EmailSignatureTemplate> designs(const QList<SignatureTemplateCategory> &categorized,
                                                 const QString &category);
    // The design's content with its seven placeholders filled, in the fixed order: name, email,
    // title, company, phone, website, address. Other placeholders stay as written. A plain-text
    // design comes back as HTML that shows its text as written, line by line.
    static QString previewHTML(const EmailSignatureTemplate &design, const std::optional<EmailAccount> &account);
};

} // namespace orvelle
