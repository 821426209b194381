// The rule tools through the real catalogue on a real database: stored forms that the rule
// records decode, limits, levels, private accounts, matching and applying, and the server move
// handed to the mail backend after the commit.
#include "automation_test_support.h"

#include "automation/mcp_tag_tools.h"
#include "database/email_database.h"
#include "model/email_rule.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// One call to the mail backend, with the messages as they were handed over. Their folder and UID
// can thus be compared with what the rows hold after the rule ran.
struct RecordedMove {
    QUuid account;
    QUuid target;
    QList<EmailMessage> messages;
};

// Takes the place of the real mail backend, so that applying a rule needs no server and the tests
// can see what would have been moved.
class MoveRecorder : public RecordingMailBackend
{
public:
    QList<RecordedMove> moves;
    void moveMessagesInBackground(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                                  std::function<void()> completion) override
    {
        moves.append({accountId, targetFolderId, messages});
        // Reports the move as finished at once. Nothing is left pending on the caller's side, and
        // no new UID is ever supplied.
        completion();
    }
};

// Reads the raw text as stored, past the tools and the rule records. A column name cannot be bound
// as a parameter, so it is put into the SQL and must be a literal from the test. A missing row and
// a NULL both give an empty string.
QString storedColumn(const QString &ruleId, const char *column)
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        return db.scalar(QStringLiteral("SELECT %1 FROM email_rules WHERE id = ?").arg(QLatin1String(column)), {ruleId})
            .text()
            .value_or(QString());
    });
}

void setColumns(const QUuid &messageId, const QString &assignments)
{
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        db.execute(QStringLiteral("UPDATE email_messages SET ") % assignments % QStringLiteral(" WHERE id = ?"),
                   {uuid::toText(messageId)});
    });
}

} // namespace

// The ids below are made once, while the rows behind them are cleared and written again before
// each test and each data row. A test may therefore change mail, rules and the level without
// tidying up after itself.
class TestAutomationRules : public QObject
{
    Q_OBJECT

    QUuid account = uuid::create();
    // An ordinary account whose folder serves as a move target that a rule of the first account
    // must not use.
    QUuid otherAccount = uuid::create();
    // The tools must behave as if this account did not exist.
    QUuid privateAccount = uuid::create();
    QUuid inbox = uuid::create();
    QUuid archive = uuid::create();
    QUuid spam = uuid::create();
    QUuid otherInbox = uuid::create();
    // Shared with the installed backend; the tests read the recorded moves through this pointer.
    std::shared_ptr<MoveRecorder> backend;

    // Goes through the real tool, so the level in force applies and the stored form is the one the
    // tool writes. Without an owner the rule belongs to the first account. A refusal is printed as
    // a warning and returns an empty id.
    QString createRule(const QJsonObject &conditions, const QJsonObject &actions, const QUuid &owner = QUuid())
    {
        QString error;
        const QJsonObject r = callTool(QStringLiteral("create_email_rule"),
                                       {{"accountId", uuid::toText(owner.isNull() ? account : owner)},
                                        {"name", "R"},
                                        {"conditions", conditions},
                                        {"actions", actions}},
                                       &error)
                                  .toObject();
        if (!error.isEmpty())
            qWarning("create_email_rule: %s", qPrintable(error));
        return r.value("id").toString();
    }

    // The date decides the order in which rules read the rows, the highest number first. Without a
    // folder the message goes to the inbox.
    QUuid message(const QString &subject, double date, const QUuid &folder = QUuid())
    {
        MessageRow row;
        row.account = account;
        row.folder = folder.isNull() ? inbox : folder;
        row.subject = subject;
        row.date = date;
        return addMessage(row);
    }

private Q_SLOTS:
    void initTestCase() { installAutomationToolFamilies(); }

