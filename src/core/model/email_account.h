#pragma once
// One mail account: address, display name, provider, IMAP/SMTP endpoints, flags, last connection
// state and timestamps. The password is not part of it: the credential store keeps it under the
// canonical text of id. Plain value identified by id; no equality of its own.
//
// Build with designated initializers in the constructor's argument order:
//   EmailAccount a({.emailAddress = "me@x.org", .serviceType = EmailServiceType::gmail, ...});
// The constructor uses emailAddress for an empty displayName and, when applyPreset is true, replaces
// the IMAP and SMTP endpoints with the provider's presets (custom keeps the given ones). Row readers
// pass applyPreset = false. Decoding (fromJson) applies neither rule.
#include "model/connection_status.h"
#include "model/email_encryption.h"
#include "model/email_service_type.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailAccount {
    QUuid id;
    QString emailAddress;
    QString displayName;
    EmailServiceType serviceType = EmailServiceType::custom;
    QString imapHost;
    qint64 imapPort = 993;
    EmailEncryption imapEncryption = EmailEncryption::ssl;
    QString smtpHost;
    qint64 smtpPort = 587;
    EmailEncryption smtpEncryption = EmailEncryption::startTLS;
    bool isEnabled = true;
    bool isDefault = false;
    bool requiresBiometricUnlock = false;
    bool isPrivacyModeEnabled = false;
    std::optional<QDateTime> lastSyncDate;
    ConnectionStatus connectionStatus = ConnectionStatus::disconnected;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QString> passwordKeychainIdentifier;

    // The constructor's arguments in its order (passwordKeychainIdentifier before the two dates).
    struct Fields {
        QUuid id = uuid::create();
        QString emailAddress;
        QString displayName;
        EmailServiceType serviceType = EmailServiceType::custom;
        QString imapHost;
        qint64 imapPort = 993;
        EmailEncryption imapEncryption = EmailEncryption::ssl;
        QString smtpHost;
        qint64 smtpPort = 587;
        EmailEncryption smtpEncryption = EmailEncryption::startTLS;
        bool isEnabled = true;
        bool isDefault = false;
        bool requiresBiometricUnlock = false;
        bool isPrivacyModeEnabled = false;
        std::optional<QDateTime> lastSyncDate;
        ConnectionStatus connectionStatus = ConnectionStatus::disconnected;
        std::optional<QString> passwordKeychainIdentifier;
        QDateTime createdAt = clock::now();
        QDateTime updatedAt = clock::now();
        bool applyPreset = true;
    };

    EmailAccount() : EmailAccount(Fields{}) {}
    explicit EmailAccount(Fields fields);

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailAccount> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
