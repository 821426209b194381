#pragma once
// Priority the AI analysis gives a message. Raw values are the JSON and database form.
#include "model/localized_text.h"

#include <QString>
#include <optional>

namespace orvelle {

enum class EmailPriority { low, normal, high, urgent };

inline QString rawValue(EmailPriority p)
{
    switch (p) {
    case EmailPriority::low: return QStringLiteral("low");
    case EmailPriority::normal: return QStringLiteral("normal");
    case EmailPriority::high: return QStringLiteral("high");
    case EmailPriority::urgent: return QStringLiteral("urgent");
    }
    return {};
}

// Exact, case-sensitive.
inline std::optional<EmailPriority> emailPriorityFromRawValue(const QString &raw)
{
    for (EmailPriority p : {EmailPriority::low, EmailPriority::normal, EmailPriority::high, EmailPriority::urgent})
        if (raw == rawValue(p))
            return p;
    return std::nullopt;
}

// The string-table text of "priority.<raw>" (the key itself when missing).
inline QString displayName(EmailPriority p)
{
    return localized::text(QStringLiteral("priority.") + rawValue(p));
}

inline size_t qHash(EmailPriority p, size_t seed = 0)
{
    return ::qHash(rawValue(p), seed);
}

} // namespace orvelle
