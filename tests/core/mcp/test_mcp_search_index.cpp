// search_messages through the trigram index: the same rows in the same order as the plain LIKE
// scan, and the index kept in step with email_messages by the schema's triggers and back-fill.
#include "test_registry.h"

#include "database/email_database.h"
#include "database/email_message_row.h"
#include "mcp/mcp_core_tools.h"
#include "platform/uuid.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;

namespace {

// Compares the message search of the tool with a plain LIKE scan and checks that the full-text
// index holds the current texts of the stored messages. Saved changes are first noted in
// email_messages_fts_pending; catchUpSearchIndex or the idle worker then writes the documents, and
// search has to be right before and after that step. The tests of search, triggers and idle work
// use the shared database filled by seed. The others build a file in a temporary directory, put
// its index into an older or disturbed state, and check what opening or maintenance makes of it.
const QString kMain = QStringLiteral("0000000A-0000-4000-8000-000000000001");
const QString kOther = QStringLiteral("0000000A-0000-4000-8000-000000000002");
const QString kPrivate = QStringLiteral("0000000A-0000-4000-8000-000000000003");
const QString kInbox = QStringLiteral("0000000F-0000-4000-8000-000000000001");
const QString kArchive = QStringLiteral("0000000F-0000-4000-8000-000000000002");
const QString kOtherInbox = QStringLiteral("0000000F-0000-4000-8000-000000000003");
const QString kPrivateInbox = QStringLiteral("0000000F-0000-4000-8000-000000000004");
constexpr int kBulk = 2100; // more index hits than the search reads one by one

// Only the id and the privacy flag vary; the remaining columns get fixed values because no test
// here looks at them.
void insertAccount(SqliteConnection &db, const QString &id, bool isPrivate)
{
    db.execute("INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, imap_port, "
               "imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, is_default, is_privacy_mode_enabled, "
               "created_at, updated_at) VALUES (?, 'a@example.org', 'A', 'custom', 'h', 993, 'ssl', 'h', 587, 'ssl', 1, 0, ?, 0, 0)",
               {id, isPrivate});
}

void insertFolder(SqliteConnection &db, const QString &id, const QString &account)
{
    db.execute("INSERT INTO email_folders (id, account_id, name, type, path, unread_count, total_count) "
               "VALUES (?, ?, 'F', 'inbox', ?, 0, 0)",
               {id, account, id});
}

// Preview and body are taken as SqliteValue so that a caller can store NULL. The id is a fresh
// UUID that is not handed back, so the tests pick out their rows by date instead.
void insertMessage(SqliteConnection &db, const QString &account, const QString &folder, const QString &subject,
                   const SqliteValue &preview, const SqliteValue &body, double date, const QString &from = "ann@example.org",
                   bool deleted = false, bool spam = false)
{
    db.execute("INSERT INTO email_messages (id, account_id, folder_id, subject, from_email, preview, text_body, date, "
               "is_deleted, is_spam, synced_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)",
               {uuid::toText(uuid::create()), account, folder, subject, from, preview, body, date, deleted, spam});
}

void seed()
{
    EmailDatabase::shared().write([](SqliteConnection &db) {
        // Children are deleted before their parents, and everything happens in one write, so seed
        // can be run again over whatever an earlier test left behind.
        db.execute("DELETE FROM email_attachments");
        db.execute("DELETE FROM email_messages");
        db.execute("DELETE FROM email_folders");
        db.execute("DELETE FROM email_accounts");
        insertAccount(db, kMain, false);
        insertAccount(db, kOther, false);
        insertAccount(db, kPrivate, true);
        insertFolder(db, kInbox, kMain);
        insertFolder(db, kArchive, kMain);
        insertFolder(db, kOtherInbox, kOther);
        insertFolder(db, kPrivateInbox, kPrivate);
        const SqliteValue null;
        // This row and the next share date 100 but lie in different folders, so a search for hello
        // also exercises the order of equal dates.
        insertMessage(db, kMain, kInbox, "Hello World", "hello preview", "A body about Ärger und Straße", 100);
        insertMessage(db, kMain, kArchive, "hello again", null, null, 100);
        insertMessage(db, kMain, kInbox, "50% off today", "price 50 percent", "fifty", 90);
        insertMessage(db, kMain, kInbox, "50x off", "abc and a_c", "say \"hi\" there", 90);
        insertMessage(db, kMain, kArchive, "日本語のテキスト", "日本語", "emoji 😀ok here", 90);
        insertMessage(db, kOther, kOtherInbox, "ÄRGER im Büro", "three   spaces", "needle in a stack", 80, "Bob@Example.ORG");
        insertMessage(db, kOther, kOtherInbox, "tie one", "tie", "tie", 70);
        insertMessage(db, kMain, kArchive, "tie two", "tie", "tie", 70);
        insertMessage(db, kMain, kInbox, "tie three", "tie", "tie", 70);
        // This row and the two after it are there to stay hidden: one is deleted, one is spam, one
        // belongs to the account in privacy mode. The last also contains hello, so that search
        // would return 3 rows instead of 2 if the account filter were lost.
        insertMessage(db, kMain, kInbox, "deletedword here", "x", "x", 60, "ann@example.org", true, false);
        insertMessage(db, kMain, kInbox, "spamword here", "x", "x", 60, "ann@example.org", false, true);
        insertMessage(db, kPrivate, kPrivateInbox, "secretword hello", "x", "x", 60);
        // Preview and subject are equal here, the case in which the index document holds NULL as
        // its preview.
        insertMessage(db, kMain, kInbox, "Headers only here", "Headers only here", null, 85);
        // Even numbers go to kOther and odd ones to kMain, 1050 each; odd multiples of 3 land in
        // the archive folder. The dates run from 10 to 16 with 300 messages on each, which gives
        // large groups of ties.
        for (int i = 0; i < kBulk; ++i)
            insertMessage(db, (i % 2) ? kMain : kOther, (i % 2) ? ((i % 3) ? kInbox : kArchive) : kOtherInbox,
                          QStringLiteral("bulkword %1").arg(i), "p", "b", 10 + (i % 7));
    });
}

// The statement the tool runs without the index: the query as plain text in one LIKE pattern.
QStringList plainScan(const QString &query, const QString &accountId, int limit)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QString pattern = query;
        // The backslash must be doubled first; done later, it would also double the ones just put
        // before % and _. The query 50% becomes the pattern %50\%%, in which only the outer
        // percent signs are wildcards.
        pattern.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_");
        pattern = "%" + pattern + "%";
        // The privacy filter is part of the shared condition, so it also applies when the private
        // account is asked for by id. Equal dates have no second sort key here: their order is
        // whatever this scan yields, and the tool has to yield the same.
        const QString match =
            "is_deleted = 0 AND is_spam = 0 AND account_id NOT IN (SELECT id FROM email_accounts WHERE "
            "is_privacy_mode_enabled = 1) AND (subject LIKE ? ESCAPE '\\' OR from_email LIKE ? ESCAPE "
            "'\\' OR preview LIKE ? ESCAPE '\\' OR text_body LIKE ? ESCAPE '\\') ORDER BY date DESC LIMIT ?";
        const QList<SqliteRow> rows = accountId.isEmpty()
            ? db.query("SELECT id FROM email_messages WHERE " + match, {pattern, pattern, pattern, pattern, limit})
            : db.query("SELECT id FROM email_messages WHERE account_id = ? AND " + match,
                       {accountId, pattern, pattern, pattern, pattern, limit});
        QStringList ids;
        for (const SqliteRow &row : rows)
            ids.append(row.value(0).toText());
        return ids;
    });
}

