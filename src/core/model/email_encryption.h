#pragma once
// Transport encryption of an IMAP or SMTP endpoint. Raw values are what rows and JSON hold.
#include <QString>
#include <optional>

namespace orvelle {

enum class EmailEncryption {
    none,     // plain connection
    ssl,      // TLS from the first byte
    startTLS, // plain connection upgraded by STARTTLS
};

inline QString rawValue(EmailEncryption e)
{
    switch (e) {
    case EmailEncryption::none: return QStringLiteral("none");
    case EmailEncryption::ssl: return QStringLiteral("ssl");
    case EmailEncryption::startTLS: return QStringLiteral("startTLS");
    }
    return {};
}

// Exact, case-sensitive match; anything else has no value (never "plain by default").
inline std::optional<EmailEncryption> emailEncryptionFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("none")) return EmailEncryption::none;
    if (raw == QLatin1String("ssl")) return EmailEncryption::ssl;
    if (raw == QLatin1String("startTLS")) return EmailEncryption::startTLS;
    return std::nullopt;
}

} // namespace orvelle
