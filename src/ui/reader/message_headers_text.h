#pragma once
// Text work of the headers sheet, without widgets: the header block of a raw source (split
// in bytes at the first empty line, only the header bytes decoded), a file name from a subject,
// and the full date form of the interface language. Any thread.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace orvelle::ui::MessageHeadersText {

// The bytes before the first CRLF CRLF or LF LF (the whole source without one), decoded as
// UTF-8, else Latin-1, with CR LF made LF. None when nothing decodes.
std::optional<QString> headerBlock(const QByteArray &source);
// The nine characters / \ ? % * | " < > become "_", C0 controls go, blanks are trimmed, and the
// result is cut to 200 bytes of UTF-8 on a character boundary (the view model's rule).
QString sanitizedFileName(const QString &subject);
// ICU full date and full time in the default locale (the interface language's), local time zone.
QString formattedDate(const QDateTime &date);

} // namespace orvelle::ui::MessageHeadersText
