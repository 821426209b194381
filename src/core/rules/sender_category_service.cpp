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

EmailMessage SenderCategoryService::applyCategories(EmailMessage message) const
{
    const QString key = text::trimmed(message.from.email.toLower());
    if (key.isEmpty() || !m_lookups.categoryForEmail)
        return message;
    const std::optional<SenderCategory> category = m_lookups.categoryForEmail(key);
    if (!category)
        return message;
    switch (*category) {
    case SenderCategory::newsletter:
    case SenderCategory::paperTrail:
        message.isRead = true;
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
    message.updatedAt = clock::now();
    return message;
}

} // namespace orvelle
