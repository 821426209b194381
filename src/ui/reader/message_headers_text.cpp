/*
 * Cuts, decodes and formats texts for the headers sheet in plain functions that share no state;
 * the file name rule is passed on to EmailViewModel.
 */
#include "ui/reader/message_headers_text.h"

#include "viewmodel/email_view_model.h"

#include <QLocale>
#include <QStringDecoder>
#include <unicode/udat.h>

namespace orvelle::ui::MessageHeadersText {

std::optional<QString> headerBlock(const QByteArray &source)
{
    const qsizetype crlf = source.indexOf("\r\n\r\n");
    const qsizetype lf = source.indexOf("\n\n");
    qsizetype end = source.size();
    // The earlier of the two empty lines ends the header: with CR LF CR LF at byte 4 and LF LF at
    // byte 9, end is 4.
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        end = crlf;
    else if (lf >= 0)
        end = lf;
    const QByteArray header = source.left(end);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(header);
    if (utf8.hasError())
        text = QString::fromLatin1(header);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QString sanitizedFileName(const QString &subject)
{
    return EmailViewModel::sanitizedFileName(subject);
}

QString formattedDate(const QDateTime &date)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray locale = QLocale().name().toLatin1();
    UDateFormat *format = udat_open(UDAT_FULL, UDAT_FULL, locale.constData(), nullptr, -1, nullptr, -1, &status);
    if (U_FAILURE(status))
        return date.toLocalTime().toString(Qt::ISODate);
    // A text longer than 256 units gives a failure status and so the ISO form; udat_close runs
    // before that check, so both ways out free the formatter.
    UChar buffer[256];
    const int32_t length =
        udat_format(format, UDate(date.toMSecsSinceEpoch()), buffer, int32_t(std::size(buffer)), nullptr, &status);
    udat_close(format);
    if (U_FAILURE(status))
        return date.toLocalTime().toString(Qt::ISODate);
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}

} // namespace orvelle::ui::MessageHeadersText
