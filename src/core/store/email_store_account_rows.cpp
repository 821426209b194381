// Account and folder rows, with the tolerant column readers of the account row.
#include "store/email_store.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <cmath>

namespace orvelle {

namespace {

std::optional<QUuid> uuidColumn(const SqliteRow &row, const QString &column)
{
    if (!row.contains(column))
        return std::nullopt;
    const auto t = row[column].text();
    return t ? uuid::parse(*t) : std::nullopt;
}

QString textColumn(const SqliteRow &row, const QString &column, const QString &fallback = QString())
{
    if (!row.contains(column))
        return fallback;
    return row[column].text().value_or(fallback);
}

std::optional<double> numberColumn(const SqliteRow &row, const QString &column)
{
    if (!row.contains(column))
        return std::nullopt;
    const SqliteValue v = row[column];
    if (auto r = v.real())
        return *r;
    if (auto i = v.integer())
        return double(*i);
    return std::nullopt;
}

std::optional<QDateTime> optDate(const SqliteRow &row, const QString &column)
{
    if (auto n = numberColumn(row, column))
        return clock::fromSeconds(*n);
    return std::nullopt;
}

QDateTime dateOrEpoch(const SqliteRow &row, const QString &column)
{
    return clock::fromSeconds(numberColumn(row, column).value_or(0.0));
}

qint64 integerColumn(const SqliteRow &row, const QString &column)
{
    if (!row.contains(column))
        return 0;
    const SqliteValue v = row[column];
    if (auto i = v.integer())
        return *i;
    if (auto r = v.real())
        return qint64(*r);
    return 0;
}

SqliteValue optDateValue(const std::optional<QDateTime> &d)
{
    return d ? SqliteValue(clock::toSeconds(*d)) : SqliteValue();
}

} // namespace

qint64 EmailStore::readPortColumn(const SqliteRow &row, const QString &column, qint64 defaultPort)
{
    if (!row.contains(column))
        return defaultPort;
    const SqliteValue v = row[column];
    if (auto i = v.integer())
        return *i;
    if (auto r = v.real(); r && std::floor(*r) == *r)
        return qint64(*r);
    if (auto t = v.text()) {
        QString s = text::trimmed(*t);
        if (s.startsWith(QLatin1Char('+')))
            s.remove(0, 1);
        bool ok = false;
        const qint64 port = s.toLongLong(&ok, 10);
        if (ok && port >= 1 && port <= 65535)
            return port;
    }
    return defaultPort;
}

bool EmailStore::readBoolColumn(const SqliteRow &row, const QString &column, bool defaultValue)
{
    if (!row.contains(column))
        return defaultValue;
    const SqliteValue v = row[column];
    if (auto i = v.integer())
        return *i != 0;
    if (auto r = v.real())
        return *r != 0.0;
    if (auto t = v.text()) {
        const QString s = text::trimmed(*t).toLower();
        if (s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("y"))
            return true;
        if (s == QLatin1String("0") || s == QLatin1String("false") || s == QLatin1String("no") || s == QLatin1String("n"))
            return false;
    }
    return defaultValue;
}

EmailAccount EmailStore::decodeAccount(const SqliteRow &row)
{
    const auto id = uuidColumn(row, QStringLiteral("id"));
    if (!id)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
    const auto passwordId = row.contains(QStringLiteral("password_keychain_identifier"))
        ? row[QStringLiteral("password_keychain_identifier")].text()
        : std::nullopt;
    return EmailAccount({
        .id = *id,
        .emailAddress = textColumn(row, QStringLiteral("email_address")),
        .displayName = textColumn(row, QStringLiteral("display_name")),
        .serviceType = emailServiceTypeFromRawValue(textColumn(row, QStringLiteral("service_type"), QStringLiteral("custom")))
                           .value_or(EmailServiceType::custom),
        .imapHost = textColumn(row, QStringLiteral("imap_host")),
        .imapPort = readPortColumn(row, QStringLiteral("imap_port"), 993),
        .imapEncryption = emailEncryptionFromRawValue(textColumn(row, QStringLiteral("imap_encryption"), QStringLiteral("ssl")))
                              .value_or(EmailEncryption::ssl),
        .smtpHost = textColumn(row, QStringLiteral("smtp_host")),
        .smtpPort = readPortColumn(row, QStringLiteral("smtp_port"), 587),
        .smtpEncryption =
            emailEncryptionFromRawValue(textColumn(row, QStringLiteral("smtp_encryption"), QStringLiteral("startTLS")))
                .value_or(EmailEncryption::startTLS),
        .isEnabled = readBoolColumn(row, QStringLiteral("is_enabled"), true),
        .isDefault = readBoolColumn(row, QStringLiteral("is_default"), false),
        .requiresBiometricUnlock = readBoolColumn(row, QStringLiteral("requires_biometric_unlock"), false),
        .isPrivacyModeEnabled = readBoolColumn(row, QStringLiteral("is_privacy_mode_enabled"), false),
        .lastSyncDate = optDate(row, QStringLiteral("last_sync_date")),
        .connectionStatus =
            connectionStatusFromRawValue(textColumn(row, QStringLiteral("connection_status"), QStringLiteral("disconnected")))
                .value_or(ConnectionStatus::disconnected),
        .passwordKeychainIdentifier = passwordId,
        .createdAt = dateOrEpoch(row, QStringLiteral("created_at")),
        .updatedAt = dateOrEpoch(row, QStringLiteral("updated_at")),
        .applyPreset = false,
    });
}

EmailFolder EmailStore::decodeFolder(const SqliteRow &row)
{
    const auto id = uuidColumn(row, QStringLiteral("id"));
    const auto accountId = uuidColumn(row, QStringLiteral("account_id"));
    if (!id || !accountId)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
    EmailFolder f;
    f.id = *id;
    f.accountId = *accountId;
    f.name = textColumn(row, QStringLiteral("name"));
    f.type = emailFolderTypeFromRawValue(textColumn(row, QStringLiteral("type"), QStringLiteral("custom")))
                 .value_or(EmailFolderType::custom);
    f.path = textColumn(row, QStringLiteral("path"));
    f.unreadCount = integerColumn(row, QStringLiteral("unread_count"));
    f.totalCount = integerColumn(row, QStringLiteral("total_count"));
    f.lastSyncDate = optDate(row, QStringLiteral("last_sync_date"));
    return f;
}

void EmailStore::saveAccountRow(const EmailAccount &a, SqliteConnection &db)
{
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
    db.execute(sql, SqliteArguments(QList<SqliteValue>{
                        uuid::toText(a.id), a.emailAddress, a.displayName, rawValue(a.serviceType), a.imapHost,
                        a.imapPort, rawValue(a.imapEncryption), a.smtpHost, a.smtpPort, rawValue(a.smtpEncryption),
                        a.isEnabled, a.isDefault, a.requiresBiometricUnlock, a.isPrivacyModeEnabled,
                        optDateValue(a.lastSyncDate), rawValue(a.connectionStatus),
                        a.passwordKeychainIdentifier ? SqliteValue(*a.passwordKeychainIdentifier) : SqliteValue(),
                        clock::toSeconds(a.createdAt), clock::toSeconds(a.updatedAt)}));
}

void EmailStore::saveFolderRow(const EmailFolder &f, SqliteConnection &db)
{
    static const QString sql = QStringLiteral(
        "INSERT INTO email_folders (id, account_id, name, type, path, unread_count, total_count, last_sync_date) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, "
        "name = excluded.name, type = excluded.type, path = excluded.path, unread_count = excluded.unread_count, "
        "total_count = excluded.total_count, last_sync_date = excluded.last_sync_date");
    db.execute(sql, SqliteArguments(QList<SqliteValue>{uuid::toText(f.id), uuid::toText(f.accountId), f.name,
                                                       rawValue(f.type), f.path, f.unreadCount, f.totalCount,
                                                       optDateValue(f.lastSyncDate)}));
}

} // namespace orvelle
