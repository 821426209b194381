/*
 * Ties each meal kind to its stored text, display name and icon through one table, and converts
 * foods and meals to and from JSON. A meal's conversion nests that of its foods and hands them the
 * same date coding. toJson() and fromJson() must use the same keys, or a written field is not
 * found again on reading.
 */
#include "model/meal_record.h"

#include "model/byte_list_coding.h"
#include "model/coding.h"

namespace orvelle {

namespace {

struct TypeRow
{
    MealType type;
    const char *raw;
    const char *name; // UTF-8
    const char *icon;
};

// row() indexes this table by the enumerator's value, so the rows must stand in the order of
// MealType, with one row for each enumerator. MealType::dinner has the value 2 and so takes the
// third row.
constexpr TypeRow typeRows[] = {
    {MealType::breakfast, "breakfast", "早餐", "sunrise.fill"},
    {MealType::lunch, "lunch", "午餐", "sun.max.fill"},
    {MealType::dinner, "dinner", "晚餐", "moon.stars.fill"},
    {MealType::snack, "snack", "零食", "cup.and.saucer.fill"},
    {MealType::drink, "drink", "饮料", "drop.fill"},
};

const TypeRow &row(MealType t)
{
    return typeRows[static_cast<size_t>(t)];
}

// This and number() exist to be passed by address to json::putOptional(), which needs a converter
// for the value held.
QJsonValue textValue(const QString &s)
{
    return s;
}

QJsonValue number(double d)
{
    return d;
}

} // namespace

QString rawValue(MealType t)
{
    return QString::fromLatin1(row(t).raw);
}

// The comparison is exact and case-sensitive: "lunch" is found, "Lunch" gives nullopt.
// MealRecord::fromJson() uses this as its converter for the mealType field.
std::optional<MealType> mealTypeFromRawValue(const QString &raw)
{
    for (const TypeRow &r : typeRows)
        if (raw == QLatin1String(r.raw))
            return r.type;
    return std::nullopt;
}

const QList<MealType> &allMealTypes()
{
    static const QList<MealType> all{MealType::breakfast, MealType::lunch, MealType::dinner, MealType::snack,
                                     MealType::drink};
    return all;
}

QString displayName(MealType t)
{
    return QString::fromUtf8(row(t).name);
}

QString iconName(MealType t)
{
    return QString::fromLatin1(row(t).icon);
}

// With 200 calories and a ratio of 0.5 the result is 100. A ratio of 0 gives 0, which is a known
// value and differs from none. The ratio is applied as stored, without clamping to 0...1.
std::optional<double> RecognizedFood::effectiveCalories() const
{
    if (!calories)
        return std::nullopt;
    // Without a ratio the food counts as eaten completely.
    if (!consumedRatio)
        return calories;
    return *calories * *consumedRatio;
}

// A food holds no dates, so the coding is unused; the parameter keeps the signature equal to that
// of MealRecord::toJson().
QJsonObject RecognizedFood::toJson(json::DateCoding) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("name"), name);
    json::putOptional(o, QStringLiteral("estimatedAmount"), estimatedAmount, &textValue);
    json::putOptional(o, QStringLiteral("consumedRatio"), consumedRatio, &number);
    json::putOptional(o, QStringLiteral("calories"), calories, &number);
    json::putOptional(o, QStringLiteral("protein"), protein, &number);
    json::putOptional(o, QStringLiteral("carbs"), carbs, &number);
    json::putOptional(o, QStringLiteral("fat"), fat, &number);
    return o;
}

std::optional<RecognizedFood> RecognizedFood::fromJson(const QJsonObject &object, QString *error,
                                                       json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("RecognizedFood"), dates);
    RecognizedFood f;
    f.id = r.uuid(QStringLiteral("id"));
    f.name = r.string(QStringLiteral("name"));
    f.estimatedAmount = r.optionalString(QStringLiteral("estimatedAmount"));
    f.consumedRatio = r.optionalNumber(QStringLiteral("consumedRatio"));
    f.calories = r.optionalNumber(QStringLiteral("calories"));
    f.protein = r.optionalNumber(QStringLiteral("protein"));
    f.carbs = r.optionalNumber(QStringLiteral("carbs"));
    f.fat = r.optionalNumber(QStringLiteral("fat"));
    // The reads above are not checked one by one; this single call at the end decides whether the
    // filled record is returned or dropped.
    if (!coding::finish(r, error))
        return std::nullopt;
    return f;
}

QJsonObject MealRecord::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("mealType"), rawValue(mealType));
    o.insert(QStringLiteral("date"), json::dateValue(date, dates));
    json::putOptional(o, QStringLiteral("textDescription"), textDescription, &textValue);
    o.insert(QStringLiteral("imageData"), coding::byteListArray(imageData));
    o.insert(QStringLiteral("recognizedFoods"), coding::recordArray(recognizedFoods, dates));
    // Written as stored: the total is not recomputed from the foods, so whoever changes
    // recognizedFoods has to update it too.
    json::putOptional(o, QStringLiteral("totalCalories"), totalCalories, &number);
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<MealRecord> MealRecord::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("MealRecord"), dates);
    MealRecord m;
    m.id = r.uuid(QStringLiteral("id"));
    // The text is mapped by mealTypeFromRawValue(), so renaming a raw value in typeRows makes
    // records already written with the old one unknown to it.
    m.mealType = r.enumeration(QStringLiteral("mealType"), &mealTypeFromRawValue);
    m.date = r.date(QStringLiteral("date"));
    m.textDescription = r.optionalString(QStringLiteral("textDescription"));
    m.imageData = coding::byteList(r, QStringLiteral("imageData"));
    // The decoder carries the date coding along, so nested records are read with the same one as
    // the meal.
    m.recognizedFoods = r.records<RecognizedFood>(QStringLiteral("recognizedFoods"),
                                                  coding::decoder<RecognizedFood>(dates));
    m.totalCalories = r.optionalNumber(QStringLiteral("totalCalories"));
    m.createdAt = r.date(QStringLiteral("createdAt"));
    m.updatedAt = r.date(QStringLiteral("updatedAt"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return m;
}

} // namespace orvelle
