#pragma once
// What the junk filter does with a junk verdict: only mark the message, or file it into the
// account's spam folder too. Raw values are the settings' form.
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class EmailJunkFilterAction { markSpam, moveToSpam };

inline QList<EmailJunkFilterAction> allEmailJunkFilterActions()
{
    return {EmailJunkFilterAction::markSpam, EmailJunkFilterAction::moveToSpam};
}

inline QString rawValue(EmailJunkFilterAction a)
{
    return a == EmailJunkFilterAction::moveToSpam ? QStringLiteral("moveToSpam") : QStringLiteral("markSpam");
}

// Exact, case-sensitive.
inline std::optional<EmailJunkFilterAction> emailJunkFilterActionFromRawValue(const QString &raw)
{
    for (EmailJunkFilterAction a : allEmailJunkFilterActions())
        if (raw == rawValue(a))
            return a;
    return std::nullopt;
}

// Fixed texts of the settings pickers (not looked up).
inline QString displayName(EmailJunkFilterAction a)
{
    return a == EmailJunkFilterAction::moveToSpam ? QStringLiteral("移动到垃圾邮件文件夹")
                                                  : QStringLiteral("标记为垃圾邮件，但保留在原文件夹");
}

} // namespace orvelle
