/*
 * Looks up the trained category of a message's sender and rewrites a copy of the message to match.
 * For a batch, lookUp gathers the categories of many addresses first, and applyCategories then
 * takes them from that result instead of asking once per message. Contact and setting access goes
 * through the function objects in m_lookups; they are tested before each call here, so a partly
 * filled Lookups does less instead of throwing.
 */
#include "rules/sender_category_service.h"

#include "database/contact_store.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "preferences/setting_table.h"
#include "preferences/settings_reader.h"

#include <algorithm>

namespace orvelle {

SenderCategoryService &SenderCategoryService::shared()
{
    static SenderCategoryService service(Lookups{
        [](const QString &address) { return ContactStore::shared().categoryForEmail(address); },
        [] { return SettingsReader(UserDefaults::standard()).textListValue(Setting::emailVIPSenders); },
        [](const QStringList &list) {
            UserDefaults::standard().setStringList(settingKey(Setting::emailVIPSenders), list);
        },
        [](const QStringList &addresses, const ContactStore::ReadContacts &readBefore) {
            return ContactStore::shared().categoriesForEmails(addresses, readBefore);
        },
        &ContactStore::readContacts,
    });
    return service;
}

SenderCategoryService::SenderCategoryService(Lookups lookups) : m_lookups(std::move(lookups)) {}

std::optional<QString> SenderCategoryService::autoTag(SenderCategory category)
{
    switch (category) {
    case SenderCategory::newsletter:
        return QStringLiteral("Newsletter");
    case SenderCategory::paperTrail:
        return QStringLiteral("Paper Trail");
    case SenderCategory::vip:
    case SenderCategory::lowPriority:
        return std::nullopt;
    }
    return std::nullopt;
}

QString SenderCategoryService::senderKey(const EmailMessage &message)
{
    return text::trimmed(message.from.email.toLower());
}

SenderCategoryService::KnownCategories SenderCategoryService::lookUp(const QStringList &addresses,
                                                                     const ContactStore::ReadContacts &readBefore) const
{
    if (m_lookups.categoriesForEmails)
        return m_lookups.categoriesForEmails(addresses, readBefore);
    KnownCategories out;
    // One call per address. The contains test lets a repeated address cost a single call, and an
    // address without a category is stored too, as an empty optional.
    if (m_lookups.categoryForEmail)
        for (const QString &a : addresses)
            if (!a.isEmpty() && !out.contains(a))
                out.insert(a, m_lookups.categoryForEmail(a));
    return out;
}

EmailMessage SenderCategoryService::applyCategories(EmailMessage message) const
{
    return applyCategories(std::move(message), KnownCategories());
}

EmailMessage SenderCategoryService::applyCategories(EmailMessage message, const KnownCategories &known) const
{
    const QString key = senderKey(message);
    if (key.isEmpty() || !m_lookups.categoryForEmail)
        return message;
    // A key held with an empty optional means "looked up, no category" and ends here; only a
    // missing key falls back to the single lookup.
    const auto it = known.constFind(key);
    const std::optional<SenderCategory> category = it != known.constEnd() ? *it : m_lookups.categoryForEmail(key);
    if (!category)
        return message;
    switch (*category) {
    case SenderCategory::newsletter:
    case SenderCategory::paperTrail:
        message.isRead = true;
        // Appended only when absent, so applying the category twice leaves one tag.
        if (const auto tag = autoTag(*category); tag && !message.tags.contains(*tag))
            message.tags.append(*tag);
        break;
    case SenderCategory::lowPriority:
        message.isRead = true;
        break;
    case SenderCategory::vip: {
        message.isImportant = true;
        QStringList list = m_lookups.vipSenders ? m_lookups.vipSenders() : QStringList();
        const bool listed =
            std::any_of(list.cbegin(), list.cend(), [&key](const QString &e) { return e.toLower() == key; });
        if (!listed && m_lookups.setVipSenders) {
            list.append(key);
            m_lookups.setVipSenders(list);
        }
        break;
    }
    }
    // Reached only when a category applied; the early returns leave updatedAt as it was.
    message.updatedAt = clock::now();
    return message;
}

} // namespace orvelle
