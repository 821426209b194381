// Hostile and wrong tool arguments through the real binary over stdio: each is refused with a
// sentence naming the argument, the reply stays small, and the database is left as it was.
#include "mcp_test_client.h"
#include "test_registry.h"

#include "database/email_database.h"
#include "platform/sqlite_connection.h"
#include "platform/uuid.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

QString id(const QUuid &u)
{
    return uuid::toText(u);
}

// Every row of every table (the search index's own tables aside), as one digest.
QByteArray databaseDigest()
{
    // Reads through this process's own connection, so it sees what the server process has
    // committed to the shared database file. Equal digests before and after a call mean that the
    // call left no stored change.
    return EmailDatabase::shared().read([](SqliteConnection &db) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString &table : db.tableNames()) {
            if (table.startsWith(QLatin1String("email_messages_fts")))
                continue;
            // The table's name goes in first, so the same row in a different table gives a
            // different digest.
            hash.addData(table.toUtf8());
            QList<QByteArray> rows;
            for (const SqliteRow &row : db.query(QStringLiteral("SELECT * FROM \"%1\"").arg(table))) {
                QByteArray text;
                // The separator after each value keeps the column borders: without it, the pairs
                // "ab", "c" and "a", "bc" would yield the same bytes.
                for (int i = 0; i < row.columnCount(); ++i)
                    text += row.value(i).toText().toUtf8() + '\x1f';
                rows.append(text);
            }
            // The SELECT names no order, so the rows are sorted; otherwise equal contents could
            // give different digests.
            std::sort(rows.begin(), rows.end());
            // The end mark does for rows what the other separator does for columns.
            for (const QByteArray &row : rows)
                hash.addData(QByteArray(row + '\x1e'));
        }
        return hash.result();
    });
}

// The reply line of one call, and its error text (empty for a success).
struct Reply {
    // The reply written out again as compact JSON. The tests use its size and, on failure, its
    // beginning.
    QByteArray line;
    // Holds a protocol error or a tool's own error, whichever the reply carried.
    QString error;
};

