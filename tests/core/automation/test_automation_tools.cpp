// The write and tag tool families through the real catalogue on a real database: tiers, copies,
// tags, links, private accounts, and the server steps against a recording backend.
#include "automation_test_support.h"

#include "automation/mcp_tag_tools.h"
#include "automation/url_opener.h"
#include "database/email_database.h"
#include "mcp/mcp_body_loader.h"
#include "mcp/mcp_local_copies.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_tool_catalogue.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>

#include <QJsonArray>
#include <QMutex>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Returns the tool names visible at the current level, in the order of the listing, which
// listingOrder() depends on.
QStringList listedNames()
{
    QStringList names;
    for (const QJsonValue &d : MCPStdioServer::toolDefinitions())
        names.append(d.toObject().value(QStringLiteral("name")).toString());
    return names;
}

const QString kNotExposed = QStringLiteral("Tool not exposed at current MCP level");

} // namespace

// Each test starts from the small mailbox built in init(), calls a tool through the catalogue, and
// then compares three things: the returned JSON, the database columns, and the calls the backend
// recorded. Ids are made once per test object, while the rows under them are rebuilt for each
// test, so no test may count on mail left by another.
class TestAutomationTools : public QObject
{
    Q_OBJECT

    QUuid account = uuid::create();
    QUuid otherAccount = uuid::create();
    // Mail in this account must look nonexistent to the tools, in lookups, listings and searches
    // alike.
    QUuid privateAccount = uuid::create();
    QUuid inbox = uuid::create();
    QUuid archive = uuid::create();
    QUuid otherInbox = uuid::create();
    QUuid privateInbox = uuid::create();
    // The same object is installed as the mail backend, so a test can read its calls() and can
    // still change movedUid after init().
    std::shared_ptr<RecordingMailBackend> backend;

    // Fills in the first account and its inbox when a row leaves them null, so a test names only
    // the fields it is about. The two defaults are independent: a row for another account has to
    // name its folder as well, or it would land in the first account's inbox.
    QUuid add(MessageRow row)
    {
        if (row.account.isNull())
            row.account = account;
        if (row.folder.isNull())
            row.folder = inbox;
        return addMessage(row);
    }

private Q_SLOTS:
    void initTestCase() { installAutomationToolFamilies(); }

    void init()
    {
        // The same account and folder ids are added again for each test and data row, so the old
        // rows have to go first.
        clearMail();
        addAccount(account, QStringLiteral("me@example.org"));
        addAccount(otherAccount, QStringLiteral("other@example.org"));
        // The last argument makes the account private.
        addAccount(privateAccount, QStringLiteral("secret@example.org"), true);
        addFolder(inbox, account, QStringLiteral("INBOX"));
        addFolder(archive, account, QStringLiteral("Archive"));
        addFolder(otherInbox, otherAccount, QStringLiteral("INBOX"));
        addFolder(privateInbox, privateAccount, QStringLiteral("INBOX"));
        // A new recorder for each test means that calls() starts empty, which the isEmpty() checks
        // and the exact call lists rely on.
        backend = std::make_shared<RecordingMailBackend>();
        MCPStdioServer::MCPMailBackend::install(backend);
        setLevel(QStringLiteral("full"));
    }

    // The backend is installed process-wide, so the recorder is taken out again when this class is
    // done.
    void cleanupTestCase() { MCPStdioServer::MCPMailBackend::install(nullptr); }

