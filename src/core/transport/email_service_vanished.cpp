// EmailService: mail that left a folder on the server leaves it here too; and the look-up of
// Message-IDs in server folders it uses.
#include "transport/email_service.h"

#include "model/mail_store_keys.h"
#include "platform/log.h"
#include "platform/text.h"

#include <QHash>
#include <QSet>
#include <libetpan/libetpan.h>

namespace orvelle {

namespace {
constexpr const char *kComponent = "EmailService";
// Message-IDs ORed into one UID SEARCH.
constexpr qsizetype kSearchBatch = 50;

using Placement = EmailStoreAccess::VanishedPlacement;

// Result of lookUp. `reselected` starts true because the caller's folder is selected on entry, and
// turns false while another mailbox may be open. With `error` set, `placements` may cover only
// some of the rows.
struct Lookup {
    QList<Placement> placements;
    bool reselected = true;
    std::optional<LibEtPanError> error;
};

// The UIDs of the selected mailbox holding each wanted Message-ID (normalised key -> UID); the
// server's substring hits are checked against the fetched Message-ID.
LibEtPanResult<QHash<QString, quint32>> findInSelected(LibEtPanIMAPSession &s, const QHash<QString, QString> &wanted)
{
    QHash<QString, quint32> found;
    // Cut into runs of kSearchBatch: 120 wanted IDs give three searches, of 50, 50 and 20.
    const QStringList keys = wanted.keys();
    for (qsizetype start = 0; start < keys.size(); start += kSearchBatch) {
        QStringList ids;
        for (const QString &key : keys.mid(start, kSearchBatch))
            ids.append(wanted.value(key));
        auto hits = s.searchMessageIdHeaders(ids);
        if (!hits)
            return hits.error();
        if (hits->isEmpty())
            continue;
        auto headers = s.fetchBatchMessageHeadersWithUIDs(hits.value());
        if (!headers)
            return headers.error();
        for (const ImapHeaderDictionary &h : headers.value()) {
            const auto key = normalizedMessageId(h.value(QStringLiteral("message-id")).toString());
            bool ok = false;
            const qlonglong uid = h.value(QStringLiteral("uid")).toLongLong(&ok);
            // A hit counts only if its own header normalises to a wanted key and its UID is a
            // positive number. If the mailbox holds a message twice, the first one fetched wins,
            // so a key maps to one UID.
            if (key && ok && uid > 0 && wanted.contains(*key) && !found.contains(*key))
                found.insert(*key, quint32(uid));
        }
    }
    return found;
}

// Looks for the rows in `folder` (selected) and then in `elsewhere`; every row ends with a
// placement (none: found nowhere). Leaves `folder` selected.
Lookup lookUp(LibEtPanIMAPSession &s, const EmailFolder &folder, const QList<EmailFolder> &elsewhere,
              const QList<EmailStoreAccess::VanishedRow> &rows)
{
    Lookup out;
    QHash<QString, QString> wanted; // key -> Message-ID as stored
    QHash<QString, QList<EmailStoreAccess::VanishedRow>> byKey;
    for (const EmailStoreAccess::VanishedRow &r : rows) {
        const auto key = normalizedMessageId(r.messageId);
        if (!key) {
            out.placements.append({r.id, r.messageId, std::nullopt, 0});
            continue;
        }
        // Rows may share a key: `wanted` then keeps one entry, so the ID is searched once, while
        // `byKey` keeps all rows waiting for the answer.
        wanted.insert(*key, text::trimmed(*r.messageId));
        byKey[*key].append(r);
    }
    // Turns hits into placements and takes their keys out of both maps, so later folders are
    // searched just for what is still missing. Two rows sharing a Message-ID found under UID 41
    // both get a placement with 41.
    auto place = [&](const QHash<QString, quint32> &found, const EmailFolder &where) {
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            for (const EmailStoreAccess::VanishedRow &r : byKey.value(it.key()))
                out.placements.append({r.id, r.messageId, where, it.value()});
            // Copies beyond the first have nothing left to match there: they go.
            wanted.remove(it.key());
            byKey.remove(it.key());
        }
    };
    // Still here under another UID (appended again, or the mailbox was recreated).
    auto here = findInSelected(s, wanted);
    if (!here) {
        out.error = here.error();
        return out;
    }
    place(here.value(), folder);
    for (const EmailFolder &other : elsewhere) {
        if (wanted.isEmpty())
            break;
        // Cleared before the SELECT, not after it: even a refused SELECT leaves the session with
        // no mailbox selected, so `folder` is lost either way.
        out.reselected = false;
        if (auto selected = s.selectFolder(other.name); !selected) {
            // RFC 3501 §6.3.1: a NO leaves the connection usable; that mailbox holds nothing.
            if (selected.error().code == MAILIMAP_ERROR_SELECT)
                continue;
            out.error = selected.error();
            return out;
        }
        auto there = findInSelected(s, wanted);
        if (!there) {
            out.error = there.error();
            return out;
        }
        place(there.value(), other);
    }
    // Reached only when no search failed, so a key still in `byKey` is in none of the folders that
    // could be opened. Errors return earlier and are not mistaken for absence.
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        for (const EmailStoreAccess::VanishedRow &r : it.value())
            out.placements.append({r.id, r.messageId, std::nullopt, 0});
    if (!out.reselected) {
        if (auto again = s.selectFolder(folder.name); !again) {
            out.error = again.error();
            return out;
        }
        out.reselected = true;
    }
    return out;
}

} // namespace

