#pragma once
// The category tab a message belongs to. Raw values are the JSON and database form.
#include "model/localized_text.h"

#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class EmailCategory { primary, social, promotions, updates, forums };

inline QList<EmailCategory> allEmailCategories()
{
    return {EmailCategory::primary, EmailCategory::social, EmailCategory::promotions, EmailCategory::updates,
            EmailCategory::forums};
}

inline QString rawValue(EmailCategory c)
{
    switch (c) {
    case EmailCategory::primary: return QStringLiteral("primary");
    case EmailCategory::social: return QStringLiteral("social");
    case EmailCategory::promotions: return QStringLiteral("promotions");
    case EmailCategory::updates: return QStringLiteral("updates");
    case EmailCategory::forums: return QStringLiteral("forums");
    }
    return {};
}

// Exact, case-sensitive.
inline std::optional<EmailCategory> emailCategoryFromRawValue(const QString &raw)
{
    for (EmailCategory c : allEmailCategories())
        if (raw == rawValue(c))
            return c;
    return std::nullopt;
}

// The string-table text of "category.<raw>" (the key itself when missing).
inline QString displayName(EmailCategory c)
{
    return localized::text(QStringLiteral("category.") + rawValue(c));
}

// Symbol image name of the tab.
inline QString iconName(EmailCategory c)
{
    switch (c) {
    case EmailCategory::primary: return QStringLiteral("tray.full");
    case EmailCategory::social: return QStringLiteral("person.2");
    case EmailCategory::promotions: return QStringLiteral("tag");
    case EmailCategory::updates: return QStringLiteral("bell");
    case EmailCategory::forums: return QStringLiteral("bubble.left.and.bubble.right");
    }
    return {};
}

inline size_t qHash(EmailCategory c, size_t seed = 0)
{
    return ::qHash(rawValue(c), seed);
}

} // namespace orvelle
