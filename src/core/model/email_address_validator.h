#pragma once
// Syntax check of one bare mail address and the parser of one recipient ("Name <addr>" or a bare
// address). Stateless and thread-safe. Lengths count user-perceived characters; a valid address is
// ASCII throughout.
#include "model/email_contact.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle::EmailAddressValidator {

// At most 254 characters after trimming, no white space or "<>,;", one "@", a local part of 1-64
// allowed characters without leading, trailing or doubled dots, and a domain of two or more labels
// of 1-63 letters, digits or inner hyphens.
bool isValid(const QString &address);

// The last "<" and the first ">" after it bracket the address; the text before is the name, trimmed
// and stripped of surrounding double quotes. Control characters (CR, LF, NUL, ...) in the name are
// replaced by a blank so a name can never break a header line. Absent when the address is invalid.
std::optional<EmailContact> parseAddress(const QString &text);

// Splits typed or pasted text into one piece per recipient: at commas, semicolons and line breaks
// outside double quotes and angle brackets, and at blanks between bare addresses
// ("a@x.org b@y.org"). Pieces are trimmed; empty ones are dropped.
QStringList splitRecipients(const QString &text);

} // namespace orvelle::EmailAddressValidator
