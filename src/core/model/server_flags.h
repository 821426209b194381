#pragma once
// \Seen and \Flagged between the store and a server folder: what a receive reports, what the store
// keeps of the folder's last report, and what it asks to be sent.
#include <QList>
#include <QUuid>
#include <optional>

namespace orvelle {

// The flags the server reported for one UID of the folder.
struct ReportedFlags {
    quint32 uid = 0;
    bool seen = false;
    bool flagged = false;
};

// What a receive needs to ask the server for the folder's flags: the HIGHESTMODSEQ and UIDVALIDITY
// of the last reconciliation (none before the first) and the UIDs stored in the folder.
struct FolderFlagBasis {
    std::optional<quint64> highestModSeq;
    std::optional<quint32> uidValidity;
    QList<quint32> storedUids;
};

// The folder's state a report was taken at: its HIGHESTMODSEQ (none when the server offers no
// CONDSTORE) and UIDVALIDITY.
struct FolderFlagMark {
    std::optional<quint64> highestModSeq;
    std::optional<quint32> uidValidity;
};

// A local flag the server does not have: the value to set for the UID (absent: that flag is not
// sent).
struct FlagPush {
    quint32 uid = 0;
    std::optional<bool> seen;
    std::optional<bool> flagged;
};

// The three-way decision for one flag of one row. `local` is the stored flag, `last` what the
// server reported before (none: unknown), `server` what it reports now.
struct FlagDecision {
    bool local = false; // the stored flag after the decision
    bool last = false;  // what is recorded as the server's
    bool push = false;  // the local flag is to be sent
};

constexpr FlagDecision decideFlag(bool local, std::optional<bool> last, bool server)
{
    // The server changed it and there is no local change: take the server's.
    if (last && *last == local)
        return {server, server, false};
    // A local change (or an unknown past) the server does not have: keep it and send it, unless
    // the server already has the same.
    return {local, server, local != server};
}

} // namespace orvelle