// `session` must already have `folder` selected, since lookUp searches it first without selecting
// it. Failures are logged, not returned; the caller learns from `reselected` whether `folder` is
// still the selected mailbox.
QCoro::Task<EmailService::VanishedSettlement> EmailService::settleVanishedRows(ImapSession session, EmailFolder folder,
                                                                               QList<quint32> serverUids)
{
    VanishedSettlement out;
    const auto target = store();
    if (!target)
        co_return out;
    auto reading = target->vanishedRows(folder, std::move(serverUids));
    EmailStoreAccess::VanishedRows vanished = co_await std::move(reading);
    // Filled in before the early return and the search, so the caller gets these values even when
    // nothing vanished or the look-up fails.
    out.storedBefore = std::move(vanished.stored);
    out.allHeld = vanished.allHeld;
    out.uidChanges = vanished.uidChanges;
    if (vanished.rows.isEmpty())
        co_return out;
    log::info(
        "🔎", kComponent,
        QStringLiteral("文件夹 %1 有 %2 封邮件已不在服务器上，查找其去向").arg(folder.name).arg(vanished.rows.size()));
    auto job = [folder, elsewhere = vanished.elsewhere, rows = vanished.rows](LibEtPanIMAPSession &s) {
        return lookUp(s, folder, elsewhere, rows);
    };
    const Lookup found = co_await runOnSession(session, std::move(job));
    // Placements gathered before the error are dropped, as the list may be incomplete.
    // `reselected` is forced to false even if lookUp never left the folder, because the state of
    // the session is in doubt after a failure.
    if (found.error) {
        log::warning("⚠️", kComponent, QStringLiteral("查找已移走的邮件失败: ") + found.error->description);
        out.reselected = false;
        co_return out;
    }
    auto settling = target->settleVanishedRows(folder, found.placements);
    const Status<QString> settled = co_await std::move(settling);
    if (!settled)
        log::warning("⚠️", kComponent, QStringLiteral("整理已移走的邮件失败: ") + settled.error());
    out.reselected = found.reselected;
    co_return out;
}