// Returns the ids in the order in which the tool lists them. An empty account id means all
// accounts and is expressed by leaving the argument out.
QStringList toolIds(const QString &query, const QString &accountId, int limit)
{
    QJsonObject arguments{{"query", query}, {"limit", limit}};
    if (!accountId.isEmpty())
        arguments.insert("accountId", accountId);
    QStringList ids;
    for (const QJsonValue &v : MCPStdioServer::searchMessagesTool(arguments))
        ids.append(v.toObject().value("id").toString());
    return ids;
}

// Every message has exactly one document holding its current texts (the preview where it is not the subject).
void verifyIndexInStep(SqliteConnection &db)
{
    // Equal totals alone would miss a document under the wrong rowid, and the join alone would
    // miss a surplus document. Together they prove one matching document for each message.
    const qint64 messages = db.scalar("SELECT count(*) FROM email_messages").toInteger();
    QCOMPARE(db.scalar("SELECT count(*) FROM email_messages_fts").toInteger(), messages);
    // IS treats two NULLs as equal, where = would yield NULL and drop messages without a body or
    // preview from the count.
    QCOMPARE(db.scalar("SELECT count(*) FROM email_messages AS m "
                       "JOIN email_messages_fts AS f ON f.rowid = m.rowid WHERE f.subject IS m.subject AND "
                       "f.from_email IS m.from_email AND f.text_body IS m.text_body AND "
                       "f.preview IS (CASE WHEN m.preview = m.subject THEN NULL ELSE m.preview END)")
                 .toInteger(),
             messages);
    // This FTS5 command checks the index structure against the stored documents and fails the
    // statement on a mismatch. It has the form of an INSERT, so this helper needs a connection
    // from write().
    db.execute("INSERT INTO email_messages_fts (email_messages_fts, rank) VALUES ('integrity-check', 0)");
}

} // namespace

