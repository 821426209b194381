/*
 * Builds mail accounts and converts them to and from JSON. The constructor takes a Fields value,
 * falls back to the address for an empty display name and, when asked, replaces the server
 * settings with the presets of the service type. Decoding assigns the stored values field by field
 * instead, so saved servers win over presets. toJson and fromJson must agree on the keys and be
 * called with the same date form.
 */
#include "model/email_account.h"

#include "model/coding.h"

namespace orvelle {

EmailAccount::EmailAccount(Fields f)
    : id(f.id), emailAddress(f.emailAddress), displayName(f.displayName.isEmpty() ? f.emailAddress : f.displayName),
      serviceType(f.serviceType), imapHost(std::move(f.imapHost)), imapPort(f.imapPort),
      imapEncryption(f.imapEncryption), smtpHost(std::move(f.smtpHost)), smtpPort(f.smtpPort),
      smtpEncryption(f.smtpEncryption), isEnabled(f.isEnabled), isDefault(f.isDefault),
      requiresBiometricUnlock(f.requiresBiometricUnlock), isPrivacyModeEnabled(f.isPrivacyModeEnabled),
      lastSyncDate(f.lastSyncDate), connectionStatus(f.connectionStatus), createdAt(f.createdAt),
      updatedAt(f.updatedAt), passwordKeychainIdentifier(std::move(f.passwordKeychainIdentifier))
{
    // Only the three texts taken by std::move have left f by now, so this flag can still be read.
    if (!f.applyPreset)
        return;
    // A preset overwrites host, port and encryption together, even when the caller supplied them.
    // A service type without a preset keeps the caller's values. IMAP and SMTP are looked up
    // separately, so one may be replaced and the other kept.
    if (const auto imap = imapPreset(serviceType)) {
        imapHost = imap->host;
        imapPort = imap->port;
        imapEncryption = imap->encryption;
    }
    if (const auto smtp = smtpPreset(serviceType)) {
        smtpHost = smtp->host;
        smtpPort = smtp->port;
        smtpEncryption = smtp->encryption;
    }
}

QJsonObject EmailAccount::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("emailAddress"), emailAddress);
    o.insert(QStringLiteral("displayName"), displayName);
    o.insert(QStringLiteral("serviceType"), rawValue(serviceType));
    o.insert(QStringLiteral("imapHost"), imapHost);
    o.insert(QStringLiteral("imapPort"), imapPort);
    o.insert(QStringLiteral("imapEncryption"), rawValue(imapEncryption));
    o.insert(QStringLiteral("smtpHost"), smtpHost);
    o.insert(QStringLiteral("smtpPort"), smtpPort);
    o.insert(QStringLiteral("smtpEncryption"), rawValue(smtpEncryption));
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    o.insert(QStringLiteral("isDefault"), isDefault);
    o.insert(QStringLiteral("requiresBiometricUnlock"), requiresBiometricUnlock);
    o.insert(QStringLiteral("isPrivacyModeEnabled"), isPrivacyModeEnabled);
    // An account with no sync date gets no key at all, which fromJson reads back as absent.
    json::putOptional(o, QStringLiteral("lastSyncDate"), lastSyncDate,
                      [dates](const QDateTime &t) { return json::dateValue(t, dates); });
    o.insert(QStringLiteral("connectionStatus"), rawValue(connectionStatus));
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    // Only the identifier is written; no password goes into this JSON.
    json::putOptional(o, QStringLiteral("passwordKeychainIdentifier"), passwordKeychainIdentifier,
                      [](const QString &s) { return QJsonValue(s); });
    return o;
}

std::optional<EmailAccount> EmailAccount::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailAccount"), dates);
    EmailAccount a;
    a.id = r.uuid(QStringLiteral("id"));
    a.emailAddress = r.string(QStringLiteral("emailAddress"));
    // Taken as stored: the constructor's fallback to the address is not repeated, so an empty
    // display name stays empty.
    a.displayName = r.string(QStringLiteral("displayName"));
    a.serviceType = r.enumeration(QStringLiteral("serviceType"), emailServiceTypeFromRawValue);
    a.imapHost = r.string(QStringLiteral("imapHost"));
    a.imapPort = r.integer(QStringLiteral("imapPort"));
    a.imapEncryption = r.enumeration(QStringLiteral("imapEncryption"), emailEncryptionFromRawValue);
    a.smtpHost = r.string(QStringLiteral("smtpHost"));
    a.smtpPort = r.integer(QStringLiteral("smtpPort"));
    a.smtpEncryption = r.enumeration(QStringLiteral("smtpEncryption"), emailEncryptionFromRawValue);
    a.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    a.isDefault = r.boolean(QStringLiteral("isDefault"));
    a.requiresBiometricUnlock = r.boolean(QStringLiteral("requiresBiometricUnlock"));
    a.isPrivacyModeEnabled = r.boolean(QStringLiteral("isPrivacyModeEnabled"));
    // This and passwordKeychainIdentifier are the two keys that may be missing; the lack of any
    // other fails the account.
    a.lastSyncDate = r.optionalDate(QStringLiteral("lastSyncDate"));
    a.connectionStatus = r.enumeration(QStringLiteral("connectionStatus"), connectionStatusFromRawValue);
    a.createdAt = r.date(QStringLiteral("createdAt"));
    a.updatedAt = r.date(QStringLiteral("updatedAt"));
    a.passwordKeychainIdentifier = r.optionalString(QStringLiteral("passwordKeychainIdentifier"));
    // The account is handed out only after this check, since a failed read leaves it incomplete.
    if (!coding::finish(r, error))
        return std::nullopt;
    return a;
}

} // namespace orvelle
