// Every tool of the four automation families with one argument of the wrong type: the call is
// refused with a text naming the argument, and neither the database, the settings nor the mail
// server see any change.
#include "automation_test_support.h"

#include "automation/mcp_tag_tools.h"
#include "automation/orvelle_scripting.h"
#include "database/email_database.h"
#include "mcp/mcp_result_objects.h"
#include "mcp/mcp_sync_tools.h"
#include "mcp/mcp_tool_catalogue.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Left out of the table built below, along with the names isMailTool answers to, so that the rows
// cover the four automation families. A name added here silently loses its row.
const QStringList kCoreTools{"list_accounts", "list_folders",    "list_messages",
                             "get_message",   "search_messages", "create_draft"};

// The argument each row gets wrong where the tool has a better one than its first: the values the
// fault reports named (a text for a flag, for an object, a number for a date, a category or a note).
const QHash<QString, QString> kChosenArgument{
    {"apply_email_rule", "dryRun"},  {"apply_email_rules", "dryRun"},      {"create_email_rule", "conditions"},
    {"mark_message_read", "isRead"}, {"set_reply_later", "until"},         {"set_sender_category", "category"},
    {"set_sender_note", "note"},     {"set_message_starred", "isStarred"}, {"update_email_rule", "actions"},
    {"set_waiting_on", "since"},     {"snooze_action", "until"},
};

// Chooses a JSON value whose type differs from the one the schema declares. The texts look like
// the right value, "true" for a flag or "10" for a number, so a tool that converts leniently would
// accept them and be caught. A schema whose "type" is a list, not a text, reads as an empty string
// here and so ends at the last return.
QJsonValue wrongValue(const QJsonObject &schema)
{
    const QString type = schema.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("boolean"))
        return QStringLiteral("true");
    if (type == QLatin1String("integer") || type == QLatin1String("number"))
        return QStringLiteral("10");
    if (type == QLatin1String("object"))
        return QStringLiteral("{}");
    if (type == QLatin1String("array"))
        return QStringLiteral("a, b");
    return 12345; // string, or string-or-list
}

// Every row of every table but the search index (which catches up in the background), and the
// settings: what a refused call must leave as it was.
QByteArray stateFingerprint()
{
    // One digest over names, cells and settings is enough to compare two moments. It tells that
    // something changed, not what.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    EmailDatabase::shared().read([&](SqliteConnection &db) {
        for (const SqliteRow &t :
             db.query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                     "AND name NOT LIKE 'email_messages_fts%' ORDER BY name"))) {
            // Hashing the name first ties the cells that follow to their table, and the ORDER BY
            // above keeps the sequence of tables the same from one call to the next.
            const QString table = t.value(0).toText();
            hash.addData(table.toUtf8());
            for (const SqliteRow &row : db.query(QStringLiteral("SELECT * FROM \"%1\"").arg(table))) {
                // The 0x1f byte closes each cell. Without it the neighbouring cells "ab" and "c"
                // would hash like "a" and "bc", and a change that shifts text between columns
                // could go unseen.
                for (int i = 0; i < row.columnCount(); ++i)
                    hash.addData(QByteArray(row.value(i).toText().toUtf8() + '\x1f'));
            }
        }
        return 0;
    });
    // Settings live outside the database, so they are added separately. QJsonObject keeps its keys
    // sorted, so equal settings give equal bytes.
    hash.addData(QJsonDocument(UserDefaults::standard().dictionaryRepresentation()).toJson());
    return hash.result();
}

} // namespace

// One data-driven test over a fixture that is built once and shared by the rows. initTestCase
// fills in the message, rule and action ids, and Qt Test runs it before the _data function, which
// copies those ids into the arguments. The rows can share the fixture because a refused call must
// leave it untouched, and each row takes its own snapshot, so damage done by one is not blamed on
// the next.
class TestToolArgumentTypes : public QObject
{
    Q_OBJECT

    QUuid account = uuid::create();
    QUuid inbox = uuid::create();
    QUuid archive = uuid::create();
    QUuid message;
    QString ruleId;
    QString actionId;
    // Held here as well as installed, so that the test can read the recorded calls.
    std::shared_ptr<RecordingMailBackend> backend;

