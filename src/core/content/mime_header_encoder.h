#pragma once
// Header-safe texts for the outgoing message: CR, LF and NUL never survive into a header;
// non-ASCII text becomes RFC 2047 "B" encoded words of at most 75 characters; display names are
// quoted or encoded; long lines are folded (RFC 5322 §2.2.3). Quoted-printable bodies (RFC 2045
// §6.7). Pure functions.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace orvelle::mime_header_encoder {

QString stripLineBreaks(const QString &value);
// Subject form: ASCII unchanged, otherwise encoded words separated by blanks.
QString encodeMimeHeader(const QString &value);
// Between the quotes of name= and filename=: encoded words, or '"' and '\' escaped.
QString encodeMimeHeaderValue(const QString &value);
// "name" <address>, =?UTF-8?B?...?= <address>, or the bare address.
QString formatMailbox(const QString &name, const QString &address);
// "Name: value\r\n", folded at blanks so that lines stay within 78 characters where possible.
QByteArray foldedHeader(const char *name, const QString &value);
QString quotedPrintableEncode(const QString &text);
// RFC 5322 date in the local zone, "Tue, 15 Dec 2026 04:31:43 +0000".
QString rfc5322Date(const QDateTime &moment);

} // namespace orvelle::mime_header_encoder
