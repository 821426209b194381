#pragma once
// One meal log entry with the foods recognised in it, and the meal kinds, with the JSON forms.
// Value types.
#include "platform/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

enum class MealType { breakfast, lunch, dinner, snack, drink };

QString rawValue(MealType t);
std::optional<MealType> mealTypeFromRawValue(const QString &raw);
const QList<MealType> &allMealTypes();
QString displayName(MealType t); // built-in texts
QString iconName(MealType t);
inline size_t qHash(MealType t, size_t seed = 0) { return ::qHash(rawValue(t), seed); }

struct RecognizedFood
{
    QUuid id;
    QString name;
    std::optional<QString> estimatedAmount;
    std::optional<double> consumedRatio; // share of the food that was eaten
    std::optional<double> calories;
    std::optional<double> protein;
    std::optional<double> carbs;
    std::optional<double> fat;

    // None without calories; calories × consumedRatio when a ratio is given, else calories.
    std::optional<double> effectiveCalories() const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<RecognizedFood> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                  json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

struct MealRecord
{
    QUuid id;
    MealType mealType = MealType::breakfast;
    QDateTime date;
    std::optional<QString> textDescription;
    QList<QByteArray> imageData;
    QList<RecognizedFood> recognizedFoods;
    std::optional<double> totalCalories;
    QDateTime createdAt;
    QDateTime updatedAt;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<MealRecord> fromJson(const QJsonObject &object, QString *error = nullptr,
                                              json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