    // Supplies the required arguments a row does not test, so that the refusal can be traced to
    // the one that is wrong. The name is tried before the schema type, because a schema that says
    // "string" does not tell that a real id or a date is needed, and one that says "object" would
    // give an empty object for "conditions" or "actions".
    QJsonValue validValue(const QString &key, const QJsonObject &schema) const
    {
        static const QHash<QString, QString> texts{{"email", "ann@example.org"},
                                                   {"tag", "work"},
                                                   {"title", "Call"},
                                                   {"name", "Rule"},
                                                   {"note", "kind"},
                                                   {"query", "x"}};
        if (key == QLatin1String("messageId"))
            return uuid::toText(message);
        if (key == QLatin1String("accountId"))
            return uuid::toText(account);
        // The message lies in the inbox, so a move that slipped through would go to a different
        // folder and show up in the fingerprint.
        if (key == QLatin1String("folderId") || key == QLatin1String("targetFolderId"))
            return uuid::toText(archive);
        if (key == QLatin1String("ruleId"))
            return ruleId;
        if (key == QLatin1String("actionId"))
            return actionId;
        if (key == QLatin1String("until") || key == QLatin1String("since") || key == QLatin1String("dueAt"))
            return QStringLiteral("2030-01-01T00:00:00Z");
        if (key == QLatin1String("category"))
            return QStringLiteral("vip");
        if (key == QLatin1String("conditions"))
            return QJsonObject{{"subjectContains", "x"}};
        if (key == QLatin1String("actions"))
            return QJsonObject{{"markAsRead", true}};
        if (texts.contains(key))
            return texts.value(key);
        // Names not known above fall back on the declared type, which lets a new tool get a row
        // without an entry here, as long as its schema type is enough to make a plausible value.
        const QString type = schema.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("boolean"))
            return true;
        if (type == QLatin1String("integer"))
            return 5;
        if (type == QLatin1String("object"))
            return QJsonObject();
        if (type == QLatin1String("array"))
            return QJsonArray();
        return QStringLiteral("x");
    }

