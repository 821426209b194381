#pragma once
// What the signature screens call the built-in variables, gallery designs and gallery categories,
// in the interface language. The records keep their own texts (the variables' labels, the designs'
// names); only what a screen draws is looked up. Main thread only.
#include "model/email_signature.h"
#include "signatures/email_signature_templates.h"

#include <QString>

namespace orvelle::ui {

QString variableLabel(SignatureVariable variable);
QString variableExplanation(SignatureVariable variable);
// By the design's id; a design the tables do not know keeps its own texts.
QString designName(const EmailSignatureTemplate &design);
QString designDescription(const EmailSignatureTemplate &design);
// The gallery category's name (the category itself is its built-in name).
QString categoryName(const QString &category);

} // namespace orvelle::ui
