#include "transport/email_folder_typing.h"

#include "platform/uuid.h"

namespace orvelle {

namespace {

struct SpecialUse {
    const char *attribute;
    EmailFolderType type;
};
constexpr SpecialUse kSpecialUse[] = {
    {"\\SENT", EmailFolderType::sent},     {"\\DRAFTS", EmailFolderType::drafts},
    {"\\TRASH", EmailFolderType::trash},   {"\\JUNK", EmailFolderType::spam},
    {"\\ARCHIVE", EmailFolderType::archive},
};

struct NameRule {
    const char16_t *keyword;
    EmailFolderType type;
};
// Checked in order after the INBOX equality; substring tests, no word boundaries.
constexpr NameRule kNameRules[] = {
    {u"SENT", EmailFolderType::sent},    {u"DRAFT", EmailFolderType::drafts}, {u"TRASH", EmailFolderType::trash},
    {u"DELETED", EmailFolderType::trash}, {u"SPAM", EmailFolderType::spam},    {u"JUNK", EmailFolderType::spam},
    {u"ARCHIVE", EmailFolderType::archive},
};

} // namespace

std::optional<EmailFolderType> EmailFolderTyping::typeFromSpecialUse(const QSet<QByteArray> &attributes)
{
    for (const SpecialUse &use : kSpecialUse)
        if (attributes.contains(QByteArray(use.attribute)))
            return use.type;
    return std::nullopt;
}

EmailFolderType EmailFolderTyping::typeFromName(const QString &name)
{
    // QString::toUpper maps by the Unicode tables, whatever the locale.
    const QString upper = name.toUpper();
    if (upper == QLatin1String("INBOX"))
        return EmailFolderType::inbox;
    for (const NameRule &rule : kNameRules)
        if (upper.contains(QString::fromUtf16(rule.keyword)))
            return rule.type;
    return EmailFolderType::custom;
}

EmailFolderType EmailFolderTyping::type(const QString &name, const QSet<QByteArray> &attributes)
{
    if (const auto special = typeFromSpecialUse(attributes))
        return *special;
    return typeFromName(name);
}

QList<EmailFolder> EmailFolderTyping::folders(const QList<ImapMailboxListing> &listings, const QUuid &accountId)
{
    QList<EmailFolder> out;
    QSet<QString> seen;
    for (const ImapMailboxListing &listing : listings) {
        if (seen.contains(listing.name))
            continue;
        seen.insert(listing.name);
        out.append(EmailFolder(uuid::create(), accountId, listing.name, type(listing.name, listing.attributes),
                               listing.name, 0, 0, std::nullopt));
    }
    return out;
}

} // namespace orvelle
