/*
 * Estimates how large an attachment is once decoded, compares attachments and converts them to and
 * from JSON. The size field keeps the encoded count throughout: equality and JSON use it directly,
 * and only decodedSize and the text made from it apply the base64 correction.
 */
#include "model/email_attachment.h"

#include "model/byte_count_format.h"
#include "model/coding.h"

namespace orvelle {

qint64 EmailAttachment::decodedSize() const
{
    // Without a base64 encoding, or with a size of zero or less, the stored number is returned
    // unchanged. Case and outer blanks are ignored, so " BASE64" counts as base64.
    if (size <= 0 || !encoding || encoding->trimmed().compare(QLatin1String("base64"), Qt::CaseInsensitive) != 0)
        return size;
    // Each full line takes 77 characters with its line end: a size of 7700 has 100 line ends,
    // leaving 7600 characters and 5700 bytes. The result is an estimate, since padding characters
    // count as data.
    const qint64 characters = size - size / 77; // one line end after every 76 characters
    // Multiplying first keeps the precision: 10 characters give 7, whereas dividing first would
    // give 6.
    return characters * 3 / 4;
}

QString EmailAttachment::formattedSize() const
{
    return byteCount::fileStyle(decodedSize());
}

bool EmailAttachment::operator==(const EmailAttachment &o) const
{
    using coding::textEqual;
    return id == o.id && textEqual(filename, o.filename) && textEqual(mimeType, o.mimeType) && size == o.size &&
        textEqual(contentId, o.contentId) && isInline == o.isInline && textEqual(localPath, o.localPath) &&
        textEqual(partPath, o.partPath) && textEqual(encoding, o.encoding) && textEqual(charset, o.charset);
}

// The date coding goes unused because an attachment has no dates.
QJsonObject EmailAttachment::toJson(json::DateCoding) const
{
    const auto text = [](const QString &s) { return QJsonValue(s); };
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("filename"), filename);
    o.insert(QStringLiteral("mimeType"), mimeType);
    o.insert(QStringLiteral("size"), size);
    json::putOptional(o, QStringLiteral("contentId"), contentId, text);
    o.insert(QStringLiteral("isInline"), isInline);
    json::putOptional(o, QStringLiteral("localPath"), localPath, text);
    json::putOptional(o, QStringLiteral("partPath"), partPath, text);
    json::putOptional(o, QStringLiteral("encoding"), encoding, text);
    json::putOptional(o, QStringLiteral("charset"), charset, text);
    return o;
}

std::optional<EmailAttachment> EmailAttachment::fromJson(const QJsonObject &object, QString *error,
                                                         json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailAttachment"), dates);
    EmailAttachment a;
    a.id = r.uuid(QStringLiteral("id"));
    a.filename = r.string(QStringLiteral("filename"));
    a.mimeType = r.string(QStringLiteral("mimeType"));
    a.size = r.integer(QStringLiteral("size"));
    a.contentId = r.optionalString(QStringLiteral("contentId"));
    a.isInline = r.boolean(QStringLiteral("isInline"));
    a.localPath = r.optionalString(QStringLiteral("localPath"));
    a.partPath = r.optionalString(QStringLiteral("partPath"));
    a.encoding = r.optionalString(QStringLiteral("encoding"));
    a.charset = r.optionalString(QStringLiteral("charset"));
    // Checked once after all reads; a failure discards the attachment, including fields that were
    // read.
    if (!coding::finish(r, error))
        return std::nullopt;
    return a;
}

} // namespace orvelle
