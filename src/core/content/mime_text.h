#pragma once
// Byte-level helpers shared by the MIME decoder's files (not part of its interface).
#include "content/email_content_decoder.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvelle::mime {

// Header bytes as text: UTF-8 when valid, otherwise ISO 8859-1 (which accepts any byte).
QString headerText(QByteArrayView bytes);
// Every CR LF pair replaced by LF; a lone CR stays.
QByteArray normalizeLineEnds(const QByteArray &raw);
// Leading and trailing ASCII whitespace and line breaks removed.
QByteArrayView trimmedBytes(QByteArrayView bytes);
bool isAsciiSpace(char c);

// Header block and body of a whole message or one multipart part by a line walk: a blank first
// line means no headers; header lines run to the first blank line; a line that cannot be a header
// (no colon, or folded with no header before it) starts the body. Without either, all is header.
void splitPart(const QByteArray &part, QByteArray &headerBlock, QByteArray &body);

// Lower-cased media type of a Content-Type value (defaultType without one, "text/plain" for a
// value that is not type/subtype).
QString mediaType(const MimeHeaderMap &headers, const QString &defaultType = QStringLiteral("text/plain"));
// Default type of the parts of a multipart of the given type.
QString childDefaultType(const QString &multipartType);
// A "charset=" or "boundary=" parameter: case-insensitive name, optional quote, one or more
// characters other than quote and semicolon; surrounding blanks dropped; nullopt when absent.
std::optional<QString> simpleParameter(const QString &value, QLatin1StringView name);
std::optional<QString> header(const MimeHeaderMap &headers, QLatin1StringView key);

} // namespace orvelle::mime
