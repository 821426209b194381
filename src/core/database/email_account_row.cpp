/*
 * Turns a row of email_accounts into an EmailAccount and writes one back. Decoding goes column by
 * column, and a missing column or an unusable value gives that field's default instead of failing
 * the row; the id is the exception and throws. Writing binds the fields by position to one upsert,
 * with enumerations as their raw texts and dates as seconds. A new field therefore has to be added
 * to both directions.
 */
#include "database/email_account_row.h"

#include "database/email_database_error.h"
#include "database/tolerant_columns.h"
#include "model/connection_status.h"
#include "model/email_encryption.h"
#include "model/email_service_type.h"
#include "platform/text.h"

#include <cmath>

namespace orvelle::EmailAccountRow {

using namespace tolerant_columns;

// Tries the stored forms in turn, integer, real, then text, and the first usable one wins. SQLite
// columns may hold a value of another type than declared, so the value is asked for its type and
// not the schema.
qint64 portColumn(const SqliteRow &row, const QString &column, qint64 defaultPort)
{
    if (!row.contains(column))
        return defaultPort;
    const SqliteValue v = row[column];
    if (auto i = v.integer())
        return *i;
    // 993.0 passes as 993, while 993.5 differs from its floor and is not cut down to a port.
    if (auto r = v.real(); r && std::floor(*r) == *r)
        return qint64(*r);
    if (auto t = v.text()) {
        QString s = text::trimmed(*t);
        if (s.startsWith(QLatin1Char('+')))
            s.remove(0, 1);
        // The whole text must be a number in range: " +993 " gives 993, but "993a", an empty text,
        // "0" and "70000" end at defaultPort.
        bool ok = false;
        const qint64 port = s.toLongLong(&ok, 10);
        if (ok && port >= 1 && port <= 65535)
            return port;
    }
    return defaultPort;
}

// An unreadable flag gives defaultValue and not false, which matters for is_enabled: decode passes
// true there, so an account with an odd value in that column stays enabled.
bool flagColumn(const SqliteRow &row, const QString &column, bool defaultValue)
{
    if (!row.contains(column))
        return defaultValue;
    const SqliteValue v = row[column];
    if (auto i = v.integer())
        return *i != 0;
    if (auto r = v.real())
        return *r != 0.0;
    if (auto t = v.text()) {
        // Trimmed and lower-cased first, so " TRUE " counts as true. A text outside both lists,
        // such as "2", falls through to defaultValue, although the integer 2 is true.
        const QString s = text::trimmed(*t).toLower();
        if (s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("yes") ||
            s == QLatin1String("y"))
            return true;
        if (s == QLatin1String("0") || s == QLatin1String("false") || s == QLatin1String("no") ||
            s == QLatin1String("n"))
            return false;
    }
    return defaultValue;
}

EmailAccount decode(const SqliteRow &row)
{
    // No default can stand in for the id: upsert matches on it, so an account given a made-up id
    // would be saved as a second row beside its own.
    const auto id = uuidColumn(row, QStringLiteral("id"));
    if (!id)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
    const auto passwordId = row.contains(QStringLiteral("password_keychain_identifier"))
        ? row[QStringLiteral("password_keychain_identifier")].text()
        : std::nullopt;
    // Enumerations have two fallbacks that must agree: the text used when the column is missing,
    // and the value_or for a text that names no known case. A missing imap_encryption reads as
    // "ssl" and an unknown text also ends as ssl. The default ports match the default encryptions:
    // 993 is IMAP over TLS, 587 is submission with STARTTLS.
    return EmailAccount({
        .id = *id,
        .emailAddress = textColumn(row, QStringLiteral("email_address")),
        .displayName = textColumn(row, QStringLiteral("display_name")),
        .serviceType =
            emailServiceTypeFromRawValue(textColumn(row, QStringLiteral("service_type"), QStringLiteral("custom")))
                .value_or(EmailServiceType::custom),
        .imapHost = textColumn(row, QStringLiteral("imap_host")),
        .imapPort = portColumn(row, QStringLiteral("imap_port"), 993),
        .imapEncryption =
            emailEncryptionFromRawValue(textColumn(row, QStringLiteral("imap_encryption"), QStringLiteral("ssl")))
                .value_or(EmailEncryption::ssl),
        .smtpHost = textColumn(row, QStringLiteral("smtp_host")),
        .smtpPort = portColumn(row, QStringLiteral("smtp_port"), 587),
        .smtpEncryption =
            emailEncryptionFromRawValue(textColumn(row, QStringLiteral("smtp_encryption"), QStringLiteral("startTLS")))
                .value_or(EmailEncryption::startTLS),
        .isEnabled = flagColumn(row, QStringLiteral("is_enabled"), true),
        .isDefault = flagColumn(row, QStringLiteral("is_default"), false),
        .requiresBiometricUnlock = flagColumn(row, QStringLiteral("requires_biometric_unlock"), false),
        .isPrivacyModeEnabled = flagColumn(row, QStringLiteral("is_privacy_mode_enabled"), false),
        .lastSyncDate = optionalDate(row, QStringLiteral("last_sync_date")),
        .connectionStatus = connectionStatusFromRawValue(
                                textColumn(row, QStringLiteral("connection_status"), QStringLiteral("disconnected")))
                                .value_or(ConnectionStatus::disconnected),
        .passwordKeychainIdentifier = passwordId,
        .createdAt = dateOrEpoch(row, QStringLiteral("created_at")),
        .updatedAt = dateOrEpoch(row, QStringLiteral("updated_at")),
        .applyPreset = false,
    });
}

void upsert(SqliteConnection &db, const EmailAccount &a)
{
    // A column has to appear in the column list, as a placeholder, in the SET list and in the
    // arguments below. One left out of the SET list would be stored for a new account but stay
    // unchanged on later saves. created_at is in that list too, so the caller's value replaces the
    // stored one.
    static const QString sql = QStringLiteral(
        "INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, imap_port, "
        "imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, is_default, requires_biometric_unlock, "
        "is_privacy_mode_enabled, last_sync_date, connection_status, password_keychain_identifier, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET email_address = excluded.email_address, display_name = excluded.display_name, "
        "service_type = excluded.service_type, imap_host = excluded.imap_host, imap_port = excluded.imap_port, "
        "imap_encryption = excluded.imap_encryption, smtp_host = excluded.smtp_host, smtp_port = excluded.smtp_port, "
        "smtp_encryption = excluded.smtp_encryption, is_enabled = excluded.is_enabled, "
        "is_default = excluded.is_default, requires_biometric_unlock = excluded.requires_biometric_unlock, "
        "is_privacy_mode_enabled = excluded.is_privacy_mode_enabled, last_sync_date = excluded.last_sync_date, "
        "connection_status = excluded.connection_status, "
        "password_keychain_identifier = excluded.password_keychain_identifier, created_at = excluded.created_at, "
        "updated_at = excluded.updated_at");
    // The order here must follow the column list exactly, since the values are bound by position;
    // two swapped texts, such as the hosts, would be stored without an error. An account without a
    // keychain identifier passes an empty SqliteValue, not an empty text, which would read back as
    // an identifier.
    db.execute(sql,
               SqliteArguments(QList<SqliteValue>{
                   uuid::toText(a.id), a.emailAddress, a.displayName, rawValue(a.serviceType), a.imapHost, a.imapPort,
                   rawValue(a.imapEncryption), a.smtpHost, a.smtpPort, rawValue(a.smtpEncryption), a.isEnabled,
                   a.isDefault, a.requiresBiometricUnlock, a.isPrivacyModeEnabled, optionalDateValue(a.lastSyncDate),
                   rawValue(a.connectionStatus),
                   a.passwordKeychainIdentifier ? SqliteValue(*a.passwordKeychainIdentifier) : SqliteValue(),
                   clock::toSeconds(a.createdAt), clock::toSeconds(a.updatedAt)}));
}

} // namespace orvelle::EmailAccountRow
