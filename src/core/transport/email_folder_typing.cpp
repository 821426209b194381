/*
 * Sorts listed mailboxes into folder types and builds folder records from a listing. type() asks
 * the server's attributes first and falls back to rules on the name; folders() runs it on each
 * distinct name. namesSentFolder() stands apart: it checks a name against a table of localized
 * Sent names and has no influence on the type. The functions keep no state; the tables are
 * constants.
 */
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

// The keyword must be upper case, since it is searched in an upper-cased name.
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

// Sent folders as servers and other clients name them, language by language, where the name
// holds no "SENT".
constexpr const char16_t *kSentFolderNames[] = {
    u"已发送",
    u"已发送邮件",
    u"已發送",
    u"已發送郵件",
    u"已傳送",
    u"已傳送郵件",
    u"寄件備份",
    u"寄件备份",
    u"送信済み",
    u"送信済みメール",
    u"送信済みアイテム",
    u"送信済メール",
    u"보낸편지함",
    u"보낸 편지함",
    u"보낸메일함",
    u"보낸 메일함",
    u"보낸메일",
    u"gesendet",
    u"gesendete objekte",
    u"gesendete elemente",
    u"gesendete nachrichten",
    u"envoyés",
    u"envoyes",
    u"éléments envoyés",
    u"elements envoyes",
    u"messages envoyés",
    u"enviados",
    u"enviadas",
    u"elementos enviados",
    u"mensajes enviados",
    u"correo enviado",
    u"itens enviados",
    u"mensagens enviadas",
    u"inviati",
    u"posta inviata",
    u"elementi inviati",
    u"messaggi inviati",
    u"verzonden",
    u"verzonden items",
    u"verzonden berichten",
    u"отправленные",
    u"надіслані",
    u"wysłane",
    u"elementy wysłane",
    u"skickat",
    u"skickade",
    u"skickade objekt",
    u"sendt",
    u"sendte",
    u"sendte elementer",
    u"sendte e-poster",
    u"lähetetyt",
    u"lähetetyt kohteet",
    u"odeslané",
    u"odoslané",
    u"elküldött",
    u"gönderilmiş",
    u"gönderilenler",
    u"gönderilmiş öğeler",
    u"απεσταλμένα",
    u"נשלחו",
    u"المرسلة",
    u"đã gửi",
    u"terkirim",
    u"dihantar",
};

} // namespace

std::optional<EmailFolderType> EmailFolderTyping::typeFromSpecialUse(const QSet<QByteArray> &attributes)
{
    // Table order decides if a mailbox carries several of these attributes: \SENT wins over
    // \ARCHIVE. The byte comparison is exact, so an attribute in lower case would not be found.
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
    // The first rule that fits wins, so "Sent Archive" is sent. "INBOX/Drafts" failed the equality
    // above and becomes drafts here.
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

bool EmailFolderTyping::namesSentFolder(const QString &name)
{
    // Both searches give -1 for a flat name, and mid(0) then keeps all of it. For "INBOX.Gesendet"
    // the cut is 5 and the leaf becomes "gesendet".
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('.')));
    const QString leaf = name.mid(cut + 1).trimmed().toCaseFolded();
    if (leaf.isEmpty())
        return false;
    // Table entries are folded like the leaf, so both sides go through the same case rules.
    for (const char16_t *known : kSentFolderNames)
        if (leaf == QString::fromUtf16(known).toCaseFolded())
            return true;
    return false;
}

QList<EmailFolder> EmailFolderTyping::folders(const QList<ImapMailboxListing> &listings, const QUuid &accountId)
{
    QList<EmailFolder> out;
    QSet<QString> seen;
    for (const ImapMailboxListing &listing : listings) {
        // For a repeated name the first listing stands, with its attributes; those of later ones
        // are not merged.
        if (seen.contains(listing.name))
            continue;
        seen.insert(listing.name);
        // The id is new on each call, so listing the same mailbox again gives it a different one.
        out.append(EmailFolder(uuid::create(), accountId, listing.name, type(listing.name, listing.attributes),
                               listing.name, 0, 0, std::nullopt));
    }
    return out;
}

} // namespace orvelle
