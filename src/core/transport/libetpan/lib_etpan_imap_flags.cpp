// Flag commands of LibEtPanIMAPSession for the reconciliation of \Seen and \Flagged: one FLAGS fetch
// of the selected mailbox (CHANGEDSINCE with CONDSTORE) and UID STORE of a set.
#include "transport/libetpan/lib_etpan_imap_session.h"

#include "platform/log.h"

#include <libetpan/libetpan.h>

#include <algorithm>

namespace orvelle {

namespace {

// Reads and writes the seen and flagged state of many messages in the selected mailbox with few
// commands. A caller's UID list is sorted into runs, the runs become a libetpan set, and that set
// goes into one UID FETCH or into a series of UID STORE commands. The answers of a fetch are
// reduced to one record per message before the library's memory is freed. Both entry points need
// an initialised session, and because UIDs belong to a mailbox, the right one must already be
// selected.
constexpr const char *kComponent = "LibEtPan";

// Ranges per command: keeps a command line of a sparse mailbox within what servers accept.
constexpr qsizetype kRangesPerCommand = 2000;

// The sorted UIDs as runs [first, last].
QList<QPair<quint32, quint32>> uidRuns(QList<quint32> uids)
{
    // The loop below compares neighbours, so it depends on ascending order. The list is taken by
    // value, which leaves the caller's order alone.
    std::sort(uids.begin(), uids.end());
    QList<QPair<quint32, quint32>> runs;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        // Testing "at most one more" instead of "exactly one more" lets duplicates fall into the
        // run: 7,3,4,4,5 sorts to 3,4,4,5,7 and gives [3,5] and [7,7]. The 64-bit sum keeps UID
        // 4294967295 from wrapping to 0.
        while (j + 1 < uids.size() && quint64(uids[j + 1]) <= quint64(uids[j]) + 1)
            ++j;
        runs.append({uids[i], uids[j]});
        i = j + 1;
    }
    return runs;
}

// Covers the runs from index from up to but not including to. The caller owns the returned set and
// has to free it.
mailimap_set *setOfRuns(const QList<QPair<quint32, quint32>> &runs, qsizetype from, qsizetype to)
{
    mailimap_set *set = mailimap_set_new_empty();
    for (qsizetype i = from; i < to; ++i) {
        if (runs[i].first == runs[i].second)
            mailimap_set_add_single(set, runs[i].first);
        else
            mailimap_set_add_interval(set, runs[i].first, runs[i].second);
    }
    return set;
}

// Appends to out without clearing it and accepts a null result. A message the server reports twice
// therefore appears twice, in answer order.
void appendFlags(QList<ReportedFlags> &out, clist *result)
{
    for (clistiter *it = result ? clist_begin(result) : nullptr; it; it = clist_next(it)) {
        auto *att = static_cast<mailimap_msg_att *>(clist_content(it));
        std::optional<quint32> uid;
        bool hasFlags = false;
        ReportedFlags flags;
        for (clistiter *a = clist_begin(att->att_list); a; a = clist_next(a)) {
            auto *item = static_cast<mailimap_msg_att_item *>(clist_content(a));
            if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
                item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID) {
                uid = item->att_data.att_static->att_data.att_uid;
            } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC && item->att_data.att_dyn) {
                // Set even when the flag list turns out empty: that answer says the message is
                // neither seen nor flagged, which has to be reported, unlike an answer with no
                // flags at all.
                hasFlags = true;
                clist *list = item->att_data.att_dyn->att_list;
                for (clistiter *f = list ? clist_begin(list) : nullptr; f; f = clist_next(f)) {
                    auto *ff = static_cast<mailimap_flag_fetch *>(clist_content(f));
                    // \Recent arrives under a fetch type of its own and has no flag object to look
                    // into.
                    if (ff->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !ff->fl_flag)
                        continue;
                    if (ff->fl_flag->fl_type == MAILIMAP_FLAG_SEEN)
                        flags.seen = true;
                    else if (ff->fl_flag->fl_type == MAILIMAP_FLAG_FLAGGED)
                        flags.flagged = true;
                }
            }
        }
        // An unsolicited FETCH (another session's change) may come without a UID.
        if (uid && hasFlags) {
            flags.uid = *uid;
            out.append(flags);
        }
    }
}

} // namespace

