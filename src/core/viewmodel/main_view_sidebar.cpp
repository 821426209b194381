/*
 * Builds the sidebar's content as plain value lists. Folder names left undecoded are filtered out
 * first, the remaining folders are split by message count, and that split then feeds the row
 * builder for one account. The row builder does not check whether its split is empty: the caller
 * says so through a separate flag, which must agree with it.
 */
#include "viewmodel/main_view_sidebar.h"

#include <QRegularExpression>

namespace orvelle {

QList<SidebarEntry> sidebarEntries(bool actionItemsEnabled, bool internalNotesEnabled, bool tagSystemEnabled)
{
    // Append order is display order. With all three settings off the list is compose, then
    // follow-ups.
    QList<SidebarEntry> entries;
    entries << SidebarEntry{SidebarEntryKind::compose, QStringLiteral("square.and.pencil"),
                            QStringLiteral("email.write"), QString()};
    if (actionItemsEnabled)
        entries << SidebarEntry{SidebarEntryKind::actionInbox, QStringLiteral("checklist"),
                                QStringLiteral("action.inbox.sidebar"), QStringLiteral("待办行动")};
    entries << SidebarEntry{SidebarEntryKind::followUpInbox, QStringLiteral("tray.full"),
                            QStringLiteral("followup.inbox.sidebar"), QStringLiteral("跟进")};
    if (internalNotesEnabled)
        entries << SidebarEntry{SidebarEntryKind::notesInbox, QStringLiteral("note.text"),
                                QStringLiteral("notes.inbox.sidebar"), QStringLiteral("内部备注")};
    if (tagSystemEnabled)
        entries << SidebarEntry{SidebarEntryKind::tagCloud, QStringLiteral("tag.circle.fill"),
                                QStringLiteral("tag.cloud.sidebar"), QStringLiteral("标签云图")};
    return entries;
}

SidebarBadgeColor followUpBadgeColor(qint64 replyLaterDueCount, qint64 waitingOnOverdueCount)
{
    return replyLaterDueCount + waitingOnOverdueCount > 0 ? SidebarBadgeColor::red : SidebarBadgeColor::orange;
}

namespace {
// The modified alphabet has a comma where ordinary base64 has a slash. The -1 never reaches the
// decoder, because the pattern that finds runs admits only these characters.
int base64Value(QChar c)
{
    const ushort u = c.unicode();
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 26;
    if (u >= '0' && u <= '9')
        return u - '0' + 52;
    if (u == '+')
        return 62;
    if (u == ',')
        return 63;
    return -1;
}

// RFC 3501 §5.1.3: a run encodes whole UTF-16 units with zero padding, and never printable ASCII
// (which stands for itself).
bool isValidModifiedUtf7Run(QStringView run)
{
    // Each character carries 6 bits, so three give one 16-bit unit and 2 bits of padding. Two
    // characters hold no whole unit, and four leave 8 spare bits, a superfluous character; both
    // are refused.
    const qsizetype bits = run.size() * 6;
    const qsizetype units = bits / 16;
    if (units == 0 || bits - units * 16 >= 6)
        return false;
    quint32 buffer = 0;
    int filled = 0;
    qsizetype decoded = 0;
    for (QChar c : run) {
        // Only the low bits counted by filled are still pending, at most 20 after this step; older
        // bits may shift out of the top unharmed.
        buffer = (buffer << 6) | quint32(base64Value(c));
        filled += 6;
        if (filled >= 16) {
            filled -= 16;
            const quint32 unit = (buffer >> filled) & 0xFFFF;
            // "&AEE-" decodes to 0x41, a plain "A" that needs no encoding, so the run is taken as
            // ordinary text.
            if (unit >= 0x20 && unit <= 0x7E)
                return false;
            ++decoded;
        }
    }
    // The bits left over must be zero: "&AOk-" gives 0xE9 with padding 00, so it is a valid run
    // and hides the name.
    return decoded == units && (buffer & ((1u << filled) - 1)) == 0;
}
} // namespace

bool isFolderNameShown(const QString &name)
{
    if (name.trimmed().isEmpty())
        return false;
    static const QRegularExpression encodedWord(QStringLiteral("=\\?[^?\\s]+\\?[BbQq]\\?[^?\\s]*\\?="));
    if (encodedWord.match(name).hasMatch())
        return false;
    // At least one character is required between the ampersand and the hyphen, so the escaped
    // ampersand "&-" does not match.
    static const QRegularExpression utf7Run(QStringLiteral("&([A-Za-z0-9+,]+)-"));
    auto it = utf7Run.globalMatch(name);
    // One valid run is enough to hide the name; invalid ones are passed over and the search goes
    // on.
    while (it.hasNext()) {
        const auto m = it.next();
        if (isValidModifiedUtf7Run(m.capturedView(1)))
            return false;
    }
    return true;
}

bool isFolderCounted(const EmailFolder &folder)
{
    return folder.lastSyncDate.has_value() || folder.isLocalFolder();
}

SidebarFolderSplit splitSidebarFolders(const QList<EmailFolder> &folders,
                                       const std::function<std::optional<qint64>(const QUuid &)> &messageCount)
{
    SidebarFolderSplit split;
    for (const EmailFolder &f : folders) {
        if (!isFolderNameShown(f.name))
            continue;
        // A folder whose count is not known yet is no empty folder.
        const std::optional<qint64> count = messageCount(f.id);
        (count && *count == 0 ? split.empty : split.withMail) << f;
    }
    return split;
}

QList<SidebarRow> sidebarAccountRows(bool locked, const SidebarFolderSplit &folders, bool hasShownFolders,
                                     bool loadingFoldersOfSelectedAccount)
{
    QList<SidebarRow> rows;
    // A locked account returns here, before any row could reveal its folders.
    if (locked) {
        rows << SidebarRow{SidebarRowKind::locked, {}, {}};
        return rows;
    }
    rows << SidebarRow{SidebarRowKind::allMessages, {}, {}};
    for (EmailVirtualFolderKind kind :
         {EmailVirtualFolderKind::unread, EmailVirtualFolderKind::attachments, EmailVirtualFolderKind::starred})
        rows << SidebarRow{SidebarRowKind::virtualFolder, {}, kind};
    if (!hasShownFolders) {
        rows << SidebarRow{
            loadingFoldersOfSelectedAccount ? SidebarRowKind::loadingFolders : SidebarRowKind::noFolders, {}, {}};
        return rows;
    }
    for (const EmailFolder &f : folders.withMail)
        rows << SidebarRow{SidebarRowKind::folder, f, {}};
    // Empty folders share one row: seven folders with mail and five empty ones give seven folder
    // rows and a group row carrying 5.
    if (!folders.empty.isEmpty())
        rows << SidebarRow{SidebarRowKind::emptyFolders, {}, {}, int(folders.empty.size())};
    return rows;
}

} // namespace orvelle
