/*
 * Answers questions about mail providers from one constant table: their names, their IMAP and SMTP
 * presets, and the way back from a stored name to the enumerator. Lookups by type index the table
 * directly through row(), while the lookup by name scans it. A new provider therefore needs an
 * enumerator and a row at the same position.
 */
#include "model/email_service_type.h"

namespace orvelle {

namespace {
// Holds pointers to literals, not QStrings, so the table can be constexpr; the functions below
// build a QString at each call. A null host means there is no preset, and the port and encryption
// beside it are then not read.
struct ProviderRow {
    EmailServiceType type;
    const char *raw; // UTF-8
    const char *imapHost;
    qint64 imapPort;
    EmailEncryption imapEncryption;
    const char *smtpHost;
    qint64 smtpPort;
    EmailEncryption smtpEncryption;
};

using E = EmailEncryption;
// Published IMAP/SMTP endpoints of each provider; Exchange uses the hosted Microsoft 365 service.
constexpr ProviderRow providers[] = {
    {EmailServiceType::gmail, "Gmail", "imap.gmail.com", 993, E::ssl, "smtp.gmail.com", 465, E::ssl},
    {EmailServiceType::outlook, "Outlook/Hotmail", "outlook.office365.com", 993, E::ssl, "smtp.office365.com", 587,
     E::startTLS},
    {EmailServiceType::icloud, "iCloud", "imap.mail.me.com", 993, E::ssl, "smtp.mail.me.com", 587, E::startTLS},
    {EmailServiceType::exchange, "Microsoft Exchange", "outlook.office365.com", 993, E::ssl, "smtp.office365.com", 587,
     E::startTLS},
    {EmailServiceType::yahoo, "Yahoo Mail", "imap.mail.yahoo.com", 993, E::ssl, "smtp.mail.yahoo.com", 465, E::ssl},
    {EmailServiceType::aol, "AOL", "imap.aol.com", 993, E::ssl, "smtp.aol.com", 465, E::ssl},
    {EmailServiceType::mail163, "163 网易邮箱", "imap.163.com", 993, E::ssl, "smtp.163.com", 465, E::ssl},
    {EmailServiceType::qq, "QQ 邮箱", "imap.qq.com", 993, E::ssl, "smtp.qq.com", 465, E::ssl},
    {EmailServiceType::aliyun, "阿里云企业邮箱", "imap.qiye.aliyun.com", 993, E::ssl, "smtp.qiye.aliyun.com", 465,
     E::ssl},
    {EmailServiceType::tencent, "腾讯企业邮箱", "imap.exmail.qq.com", 993, E::ssl, "smtp.exmail.qq.com", 465, E::ssl},
    {EmailServiceType::custom, "自定义", nullptr, 0, E::none, nullptr, 0, E::none},
};

// The enumerator's number is the row index, without a search or range check: qq is 7 and finds the
// eighth row. Reordering only the enum or only the table would give a provider another one's
// servers.
const ProviderRow &row(EmailServiceType type)
{
    return providers[int(type)];
}
} // namespace

QList<EmailServiceType> allEmailServiceTypes()
{
    QList<EmailServiceType> out;
    for (const ProviderRow &p : providers)
        out << p.type;
    return out;
}

QString rawValue(EmailServiceType type)
{
    return QString::fromUtf8(row(type).raw);
}

// An empty or unknown text matches no row and gives nullopt. Editing a name in the table makes
// values stored under the old name unreadable.
std::optional<EmailServiceType> emailServiceTypeFromRawValue(const QString &raw)
{
    for (const ProviderRow &p : providers)
        if (raw == QString::fromUtf8(p.raw))
            return p.type;
    return std::nullopt;
}

// For outlook this gives outlook.office365.com, 993, ssl. Exchange has the same endpoints, so a
// preset does not identify its provider.
std::optional<EmailServerPreset> imapPreset(EmailServiceType type)
{
    const ProviderRow &p = row(type);
    if (!p.imapHost)
        return std::nullopt;
    return EmailServerPreset{QString::fromLatin1(p.imapHost), p.imapPort, p.imapEncryption};
}

std::optional<EmailServerPreset> smtpPreset(EmailServiceType type)
{
    const ProviderRow &p = row(type);
    if (!p.smtpHost)
        return std::nullopt;
    return EmailServerPreset{QString::fromLatin1(p.smtpHost), p.smtpPort, p.smtpEncryption};
}

} // namespace orvelle
