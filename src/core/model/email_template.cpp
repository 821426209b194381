/*
 * Turns email templates into JSON and back, compares them, and maps each category to its stored
 * text, string-table key and icon. One constant table holds the category data: the lookups from a
 * category index it by the enumerator's number, while the parser and the list of categories walk
 * it from the top. toJson and fromJson use the same ten key names, and the category crosses as its
 * raw text rather than its number. Decoding gathers the fields through one reader and hands out a
 * template only after a final check.
 */
#include "model/email_template.h"

#include "model/coding.h"
#include "model/localized_text.h"

namespace orvelle {

namespace {
struct CategoryRow {
    EmailTemplate::Category category;
    const char *raw;
    const char *key;
    const char *icon;
};
using C = EmailTemplate::Category;
// Rows must stand in the order of the enumerators, since rawValue, displayNameKey and iconName use
// the enumerator's number as the index: followUp is 3 and so reads the fourth row. A category
// added to the enum without a row here would index past the end.
constexpr CategoryRow categories[] = {
    {C::reply, "reply", "template.category.reply", "arrowshape.turn.up.left"},
    {C::business, "business", "template.category.business", "briefcase"},
    {C::personal, "personal", "template.category.personal", "person"},
    {C::followUp, "followUp", "template.category.follow_up", "arrow.uturn.forward"},
    {C::custom, "custom", "template.category.custom", "doc.text"},
};
} // namespace

QList<EmailTemplate::Category> allEmailTemplateCategories()
{
    QList<EmailTemplate::Category> out;
    for (const auto &row : categories)
        out << row.category;
    return out;
}

QString rawValue(EmailTemplate::Category category)
{
    return QLatin1String(categories[int(category)].raw);
}

std::optional<EmailTemplate::Category> emailTemplateCategoryFromRawValue(const QString &raw)
{
    for (const auto &row : categories)
        if (raw == QLatin1String(row.raw))
            return row.category;
    return std::nullopt;
}

QString displayNameKey(EmailTemplate::Category category)
{
    return QLatin1String(categories[int(category)].key);
}

QString displayName(EmailTemplate::Category category)
{
    return localized::text(displayNameKey(category));
}

QString iconName(EmailTemplate::Category category)
{
    return QLatin1String(categories[int(category)].icon);
}

bool EmailTemplate::operator==(const EmailTemplate &o) const
{
    using coding::textEqual;
    // Texts, the optional ones included, go through textEqual and the rest through ==, so a new
    // text field belongs with the first group. usageCount and updatedAt take part, so two copies
    // of one template differ once either changes.
    return id == o.id && textEqual(name, o.name) && textEqual(subject, o.subject) && textEqual(body, o.body)
        && textEqual(htmlBody, o.htmlBody) && category == o.category && textEqual(shortcut, o.shortcut)
        && usageCount == o.usageCount && createdAt == o.createdAt && updatedAt == o.updatedAt;
}

QJsonObject EmailTemplate::toJson(json::DateCoding dates) const
{
    const auto text = [](const QString &s) { return QJsonValue(s); };
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("subject"), subject);
    o.insert(QStringLiteral("body"), body);
    json::putOptional(o, QStringLiteral("htmlBody"), htmlBody, text);
    o.insert(QStringLiteral("category"), rawValue(category));
    json::putOptional(o, QStringLiteral("shortcut"), shortcut, text);
    o.insert(QStringLiteral("usageCount"), usageCount);
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<EmailTemplate> EmailTemplate::fromJson(const QJsonObject &object, QString *error,
                                                     json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailTemplate"), dates);
    EmailTemplate t;
    t.id = r.uuid(QStringLiteral("id"));
    t.name = r.string(QStringLiteral("name"));
    t.subject = r.string(QStringLiteral("subject"));
    t.body = r.string(QStringLiteral("body"));
    t.htmlBody = r.optionalString(QStringLiteral("htmlBody"));
    // The parser is handed to the reader, which gets nullopt from it for an unknown text such as
    // "followup".
    t.category = r.enumeration(QStringLiteral("category"), emailTemplateCategoryFromRawValue);
    t.shortcut = r.optionalString(QStringLiteral("shortcut"));
    t.usageCount = r.integer(QStringLiteral("usageCount"));
    t.createdAt = r.date(QStringLiteral("createdAt"));
    t.updatedAt = r.date(QStringLiteral("updatedAt"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return t;
}

} // namespace orvelle
