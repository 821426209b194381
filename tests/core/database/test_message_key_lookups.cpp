// The statements that find the copies of a message by its Message-ID find exactly the rows whose
// LOWER(TRIM(message_id)) equals the key they are given (SQLite's TRIM: spaces only; its LOWER:
// ASCII letters only), over awkward ids: case, surrounding spaces, tabs, non-ASCII letters, blank
// and missing ids, other accounts, and rows that are deleted, junk or drafts.
#include "database/email_deduplication_service.h"
#include "database/email_message_rows.h"
#include "database/message_queries.h"
#include "database/message_queries_for_mcp.h"
#include "database/message_queries_receive.h"
#include "database/message_queries_upkeep.h"
#include "database_test_support.h"
#include "model/mail_store_keys.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QSet>
#include <QTest>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// One row of the fixture. The name is stored as the row's subject and is how the tests tell rows
// apart, so it has to be unique in the table. A messageId of nullopt stands for a row with no
// Message-ID, which is a different case from an empty one.
struct Stored {
    const char *name;
    std::optional<QString> messageId;
    // Used as the index into m_folders, and it also decides the account: 2 puts the row under
    // m_otherAccount, the others under m_account.
    int folder; // 0: inbox, 1: archive, 2: the other account's inbox
    bool read = false;
    const char *state = ""; // "deleted", "spam", "draft"
};

// Five rows of the first account share the key <case@x>: "case" and "deleted" in the inbox,
// "spaces", "junk" and "draft" in the archive. The expected counts and the read-flag checks below
// rest on this, so a row added or changed here has to be followed there.
const QList<Stored> &storedRows()
{
    static const QList<Stored> rows{
        {"case", QStringLiteral("<Case@X>"), 0},
        {"spaces", QStringLiteral("  <case@x>  "), 1, true},
        {"tab", QStringLiteral("\t<case@x>"), 0},
        {"accented upper", QStringLiteral("<ÉTÉ@x>"), 0},
        {"accented lower", QStringLiteral("<été@x>"), 1},
        {"empty", QStringLiteral(""), 0},
        {"only spaces", QStringLiteral("   "), 0},
        {"only a tab", QStringLiteral("\t"), 0},
        {"none", std::nullopt, 0},
        {"other account", QStringLiteral("<case@x>"), 2, true},
        {"deleted", QStringLiteral("<Case@X>"), 0, false, "deleted"},
        {"junk", QStringLiteral("<CASE@x>"), 1, true, "spam"},
        {"draft", QStringLiteral("<case@X>"), 1, false, "draft"},
    };
    return rows;
}

// Collects the first column of each row, whatever it is: subjects in most callers, but ids or
// message_id values in some. A query passed here must therefore select the wanted column first.
// Equal values collapse, so a comparison of two results says nothing about duplicates.
QSet<QString> names(const QList<SqliteRow> &rows)
{
    QSet<QString> out;
    for (const SqliteRow &r : rows)
        out.insert(r.value(0).toText());
    return out;
}

} // namespace

class TestMessageKeyLookups : public QObject
{
    Q_OBJECT

    std::unique_ptr<EmailDatabase> m_db;
    // Filled afresh by init(), which Qt Test runs before each test function and again before each
    // data row, so writes made by one case do not reach the next.
    QUuid m_account;
    QUuid m_otherAccount;
    QUuid m_folders[3];
    // Maps the text form of a row's id to its name in storedRows(), since ids are created anew in
    // each init().
    QHash<QString, QString> m_nameOfId;