// Works from the other end than settleVanishedRows: it starts with mail new in `folder` and asks
// whether the stored copies in other folders are still on the server. Its jobs select those other
// folders and do not select `folder` again.
QCoro::Task<void> EmailService::settleMovedHere(ImapSession session, EmailFolder folder, QList<EmailMessage> fetched,
                                                QSet<quint32> storedBefore)
{
    const auto target = store();
    if (!target)
        co_return;
    QList<QPair<quint32, QString>> fresh;
    // With 10 and 11 stored before and 11 and 12 fetched, only 12 goes on, provided it has a
    // Message-ID that is not blank.
    for (const EmailMessage &m : std::as_const(fetched))
        if (m.uid && !storedBefore.contains(*m.uid) && m.messageId && !m.messageId->trimmed().isEmpty())
            fresh.append({*m.uid, *m.messageId});
    if (fresh.isEmpty())
        co_return;
    auto finding = target->copiesElsewhere(folder, std::move(fresh));
    const QList<EmailStoreAccess::CopyElsewhere> copies = co_await std::move(finding);
    if (copies.isEmpty())
        co_return;
    // Per folder: which of the copies' UIDs it still holds; the others left it for here.
    QHash<QUuid, QList<EmailStoreAccess::CopyElsewhere>> byFolder;
    for (const EmailStoreAccess::CopyElsewhere &c : copies)
        byFolder[c.folder.id].append(c);
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const QList<EmailStoreAccess::CopyElsewhere> group = it.value();
        const QString name = group.first().folder.name;
        QList<quint32> uids;
        for (const EmailStoreAccess::CopyElsewhere &c : group)
            uids.append(c.uid);
        // The SELECT and the UID query share one job because UIDs mean something only within the
        // selected mailbox.
        auto job = [name, uids](LibEtPanIMAPSession &s) -> LibEtPanResult<QList<quint32>> {
            if (auto selected = s.selectFolder(name); !selected)
                return selected.error();
            return s.heldUids(uids);
        };
        const LibEtPanResult<QList<quint32>> held = co_await runOnSession(session, std::move(job));
        // A refused SELECT ends the work too, unlike in lookUp: reading it as "holds none" would
        // mark every copy in that folder as moved. Folders handled earlier stay settled.
        if (!held) {
            log::warning("⚠️", kComponent, QStringLiteral("查找已移走的邮件失败: ") + held.error().description);
            co_return;
        }
        // Asked for 7 and 9 with only 9 still held, the copy with UID 7 is placed in `folder`
        // under its `uidHere`; 9 is a real second copy and stays as it is.
        const QSet<quint32> still(held->cbegin(), held->cend());
        QList<EmailStoreAccess::VanishedPlacement> placements;
        for (const EmailStoreAccess::CopyElsewhere &c : group)
            if (!still.contains(c.uid))
                placements.append({c.rowId, c.messageId, folder, c.uidHere});
        if (placements.isEmpty())
            continue;
        log::info("🔎", kComponent,
                  QStringLiteral("文件夹 %1 有 %2 封邮件已移到 %3").arg(name).arg(placements.size()).arg(folder.name));
        auto settling = target->settleVanishedRows(group.first().folder, std::move(placements));
        const Status<QString> settled = co_await std::move(settling);
        if (!settled)
            log::warning("⚠️", kComponent, QStringLiteral("整理已移走的邮件失败: ") + settled.error());
    }
}

// The answer holds normalised keys, not the Message-IDs as passed in, so a caller has to normalise
// before comparing. IDs that cannot be normalised are left out of the search without an error.
EmailService::Reply<QSet<QString>> EmailService::findMessageIds(EmailAccount account, QList<EmailFolder> folders,
                                                                QStringList messageIds)
{
    QHash<QString, QString> wanted;
    for (const QString &id : std::as_const(messageIds))
        if (const auto key = normalizedMessageId(id))
            wanted.insert(*key, text::trimmed(id));
    QList<EmailFolder> remote;
    for (const EmailFolder &f : std::as_const(folders))
        if (!f.isLocalFolder())
            remote.append(f);
    if (wanted.isEmpty() || remote.isEmpty())
        co_return QSet<QString>();
    auto leasing = leaseSession(account, nullptr, remote.first().name);
    auto leased = co_await std::move(leasing);
    if (!leased)
        co_return leased.error();
    SessionLease lease = std::move(leased.value());
    auto job = [remote, wanted](LibEtPanIMAPSession &s) -> LibEtPanResult<QSet<QString>> {
        QSet<QString> found;
        // Each folder is searched for the full list, and the set merges repeats. A failure other
        // than a refused SELECT drops what was found so far, so a partial answer cannot pass for a
        // complete one.
        for (const EmailFolder &f : remote) {
            if (auto selected = s.selectFolder(f.name); !selected) {
                // RFC 3501 §6.3.1: a NO leaves the connection usable; that mailbox holds nothing.
                if (selected.error().code == MAILIMAP_ERROR_SELECT)
                    continue;
                return selected.error();
            }
            auto here = findInSelected(s, wanted);
            if (!here)
                return here.error();
            for (auto it = here->cbegin(); it != here->cend(); ++it)
                found.insert(it.key());
        }
        return found;
    };
    const LibEtPanResult<QSet<QString>> found = co_await runOnSession(lease.session, std::move(job));
    // Comes before the result is examined, so the lease is ended on success and failure alike,
    // with `bool(found)` telling which it was.
    co_await endLease(std::move(lease), bool(found), QStringLiteral("findMessageIds"));
    if (!found)
        co_return EmailServiceError::passedOn(found.error());
    co_return found.value();
}

} // namespace orvelle
