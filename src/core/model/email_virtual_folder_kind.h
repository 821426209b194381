/*
 * Gives each virtual folder a stable text, a title key and an icon, and hands out the full list in
 * a fixed order. The raw text is the base of the rest: parsing, the title key and the hash are
 * derived from it. A new kind needs a place in the list and in both switches, because parsing
 * tries only the kinds in the list.
 */
#pragma once
// The virtual folders that gather messages across the folders of an account.
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class EmailVirtualFolderKind { unread, attachments, starred };

inline QList<EmailVirtualFolderKind> allEmailVirtualFolderKinds()
{
    return {EmailVirtualFolderKind::unread, EmailVirtualFolderKind::attachments, EmailVirtualFolderKind::starred};
}

inline QString rawValue(EmailVirtualFolderKind k)
{
    switch (k) {
    case EmailVirtualFolderKind::unread: return QStringLiteral("unread");
    case EmailVirtualFolderKind::attachments: return QStringLiteral("attachments");
    case EmailVirtualFolderKind::starred: return QStringLiteral("starred");
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer; the
    // result is then a null string.
    return {};
}

// Exact, case-sensitive.
inline std::optional<EmailVirtualFolderKind> emailVirtualFolderKindFromRawValue(const QString &raw)
{
    for (EmailVirtualFolderKind k : allEmailVirtualFolderKinds())
        if (raw == rawValue(k))
            return k;
    return std::nullopt;
}

// String-table key of the sidebar title.
inline QString titleKey(EmailVirtualFolderKind k)
{
    return QStringLiteral("email.virtual_folder.") + rawValue(k);
}

inline QString iconName(EmailVirtualFolderKind k)
{
    switch (k) {
    case EmailVirtualFolderKind::unread: return QStringLiteral("envelope.badge.fill");
    case EmailVirtualFolderKind::attachments: return QStringLiteral("paperclip");
    case EmailVirtualFolderKind::starred: return QStringLiteral("star.fill");
    }
    return {};
}

inline size_t qHash(EmailVirtualFolderKind k, size_t seed = 0)
{
    return ::qHash(rawValue(k), seed);
}

} // namespace orvelle
