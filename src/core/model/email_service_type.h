#pragma once
// Mail providers with their preset IMAP and SMTP endpoints; custom has none. The raw value is also
// the provider's display name and the JSON/database form.
#include "model/email_encryption.h"

#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class EmailServiceType { gmail, outlook, icloud, exchange, yahoo, aol, mail163, qq, aliyun, tencent, custom };

struct EmailServerPreset {
    QString host;
    qint64 port = 0;
    EmailEncryption encryption = EmailEncryption::ssl;
    bool operator==(const EmailServerPreset &) const = default;
};

QList<EmailServiceType> allEmailServiceTypes();
QString rawValue(EmailServiceType type);
// Exact, case-sensitive ("Gmail", not "gmail").
std::optional<EmailServiceType> emailServiceTypeFromRawValue(const QString &raw);
inline QString displayName(EmailServiceType type) { return rawValue(type); }
std::optional<EmailServerPreset> imapPreset(EmailServiceType type);
std::optional<EmailServerPreset> smtpPreset(EmailServiceType type);

inline size_t qHash(EmailServiceType t, size_t seed = 0) { return ::qHash(int(t), seed); }

} // namespace orvelle