private Q_SLOTS:
    // The order counts: the families, the mail rows, the level and the backend have to be in place
    // before the two tool calls at the end, which create the existing rule and action item.
    void initTestCase()
    {
        installAutomationToolFamilies();
        clearMail();
        addAccount(account, QStringLiteral("me@example.org"));
        addFolder(inbox, account, QStringLiteral("INBOX"));
        addFolder(archive, account, QStringLiteral("Archive"));
        MessageRow row;
        row.account = account;
        row.folder = inbox;
        row.messageId = QStringLiteral("<m1@example.org>");
        message = addMessage(row);
        setLevel(QStringLiteral("full"));
        backend = std::make_shared<RecordingMailBackend>();
        MCPStdioServer::MCPMailBackend::install(backend);
        QString error;
        // Created through the tool itself, so the id has the form the tools hand out. When the
        // call fails, toObject and toString turn the missing result into an empty text, which the
        // check below catches.
        ruleId = callTool(QStringLiteral("create_email_rule"),
                          {{"accountId", uuid::toText(account)},
                           {"name", "Existing"},
                           {"conditions", QJsonObject{{"subjectContains", "Subject"}}},
                           {"actions", QJsonObject{{"markAsRead", true}}}},
                          &error)
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toString();
        // Stops here with the tool's own error. Otherwise rows that need a rule would carry an
        // empty id, and their failures would point away from the cause.
        QVERIFY2(!ruleId.isEmpty(), qPrintable(error));
        actionId = callTool(QStringLiteral("create_action_item"),
                            {{"messageId", uuid::toText(message)}, {"title", "Existing"}}, &error)
                       .toObject()
                       .value(QStringLiteral("id"))
                       .toString();
        QVERIFY2(!actionId.isEmpty(), qPrintable(error));
    }
    // The backend is installed for the whole process, so it is taken out again before other test
    // classes run.
    void cleanupTestCase() { MCPStdioServer::MCPMailBackend::install(nullptr); }

    // Builds the rows from the published catalogue instead of a fixed list, so a new tool is
    // covered as soon as it is published. Each row starts from valid required arguments and then
    // has one key set to a wrong value.
    void wrongTypeIsRefusedAndChangesNothing_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonObject>("arguments");
        setLevel(QStringLiteral("full"));
        // Counted for the check after the loop: a catalogue that came back short would otherwise
        // just give fewer rows and still pass.
        int rows = 0;
        for (const QJsonValue &d : MCPStdioServer::toolDefinitions()) {
            const QString name = d.toObject().value(QStringLiteral("name")).toString();
            if (kCoreTools.contains(name) || MCPStdioServer::isMailTool(name))
                continue;
            const QJsonObject schema = d.toObject().value(QStringLiteral("inputSchema")).toObject();
            const QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
            if (properties.isEmpty())
                continue; // nothing to get wrong
            QJsonObject arguments;
            for (const QJsonValue &required : schema.value(QStringLiteral("required")).toArray())
                arguments.insert(required.toString(),
                                 validValue(required.toString(), properties.value(required.toString()).toObject()));
            // A tool not in the table gives an empty key, which leads to the search below.
            QString key = kChosenArgument.value(name);
            if (key.isEmpty()) {
                // A non-id argument when there is one: the id readers refuse bad ids on their own.
                const QStringList keys = properties.keys();
                // QJsonObject returns its keys sorted, so the choice is the same on each run: the
                // keys accountId, email and tag would give email. If all of them end in "Id", the
                // first is used; there is a first one because tools without properties were
                // skipped above.
                const auto plain = std::find_if(keys.cbegin(), keys.cend(),
                                                [](const QString &k) { return !k.endsWith(QLatin1String("Id")); });
                key = plain != keys.cend() ? *plain : keys.first();
            }
            // Guards kChosenArgument against a renamed argument. An unknown key would have an
            // empty schema, wrongValue would answer 12345, and the row would test an argument the
            // tool does not have.
            QVERIFY2(properties.contains(key), qPrintable(name + u' ' + key));
            // Overwrites the valid value when the key is required and adds the key when it is
            // optional.
            arguments.insert(key, wrongValue(properties.value(key).toObject()));
            QTest::newRow(qPrintable(name)) << name << key << arguments;
            ++rows;
        }
        // The four families publish 32 tools with arguments at the full level (list_tags has none).
        QVERIFY2(rows >= 30, qPrintable(QString::number(rows)));
    }
    void wrongTypeIsRefusedAndChangesNothing()
    {
        QFETCH(QString, tool);
        QFETCH(QString, key);
        QFETCH(QJsonObject, arguments);
        // Both snapshots have to be taken before the call, since the fixture is not rebuilt
        // between rows.
        const QByteArray before = stateFingerprint();
        const QStringList callsBefore = backend->calls();
        QString error;
        const QJsonValue result = callTool(tool, arguments, &error);
        // On failure the message shows what was sent and what came back. The result is wrapped in
        // an object because QJsonDocument holds an object or an array, not a bare value.
        QVERIFY2(!error.isEmpty(),
                 qPrintable(tool + QStringLiteral(" accepted ") +
                            QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)) +
                            QStringLiteral(": ") +
                            QString::fromUtf8(QJsonDocument(QJsonObject{{"r", result}}).toJson())));
        // A refusal for some other reason, such as an id that was not found, would satisfy the
        // check above but not this one.
        QVERIFY2(error.contains(key), qPrintable(error));
        // Catches a tool that writes first and refuses afterwards: it reports the right error, yet
        // the digest differs.
        QCOMPARE(stateFingerprint(), before);
        // A request to the mail server need not leave a trace in the database, so the recorder is
        // compared as well.
        QCOMPARE(backend->calls(), callsBefore);
    }
};

ORVELLE_TEST(TestToolArgumentTypes)

