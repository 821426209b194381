/*
 * Runs the list and count statements of EmailMessageQueries and turns their rows into messages and
 * totals. Folder reads first look up the folder's account and type, which choose the predicate;
 * account and virtual-folder reads bind the account id directly. Grouped lists then pass through
 * decodeAggregated, which lays the flags computed over a mail's copies on the decoded row. The
 * stamp and schema reads give callers values to compare between two reads.
 */
#include "database/message_queries_loading.h"

#include "database/email_folder_row.h"
#include "database/email_message_queries.h"
#include "database/email_message_rows.h"
#include "platform/uuid.h"

namespace orvelle::MessageQueries {

namespace {

// A missing column or a value that is no integer leaves the flag as decoded; 1 sets it and other
// integers clear it.
void applyAggregate(const SqliteRow &row, const QString &column, bool &flag)
{
    if (!row.contains(column))
        return;
    if (auto i = row[column].integer())
        flag = *i == 1;
}

// Rows and messages are paired by index, so decodeMessages has to give one message per row, in row
// order.
QList<EmailMessage> decodeAggregated(const QList<SqliteRow> &rows, SqliteConnection &db, bool withAttachments)
{
    QList<EmailMessage> out = EmailMessageRows::decodeMessages(rows, db);
    for (qsizetype i = 0; i < out.size(); ++i) {
        applyAggregate(rows[i], QStringLiteral("agg_is_read"), out[i].isRead);
        applyAggregate(rows[i], QStringLiteral("agg_is_starred"), out[i].isStarred);
        if (withAttachments)
            applyAggregate(rows[i], QStringLiteral("agg_has_attachments"), out[i].hasAttachments);
        applyAggregate(rows[i], QStringLiteral("agg_has_been_replied"), out[i].hasBeenReplied);
    }
    return out;
}

// A date as SQLite orders numbers; other storage classes order apart from them.
std::optional<double> numeric(const SqliteValue &value)
{
    if (value.type() == SqliteValue::Type::integer || value.type() == SqliteValue::Type::real)
        return value.toReal();
    return std::nullopt;
}

} // namespace

QList<EmailMessage> folderPage(SqliteConnection &db, const QUuid &folderId, int limit, int offset, qint64 *total)
{
    const auto found = EmailFolderRow::lookupAccountAndType(folderId, db);
    if (!found) {
        // Written here too, so that the caller does not go on with an old count.
        if (total)
            *total = 0;
        return {};
    }
    const auto p = EmailMessageQueries::folderPredicate(found->type, found->accountId, folderId);
    if (total)
        *total = EmailMessageQueries::countFolderMessages(db, folderId, found->accountId, found->type);
    // The predicate's own arguments come first, then limit and offset: the third page of 50 ends
    // in 50, 100.
    QList<SqliteValue> args = p.arguments.positional;
    args << limit << offset;
    return EmailMessageRows::decodeMessages(db.query(EmailMessageQueries::folderPageSql(p.sql), SqliteArguments(args)),
                                            db);
}

qint64 folderMessageCount(SqliteConnection &db, const QUuid &folderId)
{
    const auto found = EmailFolderRow::lookupAccountAndType(folderId, db);
    return found ? EmailMessageQueries::countFolderMessages(db, folderId, found->accountId, found->type) : 0;
}

qint64 accountMessageCount(SqliteConnection &db, const QUuid &accountId)
{
    return db.scalar(EmailMessageQueries::accountCountSql(), {uuid::toText(accountId)}).toInteger();
}

qint64 virtualFolderMessageCount(SqliteConnection &db, const QUuid &accountId, EmailVirtualFolderKind kind)
{
    return db.scalar(EmailMessageQueries::virtualFolderCountSql(kind), {uuid::toText(accountId)}).toInteger();
}

QList<EmailMessage> aggregateMessages(SqliteConnection &db, const QUuid &accountId, int limit)
{
    // Grouping every row of a large account takes most of a second; the mails with a copy among the
    // newest rows give the same first rows in a few milliseconds whenever the last of them is
    // newer than every row left out (a mail left out has all its copies at that date or older).
    const QString account = uuid::toText(accountId);
    // With limit 0 an empty result would pass the size test below and constLast() would have no
    // element; a negative LIMIT means no limit to SQLite, so no window fits it.
    if (limit <= 0)
        return decodeAggregated(db.query(EmailMessageQueries::aggregateMessagesSql(), {account, limit}), db, true);
    // Widened before doubling, so a large limit cannot overflow int.
    const qint64 window = 2 * qint64(limit);
    const QList<SqliteRow> rows =
        db.query(EmailMessageQueries::aggregateMessagesAmongNewestSql(), {account, account, window, limit});
    const QList<SqliteRow> leftOut = db.query(EmailMessageQueries::newestRowDateSql(), {account, window});
    bool whole = leftOut.isEmpty();
    // Fewer mails than the limit while rows were left out means older mails may be missing, so the
    // full grouping runs.
    if (!whole && rows.size() == limit) {
        const std::optional<double> last = numeric(rows.constLast()[QStringLiteral("date")]);
        const std::optional<double> newestLeftOut = numeric(leftOut.constFirst().value(0));
        // Strictly newer: with the last mail at 1000 and the newest left-out row at 990 the list
        // stands; at 1000 and 1000 a left-out mail could tie for the place. A date that is no
        // number also fails the test.
        whole = last && newestLeftOut && *last > *newestLeftOut;
    }
    if (whole)
        return decodeAggregated(rows, db, true);
    return decodeAggregated(db.query(EmailMessageQueries::aggregateMessagesSql(), {account, limit}), db, true);
}

// data_version does not move for this connection's own commits, hence the row counters beside it.
// Its values compare only within one connection.
ListedRowsStamp listedRowsStamp(SqliteConnection &db)
{
    ListedRowsStamp stamp;
    stamp.messages = db.rowWrites(QStringLiteral("email_messages"));
    stamp.attachments = db.rowWrites(QStringLiteral("email_attachments"));
    stamp.folders = db.rowWrites(QStringLiteral("email_folders"));
    stamp.otherCommits = db.scalar(QStringLiteral("PRAGMA data_version")).toInteger();
    return stamp;
}

qint64 schemaVersion(SqliteConnection &db)
{
    return db.scalar(QStringLiteral("PRAGMA schema_version")).toInteger();
}

QList<EmailMessage> virtualFolderMessages(SqliteConnection &db, const QUuid &accountId, EmailVirtualFolderKind kind,
                                          int limit)
{
    // With false, hasAttachments stays as decoded from the row, unlike in aggregateMessages.
    return decodeAggregated(
        db.query(EmailMessageQueries::virtualFolderMessagesSql(kind), {uuid::toText(accountId), limit}), db, false);
}

} // namespace orvelle::MessageQueries