    void init()
    {
        QTest::qWait(0); // moves a previous test scheduled reach its own backend
        clearMail();
        // Rules are wiped too, because tests count the rules of an account and would otherwise see
        // those of earlier tests.
        EmailDatabase::shared().write([](SqliteConnection &db) { db.execute("DELETE FROM email_rules"); });
        addAccount(account, QStringLiteral("me@example.org"));
        addAccount(otherAccount, QStringLiteral("other@example.org"));
        // The extra argument makes the account private; the other two are left visible.
        addAccount(privateAccount, QStringLiteral("secret@example.org"), true);
        addFolder(inbox, account, QStringLiteral("INBOX"));
        addFolder(archive, account, QStringLiteral("Archive"));
        addFolder(spam, account, QStringLiteral("Junk"));
        addFolder(otherInbox, otherAccount, QStringLiteral("INBOX"));
        EmailDatabase::shared().write([this](SqliteConnection &db) {
            // The row needs the type 'spam' to serve as the folder that markAsSpam files into; its
            // path here is merely "Junk".
            db.execute("UPDATE email_folders SET type = 'spam' WHERE id = ?", {uuid::toText(spam)});
        });
        // A fresh recorder for each test, put in place after the wait above has let older moves
        // reach the previous one. Its list therefore starts out empty.
        backend = std::make_shared<MoveRecorder>();
        MCPStdioServer::MCPMailBackend::install(backend);
        // Set again each time because the level test lowers it, and storing a rule that moves mail
        // needs the full level.
        setLevel(QStringLiteral("full"));
    }

    // The installed backend belongs to the whole process, so the recorder is removed before other
    // test classes run.
    void cleanupTestCase() { MCPStdioServer::MCPMailBackend::install(nullptr); }

    // Pairs the actions given to the tool with the exact text expected in the column. The word
    // ARCHIVE stands for the archive folder's id, which is random, and storedActions swaps in the
    // real value.
    void storedActions_data()
    {
        QTest::addColumn<QJsonObject>("actions");
        QTest::addColumn<QString>("stored");
        // addTags is part of each expected text, as an empty list when no tags were given. The
        // texts are compared literally, so their keys are in the sorted order in which QJsonObject
        // writes them.
        QTest::newRow("addTag becomes addTags") << QJsonObject{{"addTag", "news"}} << R"({"addTags":["news"]})";
        QTest::newRow("blank entries dropped, trailing space kept")
            << QJsonObject{{"addTags", QJsonArray{"  ", "a "}}} << R"({"addTags":["a "]})";
        QTest::newRow("empty tag list") << QJsonObject{{"addTags", QJsonArray()}} << R"({"addTags":[]})";
        // Only a real boolean counts: the text "true" is dropped, not converted.
        QTest::newRow("markAsRead as a text") << QJsonObject{{"markAsRead", "true"}} << R"({"addTags":[]})";
        QTest::newRow("unknown keys dropped")
            << QJsonObject{{"markAsRead", true}, {"forward", "x@y"}} << R"({"addTags":[],"markAsRead":true})";
        QTest::newRow("folder in lower case stored canonical")
            << QJsonObject{{"moveToFolder", "ARCHIVE"}} << R"({"addTags":[],"moveToFolder":"ARCHIVE"})";
    }
    void storedActions()
    {
        QFETCH(QJsonObject, actions);
        QFETCH(QString, stored);
        // The tool is given the id in lower case while the expected text holds the form made by
        // uuid::toText, so the row passes only if the tool parses the id and writes it out again.
        if (actions.value("moveToFolder") == QJsonValue("ARCHIVE")) {
            actions.insert("moveToFolder", uuid::toText(archive).toLower());
            stored.replace("ARCHIVE", uuid::toText(archive));
        }
        // Each condition checks something: isRead false must be kept, since false is a condition
        // and not the same as leaving it out, and the unknown key junk must disappear.
        const QString id = createRule({{"subjectContains", "invoice"}, {"isRead", false}, {"junk", 1}}, actions);
        QVERIFY(!id.isEmpty());
        QCOMPARE(storedColumn(id, "actions"), stored);
        QCOMPARE(storedColumn(id, "conditions"), QString(R"({"isRead":false,"subjectContains":"invoice"})"));
        // The rule records read what the tools wrote.
        QString error;
        // A text can look right and still not be readable by the rule records, so both columns are
        // decoded with them as well.
        QVERIFY2(RuleActions::fromJson(QJsonDocument::fromJson(stored.toUtf8()).object(), &error), qPrintable(error));
        QVERIFY(RuleConditions::fromJson(QJsonDocument::fromJson(storedColumn(id, "conditions").toUtf8()).object()));
    }

