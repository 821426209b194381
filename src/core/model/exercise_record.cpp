/*
 * Serves the exercise kinds from one constant table and moves exercise records to and from JSON.
 * Lookups from a kind go through row(), which indexes the table, while parsing and the list of
 * kinds scan it in order. In JSON a kind is its raw text, so the enumerators' numbers are not part
 * of the stored form. Images go through the byte list helpers, and one final check on the reader
 * decides whether a decoded record is returned.
 */
#include "model/exercise_record.h"

#include "model/byte_list_coding.h"
#include "model/coding.h"

namespace orvelle {

namespace {

struct TypeRow
{
    ExerciseType type;
    const char *raw;
    const char *name; // UTF-8
    const char *icon;
};

// Same order as ExerciseType, because row() uses the enumerator's number: gym is 4 and reads the
// fifth row. A kind inserted in the enum needs its row at the same place; otherwise later kinds
// take a neighbour's texts and the last one indexes past the end.
constexpr TypeRow typeRows[] = {
    {ExerciseType::running, "running", "跑步", "figure.run"},
    {ExerciseType::walking, "walking", "步行", "figure.walk"},
    {ExerciseType::cycling, "cycling", "骑行", "bicycle"},
    {ExerciseType::swimming, "swimming", "游泳", "figure.pool.swim"},
    {ExerciseType::gym, "gym", "健身房", "dumbbell.fill"},
    {ExerciseType::yoga, "yoga", "瑜伽", "figure.yoga"},
    {ExerciseType::hiking, "hiking", "徒步", "figure.hiking"},
    {ExerciseType::basketball, "basketball", "篮球", "basketball.fill"},
    {ExerciseType::football, "football", "足球", "soccerball"},
    {ExerciseType::tennis, "tennis", "网球", "tennisball.fill"},
    {ExerciseType::badminton, "badminton", "羽毛球", "figure.badminton"},
    {ExerciseType::dancing, "dancing", "舞蹈", "figure.dance"},
    {ExerciseType::other, "other", "其他", "figure.mixed.cardio"},
};

const TypeRow &row(ExerciseType t)
{
    return typeRows[static_cast<size_t>(t)];
}

// A named function, so that toJson can pass its address to putOptional for each optional text; the
// string converts to a QJsonValue on return.
QJsonValue textValue(const QString &s)
{
    return s;
}

QJsonValue number(double d)
{
    return d;
}

} // namespace

QString rawValue(ExerciseType t)
{
    return QString::fromLatin1(row(t).raw);
}

std::optional<ExerciseType> exerciseTypeFromRawValue(const QString &raw)
{
    for (const TypeRow &r : typeRows)
        if (raw == QLatin1String(r.raw))
            return r.type;
    return std::nullopt;
}

const QList<ExerciseType> &allExerciseTypes()
{
    // Built once, on the first call, and the language makes that initialisation thread-safe. Later
    // calls return the same list, so callers may keep the reference.
    static const QList<ExerciseType> all = [] {
        QList<ExerciseType> out;
        for (const TypeRow &r : typeRows)
            out.append(r.type);
        return out;
    }();
    return all;
}

QString displayName(ExerciseType t)
{
    // The names hold Chinese characters and need fromUtf8; the raw texts and icon names are plain
    // ASCII, so fromLatin1 is enough for them.
    return QString::fromUtf8(row(t).name);
}

QString iconName(ExerciseType t)
{
    return QString::fromLatin1(row(t).icon);
}

QString ExerciseRecord::displayName() const
{
    // Only a zero-length name is passed over; a name made of blanks is still returned as it is.
    if (customName && !customName->isEmpty())
        return *customName;
    // Qualified, because inside the struct the plain name finds the member function, which takes
    // no argument and hides the free one.
    if (exerciseType)
        return orvelle::displayName(*exerciseType);
    return QStringLiteral("运动");
}

QJsonObject ExerciseRecord::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    json::putOptional(o, QStringLiteral("exerciseType"), exerciseType,
                      [](ExerciseType t) { return QJsonValue(rawValue(t)); });
    json::putOptional(o, QStringLiteral("customName"), customName, &textValue);
    o.insert(QStringLiteral("date"), json::dateValue(date, dates));
    json::putOptional(o, QStringLiteral("duration"), duration, &number);
    json::putOptional(o, QStringLiteral("distance"), distance, &number);
    json::putOptional(o, QStringLiteral("textDescription"), textDescription, &textValue);
    o.insert(QStringLiteral("imageData"), coding::byteListArray(imageData));
    json::putOptional(o, QStringLiteral("caloriesBurned"), caloriesBurned, &number);
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<ExerciseRecord> ExerciseRecord::fromJson(const QJsonObject &object, QString *error,
                                                       json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("ExerciseRecord"), dates);
    ExerciseRecord e;
    e.id = r.uuid(QStringLiteral("id"));
    e.exerciseType = r.optionalEnumeration(QStringLiteral("exerciseType"), &exerciseTypeFromRawValue);
    e.customName = r.optionalString(QStringLiteral("customName"));
    e.date = r.date(QStringLiteral("date"));
    e.duration = r.optionalNumber(QStringLiteral("duration"));
    e.distance = r.optionalNumber(QStringLiteral("distance"));
    e.textDescription = r.optionalString(QStringLiteral("textDescription"));
    e.imageData = coding::byteList(r, QStringLiteral("imageData"));
    e.caloriesBurned = r.optionalNumber(QStringLiteral("caloriesBurned"));
    e.createdAt = r.date(QStringLiteral("createdAt"));
    e.updatedAt = r.date(QStringLiteral("updatedAt"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return e;
}

} // namespace orvelle
