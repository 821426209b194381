#pragma once
// Small text steps shared by the link checks: punctuation trimming and the registrable domain of
// a host name. Pure functions, any thread.
#include <QString>

namespace orvelle::linktext {

// The text without Unicode punctuation (general category P*) at either end.
QString trimmedOfPunctuation(const QString &text);
// The site a host name belongs to, by the public suffix list ("bank.co.uk" for
// "login.bank.co.uk"); where the list gives nothing (a bare suffix, an unusable name) the last two
// labels, or the name itself when it has fewer than two.
QString registrableDomain(const QString &name);

} // namespace orvelle::linktext