// With changedSince the uids argument is ignored and the whole mailbox is asked for changes after
// that mod-sequence. Without it the listed UIDs are fetched, and an empty list returns an empty
// result with no command sent.
LibEtPanResult<QList<ReportedFlags>> LibEtPanIMAPSession::fetchFlags(const QList<quint32> &uids,
                                                                     std::optional<quint64> changedSince)
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    QList<ReportedFlags> out;
    // Takes over the set and frees it whether or not the command succeeds, so neither caller below
    // may touch it afterwards.
    auto fetchOnce = [this, &out, changedSince](mailimap_set *set) -> int {
        mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
        clist *result = nullptr;
        const int r = changedSince ? mailimap_uid_fetch_changedsince(m_imap, set, type, *changedSince, &result)
                                   : mailimap_uid_fetch(m_imap, set, type, &result);
        mailimap_fetch_type_free(type);
        mailimap_set_free(set);
        if (r == MAILIMAP_NO_ERROR)
            appendFlags(out, result);
        if (result)
            mailimap_fetch_list_free(result);
        return r;
    };
    if (changedSince) {
        // libetpan writes an upper bound of 0 as "*", so this interval is 1:*, the whole mailbox.
        if (const int r = fetchOnce(mailimap_set_new_interval(1, 0)); r != MAILIMAP_NO_ERROR) {
            log::error("❌", kComponent, QStringLiteral("获取变更标记失败, 错误代码: %1").arg(r));
            return failure(r, QStringLiteral("获取变更标记失败: %1").arg(r));
        }
        return out;
    }
    const QList<QPair<quint32, quint32>> runs = uidRuns(uids);
    if (runs.isEmpty())
        return out;
    // A mailbox stored in very many pieces is asked for as one range from the first to the last.
    mailimap_set *set = runs.size() > kRangesPerCommand
        ? mailimap_set_new_interval(runs.first().first, runs.last().second)
        : setOfRuns(runs, 0, runs.size());
    // With 2001 runs between UID 10 and UID 90000 the set is simply 10:90000, while 2000 runs are
    // still listed one by one. In the collapsed case the result can hold UIDs that were not in the
    // list, and nothing here filters them out.
    if (const int r = fetchOnce(set); r != MAILIMAP_NO_ERROR) {
        log::error("❌", kComponent, QStringLiteral("获取标记失败, 错误代码: %1").arg(r));
        return failure(r, QStringLiteral("获取标记失败: %1").arg(r));
    }
    return out;
}

// Sends the runs in batches and stops at the first failure; batches already sent stay applied on
// the server. An empty list succeeds without a command.
LibEtPanStatus LibEtPanIMAPSession::storeFlags(const QList<quint32> &uids, StoredFlag flag, bool set)
{
    if (!m_imap)
        return notInitialised();
    lowerThreadPriority();
    const QList<QPair<quint32, quint32>> runs = uidRuns(uids);
    // 4500 runs go out as [0,2000), [2000,4000) and [4000,4500). Collapsing them to one range, as
    // the fetch does, would change the flag on messages nobody listed.
    for (qsizetype from = 0; from < runs.size(); from += kRangesPerCommand) {
        const qsizetype to = qMin(runs.size(), from + kRangesPerCommand);
        mailimap_flag_list *flags = mailimap_flag_list_new_empty();
        mailimap_flag_list_add(flags,
                               flag == StoredFlag::seen ? mailimap_flag_new_seen() : mailimap_flag_new_flagged());
        // The silent forms spare the server from echoing the new flags of each message. The flag
        // list now belongs to the store object and is freed with it.
        mailimap_store_att_flags *store = set ? mailimap_store_att_flags_new_add_flags_silent(flags)
                                              : mailimap_store_att_flags_new_remove_flags_silent(flags);
        mailimap_set *uidSet = setOfRuns(runs, from, to);
        const int r = mailimap_uid_store(m_imap, uidSet, store);
        mailimap_store_att_flags_free(store);
        mailimap_set_free(uidSet);
        if (r != MAILIMAP_NO_ERROR) {
            log::error("❌", kComponent, QStringLiteral("同步标记到服务器失败, 错误代码: %1").arg(r));
            return failure(r, QStringLiteral("同步标记到服务器失败: %1").arg(r));
        }
    }
    return libEtPanOk();
}

} // namespace orvelle
