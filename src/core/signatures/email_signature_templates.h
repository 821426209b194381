#pragma once
// The built-in gallery of seventeen signature designs (fourteen HTML, three plain text) from which
// a new signature starts. Nothing of it is stored; a signature made from a design keeps the
// design's variables for the rendering to fill in. Every HTML design opens with an empty line and
// one outer table whose inline style starts with the font stack, and writes one element per line:
// the rendering drops a cell or block with an unfilled variable only when it stands on one line.
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

struct EmailSignatureTemplate {
    QString id;
    QString name;
    QString description;
    QString content;
    bool isHtml = false;

    // content with every "{{name}}" and then every "{{email}}" replaced; other tokens stay.
    QString render(const QString &name, const QString &email) const;
};

class EmailSignatureTemplates
{
public:
    static const EmailSignatureTemplates &shared();

    const QString baseFont = QStringLiteral(
        "font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif;");
    const QString serifFont = QStringLiteral("font-family: Georgia, 'Times New Roman', Times, serif;");

    // The designs in catalogue order, built anew at each call.
    QList<EmailSignatureTemplate> templates() const;
    // Exact, case-sensitive id.
    std::optional<EmailSignatureTemplate> templateWithId(const QString &id) const;
};

} // namespace orvelle
