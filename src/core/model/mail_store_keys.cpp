/*
 * Reduces a Message-ID to one comparable form, so that values differing only in letter case or
 * outer whitespace match.
 */
#include "model/mail_store_keys.h"

#include "platform/text.h"

namespace orvelle {

std::optional<QString> normalizedMessageId(const std::optional<QString> &messageId)
{
    if (!messageId)
        return std::nullopt;
    const QString trimmed = text::trimmed(*messageId);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toLower();
}

} // namespace orvelle
