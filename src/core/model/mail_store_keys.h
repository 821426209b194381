#pragma once
// Keys the central mail store shares with the records: the Message-ID form duplicate detection
// matches on, and the paths of the two folders that exist only locally (never on the server).
// Pure functions and constants; thread-safe.
#include <QString>
#include <optional>

namespace orvelle {

// Path of an account's local Sent folder.
inline constexpr QLatin1StringView localSentFolderPath{"__LocalSent__"};
// Path of an account's local Drafts folder.
inline constexpr QLatin1StringView localDraftsFolderPath{"__LocalDrafts__"};
// The name stored for the local Sent folder, the same whatever the interface language; windows
// show the table's name for it (EmailFolder::leafName()).
inline constexpr QLatin1StringView localSentFolderStoredName{"Sent (local)"};

// Absent for an absent or blank header value; otherwise the value trimmed of whitespace and line
// breaks at both ends and lower-cased (angle brackets and inner characters kept).
std::optional<QString> normalizedMessageId(const std::optional<QString> &messageId);

} // namespace orvelle