// Sends one tools/call request and keeps the whole reply, so that a test can judge its size as
// well as its text.
Reply callRaw(MCPClient &client, const QString &tool, const QJsonObject &arguments)
{
    const QJsonObject message{{"jsonrpc", "2.0"},
                              {"id", 7},
                              {"method", "tools/call"},
                              {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
    // The messages are separated by line ends. Compact JSON contains none, and a line end inside
    // an argument is written as an escape, so the request stays on one line.
    client.sendLine(QJsonDocument(message).toJson(QJsonDocument::Compact));
    // No message in time gives an empty object, which is reported below as "no reply" and cannot
    // pass for a success.
    const QJsonObject reply = client.readMessage(60000).value_or(QJsonObject());
    Reply out;
    out.line = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    const QJsonObject result = reply.value("result").toObject();
    // The order matters: an empty reply has neither of the other marks and would look like a
    // success. After that comes the protocol's error member, and last a result that a tool itself
    // marked as an error, whose text sits in its first content entry.
    if (reply.isEmpty())
        out.error = QStringLiteral("no reply");
    else if (reply.contains("error"))
        out.error = reply.value("error").toObject().value("message").toString();
    else if (result.value("isError").toBool())
        out.error = result.value("content").toArray().at(0).toObject().value("text").toString();
    return out;
}

// 10 * 1024 * 1024 gives 10,485,760 characters, far over each limit tested here. They are ASCII,
// so the size in UTF-8 is the same.
const QString kHuge = QString(10 * 1024 * 1024, u'x');
// Put together from parts so that the NUL is a real character in the middle: the string has length
// 3 and does not end after "a".
const QString kNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");

} // namespace

// Most tests start a client, send arguments through it and then look at both the reply and the
// database, which the test process and the server share. init seeds the fixture anew for each data
// row, so ids differ from row to row and rows cannot affect each other. Test data is written
// before the client is made.
class TestMcpInputs : public QObject
{
    Q_OBJECT
    MCPFixture f;

private Q_SLOTS:
    void init()
    {
        f = seedMcpFixture();
        setExposureLevel(QJsonValue(QStringLiteral("full")));
    }
    // Takes the level set in init away again, also after a failed test, so that other test classes
    // do not inherit it.
    void cleanup() { setExposureLevel(std::nullopt); }

    void refused_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("message");
        const QString nulText = QStringLiteral(": a text may not hold a NUL character");
        const QString unknownAction = QStringLiteral("Invalid argument actionId: no action item has this id");
        const QString unknownRule = QStringLiteral("Invalid argument ruleId: no rule has this id");
        // A well-formed id that belongs to nothing. It tests the lookup, while "nope" tests text
        // that is not an id at all.
        const QString someId = uuid::toText(uuid::create());

        QTest::newRow("search with a NUL")
            << "search_messages" << QJsonObject{{"query", kNul}} << "Invalid argument query" + nulText;
        QTest::newRow("draft subject with a NUL")
            << "create_draft" << QJsonObject{{"subject", kNul}, {"body", "b"}} << "Invalid argument subject" + nulText;
        // The NUL sits in the second entry of an array, so the check has to look inside lists and
        // not just at plain strings.
        QTest::newRow("recipient list with a NUL")
            << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"to", QJsonArray{"a@b.org", kNul}}}
            << "Invalid argument to" + nulText;
        QTest::newRow("note with a NUL") << "set_sender_note"
                                         << QJsonObject{{"email", "ann@example.org"}, {"note", kNul}}
                                         << "Invalid argument note" + nulText;
        // Qt runs this data function before init seeds the fixture, so the real ids are not known
        // yet. Words in capitals such as OFFER stand in for them, and refused() swaps them in.
        QTest::newRow("download to a path with a NUL") << "download_attachment"
                                                       << QJsonObject{{"messageId", "OFFER"},
                                                                      {"attachmentId", someId},
                                                                      {"destinationPath", QString("/tmp/a" + kNul)}}
                                                       << "Invalid argument destinationPath" + nulText;
        // Names outside the schema are checked too; otherwise the text would pass unnoticed in an
        // argument that no tool reads.
        QTest::newRow("an argument the schema does not name")
            << "list_accounts" << QJsonObject{{"extra", kNul}} << "Invalid argument extra" + nulText;

        QTest::newRow("search text of 10 MB")
            << "search_messages" << QJsonObject{{"query", kHuge}}
            << "Invalid argument query: a search text may be at most 1000 characters long";
        // An error may quote a bad value, but only its first 64 characters followed by an
        // ellipsis.
        QTest::newRow("draft id of 10 MB")
            << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"draftId", kHuge}}
            << "Invalid UUID: " + kHuge.left(64) + QChar(0x2026);
        QTest::newRow("tool name of 10 MB")
            << kHuge << QJsonObject{} << "Unknown tool: " + kHuge.left(64) + QChar(0x2026);
        QTest::newRow("wake time of 10 MB") << "snooze_action" << QJsonObject{{"actionId", someId}, {"until", kHuge}}
                                            << "Invalid ISO-8601 date: " + kHuge.left(64) + QChar(0x2026);
        // File paths are quoted up to 4096 characters, as a real path can be much longer than 64.
        // That still fits in the reply size the test allows.
        QTest::newRow("attachment path of 10 MB")
            << "update_draft" << QJsonObject{{"draftId", "DRAFT"}, {"attachments", QJsonArray{kHuge}}}
            << "附件文件不存在: " + kHuge.left(4096) + QChar(0x2026);

        QTest::newRow("mark done, unknown action")
            << "mark_action_done" << QJsonObject{{"actionId", someId}} << unknownAction;
        // Text that is not a UUID gets the same sentence as an id that matches nothing, so the
        // caller has one case to handle.
        QTest::newRow("mark done, no UUID") << "mark_action_done" << QJsonObject{{"actionId", "nope"}} << unknownAction;
        QTest::newRow("snooze, unknown action")
            << "snooze_action" << QJsonObject{{"actionId", someId}, {"until", "2030-01-01T00:00:00Z"}} << unknownAction;
        QTest::newRow("reopen, unknown action")
            << "reopen_action" << QJsonObject{{"actionId", "nope"}} << unknownAction;
        QTest::newRow("delete rule nope") << "delete_email_rule" << QJsonObject{{"ruleId", "nope"}} << unknownRule;
        QTest::newRow("enable rule nope")
            << "set_email_rule_enabled" << QJsonObject{{"ruleId", "nope"}, {"isEnabled", true}} << unknownRule;
        QTest::newRow("enable an unknown rule")
            << "set_email_rule_enabled" << QJsonObject{{"ruleId", someId}, {"isEnabled", false}} << unknownRule;
        QTest::newRow("rules of account nope") << "apply_email_rules" << QJsonObject{{"accountId", "nope"}}
                                               << "Invalid argument accountId: no account has this id";
        // The account exists, but the answer is the same as for a made-up id, so the reply does
        // not give away that it is there.
        QTest::newRow("rules of a private account")
            << "apply_email_rules" << QJsonObject{{"accountId", "PRIVATEACCOUNT"}}
            << "Invalid argument accountId: no account has this id";
        // The message and title are valid here, so the refusal can come only from the date.
        QTest::newRow("action due nope") << "create_action_item"
                                         << QJsonObject{{"messageId", "HELLO"}, {"title", "Call"}, {"dueAt", "nope"}}
                                         << "Invalid argument dueAt: not an ISO-8601 date: nope";
        QTest::newRow("update_draft account nope")
            << "update_draft" << QJsonObject{{"draftId", "DRAFT"}, {"accountId", "nope"}}
            << "无效或缺少参数: accountId";
        QTest::newRow("update_draft unknown account")
            << "update_draft" << QJsonObject{{"draftId", "DRAFT"}, {"accountId", someId}} << "邮箱账号不存在";
        QTest::newRow("forward from account nope")
            << "forward_message" << QJsonObject{{"messageId", "HELLO"}, {"to", "x@example.org"}, {"accountId", "nope"}}
            << "无效或缺少参数: accountId";
        QTest::newRow("webhook for account nope")
            << "create_webhook" << QJsonObject{{"name", "n"}, {"url", "https://example.org/h"}, {"accountId", "nope"}}
            << "无效或缺少参数: accountId";
        QTest::newRow("action items of state nope") << "list_action_items" << QJsonObject{{"state", "nope"}}
                                                    << "Invalid argument state: use open, done, snoozed or all";
        QTest::newRow("follow-ups of kind nope")
            << "list_follow_ups" << QJsonObject{{"kind", "nope"}}
            << "Invalid argument kind: use reply_later, waiting_on, snoozed or all";
        QTest::newRow("profile of a non-address")
            << "get_sender_profile" << QJsonObject{{"email", kHuge}}
            << "Invalid argument email: not an email address: " + kHuge.left(64) + QChar(0x2026);
        QTest::newRow("note for a non-address")
            << "set_sender_note" << QJsonObject{{"email", "not an address"}, {"note", "n"}}
            << "Invalid argument email: not an email address: not an address";
        QTest::newRow("category for a non-address")
            << "set_sender_category" << QJsonObject{{"email", "nope"}, {"category", "vip"}}
            << "Invalid argument email: not an email address: nope";
        // The line break must make the address invalid and not be dropped or cut at. The expected
        // text has "bcc" in lower case because the address is lower-cased before it is quoted.
        QTest::newRow("note for an address with a line break")
            << "set_sender_note" << QJsonObject{{"email", "ann@example.org\r\nBcc: eve@example.org"}, {"note", "n"}}
            << "Invalid argument email: not an email address: ann@example.org\r\nbcc: eve@example.org";
        QTest::newRow("draft to a non-address")
            << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"to", "not an address"}}
            << "Invalid argument to: not an email address: not an address";
    }
    // One call per row with three checks: the exact sentence, the size of the reply and an
    // unchanged database. The exact sentence matters, because a call refused for another reason
    // would also leave the database alone.
    void refused()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, message);
        const QHash<QString, QString> ids{{"HELLO", id(f.hello)},
                                          {"OFFER", id(f.offer)},
                                          {"DRAFT", id(f.draft)},
                                          {"PRIVATEACCOUNT", id(f.privateAccount)}};
        for (const QString &key : arguments.keys()) {
            const QJsonValue v = arguments.value(key);
            if (v.isString() && ids.contains(v.toString()))
                arguments.insert(key, ids.value(v.toString()));
        }
        // Taken before the client is made, so a write during the server's start would show up as
        // well.
        const QByteArray before = databaseDigest();
        MCPClient client;
        const Reply reply = callRaw(client, tool, arguments);
        QCOMPARE(reply.error, message);
        // A reply never carries a long argument back.
        QVERIFY2(reply.line.size() < 12000, reply.line.left(200).constData());
        QCOMPARE(databaseDigest(), before);
    }

    // A confirmation repeats a long argument only in part; what was stored is whole.
    void longArgumentsComeBackShort()
    {
        // One client serves both calls, so the second also shows that the server goes on working
        // after an argument of 10 MB.
        MCPClient client;
        Reply reply = callRaw(client, "create_draft", {{"subject", kHuge}, {"body", "b"}});
        QCOMPARE(reply.error, QString());
        // 12000 bytes leave room for a normal answer and a shortened quote, but not for the
        // argument of 10,485,760 characters. On failure only the first 200 bytes are printed.
        QVERIFY2(reply.line.size() < 12000, reply.line.left(200).constData());
        // max() picks the new draft, because the fixture has a draft of its own with a shorter
        // subject. SQLite counts characters here, which for this ASCII text equals the size of the
        // QString.
        const qint64 stored = EmailDatabase::shared().read([](SqliteConnection &db) {
            return db.scalar("SELECT max(length(subject)) FROM email_messages WHERE is_draft = 1").toInteger();
        });
        QCOMPARE(stored, kHuge.size());
        reply = callRaw(client, "add_tag", {{"messageId", id(f.hello)}, {"tag", kHuge}});
        QCOMPARE(reply.error, QString());
        QVERIFY2(reply.line.size() < 12000, reply.line.left(200).constData());
    }

    // '%', '_' and the other characters of the query are plain text, also with rows of 10 MB.
    void wildcardsArePlainText_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Each row gives a query and the exact subjects it must find. As a LIKE pattern "%" would
        // match every message, but as plain text it finds just the subject that contains the sign.
        QTest::newRow("%") << "%" << QStringList{"50% off today"};
        QTest::newRow("_") << "_" << QStringList{"under_score"};
        // No text has two percent signs in a row, so nothing is found; read as a pattern, this
        // would again match everything.
        QTest::newRow("%%") << "%%" << QStringList{};
        QTest::newRow("-") << "-" << QStringList{};
        QTest::newRow("%_%") << "%_%" << QStringList{};
        QTest::newRow("50%") << "50%" << QStringList{"50% off today"};
        QTest::newRow("backslash") << "\\" << QStringList{"back\\slash"};
    }
    void wildcardsArePlainText()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // The large rows hold nothing but the letter w, and none of the queries contains it. If
        // one of these rows appears in a result, a character was taken as a wildcard.
        const QString big = QString(10 * 1024 * 1024, u'w');
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            const auto insert = [&](const QString &subject, const QString &body, double date) {
                db.execute("INSERT INTO email_messages (id, account_id, folder_id, subject, from_email, preview, "
                           "text_body, date, is_deleted, is_spam, synced_at, updated_at) "
                           "VALUES (?, ?, ?, ?, 'big@example.org', ?, ?, ?, 0, 0, 0, 0)",
                           {id(uuid::create()), id(f.account), id(f.inbox), subject, body.left(200), body, date});
            };
            // Four rows with this text in both subject and body add up to about 80 MB to search.
            // Their dates are later than those of the two small rows below, so they would come
            // first if they matched.
            for (int i = 0; i < 4; ++i)
                insert(big, big, 5000 + i);
            insert("under_score", "plain", 10);
            insert("back\\slash", "plain", 9);
        });
        MCPClient client;
        QString error;
        // The limit is well above the number of expected matches, so an unwanted match would show
        // and not be cut off.
        const QJsonValue found = client.callTool("search_messages", {{"query", query}, {"limit", 50}}, &error);
        QCOMPARE(error, QString());
        QStringList subjects;
        for (const QJsonValue &v : found.toArray())
            subjects.append(v.toObject().value("subject").toString());
        QCOMPARE(subjects, expected);
    }

    // A server that cannot be reached leaves the local results, without an error.
    void unreachableServerLeavesLocalResults()
    {
        // Port 9 on the loopback address keeps the attempt on this machine. The uid makes the
        // message look like one that came from a server.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_accounts SET imap_host = '127.0.0.1', imap_port = 9 WHERE id = ?",
                       {id(f.account)});
            db.execute("UPDATE email_messages SET uid = 7 WHERE id = ?", {id(f.hello)});
        });
        MCPClient client;
        QString error;
        const QJsonArray found = client.callTool("search_messages", {{"query", "Hello"}}, &error).toArray();
        QCOMPARE(error, QString());
        // Exactly one result: the failed server search neither hides the local match nor adds a
        // second one.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).toObject().value("subject").toString(), QString("Hello there"));
    }

    // The limit is the caller's, up to the schema's maximum.
    void searchLimitUpToTheMaximum()
    {
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            // 1100 matching rows are more than the maximum of 1000, so a cut at the maximum can be
            // told from simply running out of matches.
            for (int i = 0; i < 1100; ++i)
                db.execute(
                    "INSERT INTO email_messages (id, account_id, folder_id, subject, from_email, preview, "
                    "date, is_deleted, is_spam, synced_at, updated_at) "
                    "VALUES (?, ?, ?, ?, 'bulk@example.org', '', ?, 0, 0, 0, 0)",
                    {id(uuid::create()), id(f.account), id(f.inbox), QStringLiteral("bulk %1").arg(i), double(i)});
        });
        MCPClient client;
        // The schema is read from the running server, so the published maximum and the one applied
        // below are checked against each other. If the tool or its limit were absent, the object
        // would stay empty and toInt() would give 0.
        const QJsonArray tools = client.request("tools/list").value("result").toObject().value("tools").toArray();
        QJsonObject limitSchema;
        for (const QJsonValue &t : tools)
            if (t.toObject().value("name").toString() == QLatin1String("search_messages"))
                limitSchema = t.toObject()
                                  .value("inputSchema")
                                  .toObject()
                                  .value("properties")
                                  .toObject()
                                  .value("limit")
                                  .toObject();
        QCOMPARE(limitSchema.value("maximum").toInt(), 1000);
        QString error;
        // 554 is below the maximum and below the 1100 rows, so just that many must come back.
        QCOMPARE(client.callTool("search_messages", {{"query", "bulk"}, {"limit", 554}}, &error).toArray().size(), 554);
        // A limit above the maximum is lowered to it and not refused: 5000 asked, 1100 stored,
        // 1000 returned.
        QCOMPARE(client.callTool("search_messages", {{"query", "bulk"}, {"limit", 5000}}, &error).toArray().size(),
                 1000);
        QCOMPARE(error, QString());
    }
};

ORVELLE_TEST(TestMcpInputs)
#include "test_mcp_inputs.moc"
