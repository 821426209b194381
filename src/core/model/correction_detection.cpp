/*
 * Creates suspected text errors and converts them, and the check result that holds them, to and
 * from JSON. The result encodes its items through their own toJson and decodes them through their
 * own fromJson, passing the same date form down. Both decoders read all keys first and return
 * nullopt if the reader has recorded a failure.
 */
#include "model/correction_detection.h"

#include "model/coding.h"
#include "platform/uuid.h"

namespace orvelle {

CorrectionDetectionItem CorrectionDetectionItem::make(const QString &wrongText, const QString &correctText,
                                                      const QString &context, double confidence, bool isConfirmed)
{
    // Filled by position, so the values must follow the field order of the struct. Three
    // neighbouring fields are texts, and swapping them would still compile.
    return {uuid::create(), wrongText, correctText, context, confidence, isConfirmed};
}

QJsonObject CorrectionDetectionItem::toJson(json::DateCoding) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("wrongText"), wrongText);
    o.insert(QStringLiteral("correctText"), correctText);
    o.insert(QStringLiteral("context"), context);
    o.insert(QStringLiteral("confidence"), confidence);
    o.insert(QStringLiteral("isConfirmed"), isConfirmed);
    return o;
}

std::optional<CorrectionDetectionItem> CorrectionDetectionItem::fromJson(const QJsonObject &object, QString *error,
                                                                         json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("CorrectionDetectionItem"), dates);
    CorrectionDetectionItem item;
    // Required here: only make creates ids, so an item keeps its identity across saving and
    // loading.
    item.id = r.uuid(QStringLiteral("id"));
    item.wrongText = r.string(QStringLiteral("wrongText"));
    item.correctText = r.string(QStringLiteral("correctText"));
    item.context = r.string(QStringLiteral("context"));
    // The struct's default of 0.5 is no fallback for decoding; a missing confidence fails the
    // item.
    item.confidence = r.number(QStringLiteral("confidence"));
    item.isConfirmed = r.boolean(QStringLiteral("isConfirmed"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return item;
}

QJsonObject CorrectionDetectionResult::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("items"), coding::recordArray(items, dates));
    o.insert(QStringLiteral("originalText"), originalText);
    o.insert(QStringLiteral("correctedText"), correctedText);
    o.insert(QStringLiteral("detectionModel"), detectionModel);
    return o;
}

std::optional<CorrectionDetectionResult> CorrectionDetectionResult::fromJson(const QJsonObject &object,
                                                                             QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("CorrectionDetectionResult"), dates);
    CorrectionDetectionResult result;
    // The decoder wrapper carries the date form, which the reader's callback signature of object
    // and error has no room for.
    result.items = r.records<CorrectionDetectionItem>(QStringLiteral("items"),
                                                      coding::decoder<CorrectionDetectionItem>(dates));
    result.originalText = r.string(QStringLiteral("originalText"));
    result.correctedText = r.string(QStringLiteral("correctedText"));
    result.detectionModel = r.string(QStringLiteral("detectionModel"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return result;
}

} // namespace orvelle