    // A folder given as a path or as plain text is refused, and the error names the key it came
    // from. For the account, private and unknown ids get the same answer, so a caller cannot learn
    // that a private account exists.
    void invalidFolderIds()
    {
        setLevel(QStringLiteral("full"));
        QCOMPARE(toolError("create_email_rule",
                           {{"accountId", uuid::toText(account)},
                            {"name", "n"},
                            {"conditions", QJsonObject{{"folderId", "INBOX"}}},
                            {"actions", QJsonObject()}}),
                 QString("Invalid folder UUID: folderId"));
        QCOMPARE(toolError("create_email_rule",
                           {{"accountId", uuid::toText(account)},
                            {"name", "n"},
                            {"conditions", QJsonObject()},
                            {"actions", QJsonObject{{"moveToFolder", "x"}}}}),
                 QString("Invalid folder UUID: moveToFolder"));
        // No rule for a private or unknown account.
        for (const QUuid &owner : {privateAccount, uuid::create()})
            QCOMPARE(toolError("create_email_rule", {{"accountId", uuid::toText(owner)}, {"name", "n"}}),
                     QString("Account not found"));
    }

    void updateAndEnable()
    {
        const QString id = createRule({{"fromContains", "ann"}}, {{"markAsRead", true}});
        // Plants a row the tools would not write: no addTags, an unknown key, and a low updated_at
        // that any real time exceeds.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(
                "UPDATE email_rules SET actions = '{\"markAsRead\":true,\"old\":1}', updated_at = 5 WHERE id = ?",
                {id});
        });
        // An update that names no field still reads the rule and stores it again. The id is passed
        // in lower case to show that the lookup does not depend on its letter case.
        QCOMPARE(callTool("update_email_rule", {{"ruleId", id.toLower()}}).toObject().value("status").toString(),
                 QString("updated"));
        // Storing again brought the planted row into the normal form: old is gone and the empty
        // addTags is there.
        QCOMPARE(storedColumn(id, "actions"), QString(R"({"addTags":[],"markAsRead":true})"));
        QVERIFY(EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db.scalar("SELECT updated_at FROM email_rules WHERE id = ?", {id}).real().value_or(0) > 5;
        }));
        // An id that is not a UUID is treated as a rule that does not exist. The delete tool
        // further down answers the same case in its own words.
        QCOMPARE(toolError("update_email_rule", {{"ruleId", "not-a-uuid"}}), QString("Rule not found"));
        // The switch takes a boolean only. The text "true" is refused with the argument's name,
        // and the rule is left as it is.
        QCOMPARE(toolError("set_email_rule_enabled", {{"ruleId", id}, {"isEnabled", "true"}}),
                 QString("Invalid argument isEnabled: expected boolean"));
        QCOMPARE(callTool("set_email_rule_enabled", {{"ruleId", id}, {"isEnabled", false}}),
                 QJsonValue(QJsonObject{{"id", id}, {"isEnabled", false}}));
        // The rule still exists at this point; it is missing from the list because it has just
        // been disabled.
        QCOMPARE(callTool("list_email_rules", {{"enabledOnly", true}}).toArray().size(), 0);
        QCOMPARE(toolError("delete_email_rule", {{"ruleId", "nope"}}),
                 QString("Invalid argument ruleId: no rule has this id"));
        callTool("delete_email_rule", {{"ruleId", id.toLower()}});
        QCOMPARE(callTool("list_email_rules", {}).toArray().size(), 0);
    }

    void limits_data()
    {
        QTest::addColumn<QJsonValue>("limit");
        QTest::addColumn<int>("scanned");
        // The limit is forced into the range 1 to 5000: 0 is raised to 1, and 10000 is lowered to
        // 5000.
        QTest::newRow("0 gives 1") << QJsonValue(0) << 1;
        QTest::newRow("10000 gives 5000") << QJsonValue(10000) << 5000;
        // A value of the wrong type is refused, naming the argument (-1).
        QTest::newRow("text is refused") << QJsonValue("7") << -1;
        QTest::newRow("absent gives 500") << QJsonValue() << 500;
    }
    void limits()
    {
        QFETCH(QJsonValue, limit);
        QFETCH(int, scanned);
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            // One row more than the upper bound. With 5000 rows or fewer, a scan stopped by the
            // cap would look the same as one that simply ran out of mail.
            for (int i = 0; i < 5001; ++i)
                db.execute(
                    "INSERT INTO email_messages (id, account_id, folder_id, subject, from_email, date, synced_at, "
                    "updated_at) VALUES (?, ?, ?, 's', 'a@b', ?, 0, 0)",
                    {uuid::toText(uuid::create()), uuid::toText(account), uuid::toText(inbox), double(i)});
        });
        // A rule without conditions or actions is enough, as scannedCount is about the rows read
        // and not about those matched.
        const QString id = createRule({}, {});
        QJsonObject arguments{{"ruleId", id}};
        if (!limit.isUndefined())
            arguments.insert("limit", limit);
        // The marker -1 stands for a refusal: the error has to mention the argument, and there is
        // no count to compare.
        if (scanned < 0) {
            QVERIFY(toolError("preview_email_rule", arguments).contains("limit"));
            return;
        }
        QCOMPARE(callTool("preview_email_rule", arguments).toObject().value("scannedCount").toInt(), scanned);
    }

    // Each row names a level, a tool and the error expected there. "dry_run" is not a tool but a
    // marker that levels turns into apply_email_rule with dryRun set.
    void levels_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("error"); // empty: the call runs
        // The two refusals have different causes. The first concerns the tool itself, which the
        // level does not offer. The second concerns the rule: the tool is available at trainable,
        // but the actions would move or delete mail.
        const QString notExposed = QStringLiteral("Tool not exposed at current MCP level");
        const QString needsFull = QStringLiteral("Rule actions that move or delete mail need the full MCP level");
        QTest::newRow("list at read") << "readonly"
                                      << "list_email_rules"
                                      << "";
        QTest::newRow("preview at read") << "readonly"
                                         << "preview_email_rule"
                                         << "";
        QTest::newRow("apply at read") << "readonly"
                                       << "apply_email_rule" << notExposed;
        QTest::newRow("create at read") << "readonly"
                                        << "create_email_rule" << notExposed;
        // A dry run of a moving rule is allowed below the full level because it changes nothing.
        QTest::newRow("moving dry run at trainable") << "trainable"
                                                     << "dry_run"
                                                     << "";
        QTest::newRow("moving apply at trainable") << "trainable"
                                                   << "apply_email_rule" << needsFull;
        QTest::newRow("moving apply of all at trainable") << "trainable"
                                                          << "apply_email_rules" << needsFull;
        QTest::newRow("storing a moving rule at trainable") << "trainable"
                                                            << "create_email_rule" << needsFull;
        QTest::newRow("moving apply at full") << "full"
                                              << "apply_email_rule"
                                              << "";
    }
    void levels()
    {
        QFETCH(QString, level);
        QFETCH(QString, tool);
        QFETCH(QString, error);
        // Message and rule are made while the level is still full, as set by init. After the level
        // is lowered, storing the moving rule would be refused.
        const QUuid m = message("Move me", 100);
        const QString id = createRule({}, {{"moveToFolder", uuid::toText(archive)}});
        setLevel(level);
        QJsonObject arguments{{"ruleId", id}};
        QString name = tool;
        if (tool == "dry_run") {
            name = "apply_email_rule";
            arguments.insert("dryRun", true);
        } else if (tool == "apply_email_rules") {
            // This tool works on all rules of an account, so it takes the account's id instead of
            // a rule's.
            arguments = {{"accountId", uuid::toText(account)}};
        } else if (tool == "create_email_rule") {
            // Uses delete where the stored rule uses a move, so both kinds of action that need the
            // full level are covered.
            arguments = {
                {"accountId", uuid::toText(account)}, {"name", "n"}, {"actions", QJsonObject{{"delete", true}}}};
        }
        // toolError gives an empty text for a call that succeeds, so one comparison serves the
        // allowed and the refused cases.
        QCOMPARE(toolError(name, arguments), error);
        // Nothing moved unless the call ran at full.
        QCOMPARE(column(m, "folder_id").toString(),
                 error.isEmpty() && level == "full" ? uuid::toText(archive) : uuid::toText(inbox));
    }

    void privateAccountsStayOut()
    {
        const QString id = uuid::toText(uuid::create());
        // Inserted directly, since create_email_rule refuses a private account. The rule is
        // enabled, so the empty results below cannot be put down to it being switched off.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("INSERT INTO email_rules (id, account_id, name, conditions, actions, is_enabled, created_at, "
                       "updated_at) "
                       "VALUES (?, ?, 'p', '{}', '{\"addTags\":[]}', 1, 0, 0)",
                       {id, uuid::toText(privateAccount)});
        });
        QCOMPARE(callTool("list_email_rules", {}).toArray().size(), 0);
        QCOMPARE(toolError("preview_email_rule", {{"ruleId", id}}), QString("Rule not found"));
        QCOMPARE(toolError("update_email_rule", {{"ruleId", id}}), QString("Rule not found"));
        // Applying the rules of a private account is no error; it reports that there are 0 rules,
        // as for an account that has none.
        QCOMPARE(callTool("apply_email_rules", {{"accountId", uuid::toText(privateAccount)}})
                     .toObject()
                     .value("ruleCount")
                     .toInt(),
                 0);
        // The reply is not looked at. What counts is that the row is still there afterwards, seen
        // by its name "p".
        callTool("delete_email_rule", {{"ruleId", id}});
        QCOMPARE(storedColumn(id, "name"), QString("p")); // left alone
    }

    void matching()
    {
        // The dates 900, 800 and 700 fix the order in which the rows are read: Capital, Markup,
        // Plain.
        const QUuid capital = message("Capital", 900);
        setColumns(capital, "from_email = 'boss@corp.example'");
        const QUuid markup = message("Markup", 800);
        // The word invoice stands in an attribute and not in the visible text, so the message is
        // found only if the raw HTML is searched.
        setColumns(markup, "html_body = '<table class=\"invoice\"><tr><td>x</td></tr></table>'");
        // Matches neither of the two narrow conditions, and brings the total to 3 for the rule
        // without conditions.
        const QUuid plain = message("Plain", 700);
        // Capitals in the condition, a word only in the HTML markup, accents folded by case only.
        QCOMPARE(callTool("preview_email_rule", {{"ruleId", createRule({{"fromContains", "BOSS@CORP"}}, {})}})
                     .toObject()
                     .value("matchedCount")
                     .toInt(),
                 1);
        const QJsonObject html =
            callTool("preview_email_rule", {{"ruleId", createRule({{"bodyContains", "class=\"INVOICE"}}, {})}})
                .toObject();
        QCOMPARE(html.value("matchedCount").toInt(), 1);
        // The sample identifies the message, so the right count with the wrong row would not pass.
        QCOMPARE(html.value("samples").toArray().at(0).toObject().value("id").toString(), uuid::toText(markup));
        // Empty conditions match everything; limit 1 reads the newest row only.
        const QString all = createRule({}, {});
        QCOMPARE(callTool("preview_email_rule", {{"ruleId", all}}).toObject().value("matchedCount").toInt(), 3);
        // The limit bounds the rows read, not the matches returned: one row is scanned, and it is
        // the one dated 900.
        const QJsonObject one = callTool("preview_email_rule", {{"ruleId", all}, {"limit", 1}}).toObject();
        QCOMPARE(one.value("scannedCount").toInt(), 1);
        QCOMPARE(one.value("samples").toArray().at(0).toObject().value("id").toString(), uuid::toText(capital));
        QCOMPARE(callTool("preview_email_rule", {{"ruleId", createRule({{"hasAttachments", false}}, {})}})
                     .toObject()
                     .value("matchedCount")
                     .toInt(),
                 3);
        Q_UNUSED(plain);
    }

    // The body condition searches "text html preview" joined by spaces, by full case folding.
    void bodyConditions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("matched");
        QTest::newRow("capitals in the text") << "Invoice 42 is due"
                                              << ""
                                              << ""
                                              << "INVOICE 42" << 1;
        // The joined text is "total due <b>now</b> ", so the needle "due <b>" runs from the end of
        // one part over the joining space into the next.
        QTest::newRow("across text and html") << "total due"
                                              << "<b>now</b>"
                                              << ""
                                              << "DUE <B>" << 1;
        // An empty text part still adds its space: " <p>end</p> start" contains "</p> st".
        QTest::newRow("across html and preview") << ""
                                                 << "<p>end</p>"
                                                 << "start"
                                                 << "</P> st" << 1;
        QTest::newRow("absent") << "total due"
                                << "<b>now</b>"
                                << "later"
                                << "overdue" << 0;
        // "a b c" has 5 characters and the needle has 7, so a search has to cope with a needle
        // longer than the text.
        QTest::newRow("longer than everything") << "a"
                                                << "b"
                                                << "c"
                                                << "a b c d" << 0;
        // Full case folding turns ß into ss, so "STRAßE 1" becomes "strasse 1" and grows by one
        // character. Plain lower-casing would keep the ß and miss it. The next row has the ß in
        // the needle, which must be folded the same way.
        QTest::newRow("sharp s in the body") << QString::fromUtf8("STRAßE 1") << ""
                                             << ""
                                             << "strasse" << 1;
        QTest::newRow("sharp s in the needle") << "Strasse 1"
                                               << ""
                                               << "" << QString::fromUtf8("STRAßE") << 1;
        // U+212A is a separate character that looks like K and folds to the ordinary k.
        QTest::newRow("kelvin sign folds to k") << QString::fromUtf8("\u212Aelvin scale") << ""
                                                << ""
                                                << "KELVIN" << 1;
    }
    void bodyConditions()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(QString, preview);
        QFETCH(QString, needle);
        QFETCH(int, matched);
        const QUuid m = message("Body", 900);
        // The values are bound rather than passed through setColumns, so quotes and non-ASCII text
        // need no escaping.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(
                QStringLiteral("UPDATE email_messages SET text_body = ?, html_body = ?, preview = ? WHERE id = ?"),
                {text, html, preview, uuid::toText(m)});
        });
        const QJsonObject result =
            callTool("preview_email_rule", {{"ruleId", createRule({{"bodyContains", needle}}, {})}}).toObject();
        // There is just this one message in the account, so the count is 1 for a match and 0
        // otherwise.
        QCOMPARE(result.value("matchedCount").toInt(), matched);
    }

    void dryRunEqualsRealRun()
    {
        message("Invoice 1", 300);
        message("Invoice 2", 200);
        message("Other", 100);
        // Two of the three messages match. Both actions change the rows without moving them, so no
        // backend call is involved.
        const QString id =
            createRule({{"subjectContains", "invoice"}}, {{"markAsRead", true}, {"addTags", QJsonArray{"Money"}}});
        const QJsonObject dry = callTool("apply_email_rule", {{"ruleId", id}, {"dryRun", true}}).toObject();
        QCOMPARE(dry.value("changedCount").toInt(), 0);
        // rule_applied_at must still be empty in all rows: a dry run may not even record that the
        // rule was tried. The fallback of -1 keeps a query without a result from passing as 0.
        QCOMPARE(EmailDatabase::shared().read([](SqliteConnection &db) {
            return db.scalar("SELECT COUNT(*) FROM email_messages WHERE rule_applied_at IS NOT NULL")
                .integer()
                .value_or(-1);
        }),
                 0);
        // Nothing was written in between, so matches and samples have to be the same as in the dry
        // run; only changedCount differs, 2 instead of 0.
        const QJsonObject real = callTool("apply_email_rule", {{"ruleId", id}}).toObject();
        QCOMPARE(real.value("matchedCount"), dry.value("matchedCount"));
        QCOMPARE(real.value("samples"), dry.value("samples"));
        QCOMPARE(real.value("changedCount").toInt(), 2);
        QCOMPARE(EmailDatabase::shared().read([](SqliteConnection &db) {
            // SQLite never treats a BLOB as equal to a TEXT, so the cast makes the comparison work
            // whichever way the tags are stored.
            return db
                .scalar("SELECT COUNT(*) FROM email_messages WHERE is_read = 1 AND CAST(tags AS TEXT) = '[\"Money\"]'")
                .integer()
                .value_or(-1);
        }),
                 2);
    }

    void spamAndMoves()
    {
        // The two messages start in different folders, the inbox and the archive, and A is the
        // newer one.
        const QUuid a = message("Spam A", 300);
        const QUuid b = message("Spam B", 200, archive);
        // Gives A a UID in its old folder, which should turn up in the recorded move and vanish
        // from the row.
        setColumns(a, "uid = 41");
        // A moveToFolder of another account leaves the spam folder as the target.
        const QString id = createRule({{"subjectContains", "spam"}},
                                      {{"markAsSpam", true}, {"moveToFolder", uuid::toText(otherInbox)}});
        callTool("apply_email_rule", {{"ruleId", id}});
        QCOMPARE(column(a, "folder_id").toString(), uuid::toText(spam));
        QCOMPARE(column(a, "is_spam").toInt(), 1);
        // Filed under the target, the row has no UID there until the server move reports one.
        QVERIFY(column(a, "uid").isNull());
        // The backend is called from the event loop after the tool has returned, so the check has
        // to keep the loop running until the move arrives.
        QTRY_COMPARE(backend->moves.size(), 1);
        const RecordedMove move = backend->moves.first();
        QCOMPARE(move.target, spam);
        // Both messages travel in one call although they come from different folders, because they
        // share the target.
        QCOMPARE(move.messages.size(), 2);
        // The messages handed over describe the state before the rule: inbox and UID 41, which is
        // where the server still has the mail. The row itself already says spam with no UID.
        QCOMPARE(move.messages.first().folderId, std::optional<QUuid>(inbox));
        QCOMPARE(move.messages.first().uid, std::optional<quint32>(41));
        // B comes last because the rows are processed newest first, 300 before 200.
        QCOMPARE(move.messages.last().id, b);

        // Rows already in the target are updated but not moved again.
        backend->moves.clear();
        callTool("apply_email_rule", {{"ruleId", id}});
        // Lets a scheduled move arrive before the list is checked; without this wait it would be
        // empty even if a move were on its way.
        QTest::qWait(0);
        QCOMPARE(backend->moves.size(), 0);
    }

    // The older rule runs second and sees the read state and tags the newer rule left.
    void olderRuleSeesTheNewerRulesChanges()
    {
        const QUuid report = message("Report", 200);
        const QUuid other = message("Other", 100);
        // Report starts unread and with a tag of its own, so the test can tell that the rules add
        // to the tags and do not replace them.
        setColumns(report, "is_read = 0, text_body = 'the quarterly numbers', tags = '[\"kept\"]'");
        setColumns(other, "is_read = 0, text_body = 'quarterly too'");
        // This rule asks for read mail, and both messages are unread. It can match Report only
        // after the other rule has marked it as read.
        const QString older =
            createRule({{"isRead", true}, {"bodyContains", "QUARTERLY"}}, {{"addTags", QJsonArray{"second"}}});
        // Both rules are created within moments of each other, so the creation time is set to 1 to
        // make the order certain.
        EmailDatabase::shared().write(
            [&](SqliteConnection &db) { db.execute("UPDATE email_rules SET created_at = 1 WHERE id = ?", {older}); });
        createRule({{"subjectContains", "report"}}, {{"markAsRead", true}, {"addTags", QJsonArray{"first"}}});
        const QJsonObject r = callTool("apply_email_rules", {{"accountId", uuid::toText(account)}}).toObject();
        // The results are listed in the order the rules ran: index 0 is the newer rule, index 1
        // the older one.
        QCOMPARE(r.value("rules").toArray().at(0).toObject().value("matchedCount").toInt(), 1);
        QCOMPARE(r.value("rules").toArray().at(1).toObject().value("matchedCount").toInt(), 1);
        QCOMPARE(column(report, "is_read").toInt(), 1);
        // The tag that was there stays in front, and the new ones follow in the order of the
        // rules.
        QCOMPARE(column(report, "tags").toString(), QStringLiteral("[\"kept\",\"first\",\"second\"]"));
        // Other contains "quarterly" as well, but its subject does not match the newer rule, so it
        // stays unread and the older rule passes it by.
        QCOMPARE(column(other, "is_read").toInt(), 0);
        // A dry run reports the same matches and writes nothing.
        setColumns(report, "is_read = 0, tags = '[]'");
        const QJsonObject dry =
            callTool("apply_email_rules", {{"accountId", uuid::toText(account)}, {"dryRun", true}}).toObject();
        QCOMPARE(dry.value("rules").toArray().at(0).toObject().value("matchedCount").toInt(), 1);
        // In the real run this count was 1. The dry run does not mark Report as read, so the older
        // rule, which asks for read mail, finds nothing.
        QCOMPARE(dry.value("rules").toArray().at(1).toObject().value("matchedCount").toInt(), 0);
        QCOMPARE(column(report, "tags").toString(), QStringLiteral("[]"));
    }

    void olderRuleSeesTheNewerRulesDelete()
    {
        const QUuid m = message("Doomed", 100);
        // Would mark the message as important if it still saw it; the two rules share their
        // condition, so the delete alone makes the difference.
        const QString older = createRule({{"subjectContains", "doomed"}}, {{"markAsImportant", true}});
        EmailDatabase::shared().write(
            [&](SqliteConnection &db) { db.execute("UPDATE email_rules SET created_at = 1 WHERE id = ?", {older}); });
        createRule({{"subjectContains", "doomed"}}, {{"delete", true}});
        const QJsonObject r = callTool("apply_email_rules", {{"accountId", uuid::toText(account)}}).toObject();
        // Both rules run and are counted, even though the second has nothing left to work on.
        QCOMPARE(r.value("ruleCount").toInt(), 2);
        QCOMPARE(r.value("rules").toArray().at(0).toObject().value("matchedCount").toInt(), 1);
        // A message deleted by an earlier rule is out of reach for the later ones within the same
        // call.
        QCOMPARE(r.value("rules").toArray().at(1).toObject().value("matchedCount").toInt(), 0);
        QCOMPARE(column(m, "is_deleted").toInt(), 1);
        // The row is still there and can be read, so a flag of 0 shows that the older rule did not
        // touch it.
        QCOMPARE(column(m, "is_important").toInt(), 0);
    }
};

ORVELLE_TEST(TestAutomationRules)
#include "test_automation_rules.moc"
