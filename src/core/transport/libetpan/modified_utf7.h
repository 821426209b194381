#pragma once
// Modified UTF-7 of IMAP mailbox names (RFC 3501 §5.1.3). Names are kept decoded everywhere; the
// wire form is always the encoding of the decoded name ("&" becomes "&-"). Pure functions.
#include <QString>

namespace orvelle::modified_utf7 {

QString encode(const QString &name);
// An "&" without a closing "-" keeps the "&" and drops the rest; a run that does not decode adds nothing.
QString decode(const QString &wire);
// UTF-8 bytes sent for a decoded mailbox name.
QByteArray wireName(const QString &name);

} // namespace orvelle::modified_utf7