    // The rows (by name) of the account whose LOWER(TRIM(message_id)) is the key, optionally in one folder.
    QSet<QString> expected(const QString &key, std::optional<int> folder = std::nullopt)
    {
        // The reference answer, written with the plain LOWER(TRIM(...)) expression rather than
        // through the functions under test. It has no condition on deleted, junk or draft state,
        // so such rows count as copies. The subject it selects is the row's name.
        return m_db->read([&](SqliteConnection &c) {
            QString sql = QStringLiteral("SELECT subject FROM email_messages WHERE account_id = ? AND "
                                         "LOWER(TRIM(message_id)) = ?");
            QList<SqliteValue> args{uuid::toText(m_account), key};
            if (folder) {
                sql += QStringLiteral(" AND folder_id = ?");
                args << uuid::toText(m_folders[*folder]);
            }
            return names(c.query(sql, SqliteArguments(args)));
        });
    }

    // Turns ids back into row names. An id that is not in m_nameOfId gives an empty string, which
    // is no row's name, so an unexpected id makes the comparison fail instead of being dropped.
    QSet<QString> namesOfIds(const QList<QUuid> &ids)
    {
        QSet<QString> out;
        for (const QUuid &id : ids)
            out.insert(m_nameOfId.value(uuid::toText(id)));
        return out;
    }

    // Builds the message that is looked up, without storing it. Its subject is no row's name, so
    // when a result's subject is found among the expected names, it came from a stored row and not
    // from this message. With nullopt as folder the message belongs to no folder and the tests
    // expect copies from the whole account.
    EmailMessage lookup(const QString &messageId, std::optional<int> folder)
    {
        EmailMessage m = makeMessage(m_account, folder ? std::optional<QUuid>(m_folders[*folder]) : std::nullopt,
                                     messageId, QStringLiteral("the lookup"));
        return m;
    }

private Q_SLOTS:
    void init()
    {
        m_db = openFreshDatabase(QStringLiteral("message-keys"));
        // Accounts come first, then folders, then messages, because each step uses the ids made by
        // the one before.
        m_account = insertAccount(*m_db);
        m_otherAccount = insertAccount(*m_db);
        m_folders[0] = insertFolder(*m_db, m_account, QStringLiteral("INBOX"));
        m_folders[1] = insertFolder(*m_db, m_account, QStringLiteral("Archive"));
        m_folders[2] = insertFolder(*m_db, m_otherAccount, QStringLiteral("INBOX"));
        m_nameOfId.clear();
        m_db->write([this](SqliteConnection &c) {
            // Dates rise by one per row, from 1000 to 1012 for the thirteen rows, so no two rows
            // share a date although all have the same sender.
            int date = 1000;
            for (const Stored &s : storedRows()) {
                const QString id = uuid::toText(uuid::create());
                m_nameOfId.insert(id, QString::fromLatin1(s.name));
                const QString state = QString::fromLatin1(s.state);
                // A missing Message-ID is bound as a default SqliteValue and not as an empty
                // string, which keeps "none" apart from "empty". At most one of the three state
                // flags is set per row, as state holds a single word.
                c.execute(QStringLiteral("INSERT INTO email_messages (id, account_id, folder_id, message_id, subject, "
                                         "from_email, date, is_read, is_deleted, is_spam, is_draft, synced_at, "
                                         "updated_at) VALUES (?, ?, ?, ?, ?, 'a@x.org', ?, ?, ?, ?, ?, 0, 0)"),
                          {id, uuid::toText(s.folder == 2 ? m_otherAccount : m_account),
                           uuid::toText(m_folders[s.folder]), s.messageId ? SqliteValue(*s.messageId) : SqliteValue(),
                           QString::fromLatin1(s.name), date++, s.read, state == QLatin1String("deleted"),
                           state == QLatin1String("spam"), state == QLatin1String("draft")});
            }
        });
    }

