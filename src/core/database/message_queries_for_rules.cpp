// The statements of the rules subsystem on email_messages and email_attachments.
#include "database/message_queries_for_rules.h"

#include "platform/uuid.h"

namespace orvelle::MessageQueries {

namespace {

const QString kReceivedTotals = QStringLiteral("    SELECT COUNT(*) AS c,\n"
                                               "           MIN(date) AS first_d,\n"
                                               "           MAX(date) AS last_d\n"
                                               "    FROM email_messages\n"
                                               "    WHERE lower(from_email) = ? AND is_deleted = 0 ");
const QString kLast30Days = QStringLiteral("    SELECT COUNT(*) AS c FROM email_messages\n"
                                           "    WHERE lower(from_email) = ? AND date >= ? AND is_deleted = 0 ");
// The address lists are matched by escaped_like (LIKE ... ESCAPE '\' on the list read as text, as
// CAST(list AS TEXT) reads it: a list stored as a blob matches too). LIKE already ignores the case
// of ASCII letters, which is all SQLite's lower() changes, and lower() would copy every list of the
// table first. The totals test every list of the table, and escaped_like compares the pattern's
// literal as bytes where LIKE decodes both texts character by character.
const QString kSentTotals = QStringLiteral("    SELECT COUNT(*) AS c, MAX(date) AS last_d\n"
                                           "    FROM email_messages\n"
                                           "    WHERE escaped_like(to_contacts, ?, cc_contacts, ?)\n"
                                           "      AND is_draft = 0 AND is_deleted = 0 ");
const QString kRecentColumns = QStringLiteral("    SELECT id, subject, date, folder_id,\n");
const QString kRecentMessages = kRecentColumns +
    QStringLiteral("           CASE WHEN lower(from_email) = ? THEN 0 ELSE 1 END AS is_sent\n"
                   "    FROM email_messages\n"
                   "    WHERE (lower(from_email) = ? OR escaped_like(to_contacts, ?, cc_contacts, ?))\n"
                   "      AND is_deleted = 0 AND is_draft = 0\n"
                   "      ");
// The recent messages where no list of those rows holds the address: its own mail, from the
// address index, where the statement above walks all mail by date until it has ten.
const QString kRecentFromSender = kRecentColumns +
    QStringLiteral("           0 AS is_sent\n"
                   "    FROM email_messages\n"
                   "    WHERE lower(from_email) = ?\n"
                   "      AND is_deleted = 0 AND is_draft = 0\n"
                   "      ");
const QString kRecentAttachments = QStringLiteral("    SELECT a.id, a.filename, a.size, m.date, m.subject\n"
                                                  "    FROM email_attachments a\n"
                                                  "    JOIN email_messages m ON a.message_id = m.id\n"
                                                  "    WHERE lower(m.from_email) = ?\n"
                                                  "      AND m.is_deleted = 0\n"
                                                  "      AND a.is_inline = 0\n"
                                                  "      ");
const QString kCoRecipients = QStringLiteral("    SELECT to_contacts, cc_contacts FROM email_messages\n"
                                             "    WHERE lower(from_email) = ? AND is_deleted = 0\n"
                                             "      ");

const QString kScanColumns =
    QStringLiteral("    SELECT id, account_id, folder_id, uid, message_id, subject, from_name, from_email,\n"
                   "           text_body, html_body, preview, date, is_read, has_attachments,\n"
                   "           is_important, is_spam, is_deleted, tags\n    FROM email_messages\n");
const QString kScanSql =
    kScanColumns +
    QStringLiteral(
        "    WHERE account_id = ?\n      AND is_deleted = 0\n      AND is_draft = 0\n    ORDER BY date DESC\n"
        "    LIMIT ?");
const QString kRereadSql = kScanColumns + QStringLiteral("    WHERE id = ?");
// The same columns with the bodies left out (the actions change neither, and a body is most of a row).
const QString kRereadStateSql =
    QString(kScanColumns)
        .replace(QStringLiteral("text_body, html_body"), QStringLiteral("NULL AS text_body, NULL AS html_body")) +
    QStringLiteral("    WHERE id = ?");
const QString kUpdateSql =
    QStringLiteral("    UPDATE email_messages\n    SET is_read = ?,\n        is_important = ?,\n        is_spam = ?,\n"
                   "        is_deleted = ?,\n        folder_id = ?,\n        tags = ?,\n        rule_applied_at = ?,\n"
                   "        updated_at = ?\n    WHERE id = ?");
// The copy left its folder: the old folder's UID is not its UID any more.
const QString kClearUidSql = QStringLiteral("UPDATE email_messages SET uid = NULL WHERE id = ?");
const QString kRecentIdsSql = QStringLiteral("    SELECT id\n    FROM email_messages\n    WHERE account_id = ?\n      "
                                             "AND is_deleted = 0\n      AND is_draft = 0\n"
                                             "    ORDER BY date DESC\n    LIMIT ?");

struct AccountClauses {
    QString clause;
    // Where the sender's address picks the rows, the unary plus keeps the planner on the address
    // index: the account's own index would walk all of the account's mail.
    QString bySender;
    QString joined;
};

AccountClauses accountClauses(bool accountFiltered, int excludedAccounts)
{
    AccountClauses c;
    c.clause = accountFiltered ? QStringLiteral("AND account_id = ?") : QString();
    c.bySender = accountFiltered ? QStringLiteral("AND +account_id = ?") : QString();
    c.joined = accountFiltered ? QStringLiteral("AND +m.account_id = ?") : QString();
    if (excludedAccounts > 0) {
        QStringList marks;
        for (int i = 0; i < excludedAccounts; ++i)
            marks.append(QStringLiteral("?"));
        const QString list = QStringLiteral(" NOT IN (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
        c.clause += QStringLiteral(" AND account_id") + list;
        c.bySender += QStringLiteral(" AND account_id") + list;
        c.joined += QStringLiteral(" AND m.account_id") + list;
    }
    return c;
}

// Equal dates (a message's copies in two folders) keep the order the walk of the statement with
// the lists gives them: idx_messages_date and the account's (account_id, date DESC) index hold them
// by rowid. Spelled out, so that the sender-only form lists the same ten.
const QString kRecentOrder = QStringLiteral("\n    ORDER BY date DESC, rowid\n    LIMIT 10");

} // namespace

QStringList senderProfileStatements(bool accountFiltered, int excludedAccounts)
{
    const AccountClauses c = accountClauses(accountFiltered, excludedAccounts);
    return {
        kReceivedTotals + c.bySender,
        kLast30Days + c.bySender,
        kSentTotals + c.clause,
        kRecentMessages + c.clause + kRecentOrder,
        kRecentAttachments + c.joined + QStringLiteral("\n    ORDER BY m.date DESC\n    LIMIT 5"),
        kCoRecipients + c.bySender + QStringLiteral("\n    ORDER BY date DESC LIMIT 100"),
    };
}

QString senderProfileRecentFromSenderStatement(bool accountFiltered, int excludedAccounts)
{
    return kRecentFromSender + accountClauses(accountFiltered, excludedAccounts).bySender + kRecentOrder;
}

SenderProfileReads::SenderProfileReads(SqliteConnection &db, const QString &key, const QString &listPattern,
                                       double cutoff, const std::optional<QUuid> &accountId,
                                       const QList<QUuid> &excludedAccountIds)
    : m_db(db), m_key(key), m_pattern(listPattern), m_cutoff(cutoff), m_accountId(accountId),
      m_excluded(excludedAccountIds),
      m_sql(senderProfileStatements(accountId.has_value(), int(excludedAccountIds.size())))
{
    m_sql.append(senderProfileRecentFromSenderStatement(accountId.has_value(), int(excludedAccountIds.size())));
}

SqliteArguments SenderProfileReads::withAccount(SqliteArguments args) const
{
    if (m_accountId)
        args.positional.append(uuid::toText(*m_accountId));
    for (const QUuid &excluded : m_excluded)
        args.positional.append(uuid::toText(excluded));
    return args;
}

std::optional<SqliteRow> SenderProfileReads::received()
{
    return m_db.queryOne(m_sql.at(0), withAccount({m_key}));
}

std::optional<SqliteRow> SenderProfileReads::last30Days()
{
    return m_db.queryOne(m_sql.at(1), withAccount({m_key, m_cutoff}));
}

std::optional<SqliteRow> SenderProfileReads::sent()
{
    return m_db.queryOne(m_sql.at(2), withAccount({m_pattern, m_pattern}));
}

QList<SqliteRow> SenderProfileReads::recent()
{
    return m_db.query(m_sql.at(3), withAccount({m_key, m_key, m_pattern, m_pattern}));
}

QList<SqliteRow> SenderProfileReads::recentFromSender()
{
    return m_db.query(m_sql.at(6), withAccount({m_key}));
}

QList<SqliteRow> SenderProfileReads::attachments()
{
    return m_db.query(m_sql.at(4), withAccount({m_key}));
}

QList<SqliteRow> SenderProfileReads::coRecipients()
{
    return m_db.query(m_sql.at(5), withAccount({m_key}));
}

QString ruleScanSql()
{
    return kScanSql;
}

QString ruleRereadSql()
{
    return kRereadSql;
}

QList<SqliteRow> ruleScan(SqliteConnection &db, const QString &accountId, qint64 limit)
{
    return db.query(kScanSql, {accountId, limit});
}

std::optional<SqliteRow> ruleReread(SqliteConnection &db, const QString &id)
{
    return db.queryOne(kRereadSql, {id});
}

std::optional<SqliteRow> ruleRereadState(SqliteConnection &db, const QString &id)
{
    return db.queryOne(kRereadStateSql, {id});
}

QList<SqliteRow> recentIdsForRules(SqliteConnection &db, const QString &accountId, qint64 limit)
{
    return db.query(kRecentIdsSql, {accountId, limit});
}

void writeRuleOutcome(SqliteConnection &db, const QString &id, const RuleOutcome &o)
{
    db.execute(kUpdateSql, {o.isRead, o.isImportant, o.isSpam, o.isDeleted, o.folderId, o.tagsJson, o.ruleAppliedAt,
                            o.updatedAt, id});
}

void clearUid(SqliteConnection &db, const QString &id)
{
    db.execute(kClearUidSql, {id});
}

} // namespace orvelle::MessageQueries
