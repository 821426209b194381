/*
 * Sorts a message into an inbox category by looking for fixed fragments in its sender address and
 * subject. categorize lower-cases both once, splits the address and runs the tests in a fixed
 * order, where the first match wins. categorizeAll applies it to a list. The list entries must be
 * lower-case, because the tests themselves do not fold case.
 */
#include "rules/email_category_service.h"

#include <array>

namespace orvelle {

namespace {

// Registered domains of social networks and messaging services (a sub-domain contains them too).
constexpr std::array<const char16_t *, 16> kSocialDomains{
    u"facebookmail.com", // Facebook's notification mail
    u"linkedin.com",     u"twitter.com", u"x.com",        u"instagram.com", u"tiktok.com",   u"pinterest.com",
    u"reddit.com",       u"tumblr.com",  u"snapchat.com", u"whatsapp.com",  u"telegram.org", u"discord.com",
    u"mastodon.social", // the flagship server
    u"weibo.com",        u"douyin.com",
};

// Label prefixes of marketing hosts, then the domains of bulk-mail senders.
constexpr std::array<const char16_t *, 15> kPromotionDomains{
    u"marketing.",    u"promo.",      u"newsletter.", u"offers.",       u"deals.",       u"shop.",
    u"store.",        u"sale.",       u"campaign.",   u"mailchimp.com", u"sendgrid.net", u"constantcontact.com",
    u"hubspot.com",   u"mailgun.org",
    u"amazonaws.com", // Amazon's cloud services (its mail service sends from there)
};

constexpr std::array<const char16_t *, 14> kPromotionSubjectWords{
    u"unsubscribe", u"% off",        u"sale", u"deal", u"offer", u"discount", u"coupon",
    u"promo",       u"limited time", u"优惠", u"折扣", u"促销",  u"特价",     u"退订"};

constexpr std::array<const char16_t *, 16> kUpdatePatterns{
    u"noreply", u"no-reply", u"donotreply", u"do-not-reply", u"notification", u"alert",   u"billing", u"receipt",
    u"confirm", u"verify",   u"security",   u"account",      u"support",      u"service", u"system",  u"admin"};

constexpr std::array<const char16_t *, 7> kForumPatterns{u"discuss", u"forum",  u"community",   u"group",
                                                         u"list",    u"digest", u"mailing-list"};

template<size_t N> bool containsAny(const QString &haystack, const std::array<const char16_t *, N> &entries)
{
    for (const char16_t *e : entries)
        if (haystack.contains(QStringView(e)))
            return true;
    return false;
}

} // namespace

EmailCategoryService &EmailCategoryService::shared()
{
    static EmailCategoryService service;
    return service;
}

// Expects lower-cased arguments, like the other two tests. The sender is checked first, then the
// subject words, so either one alone is enough.
bool EmailCategoryService::isPromotion(const QString &domain, const QString &address, const QString &subject) const
{
    for (const char16_t *e : kPromotionDomains) {
        const QStringView entry(e);
        if (domain.contains(entry) || address.contains(entry))
            return true;
    }
    return containsAny(subject, kPromotionSubjectWords);
}

// Besides the address patterns, a subject that begins with a bracketed tag counts, as in "[dev]
// build broken". With "re: [dev] build broken" the bracket is not at the start, so the subject
// does not match.
bool EmailCategoryService::isForum(const QString &address, const QString &subject) const
{
    if (containsAny(address, kForumPatterns))
        return true;
    return subject.startsWith(QLatin1Char('[')) && subject.contains(QLatin1Char(']'));
}

bool EmailCategoryService::isUpdate(const QString &localPart, const QString &address) const
{
    for (const char16_t *e : kUpdatePatterns) {
        const QStringView entry(e);
        if (localPart.contains(entry) || address.contains(entry))
            return true;
    }
    return false;
}

EmailCategory EmailCategoryService::categorize(const EmailMessage &message) const
{
    const QString address = message.from.email.toLower();
    // Without an "@" the split yields one piece, so domain and local part are both the whole text;
    // an empty address yields one empty piece, so first() and last() stay valid.
    const QStringList pieces = address.split(QLatin1Char('@'));
    const QString domain = pieces.last();
    const QString localPart = pieces.first();
    const QString subject = message.subject.toLower();
    if (containsAny(domain, kSocialDomains))
        return EmailCategory::social;
    if (isPromotion(domain, address, subject))
        return EmailCategory::promotions;
    if (isForum(address, subject))
        return EmailCategory::forums;
    if (isUpdate(localPart, address))
        return EmailCategory::updates;
    return EmailCategory::primary;
}

QList<EmailMessage> EmailCategoryService::categorizeAll(QList<EmailMessage> messages) const
{
    // The list is a by-value parameter, so the caller's messages are not altered. A category that
    // is already set is kept.
    for (EmailMessage &m : messages)
        if (!m.aiCategory)
            m.aiCategory = categorize(m);
    return messages;
}

} // namespace orvelle