namespace {

// A server whose bodies are the given text.
class BodyBackend : public RecordingMailBackend
{
public:
    explicit BodyBackend(QString text) : m_text(std::move(text)) {}
    // Answers with the same text for whatever message is asked for. There is no co_await inside,
    // so the task finishes without waiting for anything.
    QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount, EmailFolder, EmailMessage) override
    {
        EmailBodyContent body;
        body.textBody = m_text;
        co_return body;
    }

private:
    QString m_text;
};

// A failed or non-object result becomes an empty object, so the comparisons that follow fail on
// missing values instead of needing a check of their own.
QJsonObject object(const QJsonValue &v)
{
    return v.toObject();
}

} // namespace

// What the tools read and how they answer: ids in either case, one shape per message, bounded
// bodies, honest previews, drafts with empty bodies from scripts and no line breaks in addresses.
class TestToolBoundary : public QObject
{
    Q_OBJECT

    QUuid account = uuid::create();
    QUuid inbox = uuid::create();

    // Puts a message in the state it has once its body was fetched. The body, the loaded flag and
    // the reply address are written straight to the table after addMessage. The Message-ID is made
    // from the subject, so two messages in one test need different subjects to keep theirs apart.
    QUuid addLoaded(const QString &subject, const QString &textBody)
    {
        MessageRow row;
        row.account = account;
        row.folder = inbox;
        row.subject = subject;
        row.messageId = QStringLiteral("<%1@example.org>").arg(subject);
        const QUuid id = addMessage(row);
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("UPDATE email_messages SET text_body = ?, is_body_loaded = 1, "
                                      "reply_to_contacts = '[{\"email\":\"desk@example.org\"}]' WHERE id = ?"),
                       {textBody, uuid::toText(id)});
        });
        return id;
    }

