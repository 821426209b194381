#pragma once
// The statements the rules subsystem runs on email_messages (and their attachments): the sender
// profile's six reads and the rule application's scan and writes. On the connection given.
#include "platform/sqlite_connection.h"

#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::MessageQueries {

// The six sender-profile statements (received totals, last 30 days, sent totals, recent messages,
// recent attachments, co-recipients), optionally of one account and without `excludedAccounts`
// accounts (one placeholder each); with the filter, each takes the account last.
QStringList senderProfileStatements(bool accountFiltered, int excludedAccounts = 0);
// The recent messages (the fourth statement's columns and order) of an address that no address
// list of those rows holds, as the sent totals tell: its own mail only, taking just the address.
QString senderProfileRecentFromSenderStatement(bool accountFiltered, int excludedAccounts = 0);

// The reads of one profile (the six statements, the recent messages in either form), each run
// when asked for. `key` is the lower-cased address, `listPattern` its LIKE pattern inside an
// address list, `cutoff` the start of the last 30 days.
class SenderProfileReads
{
public:
    SenderProfileReads(SqliteConnection &db, const QString &key, const QString &listPattern, double cutoff,
                       const std::optional<QUuid> &accountId, const QList<QUuid> &excludedAccountIds);
    std::optional<SqliteRow> received();   // c, first_d, last_d
    std::optional<SqliteRow> last30Days(); // c
    std::optional<SqliteRow> sent();       // c, last_d
    QList<SqliteRow> recent();             // id, subject, date, folder_id, is_sent
    QList<SqliteRow> recentFromSender();   // the same where sent() counted none
    QList<SqliteRow> attachments();        // id, filename, size, date, subject
    QList<SqliteRow> coRecipients();       // to_contacts, cc_contacts

private:
    SqliteArguments withAccount(SqliteArguments args) const;

    SqliteConnection &m_db;
    QString m_key, m_pattern;
    double m_cutoff;
    std::optional<QUuid> m_accountId;
    QList<QUuid> m_excluded;
    QStringList m_sql;
};

// The rule scan: id, account_id, folder_id, uid, message_id, subject, from_name, from_email,
// text_body, html_body, preview, date, is_read, has_attachments, is_important, is_spam,
// is_deleted, tags; of the account's newest mail, neither deleted nor drafts.
QString ruleScanSql();   // arguments: account id, limit
QString ruleRereadSql(); // argument: message id
QList<SqliteRow> ruleScan(SqliteConnection &db, const QString &accountId, qint64 limit);
std::optional<SqliteRow> ruleReread(SqliteConnection &db, const QString &id);
// The reread's columns with text_body and html_body NULL.
std::optional<SqliteRow> ruleRereadState(SqliteConnection &db, const QString &id);
// The newest `limit` ids of the account, neither deleted nor drafts.
QList<SqliteRow> recentIdsForRules(SqliteConnection &db, const QString &accountId, qint64 limit);
struct RuleOutcome {
    bool isRead = false, isImportant = false, isSpam = false, isDeleted = false;
    SqliteValue folderId; // NULL: none
    QString tagsJson;
    double ruleAppliedAt = 0, updatedAt = 0;
};
void writeRuleOutcome(SqliteConnection &db, const QString &id, const RuleOutcome &outcome);
void clearUid(SqliteConnection &db, const QString &id);

} // namespace orvelle::MessageQueries
