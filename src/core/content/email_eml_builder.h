#pragma once
// Writes a stored message as the text of an Internet message file (.eml): RFC 5322 headers, bodies
// in quoted-printable, multipart/alternative when there is an HTML body. Header values are made
// safe: CR, LF and NUL never reach a header, non-ASCII text becomes encoded words of at most 75
// characters, names are quoted or encoded, long lines are folded. Pure functions, any thread.
#include <QDateTime>
#include <QList>
#include <QString>

namespace orvelle {

struct EmailContact;
struct EmailMessage;

namespace EmailEMLBuilder {

// Lines joined with CR LF; the caller writes the text as UTF-8. Never fails.
QString buildEML(const EmailMessage &message);
// True when a scalar of the text is U+0080 or above.
bool needsEncoding(const QString &text);
QString formatAddressList(const QList<EmailContact> &contacts);
// "EEE, dd MMM yyyy HH:mm:ss Z" in English and the machine's zone ("Tue, 15 Dec 2026 12:00:00 +0800").
QString formatDate(const QDateTime &date);
// Quoted-printable (RFC 2045 §6.7) by Unicode scalar: lines of at most 76 characters with the soft
// break, escapes of one scalar never split, LF and CR kept as they are.
QString encodeQuotedPrintable(const QString &text);

} // namespace EmailEMLBuilder
} // namespace orvelle