    // Listed, callable and the exact refusal for each of the eleven tools at each level. A hidden
    // tool refuses before any argument is read (the calls carry none).
    void tiers_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("exposed");
        const QStringList readTools{"list_tags", "search_by_tag", "get_deep_link", "list_feature_toggles"};
        const QStringList trainable{"mark_message_read", "set_message_starred", "add_tag", "open_email_window",
                                    "remove_tag"};
        const QStringList full{"move_message", "delete_message"};
        // Three levels times eleven tools gives 33 rows.
        for (const QString level : {QStringLiteral("readonly"), QStringLiteral("trainable"), QStringLiteral("full")}) {
            // The level becomes a rank from 0 to 2, and a tool is expected when the rank reaches
            // its group's minimum. For example remove_tag needs 1, so it is hidden at readonly (0)
            // and exposed at trainable (1) and full (2).
            const int rank = level == QLatin1String("readonly") ? 0 : level == QLatin1String("trainable") ? 1 : 2;
            for (const QString &t : readTools)
                QTest::addRow("%s %s", qPrintable(level), qPrintable(t)) << level << t << true;
            for (const QString &t : trainable)
                QTest::addRow("%s %s", qPrintable(level), qPrintable(t)) << level << t << (rank >= 1);
            for (const QString &t : full)
                QTest::addRow("%s %s", qPrintable(level), qPrintable(t)) << level << t << (rank >= 2);
        }
    }
    void tiers()
    {
        QFETCH(QString, level);
        QFETCH(QString, tool);
        QFETCH(bool, exposed);
        setLevel(level);
        // The listing and the call must agree: a hidden tool is neither listed nor callable.
        QCOMPARE(listedNames().contains(tool), exposed);
        const QString error = toolError(tool, {});
        // With no arguments an exposed tool may succeed or complain about a missing parameter.
        // Either is fine here; only the exposure refusal is ruled out.
        if (exposed)
            QVERIFY2(error != kNotExposed, qPrintable(error));
        else
            QCOMPARE(error, kNotExposed);
        QVERIFY(backend->calls().isEmpty());
    }

    // A missing setting gives the trainable tier, but a stored value that is not recognised falls
    // to read, the narrowest one. A damaged setting therefore never widens access.
    void storedLevels_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<int>("tier");
        // An undefined value stands for a setting that is not there.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << int(MCPStdioServer::ToolTier::trainable);
        QTest::newRow("readonly") << QJsonValue("readonly") << int(MCPStdioServer::ToolTier::read);
        QTest::newRow("trainable") << QJsonValue("trainable") << int(MCPStdioServer::ToolTier::trainable);
        QTest::newRow("full") << QJsonValue("full") << int(MCPStdioServer::ToolTier::full);
        QTest::newRow("tier raw value") << QJsonValue("read") << int(MCPStdioServer::ToolTier::read);
        QTest::newRow("upper case") << QJsonValue("READONLY") << int(MCPStdioServer::ToolTier::read);
        // Matching is case-sensitive, so "Full" is not the full level and drops to read.
        QTest::newRow("capital full") << QJsonValue("Full") << int(MCPStdioServer::ToolTier::read);
        QTest::newRow("empty") << QJsonValue("") << int(MCPStdioServer::ToolTier::read);
        // A number is not taken as a rank: 2 does not mean full.
        QTest::newRow("not text") << QJsonValue(2) << int(MCPStdioServer::ToolTier::read);
    }
    void storedLevels()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(int, tier);
        // The value is stored directly because setLevel() is given text, and these rows also need
        // a number and an undefined value. The next init() sets the level back to full.
        UserDefaults::standard().setValue(QStringLiteral("mcpExposureLevel"), stored);
        QCOMPARE(int(MCPStdioServer::currentToolTier()), tier);
    }

    void listingOrder()
    {
        setLevel(QStringLiteral("full"));
        const QStringList names = listedNames();
        // Only the relative order is fixed; other tools may stand between these names.
        const QStringList expected{"list_tags",         "search_by_tag", "get_deep_link",     "list_feature_toggles",
                                   "open_email_window", "remove_tag",    "mark_message_read", "set_message_starred",
                                   "add_tag",           "move_message",  "delete_message"};
        qsizetype last = -1;
        for (const QString &name : expected) {
            const qsizetype at = names.indexOf(name);
            // This also catches a missing tool: indexOf() then returns -1, which is not above last
            // even on the first pass, where last is -1 too.
            QVERIFY2(at > last, qPrintable(name));
            last = at;
        }
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        // A well-formed id that belongs to no message. Rows using it get past the id check, so
        // their errors come from a later argument or from the lookup.
        const QString some = uuid::toText(uuid::create());
        QTest::newRow("no id") << "mark_message_read" << QJsonObject{} << "Invalid or missing messageId";
        // A value of the wrong type gets its own message, distinct from the one for an absent or
        // malformed id.
        QTest::newRow("id not text") << "delete_message" << QJsonObject{{"messageId", 5}}
                                     << "Invalid argument messageId: expected string";
        // QUuid itself would parse an id in braces, so the tool has to refuse this form on its
        // own.
        QTest::newRow("id braces") << "add_tag" << QJsonObject{{"messageId", QString("{" + some + "}")}, {"tag", "x"}}
                                   << "Invalid or missing messageId";
        // Unlike isRead, which defaults to true, isStarred must be given.
        QTest::newRow("star missing") << "set_message_starred" << QJsonObject{{"messageId", some}}
                                      << "Missing required parameter: isStarred";
        QTest::newRow("star text") << "set_message_starred" << QJsonObject{{"messageId", some}, {"isStarred", "true"}}
                                   << "Invalid argument isStarred: expected boolean";
        // The tag is trimmed before the emptiness check, and that check comes before the message
        // lookup: this id is unknown too, yet the tag is what gets reported.
        QTest::newRow("blank tag") << "add_tag" << QJsonObject{{"messageId", some}, {"tag", "  \n"}}
                                   << "Missing required parameter: tag";
        QTest::newRow("no target") << "move_message" << QJsonObject{{"messageId", some}}
                                   << "Invalid or missing targetFolderId";
        // The mail tools report an unknown message with this Chinese text, "message does not
        // exist", while the tag tools in the next rows say it in English. Callers see both, so the
        // two must not be swapped.
        QTest::newRow("unknown message") << "mark_message_read" << QJsonObject{{"messageId", some}} << "邮件不存在";
        QTest::newRow("tag unknown message")
            << "add_tag" << QJsonObject{{"messageId", some}, {"tag", "x"}} << "Message not found";
        QTest::newRow("remove unknown") << "remove_tag" << QJsonObject{{"messageId", some}, {"tag", "x"}}
                                        << "Message not found";
        QTest::newRow("search no tag") << "search_by_tag" << QJsonObject{} << "Missing required parameter: tag";
        QTest::newRow("search empty tag")
            << "search_by_tag" << QJsonObject{{"tag", ""}} << "Missing required parameter: tag";
        QTest::newRow("link no type") << "get_deep_link" << QJsonObject{} << "Missing required parameter: type";
        // Link types are case-sensitive, and the type is checked before the id, which is valid
        // here.
        QTest::newRow("link capital type")
            << "get_deep_link" << QJsonObject{{"type", "Message"}, {"id", some}}
            << "Unknown link type: Message. Use: message/thread/drafts/draft/account/email/reply";
        QTest::newRow("link bad uuid") << "get_deep_link" << QJsonObject{{"type", "account"}, {"id", "12345"}}
                                       << "Invalid UUID";
        // A single leading space makes the id invalid; ids are not trimmed the way tags are.
        QTest::newRow("link padded uuid")
            << "get_deep_link" << QJsonObject{{"type", "message"}, {"id", QString(" " + some)}} << "Invalid UUID";
        // A thread id is free text and not a UUID, so the message asks for an id instead of
        // calling one invalid.
        QTest::newRow("link no thread") << "get_deep_link" << QJsonObject{{"type", "thread"}} << "Thread ID required";
        QTest::newRow("window no id") << "open_email_window" << QJsonObject{{"messageId", "x"}}
                                      << "Invalid or missing messageId";
    }
    void argumentErrors()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        QCOMPARE(toolError(tool, arguments), error);
        // The level is full, so nothing but the argument and lookup checks keeps these calls from
        // the server.
        QVERIFY(backend->calls().isEmpty());
    }

    void privateAccountReadsAsNotFound()
    {
        // The message carries a tag on purpose: without one, the empty results of list_tags and
        // search_by_tag below would prove nothing.
        const QUuid secret = add({.account = privateAccount,
                                  .folder = privateInbox,
                                  .messageId = QStringLiteral("<s@x>"),
                                  .aiTags = QStringLiteral("[\"Work\"]")});
        const QString id = uuid::toText(secret);
        // The errors are the same as for an id that does not exist, so a caller cannot learn that
        // the private message is there.
        QCOMPARE(toolError(QStringLiteral("mark_message_read"), {{"messageId", id}}), QStringLiteral("邮件不存在"));
        QCOMPARE(toolError(QStringLiteral("delete_message"), {{"messageId", id}}), QStringLiteral("邮件不存在"));
        QCOMPARE(toolError(QStringLiteral("add_tag"), {{"messageId", id}, {"tag", "x"}}),
                 QStringLiteral("Message not found"));
        QCOMPARE(toolError(QStringLiteral("remove_tag"), {{"messageId", id}, {"tag", "Work"}}),
                 QStringLiteral("Message not found"));
        QCOMPARE(callTool(QStringLiteral("list_tags"), {}).toArray().size(), 0);
        QCOMPARE(callTool(QStringLiteral("search_by_tag"), {{"tag", "Work"}}).toArray().size(), 0);
        QVERIFY(backend->calls().isEmpty());
        // The refused calls must also leave the row as it was: "x" was not added and "Work" was
        // not removed.
        QCOMPARE(tagsOf(secret), QStringList{"Work"});
    }

    // Four rows mark the edges of what counts as a copy. The ids of a and b match once surrounding
    // spaces are trimmed, otherCase differs only in letter case, and elsewhere has the same id in
    // another account. Only a and b may change.
    void markReadReachesEveryCopy()
    {
        const QUuid a = add({.messageId = QStringLiteral("<m1@x>")});
        const QUuid b = add({.folder = archive, .messageId = QStringLiteral("  <m1@x> ")});
        const QUuid otherCase = add({.folder = archive, .messageId = QStringLiteral("<M1@X>")});
        const QUuid elsewhere =
            add({.account = otherAccount, .folder = otherInbox, .messageId = QStringLiteral("<m1@x>")});
        // The id is sent in lower case, and the result gives it back in the form uuid::toText()
        // writes.
        const QJsonObject result =
            callTool(QStringLiteral("mark_message_read"), {{"messageId", uuid::toText(a).toLower()}}).toObject();
        QCOMPARE(result, (QJsonObject{{"messageId", uuid::toText(a)}, {"isRead", true}, {"serverConfirmed", true}}));
        // The server is told once, for the message that was named; the other copy is updated only
        // in the database. The final 1 is the requested read state.
        QCOMPARE(backend->calls(), QStringList{QStringLiteral("read %1 1").arg(uuid::toText(a))});
        QCOMPARE(column(a, QStringLiteral("is_read")).toInt(), 1);
        QCOMPARE(column(b, QStringLiteral("is_read")).toInt(), 1);
        QCOMPARE(column(otherCase, QStringLiteral("is_read")).toInt(), 0);
        QCOMPARE(column(elsewhere, QStringLiteral("is_read")).toInt(), 0);
        // Equal times show that one update stamped both copies with a single clock value.
        QCOMPARE(column(a, QStringLiteral("updated_at")), column(b, QStringLiteral("updated_at")));

        // isRead of another type counts as absent (true); false clears.
        callTool(QStringLiteral("mark_message_read"), {{"messageId", uuid::toText(b)}, {"isRead", "no"}});
        QCOMPARE(column(a, QStringLiteral("is_read")).toInt(), 1);
        // This call names b while the check reads a, so the copies are found from either side.
        callTool(QStringLiteral("mark_message_read"), {{"messageId", uuid::toText(b)}, {"isRead", false}});
        QCOMPARE(column(a, QStringLiteral("is_read")).toInt(), 0);
    }

    // Without a usable Message-ID, copies are matched by sender and date. The offset is in
    // seconds: half a millisecond still counts as the same message, a whole millisecond does not.
    void copiesWithoutMessageId_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("sameMessage");
        QTest::newRow("same instant") << 0.0 << true;
        QTest::newRow("half a millisecond") << 0.0005 << true;
        QTest::newRow("one millisecond") << 0.001 << false;
        QTest::newRow("one second") << 1.0 << false;
    }
    void copiesWithoutMessageId()
    {
        QFETCH(double, offset);
        QFETCH(bool, sameMessage);
        // A Message-ID made only of spaces counts as none. The two sender addresses differ in
        // letter case, which must not keep the rows apart.
        const QUuid a =
            add({.messageId = QStringLiteral("  "), .fromEmail = QStringLiteral("Ann@Example.org"), .date = 1000.25});
        const QUuid b =
            add({.folder = archive, .fromEmail = QStringLiteral("ann@example.org"), .date = 1000.25 + offset});
        // The helper is called directly, inside a database write, since this test is about finding
        // the copies and not about any one tool.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            MCPStdioServer::updateLocalCopies(db, a, MCPStdioServer::LocalCopyAssignment::waitingSince, 42.0);
        });
        QCOMPARE(column(a, QStringLiteral("waiting_since")).toDouble(), 42.0);
        QCOMPARE(column(b, QStringLiteral("waiting_since")).toDouble() == 42.0, sameMessage);
    }

    void replyMarkUsesTheCopies()
    {
        const QUuid a = add({.messageId = QStringLiteral("<r@x>")});
        const QUuid b = add({.folder = archive, .messageId = QStringLiteral("<r@x>")});
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            // The helper takes a whole message row and works out the copies from it. Only b is
            // checked, because b is the row that was not passed in.
            MCPStdioServer::markRepliedLocally(db, MCPStdioServer::fetchMessageRow(db, a));
        });
        QCOMPARE(column(b, QStringLiteral("has_been_replied")).toInt(), 1);
    }

    void starAlreadySetMakesNoServerContact()
    {
        // The named message is already starred but its copy is not, so the server has nothing to
        // do while the database still does.
        const QUuid a = add({.messageId = QStringLiteral("<s1@x>"), .isStarred = true});
        const QUuid b = add({.folder = archive, .messageId = QStringLiteral("<s1@x>")});
        const QJsonObject result =
            callTool(QStringLiteral("set_message_starred"), {{"messageId", uuid::toText(a)}, {"isStarred", true}})
                .toObject();
        // serverConfirmed is true even though no call was made, because the wanted state already
        // held.
        QCOMPARE(result.value("serverConfirmed").toBool(), true);
        QVERIFY(backend->calls().isEmpty());
        QCOMPARE(column(b, QStringLiteral("is_starred")).toInt(), 1);

        // The other direction toggles from the opposite state, so the server ends unstarred.
        callTool(QStringLiteral("set_message_starred"), {{"messageId", uuid::toText(a)}, {"isStarred", false}});
        // The last number is the state the toggle starts from, not the one wanted: 1 is recorded
        // although isStarred is false.
        QCOMPARE(backend->calls(), QStringList{QStringLiteral("star %1 1").arg(uuid::toText(a))});
        QCOMPARE(column(a, QStringLiteral("is_starred")).toInt(), 0);
        QCOMPARE(column(b, QStringLiteral("is_starred")).toInt(), 0);
    }

    void moveTakesTheReportedUid_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("uid reported") << true;
        QTest::newRow("no uid") << false;
    }
    void moveTakesTheReportedUid()
    {
        QFETCH(bool, reported);
        // Set after init() has installed the backend, which works because both share one object.
        // nullopt plays a server that does not say which UID the moved message received.
        backend->movedUid = reported ? std::optional<quint32>(4242) : std::nullopt;
        const QUuid a = add({.messageId = QStringLiteral("<mv@x>")});
        // A copy already in the target folder, there to show that the move touches only the row it
        // was asked to move.
        const QUuid copy = add({.folder = archive, .messageId = QStringLiteral("<mv@x>")});
        const QJsonObject result =
            callTool(QStringLiteral("move_message"),
                     {{"messageId", uuid::toText(a)}, {"targetFolderId", uuid::toText(archive).toLower()}})
                .toObject();
        QCOMPARE(result,
                 (QJsonObject{
                     {"messageId", uuid::toText(a)}, {"movedTo", uuid::toText(archive)}, {"serverConfirmed", true}}));
        // The backend gets the folder's name, while the tool's argument and its result use the
        // folder's id.
        QCOMPARE(backend->calls(), QStringList{QStringLiteral("move %1 Archive").arg(uuid::toText(a))});
        QCOMPARE(column(a, QStringLiteral("folder_id")).toString(), uuid::toText(archive));
        // An IMAP UID is valid only within its own folder, so the old number must not survive the
        // move. Without a reported UID the column becomes null instead of keeping a value that
        // could point at a different message.
        QCOMPARE(column(a, QStringLiteral("uid")), reported ? QJsonValue(4242.0) : QJsonValue(QJsonValue::Null));
        // 7 is the UID of a row added without naming one, so the copy is unchanged.
        QCOMPARE(column(copy, QStringLiteral("uid")).toInt(), 7);
    }

    void crossAccountMoveFailsBeforeTheServer()
    {
        const QUuid a = add({.messageId = QStringLiteral("<x@x>")});
        // The refusal, "the target folder belongs to another account", comes before any server
        // call or local change.
        QCOMPARE(toolError(QStringLiteral("move_message"),
                           {{"messageId", uuid::toText(a)}, {"targetFolderId", uuid::toText(otherInbox)}}),
                 QStringLiteral("目标文件夹属于另一个账号"));
        // A folder of the private account is reported as a mail folder that does not exist; the
        // cross-account text would give away that it is there.
        QCOMPARE(toolError(QStringLiteral("move_message"),
                           {{"messageId", uuid::toText(a)}, {"targetFolderId", uuid::toText(privateInbox)}}),
                 QStringLiteral("邮件文件夹不存在"));
        QVERIFY(backend->calls().isEmpty());
        QCOMPARE(column(a, QStringLiteral("folder_id")).toString(), uuid::toText(inbox));
    }

    // Unlike the read and star marks, a delete does not spread to the copies. The one in Archive
    // is a separate message on the server and stays. The deleted row is flagged and remains in the
    // table.
    void deleteMarksOnlyTheServerCopy()
    {
        const QUuid a = add({.messageId = QStringLiteral("<d@x>")});
        const QUuid copy = add({.folder = archive, .messageId = QStringLiteral("<d@x>")});
        const QJsonObject result =
            callTool(QStringLiteral("delete_message"), {{"messageId", uuid::toText(a)}}).toObject();
        QCOMPARE(result,
                 (QJsonObject{{"messageId", uuid::toText(a)}, {"status", "deleted"}, {"serverConfirmed", true}}));
        QCOMPARE(column(a, QStringLiteral("is_deleted")).toInt(), 1);
        QCOMPARE(column(copy, QStringLiteral("is_deleted")).toInt(), 0);
    }

    void tagCounts()
    {
        for (int i = 0; i < 3; ++i)
            add({.aiTags = QStringLiteral("[\"Work\"]")});
        // Counting is case-sensitive, so "work" is a tag of its own beside "Work".
        add({.aiTags = QStringLiteral("[\"work\",\"Later\"]")});
        // A tag column that is not JSON is passed over without failing the whole listing, and the
        // empty list in the next row adds nothing.
        add({.aiTags = QStringLiteral("not json")});
        add({.aiTags = QStringLiteral("[]")});
        const QJsonArray tags = callTool(QStringLiteral("list_tags"), {}).toArray();
        // The three entries are Work with 3, work with 1 and Later with 1.
        QCOMPARE(tags.size(), 3);
        // The highest count comes first. The other two tie at 1, so the next check looks for its
        // entry anywhere in the list.
        QCOMPARE(tags.at(0).toObject(), (QJsonObject{{"tag", "Work"}, {"count", 3}}));
        QVERIFY(tags.contains(QJsonObject{{"tag", "work"}, {"count", 1}}));
        // A limit of 0 is raised to 1, not read as "none" or "no limit".
        QCOMPARE(callTool(QStringLiteral("list_tags"), {{"limit", 0}}).toArray().size(), 1);
        // A limit given as text is an error here that names the argument.
        QVERIFY(toolError(QStringLiteral("list_tags"), {{"limit", "2"}}).contains(QStringLiteral("limit")));
    }

    void searchByTag()
    {
        const QUuid work =
            add({.subject = QStringLiteral("Plan"), .date = 2000, .aiTags = QStringLiteral("[\"Work\",\"Q3\"]")});
        // "homework" contains "work", so this row would be found if the search matched parts of a
        // tag. It is also the newer message, and still must not appear.
        add({.subject = QStringLiteral("Maths"), .date = 3000, .aiTags = QStringLiteral("[\"homework\"]")});
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("UPDATE email_messages SET from_name = '' WHERE id = ?"), {uuid::toText(work)});
        });
        // The search ignores letter case, in contrast to the counting in list_tags: "work" finds
        // "Work".
        const QJsonArray found = callTool(QStringLiteral("search_by_tag"), {{"tag", "work"}}).toArray();
        QCOMPARE(found.size(), 1);
        const QJsonObject hit = found.at(0).toObject();
        QCOMPARE(hit.value("id").toString(), uuid::toText(work));
        QCOMPARE(hit.value("from").toString(), QString()); // an empty name still wins over the address
        // 2000 seconds after the epoch is 33 minutes and 20 seconds.
        QCOMPARE(hit.value("date").toString(), QStringLiteral("1970-01-01T00:33:20Z"));
        QCOMPARE(hit.value("tags").toArray(), (QJsonArray{"Work", "Q3"}));
        // The search text is not trimmed, so a leading space finds nothing, although add_tag and
        // remove_tag do trim theirs.
        QCOMPARE(callTool(QStringLiteral("search_by_tag"), {{"tag", " work"}}).toArray().size(), 0);
    }

    // The tag is added to each copy's own list. Writing one copy's list over the others would lose
    // tags, here "Later" or "Invoice".
    void addTagKeepsEachCopysList()
    {
        const QUuid a = add({.messageId = QStringLiteral("<t@x>"), .aiTags = QStringLiteral("[\"Later\"]")});
        const QUuid b = add({.folder = archive,
                             .messageId = QStringLiteral("<t@x>"),
                             .aiTags = QStringLiteral("[\"Invoice\",\"WORK\"]")});
        const QJsonObject result =
            callTool(QStringLiteral("add_tag"), {{"messageId", uuid::toText(a)}, {"tag", "  Work "}}).toObject();
        QCOMPARE(result, (QJsonObject{{"status", "added"}, {"tag", "Work"}}));
        // A new tag goes to the end, after the tags already there.
        QCOMPARE(tagsOf(a), (QStringList{"Later", "Work"}));
        QCOMPARE(tagsOf(b), (QStringList{"Invoice", "WORK"})); // the stored form wins
        // Tags live only in the database, so the server is not contacted.
        QVERIFY(backend->calls().isEmpty());

        // Stores valid JSON that is not a list, a different case from text that does not parse.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("UPDATE email_messages SET ai_tags = '{\"x\":1}' WHERE id = ?"),
                       {uuid::toText(a)});
        });
        callTool(QStringLiteral("add_tag"), {{"messageId", uuid::toText(a)}, {"tag", "New"}});
        // The unusable value counts as an empty list and is replaced, so the new tag stands alone.
        QCOMPARE(tagsOf(a), QStringList{"New"});
    }

    void removeTagFromEveryCopy()
    {
        // Two spellings of the tag sit in one list, and both must go in a single call.
        const QUuid a =
            add({.messageId = QStringLiteral("<u@x>"), .aiTags = QStringLiteral("[\"urgent\",\"Later\",\"Urgent\"]")});
        const QUuid b = add({.folder = archive,
                             .messageId = QStringLiteral("<u@x>"),
                             .aiTags = QStringLiteral("[\"URGENT\",\"Travel\"]")});
        // This copy has no matching tag to lose, yet its column ends up as an empty list like any
        // other rewritten one.
        const QUuid c = add({.folder = archive, .messageId = QStringLiteral("<u@x>")});
        const QJsonObject result =
            callTool(QStringLiteral("remove_tag"), {{"messageId", uuid::toText(a)}, {"tag", " URGENT\t"}}).toObject();
        // The answer holds the trimmed tag in the caller's letter case, not in any of the stored
        // spellings.
        QCOMPARE(result, (QJsonObject{{"status", "removed"}, {"tag", "URGENT"}}));
        QCOMPARE(tagsOf(a), QStringList{"Later"});
        QCOMPARE(tagsOf(b), QStringList{"Travel"});
        QCOMPARE(column(c, QStringLiteral("ai_tags")).toString(), QStringLiteral("[]"));
    }

    void deepLinkTool_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("url");
        const QUuid id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
        const QString upper = uuid::toText(id);
        QTest::newRow("drafts") << QJsonObject{{"type", "drafts"}} << "orvelle://drafts";
        // Ids are accepted in lower case but always written in upper case in the link.
        QTest::newRow("message lower") << QJsonObject{{"type", "message"}, {"id", upper.toLower()}}
                                       << "orvelle://message/" + upper;
        // An email link asks for the chat unless told otherwise. The reply row below shows that
        // chat=false drops the query altogether instead of writing chat=false.
        QTest::newRow("email chat default")
            << QJsonObject{{"type", "email"}, {"id", upper}} << "orvelle://email/" + upper + "?chat=true";
        QTest::newRow("reply no chat") << QJsonObject{{"type", "reply"}, {"id", upper}, {"chat", false}}
                                       << "orvelle://reply/" + upper;
        // A thread id is arbitrary text, so it is percent-encoded: < becomes %3C, the space %20,
        // the semicolon %3B and > %3E, while @ stays as it is.
        QTest::newRow("thread") << QJsonObject{{"type", "thread"}, {"id", "<a b;c@x>"}}
                                << "orvelle://thread/%3Ca%20b%3Bc@x%3E";
    }
    void deepLinkTool()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, url);
        QCOMPARE(callTool(QStringLiteral("get_deep_link"), arguments).toObject(), (QJsonObject{{"url", url}}));
    }

    void featureToggles()
    {
        // With the key removed, actionItems shows its default, which is true.
        UserDefaults::standard().remove(QStringLiteral("featureActionItemsEnabled"));
        // The text "YES" is not read as true, so internalNotes comes out false.
        UserDefaults::standard().setString(QStringLiteral("featureInternalNotesEnabled"), QStringLiteral("YES"));
        UserDefaults::standard().setBool(QStringLiteral("featureTagSystemEnabled"), true);
        QCOMPARE(callTool(QStringLiteral("list_feature_toggles"), {}).toObject(),
                 (QJsonObject{{"actionItems", true}, {"internalNotes", false}, {"tagSystem", true}}));
        // The defaults store outlives the test, so both keys written here are removed again.
        UserDefaults::standard().remove(QStringLiteral("featureInternalNotesEnabled"));
        UserDefaults::standard().remove(QStringLiteral("featureTagSystemEnabled"));
    }

    void openWindowHandsTheLinkToTheOpener()
    {
        // The list is shared with the opener, so it stays valid even if the opener is called after
        // a failed check has left this function.
        auto opened = std::make_shared<QStringList>();
        installUrlOpener([opened](const QString &url) { opened->append(url); });
        // No message has this id and the tool still succeeds: it only builds and hands over the
        // link, without looking the message up.
        const QUuid unknown = uuid::create();
        const QJsonObject result =
            callTool(QStringLiteral("open_email_window"), {{"messageId", uuid::toText(unknown)}}).toObject();
        const QString link = QStringLiteral("orvelle://email/") + uuid::toText(unknown) + QStringLiteral("?chat=true");
        QCOMPARE(result, (QJsonObject{{"status", "ok"}, {"deepLink", link}}));
        // The opener may run after the tool has returned, so the check polls instead of comparing
        // at once.
        QTRY_COMPARE(*opened, QStringList{link});
        // The opener is process-wide, so the recording one is taken out before the next test.
        installUrlOpener({});
    }

    // The default opener runs xdg-open from PATH with the URL as its one argument and both
    // standard streams on /dev/null.
    void desktopOpenerUsesArgvAndNullStreams()
    {
        const QString bin = root() + QStringLiteral("/fake-bin");
        QDir().mkpath(bin);
        const QString record = root() + QStringLiteral("/xdg-open.txt");
        QFile script(bin + QStringLiteral("/xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ni=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\nprintf '%s\\n' \"$#\" "
                     "\"$1\" \"$i\" \"$o\" > \"" +
                     record.toUtf8() + ".tmp\" && mv \"" + record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
        // Closing writes out the buffered text and ends write access; Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // The fake directory goes first so that its xdg-open is found before a real one. The old
        // entries stay because the script itself needs readlink and mv.
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        // The semicolon, the space and the $(...) would split the text or run a command if a shell
        // ever saw it. Arriving whole as one argument shows that none did.
        const QString url = QStringLiteral("orvelle://thread/a;b%20$(touch x)");
        openWithDesktop(url);
        // PATH is put back before any check can leave the function, which relies on the program
        // having been looked up by the time openWithDesktop() returns.
        qputenv("PATH", path);
        // The opener does not report when the program is done, so the test polls for the finished
        // record for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile out(record);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The first entry is the argument count, and the empty last one comes from the newline
        // that ends the record.
        QCOMPARE(QString::fromUtf8(out.readAll()).split(u'\n'), (QStringList{"1", url, "/dev/null", "/dev/null", ""}));
    }
};

ORVELLE_TEST(TestAutomationTools)

#include "test_automation_tools.moc"
