#pragma once
// The sidebar's decisions without a display: which fixed entries show, badge colours, which
// folder names are shown, the split into folders with mail and empty folders, and the rows of one
// account's tree. Pure; any thread.
#include "model/email_folder.h"
#include "model/email_virtual_folder_kind.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle {

enum class SidebarEntryKind { compose, actionInbox, followUpInbox, notesInbox, tagCloud };

struct SidebarEntry {
    SidebarEntryKind kind;
    QString symbol;
    QString titleKey;
    QString fallback;
};

// The fixed entries in order, by the three feature settings.
QList<SidebarEntry> sidebarEntries(bool actionItemsEnabled, bool internalNotesEnabled, bool tagSystemEnabled);

enum class SidebarBadgeColor { green, orange, red };
// Follow-ups: red while something is due or overdue, else orange.
SidebarBadgeColor followUpBadgeColor(qint64 replyLaterDueCount, qint64 waitingOnOverdueCount);

// False for a name that is blank, or still holds a complete encoded word ("=?cs?B?…?=" or Q) or a
// valid modified UTF-7 run (whole UTF-16 units, zero padding, not printable ASCII): a name the
// server listing left undecoded. "R&D-Team", "Q&A-2024" and "Why?=" are shown.
bool isFolderNameShown(const QString &name);

struct SidebarFolderSplit {
    QList<EmailFolder> withMail;
    QList<EmailFolder> empty;
};
// Whether the store has counted the folder: a server folder once a sync of it ended (it has a last
// sync date); a local folder always (the store holds all of it). A folder not counted yet holds
// what the server holds, which the store does not know.
bool isFolderCounted(const EmailFolder &folder);
// The shown folders in their order, split by their message counts: empty only where the count is
// known to be 0 (none: not counted yet).
SidebarFolderSplit splitSidebarFolders(const QList<EmailFolder> &folders,
                                       const std::function<std::optional<qint64>(const QUuid &)> &messageCount);

enum class SidebarRowKind {
    locked,
    allMessages,
    virtualFolder,
    folder,
    emptyFolders,
    emptyFolder,
    loadingFolders,
    noFolders
};

struct SidebarRow {
    SidebarRowKind kind;
    std::optional<EmailFolder> folder;
    std::optional<EmailVirtualFolderKind> virtualFolder;
    int emptyCount = 0; // the empty-folders group's number
};

// The content of one account's tree.
QList<SidebarRow> sidebarAccountRows(bool locked, const SidebarFolderSplit &folders, bool hasShownFolders,
                                     bool loadingFoldersOfSelectedAccount);

} // namespace orvelle
