#pragma once
// One exercise log entry and its exercise kinds, with the JSON form. Value types.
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

enum class ExerciseType {
    running,
    walking,
    cycling,
    swimming,
    gym,
    yoga,
    hiking,
    basketball,
    football,
    tennis,
    badminton,
    dancing,
    other,
};

QString rawValue(ExerciseType t);
std::optional<ExerciseType> exerciseTypeFromRawValue(const QString &raw);
const QList<ExerciseType> &allExerciseTypes();
QString displayName(ExerciseType t); // built-in texts
QString iconName(ExerciseType t);
inline size_t qHash(ExerciseType t, size_t seed = 0) { return ::qHash(rawValue(t), seed); }

struct ExerciseRecord
{
    QUuid id;
    std::optional<ExerciseType> exerciseType;
    std::optional<QString> customName;
    QDateTime date;
    std::optional<double> duration;
    std::optional<double> distance;
    std::optional<QString> textDescription;
    QList<QByteArray> imageData;
    std::optional<double> caloriesBurned;
    QDateTime createdAt;
    QDateTime updatedAt;

    // customName when present and not empty, else the type's name, else "运动".
    QString displayName() const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<ExerciseRecord> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                  json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
