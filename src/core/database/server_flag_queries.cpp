#include "database/server_flag_queries.h"

#include "database/email_message_rows.h"
#include "platform/uuid.h"

#include <QHash>

namespace orvelle::ServerFlagQueries {

namespace {

// Above this many reported UIDs the folder's rows are read in one pass instead of one by one.
constexpr qsizetype kOneByOneLimit = 256;

struct StoredFlags {
    QString id;
    bool seen = false;
    bool flagged = false;
    std::optional<bool> lastSeen;
    std::optional<bool> lastFlagged;
};

std::optional<bool> optionalFlag(const SqliteValue &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.integer().value_or(0) != 0;
}

StoredFlags storedFlags(const SqliteRow &row)
{
    return {row[0].text().value_or(QString()), row[2].integer().value_or(0) != 0, row[3].integer().value_or(0) != 0,
            optionalFlag(row[4]), optionalFlag(row[5])};
}

// The local flags of a row that the server has not been told.
FlagPush unsentPush(quint32 uid, const StoredFlags &s)
{
    FlagPush push{uid, std::nullopt, std::nullopt};
    if (s.lastSeen != s.seen)
        push.seen = s.seen;
    if (s.lastFlagged != s.flagged)
        push.flagged = s.flagged;
    return push;
}

const char kFlagColumns[] = "SELECT id, uid, is_read, is_starred, server_seen, server_flagged FROM email_messages ";

QHash<quint32, StoredFlags> storedByUid(SqliteConnection &db, const QString &account, const QString &folder,
                                        const QList<ReportedFlags> &report)
{
    QHash<quint32, StoredFlags> out;
    if (report.size() <= kOneByOneLimit) {
        SqliteStatement &one = db.cached(QString::fromLatin1(kFlagColumns) +
                                         QStringLiteral("WHERE account_id = ? AND folder_id = ? AND uid = ?"));
        for (const ReportedFlags &r : report) {
            const QList<SqliteRow> rows = one.query({account, folder, qint64(r.uid)});
            if (!rows.isEmpty())
                out.insert(r.uid, storedFlags(rows.first()));
        }
        return out;
    }
    const QList<SqliteRow> rows =
        db.query(QString::fromLatin1(kFlagColumns) +
                     QStringLiteral("WHERE account_id = ? AND folder_id = ? AND uid IS NOT NULL"),
                 {account, folder});
    out.reserve(rows.size());
    for (const SqliteRow &row : rows)
        if (const auto uid = row[1].integer(); uid && *uid >= 0 && *uid <= 4294967295LL)
            out.insert(quint32(*uid), storedFlags(row));
    return out;
}

std::optional<EmailMessage> decodedRow(SqliteConnection &db, const QString &id)
{
    if (auto row = db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {id}))
        return EmailMessageRows::decodeMessage(*row, db);
    return std::nullopt;
}

} // namespace

FolderFlagBasis basis(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, bool withUids)
{
    FolderFlagBasis out;
    const QString folder = uuid::toText(folderId);
    if (auto row = db.queryOne(
            QStringLiteral("SELECT flags_modseq, flags_uid_validity FROM email_folders WHERE id = ?"), {folder})) {
        if (const auto m = (*row)[0].integer(); m && *m > 0)
            out.highestModSeq = quint64(*m);
        if (const auto v = (*row)[1].integer(); v && *v > 0 && *v <= 4294967295LL)
            out.uidValidity = quint32(*v);
    }
    if (!withUids)
        return out;
    const QList<SqliteRow> rows = db.query(QStringLiteral("SELECT uid FROM email_messages WHERE account_id = ? AND "
                                                          "folder_id = ? AND uid IS NOT NULL ORDER BY uid"),
                                           {uuid::toText(accountId), folder});
    out.storedUids.reserve(rows.size());
    for (const SqliteRow &row : rows)
        if (const auto uid = row[0].integer(); uid && *uid >= 0 && *uid <= 4294967295LL)
            out.storedUids.append(quint32(*uid));
    return out;
}