// Qt Test runs the slots in the order of declaration. A test that relies on the contents of the
// shared database calls seed itself, so it does not depend on what ran before it.
class TestMcpSearchIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameResultsAsPlainScan_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("expected"); // rows the plain scan returns, to keep the table honest
        QTest::newRow("ascii word, all cases") << "hello" << "" << 20 << 2;
        QTest::newRow("ascii word, upper case query") << "HELLO" << "" << 20 << 2;
        QTest::newRow("one account") << "hello" << kMain << 20 << 2;
        QTest::newRow("other account") << "hello" << kOther << 20 << 0;
        // LIKE folds the case of ASCII letters only. The capital Ä has to match exactly while rger
        // also matches RGER, so both the body with Ärger and the subject with ÄRGER are found.
        QTest::newRow("non-ascii, same case") << "Ärger" << "" << 20 << 2;
        // The trigram tokenizer folds case beyond ASCII as well, so index hits by themselves would
        // offer both Ä rows here. The texts have to be compared again to arrive at 0.
        QTest::newRow("non-ascii, other case is not folded") << "ärger" << "" << 20 << 0;
        QTest::newRow("non-ascii upper case") << "ÄRGER" << "" << 20 << 2;
        QTest::newRow("eszett") << "Straße" << "" << 20 << 1;
        QTest::newRow("cjk") << "日本語" << "" << 20 << 1;
        QTest::newRow("emoji") << "😀ok" << "" << 20 << 1;
        // One or two characters form no trigram, and searchIndexQuery returns an empty expression
        // for them. Such a search must still find its rows.
        QTest::newRow("one character") << "ü" << "" << 20 << 1;
        QTest::newRow("two characters") << "日本" << "" << 20 << 1;
        QTest::newRow("percent is a character") << "50%"
                                                << "" << 20 << 1;
        QTest::newRow("percent inside") << "50% off"
                                        << "" << 20 << 1;
        // With % as a wildcard this would match the subject "50% off today"; taken literally it
        // matches nothing.
        QTest::newRow("percent matches no other character") << "50%off"
                                                            << "" << 20 << 0;
        QTest::newRow("underscore is a character") << "a_c"
                                                   << "" << 20 << 1;
        // As wildcards the underscores would match "off toda" in the subject "50% off today".
        QTest::newRow("underscore matches no other character") << "_ff tod_"
                                                               << "" << 20 << 0;
        // If either character acted as a wildcard, this would return rows up to the limit of 100
        // instead of none.
        QTest::newRow("only percent and underscore") << "%_%"
                                                     << "" << 100 << 0;
        QTest::newRow("double quotes") << "say \"hi\"" << "" << 20 << 1;
        QTest::newRow("spaces") << "   " << "" << 20 << 1;
        QTest::newRow("sender address, case") << "bob@example.org" << "" << 20 << 1;
        QTest::newRow("body only") << "needle" << "" << 20 << 1;
        // The words are in the subject and the preview, but the document keeps only the subject.
        // Leaving the equal preview out must not lose the hit.
        QTest::newRow("known by its headers, preview is the subject") << "ders only"
                                                                      << "" << 20 << 1;
        QTest::newRow("deleted row") << "deletedword" << "" << 20 << 0;
        QTest::newRow("spam row") << "spamword" << "" << 20 << 0;
        QTest::newRow("private account") << "secretword" << "" << 20 << 0;
        QTest::newRow("private account by id") << "secretword" << kPrivate << 20 << 0;
        QTest::newRow("date ties across folders") << "tie" << "" << 20 << 3;
        QTest::newRow("date ties in one account") << "tie" << kMain << 20 << 2;
        QTest::newRow("no hit") << "zz-nothing" << "" << 20 << 0;
        QTest::newRow("many hits, limit") << "bulkword" << "" << 100 << 100;
        QTest::newRow("many hits, one account") << "bulkword" << kMain << 100 << 100;
        // Only odd numbers belong to kMain. Those beginning with 20 are 5 from 200 to 209 and 50
        // from 2000 to 2099, which makes 55.
        QTest::newRow("many hits, narrowed by digits") << "bulkword 20" << kMain << 100 << 55;
        // The newest date among these rows is 16, shared by 300 of them, so the single row
        // returned depends entirely on breaking ties as the plain scan does.
        QTest::newRow("many hits, limit 1") << "ulkwor" << "" << 1 << 1;
    }
    void sameResultsAsPlainScan()
    {
        QFETCH(QString, query);
        QFETCH(QString, accountId);
        QFETCH(int, limit);
        QFETCH(int, expected);
        // The static initialiser runs seed through the comma operator on the first row only. Later
        // rows reuse the data, since this test changes the index but not the messages.
        static const bool seeded = (seed(), true);
        Q_UNUSED(seeded);
        const QStringList plain = plainScan(query, accountId, limit);
        QCOMPARE(plain.size(), expected);
        // Saved but not yet indexed: a third of the messages noted and their documents gone.
        EmailDatabase::shared().write([](SqliteConnection &db) {
            // The condition picks the dates 90, 60, 15 and 12. OR IGNORE is needed because a
            // message may already be noted, for instance by the seeding just before the first row.
            db.execute("INSERT OR IGNORE INTO email_messages_fts_pending (docid) "
                       "SELECT rowid FROM email_messages WHERE date % 3 = 0");
            // Removes the documents of everything noted, including notes that were there before.
            // The index now lacks these messages entirely, so only a search that also looks at the
            // noted rows can find them.
            db.execute("DELETE FROM email_messages_fts WHERE rowid IN (SELECT docid FROM email_messages_fts_pending)");
        });
        // Lists are compared element by element, so the order has to agree as well as the set of
        // ids.
        QCOMPARE(toolIds(query, accountId, limit), plain);
        EmailDatabase::shared().catchUpSearchIndex();
        QCOMPARE(toolIds(query, accountId, limit), plain);
    }

    // The index is built with detail = none, which keeps no token positions and so allows no
    // phrase of several tokens. A query is therefore split into overlapping trigrams, each quoted
    // as a single token and joined by AND. Such a match only says that all pieces occur somewhere,
    // not that they are adjacent.
    void searchIndexQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "hello"
                               << "\"hel\" AND \"ell\" AND \"llo\"";
        QTest::newRow("three characters") << "abc"
                                          << "\"abc\"";
        QTest::newRow("too short") << "ab" << "";
        // Inside a quoted FTS5 string neither character is special, so they stay as they are,
        // without the backslashes a LIKE pattern needs.
        QTest::newRow("percent and underscore are characters") << "ab%c_"
                                                               << "\"ab%\" AND \"b%c\" AND \"%c_\"";
        // The text has two trigrams, at positions 0 and 1, but they are equal and a second copy
        // would not narrow the match.
        QTest::newRow("repeated trigram once") << "aaaa"
                                               << "\"aaa\"";
        // QString stores each of these characters as two UTF-16 units. Trigrams are counted in
        // code points, so six units make one trigram here, and the four units of the two-character
        // row below make none.
        QTest::newRow("three code points outside the BMP") << "😀😀😀" << "\"😀😀😀\"";
        QTest::newRow("outside the BMP, mixed") << "😀a😀b"
                                                << "\"😀a😀\" AND \"a😀b\"";
        QTest::newRow("two code points outside the BMP") << "😀😀" << "";
        QTest::newRow("quotes doubled") << "a\"b" << "\"a\"\"b\"";
        // The quote is doubled after the text has been split. The pieces are a"b and "bc; doubling
        // first would have counted the added quote as a character.
        QTest::newRow("quotes in two trigrams") << "a\"bc"
                                                << "\"a\"\"b\" AND \"\"\"bc\"";
    }
    void searchIndexQuery()
    {
        QFETCH(QString, query);
        QFETCH(QString, expected);
        QCOMPARE(MCPStdioServer::searchIndexQuery(query), expected);
    }

    // Each change of a message, through the paths the code uses, leaves the index in step.
    void triggersKeepIndexInStep_data()
    {
        QTest::addColumn<QString>("sql");
        // Three seeded messages have date 90. Their subjects change, so the old documents must not
        // survive beside the new ones.
        QTest::newRow("update of a text") << "UPDATE email_messages SET subject = 'renamed ' || subject WHERE date = 90";
        // Changes no indexed column, so every document must still be correct afterwards.
        QTest::newRow("update of a flag") << "UPDATE email_messages SET is_read = 1, is_starred = 1";
        QTest::newRow("text set to NULL") << "UPDATE email_messages SET text_body = NULL, preview = NULL WHERE date = 100";
        // Documents are keyed by rowid, not by message id, so a new id must neither lose nor
        // duplicate one.
        QTest::newRow("id changed") << "UPDATE email_messages SET id = 'X' || id WHERE date = 80";
        QTest::newRow("delete") << "DELETE FROM email_messages WHERE date = 70";
        // REPLACE removes the row with the same id and inserts another under a new rowid, so the
        // document under the old rowid has to disappear too. Preview and body are not listed and
        // become NULL.
        QTest::newRow("insert or replace") << "INSERT OR REPLACE INTO email_messages (id, account_id, subject, from_email, date, "
                                              "synced_at, updated_at) SELECT id, account_id, 'replaced', 'r@x', date, 0, 0 "
                                              "FROM email_messages WHERE date = 90";
        // Each selected id exists already, so the conflict branch updates the row in place and
        // keeps its rowid. The rows of date 60 are the deleted, spam and private ones, which
        // search hides, so it is verifyIndexInStep that checks their documents.
        QTest::newRow("upsert") << "INSERT INTO email_messages (id, account_id, subject, from_email, date, synced_at, updated_at) "
                                   "SELECT id, account_id, 'upserted', 'u@x', date, 0, 0 FROM email_messages WHERE date = 60 "
                                   "ON CONFLICT(id) DO UPDATE SET subject = excluded.subject, text_body = 'new body'";
        // No statement names email_messages here: the foreign key removes the 1052 messages of
        // this account, and the triggers have to fire for those deletions as well.
        QTest::newRow("account deleted (cascade)") << "DELETE FROM email_accounts WHERE id = '" + kOther + "'";
    }
    void triggersKeepIndexInStep()
    {
        QFETCH(QString, sql);
        // Runs for each row, because the statement of the previous row has changed or deleted
        // messages.
        seed();
        EmailDatabase::shared().write([&](SqliteConnection &db) { db.execute(sql); });
        EmailDatabase::shared().catchUpSearchIndex();
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            QCOMPARE(db.scalar("SELECT count(*) FROM email_messages_fts_pending").toInteger(), qint64(0));
            verifyIndexInStep(db);
        });
        // The same words are searched after every statement. Many are absent for a given row, and
        // then both sides must be empty: a stale document must not bring back an old text.
        for (const QString &query : {QStringLiteral("renamed"), QStringLiteral("replaced"), QStringLiteral("upserted"),
                                     QStringLiteral("new body"), QStringLiteral("hello"), QStringLiteral("tie")})
            QCOMPARE(toolIds(query, "", 100), plainScan(query, "", 100));
    }

    // Nobody asks for it: once the database has been idle for a moment, its worker writes the
    // documents of what was saved, in slices, and search finds the same rows before and after.
    void idleWorkerCatchesUp()
    {
        seed();
        EmailDatabase::shared().write([](SqliteConnection &db) {
            // The dates from 5000 up are all different and newer than the seeded ones, so the
            // first 100 hits are the numbers 1199 down to 1100 in a fixed order.
            for (int i = 0; i < 1200; ++i)
                insertMessage(db, kMain, kInbox, QStringLiteral("idle batch %1").arg(i), "p", "idleword", 5000 + i);
        });
        const QStringList before = toolIds("idleword", "", 100);
        QCOMPARE(before.size(), 100);
        QCOMPARE(before, plainScan("idleword", "", 100));
        const auto pending = [] {
            return EmailDatabase::shared().read(
                [](SqliteConnection &db) { return db.scalar("SELECT count(*) FROM email_messages_fts_pending").toInteger(); });
        };
        // Evaluates pending() again and again for up to 10 seconds. Nothing here calls
        // catchUpSearchIndex, so the count can reach 0 only through the worker.
        QTRY_COMPARE_WITH_TIMEOUT(pending(), qint64(0), 10000);
        EmailDatabase::shared().write([](SqliteConnection &db) { verifyIndexInStep(db); });
        QCOMPARE(toolIds("idleword", "", 100), before);
    }

    // An existing file without the index gets it filled by the schema setup, and VACUUM
    // (which may renumber the messages' rowids) does not disturb it.
    void backfillAndVacuum()
    {
        QTemporaryDir dir(QDir::homePath() + "/search-XXXXXX");
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("email.db");
        {
            // The inner block destroys this object, and with it closes the file, before the file
            // is opened a second time below.
            EmailDatabase db(path);
            db.write([](SqliteConnection &c) {
                // The triggers go as well as the table, so the messages inserted next leave no
                // note of any kind and only the schema setup can discover that they lack
                // documents.
                for (const char *sql :
                     {"DROP TRIGGER email_messages_fts_replace", "DROP TRIGGER email_messages_fts_insert",
                      "DROP TRIGGER email_messages_fts_delete", "DROP TRIGGER email_messages_fts_update",
                      "DROP TABLE email_messages_fts"})
                    c.execute(QString::fromLatin1(sql));
                insertAccount(c, kMain, false);
                insertFolder(c, kInbox, kMain);
                for (int i = 0; i < 50; ++i)
                    insertMessage(c, kMain, kInbox, QStringLiteral("old message %1").arg(i), "p", "body", i);
                // Leaves the 30 messages dated 20 to 49 and a gap at the low rowids, which gives a
                // later VACUUM something to close up.
                c.execute("DELETE FROM email_messages WHERE date < 20");
            });
        }
        EmailDatabase reopened(path);
        // There is no catch-up before this check: the back-fill has to be complete when the
        // constructor returns.
        reopened.write([](SqliteConnection &c) {
            verifyIndexInStep(c);
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages").toInteger(), qint64(30));
            // Matches "old message 30" to "old message 39". Number 3 itself was among the deleted
            // rows.
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts WHERE email_messages_fts MATCH ?",
                              {MCPStdioServer::searchIndexQuery("message 3")})
                         .toInteger(),
                     qint64(10));
        });
        {
            // VACUUM runs through a connection of its own while the reopened database object stays
            // alive, so that object must cope with a file rewritten underneath it.
            SqliteConnection c(path);
            c.execute("VACUUM");
        }
        // A deletion after the VACUUM shows whether documents and rows still share their rowids:
        // with a shifted numbering the wrong documents would be removed.
        reopened.write([](SqliteConnection &c) { c.execute("DELETE FROM email_messages WHERE date >= 40"); });
        reopened.catchUpSearchIndex();
        reopened.write([](SqliteConnection &c) { verifyIndexInStep(c); });
    }

    // A file whose index keeps token positions (every earlier version) opens with the lean index:
    // its mail stays, the worker fills the new documents, and they find what the old ones did.
    void indexWithPositionsIsRebuiltLean()
    {
        QTemporaryDir dir(QDir::homePath() + "/search-XXXXXX");
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("email.db");
        const QString query = MCPStdioServer::searchIndexQuery("message 1");
        {
            EmailDatabase db(path);
            db.write([](SqliteConnection &c) {
                insertAccount(c, kMain, false);
                insertFolder(c, kInbox, kMain);
                // Odd numbers get a preview equal to the subject, and only multiples of 3 get a
                // body, so all four combinations occur among the 40 messages.
                for (int i = 0; i < 40; ++i) {
                    const QString subject = QStringLiteral("old message %1").arg(i);
                    insertMessage(c, kMain, kInbox, subject, i % 2 ? SqliteValue(subject) : SqliteValue("a preview"),
                                  i % 3 ? SqliteValue() : SqliteValue(QStringLiteral("body of %1").arg(i)), i);
                }
            });
            // Empties the pending notes first. Whatever is rebuilt after reopening is then due to
            // the layout of the index and not to leftover work.
            db.catchUpSearchIndex();
            db.write([](SqliteConnection &c) {
                // Recreates the index without detail = none, so FTS5 keeps positions, and copies
                // every preview, even one equal to the subject. The opening must recognise this
                // from the table definition.
                c.execute("DROP TABLE email_messages_fts");
                c.execute("CREATE VIRTUAL TABLE email_messages_fts USING fts5(subject, from_email, preview, text_body, "
                          "tokenize = 'trigram')");
                c.execute("INSERT INTO email_messages_fts (rowid, subject, from_email, preview, text_body) "
                          "SELECT rowid, subject, from_email, preview, text_body FROM email_messages");
            });
        }
        EmailDatabase reopened(path);
        reopened.read([](SqliteConnection &c) {
            QVERIFY(c.scalar("SELECT sql FROM sqlite_master WHERE name = 'email_messages_fts'")
                        .toText()
                        .contains("detail = none"));
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages").toInteger(), qint64(40));
        });
        reopened.catchUpSearchIndex();
        reopened.write([&query](SqliteConnection &c) {
            verifyIndexInStep(c);
            // "old message 1" and "old message 10" to "19".
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts WHERE email_messages_fts MATCH ?", {query})
                         .toInteger(),
                     qint64(11));
        });
        // The second opening finds a lean index. No pending note may appear, or every start would
        // index the whole mailbox again.
        EmailDatabase again(path);
        again.read([](SqliteConnection &c) {
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts_pending").toInteger(), qint64(0));
        });
    }

    // A file of the layout before documents took the message's rowid: documents keyed through a
    // map from message id to docid (numbers unrelated to the rowids), a pending note keyed by
    // message id, triggers that write both. It opens with every message kept, the map gone, and
    // documents that find what the old ones did under the rows' own rowids.
    void idMapLayoutIsRekeyedByRowid()
    {
        QTemporaryDir dir(QDir::homePath() + "/search-XXXXXX");
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("email.db");
        const QString query = MCPStdioServer::searchIndexQuery("message 1");
        QStringList idsBefore;
        {
            EmailDatabase db(path);
            db.write([&](SqliteConnection &c) {
                insertAccount(c, kMain, false);
                insertFolder(c, kInbox, kMain);
                for (int i = 0; i < 40; ++i)
                    insertMessage(c, kMain, kInbox, QStringLiteral("old message %1").arg(i), "a preview",
                                  i % 3 ? SqliteValue() : SqliteValue(QStringLiteral("body of %1").arg(i)), i);
                // Order matters in this list: the current index objects go first, the map is
                // filled before the documents that take their docid from it, and the triggers come
                // before the final UPDATE that should fire one. The rowids 1 to 40 give docids 999
                // to 960, so no document sits under the rowid of any message and a conversion that
                // kept the numbers would be noticed.
                for (const char *sql : {
                         "DROP TRIGGER email_messages_fts_replace",
                         "DROP TRIGGER email_messages_fts_insert",
                         "DROP TRIGGER email_messages_fts_delete",
                         "DROP TRIGGER email_messages_fts_update",
                         "DROP TABLE email_messages_fts",
                         "DROP TABLE email_messages_fts_pending",
                         "CREATE TABLE email_messages_fts_ids (docid INTEGER PRIMARY KEY, message_id TEXT NOT NULL "
                         "UNIQUE)",
                         "CREATE VIRTUAL TABLE email_messages_fts USING fts5(subject, from_email, preview, text_body, "
                         "tokenize = 'trigram', detail = none, columnsize = 0)",
                         "CREATE TABLE email_messages_fts_pending (message_id TEXT PRIMARY KEY) WITHOUT ROWID",
                         "INSERT INTO email_messages_fts_ids (docid, message_id) SELECT 1000 - rowid, id FROM "
                         "email_messages",
                         "INSERT INTO email_messages_fts (rowid, subject, from_email, preview, text_body) SELECT "
                         "i.docid, "
                         "m.subject, m.from_email, m.preview, m.text_body FROM email_messages AS m "
                         "JOIN email_messages_fts_ids AS i ON i.message_id = m.id",
                         "CREATE TRIGGER email_messages_fts_insert AFTER INSERT ON email_messages BEGIN "
                         "INSERT INTO email_messages_fts_pending (message_id) SELECT NEW.id WHERE NOT EXISTS "
                         "(SELECT 1 FROM email_messages_fts_pending WHERE message_id = NEW.id); END",
                         "CREATE TRIGGER email_messages_fts_delete AFTER DELETE ON email_messages BEGIN "
                         "INSERT INTO email_messages_fts_pending (message_id) SELECT OLD.id WHERE NOT EXISTS "
                         "(SELECT 1 FROM email_messages_fts_pending WHERE message_id = OLD.id); END",
                         "CREATE TRIGGER email_messages_fts_update AFTER UPDATE OF id, subject, from_email, preview, "
                         "text_body ON email_messages BEGIN INSERT INTO email_messages_fts_pending (message_id) "
                         "SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM email_messages_fts_pending "
                         "WHERE message_id = NEW.id); END",
                         // Written by the old triggers and not indexed yet.
                         "UPDATE email_messages SET subject = 'renamed message 1' WHERE date = 1",
                     })
                    c.execute(QString::fromLatin1(sql));
                // Sorted by id, so the comparison after reopening does not depend on how the rows
                // are stored.
                for (const SqliteRow &row : c.query("SELECT id FROM email_messages ORDER BY id"))
                    idsBefore.append(row.value(0).toText());
            });
        }
        EmailDatabase reopened(path);
        reopened.read([&](SqliteConnection &c) {
            QVERIFY(!c.tableExists("email_messages_fts_ids"));
            QStringList ids;
            for (const SqliteRow &row : c.query("SELECT id FROM email_messages ORDER BY id"))
                ids.append(row.value(0).toText());
            QCOMPARE(ids, idsBefore);
            // Opening only notes all 40 messages, not just the one the old trigger had noted;
            // their documents are written by the catch-up that follows.
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts_pending").toInteger(), qint64(40));
        });
        reopened.catchUpSearchIndex();
        reopened.write([&query](SqliteConnection &c) {
            verifyIndexInStep(c);
            // "old message 1" (now "renamed message 1") and "old message 10" to "19".
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts WHERE email_messages_fts MATCH ?", {query})
                         .toInteger(),
                     qint64(11));
            // Writes after the opening go through the new triggers.
            c.execute("DELETE FROM email_messages WHERE date >= 30");
            // Message 2 had no body, since 2 is not a multiple of 3, so its new text can be found
            // only if the update was noted and indexed again.
            c.execute("UPDATE email_messages SET text_body = 'fresh text' WHERE date = 2");
        });
        reopened.catchUpSearchIndex();
        reopened.write([](SqliteConnection &c) {
            verifyIndexInStep(c);
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts WHERE email_messages_fts MATCH ?",
                              {MCPStdioServer::searchIndexQuery("fresh text")})
                         .toInteger(),
                     qint64(1));
        });
    }

    // Should rows ever come out of a VACUUM with other rowids, the maintenance finds every document
    // that no longer holds its row's texts (or has no row) and the worker redoes them.
    void maintenanceRedoesDocumentsOfRenumberedRows()
    {
        QTemporaryDir dir(QDir::homePath() + "/search-XXXXXX");
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("email.db");
        EmailDatabase db(path);
        db.write([](SqliteConnection &c) {
            insertAccount(c, kMain, false);
            insertFolder(c, kInbox, kMain);
            for (int i = 0; i < 60; ++i)
                insertMessage(c, kMain, kInbox, QStringLiteral("numbered %1").arg(i), "p",
                              QStringLiteral("text %1").arg(i), i);
        });
        db.catchUpSearchIndex();
        db.write([](SqliteConnection &c) {
            verifyIndexInStep(c);
            // What a renumbering does: rowids reversed, some rows gone, none of it through a trigger.
            c.execute("UPDATE email_messages SET rowid = -rowid");
            // The reversal takes two steps because assigning 61 - rowid directly would run into
            // rowids still in use. By way of the negative numbers, row 1 ends at 60 and row 60 at
            // 1, and none of the 60 keeps its old place.
            c.execute("UPDATE email_messages SET rowid = 61 + rowid");
            // Moves the five oldest messages from rowids 56 to 60 up to 156 to 160. That leaves
            // five documents without a row and five rows without a document.
            c.execute("UPDATE email_messages SET rowid = rowid + 100 WHERE date < 5");
            QVERIFY(c.scalar("SELECT count(*) FROM email_messages AS m JOIN email_messages_fts AS f "
                             "ON f.rowid = m.rowid WHERE f.subject IS m.subject")
                        .toInteger() < 60);
            // No trigger noted the renumbering, so a catch-up at this point would have nothing to
            // do; the maintenance has to find the differences by comparing.
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts_pending").toInteger(), qint64(0));
        });
        db.performMaintenance(true);
        db.catchUpSearchIndex();
        db.write([](SqliteConnection &c) {
            verifyIndexInStep(c);
            // Number 4 and the numbers 40 to 49 make 11, found through documents rewritten under
            // the new rowids.
            QCOMPARE(c.scalar("SELECT count(*) FROM email_messages_fts WHERE email_messages_fts MATCH ?",
                              {MCPStdioServer::searchIndexQuery("numbered 4")})
                         .toInteger(),
                     qint64(11));
            // In step, nothing is noted again.
            QCOMPARE(EmailDatabase::noteStaleSearchDocuments(c), qint64(0));
        });
    }
};

ORVELLE_TEST(TestMcpSearchIndex)
#include "test_mcp_search_index.moc"
