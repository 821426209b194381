#pragma once
// Straightforward versions of EmailViewModel::htmlToPlainText and cleanHTMLForAI, step by step,
// against which the view model's conversions are compared.
#include <QString>

namespace orvelle::test {

QString referenceHtmlToPlainText(const QString &html);
QString referenceCleanHTMLForAI(const QString &html);

} // namespace orvelle::test
