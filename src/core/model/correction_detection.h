#pragma once
// The result of a text-correction check and its suspected errors, with their JSON forms (every key
// required). Value types.
#include "platform/json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct CorrectionDetectionItem
{
    QUuid id; // fixed; a new one at creation
    QString wrongText;
    QString correctText;
    QString context;
    double confidence = 0.5;
    bool isConfirmed = false;

    static CorrectionDetectionItem make(const QString &wrongText, const QString &correctText, const QString &context,
                                        double confidence = 0.5, bool isConfirmed = false);

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<CorrectionDetectionItem> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                           json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

struct CorrectionDetectionResult
{
    QList<CorrectionDetectionItem> items;
    QString originalText;
    QString correctedText;
    QString detectionModel; // the model that produced the result

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<CorrectionDetectionResult> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                             json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