    void lookupsByKey_data()
    {
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<int>("copies"); // of the account, to keep the table honest
        // The key trims every white space and lowers every letter; the stored side only spaces and
        // ASCII letters (a tab before the stored id keeps that row out).
        QTest::newRow("other case") << "<CASE@x>" << 5;
        QTest::newRow("surrounding spaces") << "  <case@x> " << 5;
        // The key becomes <case@x>, so the five usual copies are found, but not the row "tab":
        // SQLite's TRIM leaves its tab in place, and a tab followed by <case@x> is not equal to
        // the key.
        QTest::newRow("leading tab") << "\t<case@x>" << 5;
        // The key is <été@x>, which equals the stored "accented lower". For "accented upper"
        // SQLite's LOWER yields <ÉtÉ@x>, as it changes only the T, so that row stays out and the
        // count is 1, not 2.
        QTest::newRow("non-ASCII upper case") << "<ÉTÉ@x>" << 1;
        QTest::newRow("non-ASCII lower case") << "<été@x>" << 1;
        QTest::newRow("non-ASCII with ASCII upper case") << "<été@X>" << 1;
        // Blank ids must give no key at all. If the empty string were used as a key, expected()
        // would find "empty" and "only spaces" and the count would be 2.
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("only spaces") << "   " << 0;
        QTest::newRow("only a tab") << "\t" << 0;
        QTest::newRow("unknown") << "<none@x>" << 0;
    }
    // Each statement that is handed the normalised key of a message.
    void lookupsByKey()
    {
        QFETCH(QString, messageId);
        QFETCH(int, copies);
        const std::optional<QString> key = normalizedMessageId(messageId);
        // No key: the lookups by Message-ID are not asked at all (the callers take another path).
        const QSet<QString> all = key ? expected(*key) : QSet<QString>();
        QCOMPARE(all.size(), copies);

        // Asked for blank ids too, where the answer has to be empty rather than the other rows
        // with a blank id.
        QCOMPARE(namesOfIds(m_db->read([&](SqliteConnection &c) {
                     return EmailMessageRows::storedCopyIds(lookup(messageId, std::nullopt), c);
                 })),
                 key ? all : QSet<QString>());
        // A folder can hold several copies, such as "case" and "deleted" in the inbox, and these
        // lookups return just one. The test therefore checks that something is found exactly when
        // the folder has a copy, and that it is one of them, without fixing which.
        for (int folder : {0, 1}) {
            const QSet<QString> inFolder = key ? expected(*key, folder) : QSet<QString>();
            const auto found = m_db->read([&](SqliteConnection &c) {
                return EmailMessageRows::findStoredMessageId(lookup(messageId, folder), c);
            });
            if (key) {
                QCOMPARE(found.has_value(), !inFolder.isEmpty());
                if (found)
                    QVERIFY(inFolder.contains(m_nameOfId.value(uuid::toText(*found))));
                const auto existing = m_db->read([&](SqliteConnection &c) {
                    return EmailDeduplicationService::findExisting(lookup(messageId, folder), c);
                });
                QCOMPARE(existing.has_value(), !inFolder.isEmpty());
                if (existing)
                    QVERIFY(inFolder.contains(existing->subject));
            }
        }
        // Everything below dereferences the key, so blank ids end here.
        if (!key)
            return;
        // Without a folder in the message, a copy in either folder of the account is a valid
        // answer.
        const auto anywhere = m_db->read([&](SqliteConnection &c) {
            return EmailDeduplicationService::findExisting(lookup(messageId, std::nullopt), c);
        });
        QCOMPARE(anywhere.has_value(), !all.isEmpty());
        if (anywhere)
            QVERIFY(all.contains(anywhere->subject));

        // The highest read flag of the copies, and whether a copy lies outside the inbox.
        const auto flags = m_db->read([&](SqliteConnection &c) {
            return MessageQueries::readFlagsByMessageKey(c, m_account, QStringList{*key});
        });
        // A key without copies must be absent from the map, not present with a false flag. For
        // <case@x> the flag is true because "spaces" and "junk" are read; for <été@x> it is false,
        // as "accented lower" is unread.
        QCOMPARE(flags.contains(*key), !all.isEmpty());
        if (!all.isEmpty())
            QCOMPARE(flags.value(*key), all.contains(QStringLiteral("spaces")) || all.contains(QStringLiteral("junk")));
        const auto elsewhere = m_db->read([&](SqliteConnection &c) {
            return EmailMessageRows::archivedElsewhereMessageIds(c, QStringList{*key}, m_account, m_folders[0]);
        });
        QCOMPARE(elsewhere.contains(*key), !expected(*key, 1).isEmpty());

        // Writes reach exactly the copies.
        const QSet<QString> threaded = m_db->write([&](SqliteConnection &c) {
            MessageQueries::setThreadIdByMessageKey(c, QStringLiteral("T"), 5, uuid::toText(m_account), *key);
            return names(c.query(QStringLiteral("SELECT subject FROM email_messages WHERE thread_id = 'T'")));
        });
        QCOMPARE(threaded, all);
        // The star gives the source a user state to pass on. The returned number must be that of
        // all copies, 5 for <case@x>, with the deleted, junk and draft rows included.
        EmailMessage source = lookup(messageId, std::nullopt);
        source.isStarred = true;
        const int propagated =
            m_db->write([&](SqliteConnection &c) { return EmailMessageRows::propagateUserState(source, 6, c); });
        QCOMPARE(propagated, int(all.size()));
        // All flags are cleared first, because "spaces", "junk" and "other account" are stored as
        // read and would otherwise appear in the result without having been written. Only then
        // does the set of read rows show what writeReadFlagToCopies reached.
        const QSet<QString> read = m_db->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET is_read = 0"));
            EmailMessageRows::writeReadFlagToCopies(source, true, 7, c);
            return names(c.query(QStringLiteral("SELECT subject FROM email_messages WHERE is_read = 1")));
        });
        QCOMPARE(read, all);
    }

    // Shares the ids of the other table; the copies column is not fetched, because the counts
    // there follow the normalised key, which this lookup does not use.
    void identityKeysMatchTheTrimmedValue_data() { lookupsByKey_data(); }
    // The MCP sync's candidates: the value itself goes through LOWER(TRIM(...)), blank ones too.
    void identityKeysMatchTheTrimmedValue()
    {
        QFETCH(QString, messageId);
        for (int folder : {0, 1}) {
            // Both sides go through the same SQL functions here, so results differ from the key
            // lookups. A leading tab in the value now matches the row "tab", an empty value
            // matches "empty" and "only spaces" in the inbox, and <ÉTÉ@x> matches "accented
            // upper". The row "none" never matches, since a comparison with NULL is not true.
            const QSet<QString> want = m_db->read([&](SqliteConnection &c) {
                return names(c.query(QStringLiteral("SELECT message_id FROM email_messages WHERE account_id = ? "
                                                    "AND folder_id = ? AND LOWER(TRIM(message_id)) = LOWER(TRIM(?))"),
                                     {uuid::toText(m_account), uuid::toText(m_folders[folder]), messageId}));
            });
            // The sets hold message_id values and not row names, so "case" and "deleted", which
            // have the same id text, count as one entry.
            const QSet<QString> got = m_db->read([&](SqliteConnection &c) {
                return names(MessageQueries::identityKeysMatching(c, m_account, m_folders[folder],
                                                                  MessageQueries::lastRowid(c),
                                                                  MessageQueries::IdentityField::messageId, messageId));
            });
            QCOMPARE(got, want);
        }
    }

    // From one stored row to its copies (the local state tools), and the read-state repair at
    // opening, for each row of the table.
    void copiesOfEachStoredRow()
    {
        for (const Stored &s : storedRows()) {
            // The reference query below is bound to m_account, so a row of the other account has
            // no place in it.
            if (s.folder == 2)
                continue;
            const QString name = QString::fromLatin1(s.name);
            // A search by value, which works because row names are unique.
            const QString id = m_nameOfId.key(name);
            // Qt's trimmed() strips tabs as well as spaces, unlike SQLite's TRIM. An id that is
            // only a tab therefore counts as blank here.
            const QString trimmed = s.messageId ? s.messageId->trimmed() : QString();
            const auto match =
                m_db->read([&](SqliteConnection &c) { return MessageQueries::localCopyMatch(c, *uuid::parse(id)); });
            // A match is required for rows with a blank or missing id too, before they are
            // skipped.
            QVERIFY2(match, s.name);
            if (trimmed.isEmpty())
                continue; // matched by subject, sender and date instead
            // The second condition makes the comparison exact in case. Starting from "case" the
            // copies are "case" and "deleted", both <Case@X>, but not "junk" with <CASE@x>.
            // Starting from "tab" the trimmed id is <case@x>, so the answer is "spaces" and not
            // the row "tab" itself. The query selects ids, so names() returns ids here.
            const QSet<QString> want = m_db->read([&](SqliteConnection &c) {
                return names(c.query(QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND "
                                                    "LOWER(TRIM(message_id)) = LOWER(?) AND TRIM(message_id) = ?"),
                                     {uuid::toText(m_account), trimmed, trimmed}));
            });
            const QStringList got =
                m_db->read([&](SqliteConnection &c) { return MessageQueries::localCopyIds(c, *match); });
            QCOMPARE(QSet<QString>(got.cbegin(), got.cend()), want);
        }
    }

    // Every statement that looks copies up by their key reads the badge index for them, never the
    // table (a folder's or account's rows one by one).
    void everyKeyLookupReadsTheBadgeIndex()
    {
        // The path has to be taken before the database is closed. The log is created before the
        // database is opened again, so it is in place before the new connection runs its first
        // statement.
        const QString path = m_db->path();
        m_db.reset();
        StatementLog trace;
        m_db = std::make_unique<EmailDatabase>(path);
        const QString key = QStringLiteral("<case@x>");
        // Two messages with the same key in different case, one for the inbox and one for the
        // archive, so that findStoredCopies gets a batch. Results are ignored in this test; the
        // calls only serve to get their statements into the log.
        EmailMessage m = lookup(QStringLiteral("<CASE@X>"), 0);
        EmailMessage filed = lookup(QStringLiteral("<Case@x>"), 1);
        m_db->write([&](SqliteConnection &c) {
            EmailMessageRows::storedCopyIds(m, c);
            EmailMessageRows::findStoredMessageId(m, c);
            EmailDeduplicationService::findExisting(m, c);
            EmailDeduplicationService::findExisting(lookup(key, std::nullopt), c);
            MessageQueries::readFlagsByMessageKey(c, m_account, {key});
            EmailMessageRows::archivedElsewhereMessageIds(c, {key}, m_account, m_folders[0]);
            MessageQueries::findStoredCopies(c, {m, filed}, m_folders[0]);
            // An id that no stored row has, so this message is new to the folder.
            MessageQueries::writeNewMessages(c, {lookup(QStringLiteral("<new@x>"), 0)}, m_folders[0]);
            MessageQueries::identityKeysMatching(c, m_account, m_folders[0], MessageQueries::lastRowid(c),
                                                 MessageQueries::IdentityField::messageId, key);
            MessageQueries::localCopyIds(c, *MessageQueries::localCopyMatch(c, *uuid::parse(m_nameOfId.key("case"))));
            MessageQueries::setThreadIdByMessageKey(c, QStringLiteral("T"), 1, uuid::toText(m_account), key);
            EmailMessageRows::writeReadFlagToCopies(m, true, 2, c);
            EmailMessageRows::propagateUserState(m, 3, c);
            // Orphans: rows whose folder is gone, with copies in living folders.
            c.execute(QStringLiteral("UPDATE email_messages SET folder_id = NULL WHERE subject = 'case'"));
            MessageQueries::repairOrphanMessages(c);
        });
        // Picks the lookups out of the log by the way they compare badge_key, and keeps each text
        // once. The minimum count below matters: if the statements changed their wording and the
        // filter matched nothing, the loop over them would pass without checking anything.
        QStringList lookups;
        for (const QString &sql : trace.all())
            if (sql.contains(QStringLiteral("badge_key = 'mid:'")) || sql.contains(QStringLiteral("badge_key IN")))
                if (!lookups.contains(sql))
                    lookups << sql;
        // storedCopyIds, findStoredMessageId, two of findExisting, readFlagsByMessageKey,
        // archivedElsewhereMessageIds, findStoredCopies, writeNewMessages' check, identityKeysMatching,
        // localCopyMatch, setThreadIdByMessageKey, writeReadFlagToCopies, propagateUserState, three
        // orphan repairs.
        QVERIFY2(lookups.size() >= 15, qPrintable(lookups.join(QStringLiteral("\n"))));
        for (const QString &sql : std::as_const(lookups)) {
            // EXPLAIN QUERY PLAN makes SQLite describe its plan without running the statement, so
            // even the updates among the lookups can go through read() and change nothing. The
            // steps are joined into one text, in which the index has to be named.
            const QString plan = m_db->read([&](SqliteConnection &c) {
                QStringList out;
                for (const SqliteRow &r : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
                    out << r[QStringLiteral("detail")].toText();
                return out.join(QLatin1Char(';'));
            });
            QVERIFY2(plan.contains(QStringLiteral("idx_messages_badge_key")),
                     qPrintable(sql + QStringLiteral("\n") + plan));
        }
    }

    void readStateRepairReachesEveryCopy_data()
    {
        QTest::addColumn<QString>("readRow");
        // One case per row of the first account, including those with blank ids, for which nothing
        // but the row itself may end up read.
        for (const Stored &s : storedRows())
            if (s.folder != 2)
                QTest::newRow(s.name) << QString::fromLatin1(s.name);
    }
    // One row is read, the others unread; after the next opening exactly the unread rows with the
    // same LOWER(TRIM(message_id)) in the account are read too (blank ids never change).
    void readStateRepairReachesEveryCopy()
    {
        QFETCH(QString, readRow);
        const QString path = m_db->path();
        const QSet<QString> want = m_db->write([&](SqliteConnection &c) {
            // The order matters: the pending table is emptied after the general reset and before
            // the one row is marked, so nothing that was recorded there earlier is left when the
            // database is opened again.
            c.execute(QStringLiteral("UPDATE email_messages SET is_read = 0"));
            c.execute(QStringLiteral("DELETE FROM email_read_state_pending"));
            c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE subject = ?"), {readRow});
            QSet<QString> rows = names(c.query(
                QStringLiteral("SELECT t.subject FROM email_messages AS t, email_messages AS s WHERE s.subject = ? "
                               "AND t.account_id = s.account_id AND TRIM(s.message_id) != '' AND "
                               "LOWER(TRIM(t.message_id)) = LOWER(TRIM(s.message_id))"),
                {readRow}));
            // The query leaves out blank and missing ids, so for "empty", "only spaces" and "none"
            // it returns nothing, although the row itself stays read. For "case" the result is the
            // five copies of <case@x>; for "tab" it is that row alone.
            rows.insert(readRow);
            return rows;
        });
        // The first instance is closed before the same path is opened again, because the repair
        // under test belongs to opening. The final query covers both accounts, so "other account",
        // reset to unread above, must have stayed unread.
        m_db.reset();
        EmailDatabase reopened(path);
        QVERIFY(reopened.isOpen());
        QCOMPARE(reopened.read([](SqliteConnection &c) {
            return names(c.query(QStringLiteral("SELECT subject FROM email_messages WHERE is_read = 1")));
        }),
                 want);
    }
};

ORVELLE_TEST(TestMessageKeyLookups)
#include "test_message_key_lookups.moc"
