#pragma once
// A reusable piece of mail text filed under a category. Plain value identified by id; equality
// compares all ten fields.
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailTemplate {
    enum class Category { reply, business, personal, followUp, custom };

    QUuid id;
    QString name;
    QString subject; // may be empty
    QString body;
    std::optional<QString> htmlBody;
    Category category = Category::custom;
    std::optional<QString> shortcut; // kept with the template; nothing looks templates up by it
    qint64 usageCount = 0;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const EmailTemplate &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailTemplate> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                 json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

QList<EmailTemplate::Category> allEmailTemplateCategories();
QString rawValue(EmailTemplate::Category category);
// Exact, case-sensitive ("followUp", not "followup").
std::optional<EmailTemplate::Category> emailTemplateCategoryFromRawValue(const QString &raw);
// String-table key of the display name ("template.category.follow_up" for followUp).
QString displayNameKey(EmailTemplate::Category category);
// The text under that key; the key itself when the tables have none.
QString displayName(EmailTemplate::Category category);
QString iconName(EmailTemplate::Category category);
inline size_t qHash(EmailTemplate::Category c, size_t seed = 0) { return ::qHash(rawValue(c), seed); }

} // namespace orvelle
