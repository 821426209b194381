#pragma once
// Checks a bare address before it goes into MAIL FROM, RCPT TO or a header: local@domain, no
// CR, LF, NUL, blanks, control characters or angle brackets. Pure function.
#include <QString>

namespace orvelle::smtp_address {

bool isValid(const QString &address);

} // namespace orvelle::smtp_address