TakenReport takeReport(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                       const QList<ReportedFlags> &report, const FolderFlagMark &mark, double now)
{
    TakenReport out;
    const QString account = uuid::toText(accountId);
    const QString folder = uuid::toText(folderId);
    const QHash<quint32, StoredFlags> stored = storedByUid(db, account, folder, report);
    QSet<quint32> reported;
    reported.reserve(report.size());
    SqliteStatement &write =
        db.cached(QStringLiteral("UPDATE email_messages SET is_starred = ?, server_seen = ?, server_flagged = ?, "
                                 "updated_at = CASE WHEN is_starred IS NOT ? THEN ? ELSE updated_at END WHERE id = ?"));
    for (const ReportedFlags &r : report) {
        reported.insert(r.uid);
        const auto it = stored.constFind(r.uid);
        if (it == stored.constEnd())
            continue;
        const StoredFlags &s = *it;
        const FlagDecision seen = decideFlag(s.seen, s.lastSeen, r.seen);
        const FlagDecision flagged = decideFlag(s.flagged, s.lastFlagged, r.flagged);
        if (seen.push || flagged.push)
            out.pushes.append({r.uid, seen.push ? std::optional<bool>(seen.local) : std::nullopt,
                               flagged.push ? std::optional<bool>(flagged.local) : std::nullopt});
        const bool unchanged = seen.local == s.seen && flagged.local == s.flagged && s.lastSeen == seen.last &&
            s.lastFlagged == flagged.last;
        if (unchanged)
            continue;
        if (seen.local != s.seen) {
            // The server's read state reaches every copy, as a mark made here would.
            if (auto message = decodedRow(db, s.id)) {
                EmailMessageRows::writeReadFlagToCopies(*message, seen.local, now, db);
                message->isRead = seen.local;
                (seen.local ? out.read : out.unread).append(*message);
            }
        }
        if (flagged.local != s.flagged)
            out.stars.append({*uuid::parse(s.id), flagged.local});
        write.execute({flagged.local, seen.last, flagged.last, flagged.local, now, s.id});
    }

    // Local changes of rows the report left out (unchanged on the server since the last one).
    const QList<SqliteRow> unsent =
        db.query(QString::fromLatin1(kFlagColumns) +
                     QStringLiteral("WHERE folder_id = ? AND uid IS NOT NULL AND account_id = ? AND "
                                    "(server_seen IS NOT is_read OR server_flagged IS NOT is_starred)"),
                 {folder, account});
    for (const SqliteRow &row : unsent) {
        const auto uid = row[1].integer();
        if (!uid || *uid < 0 || *uid > 4294967295LL || reported.contains(quint32(*uid)))
            continue;
        out.pushes.append(unsentPush(quint32(*uid), storedFlags(row)));
    }

    db.execute(QStringLiteral("UPDATE email_folders SET flags_modseq = ?, flags_uid_validity = ? WHERE id = ?"),
               {mark.highestModSeq ? SqliteValue(qint64(*mark.highestModSeq)) : SqliteValue(),
                mark.uidValidity ? SqliteValue(qint64(*mark.uidValidity)) : SqliteValue(), folder});
    return out;
}

QHash<QUuid, QList<FlagPush>> unsent(SqliteConnection &db, const QUuid &accountId)
{
    QHash<QUuid, QList<FlagPush>> out;
    const QList<SqliteRow> rows = db.query(
        QStringLiteral("SELECT folder_id, uid, is_read, is_starred, server_seen, server_flagged FROM email_messages "
                       "WHERE folder_id IS NOT NULL AND uid IS NOT NULL AND "
                       "account_id = ? AND (server_seen IS NOT is_read OR server_flagged IS NOT is_starred)"),
        {uuid::toText(accountId)});
    for (const SqliteRow &row : rows) {
        const auto folder = row[0].text() ? uuid::parse(*row[0].text()) : std::nullopt;
        const auto uid = row[1].integer();
        if (!folder || !uid || *uid < 0 || *uid > 4294967295LL)
            continue;
        out[*folder].append(unsentPush(quint32(*uid), storedFlags(row)));
    }
    return out;
}

QHash<QUuid, QList<FlagPush>> unsentOfRows(SqliteConnection &db, const QStringList &ids)
{
    QHash<QUuid, QList<FlagPush>> out;
    SqliteStatement &one = db.cached(QStringLiteral(
        "SELECT id, uid, is_read, is_starred, server_seen, server_flagged, folder_id FROM email_messages "
        "WHERE id = ? AND folder_id IS NOT NULL AND uid IS NOT NULL AND "
        "(server_seen IS NOT is_read OR server_flagged IS NOT is_starred)"));
    for (const QString &id : ids) {
        const QList<SqliteRow> rows = one.query({id});
        if (rows.isEmpty())
            continue;
        const SqliteRow &row = rows.first();
        const auto folder = row[6].text() ? uuid::parse(*row[6].text()) : std::nullopt;
        const auto uid = row[1].integer();
        if (!folder || !uid || *uid < 0 || *uid > 4294967295LL)
            continue;
        out[*folder].append(unsentPush(quint32(*uid), storedFlags(row)));
    }
    return out;
}

void recordPushed(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, const QList<FlagPush> &pushed)
{
    SqliteStatement &write =
        db.cached(QStringLiteral("UPDATE email_messages SET server_seen = COALESCE(?, server_seen), "
                                 "server_flagged = COALESCE(?, server_flagged) "
                                 "WHERE account_id = ? AND folder_id = ? AND uid = ?"));
    const QString account = uuid::toText(accountId);
    const QString folder = uuid::toText(folderId);
    for (const FlagPush &p : pushed)
        write.execute({p.seen ? SqliteValue(*p.seen) : SqliteValue(),
                       p.flagged ? SqliteValue(*p.flagged) : SqliteValue(), account, folder, qint64(p.uid)});
}

} // namespace orvelle::ServerFlagQueries