private Q_SLOTS:
    void initTestCase() { installAutomationToolFamilies(); }
    // Runs before each test function and each data row, so the exact counts of drafts and messages
    // below start from an empty store. It also replaces a backend that the previous test installed
    // for itself.
    void init()
    {
        clearMail();
        addAccount(account, QStringLiteral("me@example.org"));
        addFolder(inbox, account, QStringLiteral("INBOX"));
        setLevel(QStringLiteral("full"));
        MCPStdioServer::MCPMailBackend::install(std::make_shared<RecordingMailBackend>());
    }
    void cleanupTestCase() { MCPStdioServer::MCPMailBackend::install(nullptr); }

    // Sends ids in lower case through reading tools and one writing tool, and expects the rows
    // stored under the form uuid::toText gives.
    void lowerCaseIdsFindTheirRows()
    {
        const QUuid id = addLoaded(QStringLiteral("Case"), QStringLiteral("Body"));
        // No account is named, yet the draft must turn up under this account in the list_drafts
        // check further down.
        QVERIFY(!callTool(QStringLiteral("create_draft"), {{"subject", "D"}, {"body", "b"}}).isUndefined());
        const QString accountLower = uuid::toText(account).toLower();
        // init adds one folder itself, so the expected 2 is one more than that; a change to the
        // setup or to the draft call above may shift it.
        QCOMPARE(callTool(QStringLiteral("list_folders"), {{"accountId", accountLower}}).toArray().size(), 2);
        QCOMPARE(
            callTool(QStringLiteral("list_messages"), {{"folderId", uuid::toText(inbox).toLower()}}).toArray().size(),
            1);
        // The answer carries the id as uuid::toText writes it, not as the caller spelled it.
        QCOMPARE(object(callTool(QStringLiteral("get_message"), {{"messageId", uuid::toText(id).toLower()}}))
                     .value(QStringLiteral("id"))
                     .toString(),
                 uuid::toText(id));
        QCOMPARE(callTool(QStringLiteral("search_messages"), {{"query", "Case"}, {"accountId", accountLower}})
                     .toArray()
                     .size(),
                 1);
        QCOMPARE(callTool(QStringLiteral("list_drafts"), {{"accountId", accountLower}}).toArray().size(), 1);
        QCOMPARE(callTool(QStringLiteral("add_tag"), {{"messageId", uuid::toText(id).toLower()}, {"tag", "t"}})
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("added"));
    }

    void oneShapeForOneMessage()
    {
        const QUuid id = addLoaded(QStringLiteral("Shape"), QStringLiteral("Body"));
        const QJsonObject got = object(callTool(QStringLiteral("get_message"), {{"messageId", uuid::toText(id)}}));
        // This tool is a coroutine; waitFor runs an event loop until it is done, so its answer can
        // be compared directly with the synchronous one.
        const QJsonObject fetched =
            object(QCoro::waitFor(MCPStdioServer::fetchMessageTool({{"messageId", uuid::toText(id)}})));
        // Comparing the names first makes a missing field show up as such, before the values are
        // compared.
        QCOMPARE(got.keys(), fetched.keys());
        QCOMPARE(got, fetched);
        // Two answers that both lost a field would still be equal, so the fields callers rely on
        // are checked by name.
        for (const char *key : {"bodyLoaded", "isBodyLoaded", "replyTo", "hasAttachments", "attachments", "preview"})
            QVERIFY2(got.contains(QLatin1String(key)), key);
        QCOMPARE(got.value(QStringLiteral("replyTo")).toArray().at(0).toObject().value("email").toString(),
                 QStringLiteral("desk@example.org"));
    }

    // The rows sit on both sides of the limit: a body of exactly messageBodyLimit stays whole, and
    // one more character makes it cut.
    void bodiesAreBounded_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << 1000 << false;
        QTest::newRow("at the limit") << int(MCPStdioServer::messageBodyLimit) << false;
        QTest::newRow("one over") << int(MCPStdioServer::messageBodyLimit) + 1 << true;
        QTest::newRow("3 MB") << 3 * 1000 * 1000 << true;
    }
    // The reported size is that of the whole body even when the text is cut. For "one over" the
    // size is the limit plus 1, the returned text is exactly the limit long and bodyTruncated is
    // true. Messages and drafts are held to the same rule.
    void bodiesAreBounded()
    {
        QFETCH(int, length);
        QFETCH(bool, cut);
        // An ASCII letter takes one QChar and one UTF-8 byte, so the expected numbers are the same
        // in either unit.
        const QString body(length, u'b');
        const QUuid id = addLoaded(QStringLiteral("Long"), body);
        const QJsonObject got = object(callTool(QStringLiteral("get_message"), {{"messageId", uuid::toText(id)}}));
        QCOMPARE(got.value(QStringLiteral("bodyTruncated")).toBool(), cut);
        QCOMPARE(got.value(QStringLiteral("textBodySize")).toInteger(), length);
        QCOMPARE(got.value(QStringLiteral("textBody")).toString().size(),
                 std::min<qsizetype>(length, MCPStdioServer::messageBodyLimit));
        // Both bodies get the same length, so one "cut" value fits the shared bodyTruncated flag.
        const QString draftId = object(callTool(QStringLiteral("create_draft"),
                                                {{"subject", "Long draft"}, {"body", body}, {"htmlBody", body}}))
                                    .value(QStringLiteral("draftId"))
                                    .toString();
        const QJsonObject draft = object(callTool(QStringLiteral("get_draft"), {{"draftId", draftId}}));
        QCOMPARE(draft.value(QStringLiteral("bodyTruncated")).toBool(), cut);
        QCOMPARE(draft.value(QStringLiteral("bodySize")).toInteger(), length);
        QCOMPARE(draft.value(QStringLiteral("htmlBodySize")).toInteger(), length);
        QCOMPARE(draft.value(QStringLiteral("htmlBody")).toString().size(),
                 std::min<qsizetype>(length, MCPStdioServer::messageBodyLimit));
        // The draft carries a text and an HTML body, so the two together, with the other fields,
        // must stay under 409,600 bytes even in the 3 MB row.
        QVERIFY(QJsonDocument(draft).toJson(QJsonDocument::Compact).size() < 400 * 1024);
    }

    // Headers give the subject as the preview; the fetched body gives the real one.
    void previewComesFromTheBody()
    {
        MessageRow row;
        row.account = account;
        row.folder = inbox;
        row.subject = QStringLiteral("Quarterly figures");
        const QUuid id = addMessage(row);
        // Recreates a message known from its headers alone: the preview repeats the subject and
        // the body counts as not loaded, so the fetch below has to ask the backend.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("UPDATE email_messages SET preview = subject, is_body_loaded = 0 WHERE id = ?"),
                       {uuid::toText(id)});
        });
        MCPStdioServer::MCPMailBackend::install(
            std::make_shared<BodyBackend>(QStringLiteral("  Dear Ann,\nthe figures are attached.  ")));
        const QJsonObject fetched =
            object(QCoro::waitFor(MCPStdioServer::fetchMessageTool({{"messageId", uuid::toText(id)}})));
        // The blanks at both ends are gone, while the line break inside the text stays.
        QCOMPARE(fetched.value(QStringLiteral("preview")).toString(),
                 QStringLiteral("Dear Ann,\nthe figures are attached."));
        // The new preview must also be stored, not just returned; the listing below is then
        // checked to show the same text.
        QCOMPARE(column(id, QStringLiteral("preview")).toString(),
                 QStringLiteral("Dear Ann,\nthe figures are attached."));
        const QJsonArray listed =
            callTool(QStringLiteral("list_messages"), {{"folderId", uuid::toText(inbox)}}).toArray();
        QCOMPARE(listed.at(0).toObject().value(QStringLiteral("preview")).toString(),
                 QStringLiteral("Dear Ann,\nthe figures are attached."));
    }

    void draftAddressesHoldNoLineBreaks_data()
    {
        QTest::addColumn<QString>("key");
        // A QJsonValue column lets one table hold both forms an address argument can take, a text
        // and a list.
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("cc text") << "cc" << QJsonValue("bob@example.org\r\nBcc: eve@example.org");
        // The first address is good and the second is not, so checking just the start of the list
        // would not be enough.
        QTest::newRow("cc list") << "cc" << QJsonValue(QJsonArray{"a@example.org", "b@example.org\nX-Evil: 1"});
        QTest::newRow("to name") << "to" << QJsonValue("Bob\r\nX: y <bob@example.org>");
        // Put together from pieces because a NUL inside a plain C string would end the text there
        // and drop the rest.
        QTest::newRow("bcc nul") << "bcc" << QJsonValue(QStringLiteral("eve@example.org") + QChar(0) + "x");
    }
    void draftAddressesHoldNoLineBreaks()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        const QString error =
            toolError(QStringLiteral("create_draft"), {{"subject", "S"}, {"body", "b"}, {key, value}});
        QVERIFY2(error.contains(key), qPrintable(error));
        // A refusal must not leave a half-made draft behind. The count can be exactly 0 because
        // init clears the mail before each row.
        QCOMPARE(callTool(QStringLiteral("list_drafts"), {}).toArray().size(), 0);
        // Line ends around an address are only white space.
        QVERIFY(
            !callTool(QStringLiteral("create_draft"), {{"subject", "S"}, {"body", "b"}, {key, "ok@example.org\r\n"}})
                 .isUndefined());
    }

    // The same empty body is accepted through the scripting command and refused by the MCP tool,
    // so the two entry points must keep separate checks.
    void scriptedDraftMayHaveAnEmptyBody()
    {
        const ScriptingOutcome outcome =
            runScriptingCommand(ScriptingCommand::createDraft, {}, {{"subject", "Empty"}, {"body", ""}});
        QCOMPARE(int(outcome.status), int(ScriptingOutcome::Status::ok));
        const QJsonArray drafts = callTool(QStringLiteral("list_drafts"), {}).toArray();
        QCOMPARE(drafts.size(), 1);
        // QString treats a null and an empty text as equal, so this holds for an empty body
        // whichever way it is stored.
        QCOMPARE(drafts.at(0).toObject().value(QStringLiteral("body")).toString(), QString());
        // The MCP tool keeps its rule.
        QCOMPARE(toolError(QStringLiteral("create_draft"), {{"subject", "S"}, {"body", ""}}),
                 QStringLiteral("Missing required argument: body"));
    }
};

ORVELLE_TEST(TestToolBoundary)

#include "test_tool_argument_types.moc"
