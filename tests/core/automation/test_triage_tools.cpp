// The triage family through the real catalogue on a real database: tiers, argument bounds,
// action items, follow-up marks on every copy, sender profiles, contact training and the privacy
// report's JSON form over a fake report service.
#include "automation_test_support.h"

#include "automation/mcp_tag_tools.h"
#include "automation/mcp_triage_tools.h"
#include "database/email_database.h"
#include "followup/email_action_store.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_tool_catalogue.h"
#include "mcp/mcp_tool_dates.h"
#include "model/email_action_item.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_await.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The refusal is compared by equality, so a change of wording in the server has to be repeated
// here.
const QString kNotExposed = QStringLiteral("Tool not exposed at current MCP level");

// The order counts: levels() compares whole lists, so these names must stand in the order in which
// the catalogue publishes them.
const QStringList kReadTools{"list_action_items", "list_follow_ups", "get_privacy_report", "get_sender_profile",
                             "list_contacts"};
// Continues the catalogue order after the read tools, since levels() joins the two lists as read
// tools first, then these. That is why the names are not alphabetical.
const QStringList kTrainableTools{"create_action_item", "mark_action_done", "snooze_action",       "reopen_action",
                                  "set_reply_later",    "set_waiting_on",   "set_sender_category", "set_sender_note"};

// Filters the published tool definitions down to the names in the two lists and keeps the
// catalogue's order. Tools of other families are passed over, so a new triage tool has to be
// entered in one of the lists before levels() checks it.
QStringList triageNames()
{
    QStringList names;
    for (const QJsonValue &d : MCPStdioServer::toolDefinitions()) {
        const QString name = d.toObject().value(QStringLiteral("name")).toString();
        if (kReadTools.contains(name) || kTrainableTools.contains(name))
            names.append(name);
    }
    return names;
}

// An answer that is not a JSON object turns into an empty object here, so a wrong type shows up as
// a failed comparison of its keys or values.
QJsonObject object(const QJsonValue &v)
{
    return v.toObject();
}

// QJsonObject keeps its keys sorted, so expected texts must list them alphabetically, for example
// "cleared" before "ok", whatever order the tool inserted them in.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Reads one value straight from the shared database, past the tools, so a check sees what was
// stored and not what a tool reports about it.
SqliteValue scalar(const QString &sql, const SqliteArguments &arguments = {})
{
    return EmailDatabase::shared().read([&](SqliteConnection &db) { return db.scalar(sql, arguments); });
}

// Writes past the tools. Tests use it for states that a tool would refuse to produce, such as a
// follow-up mark on a private message.
void execute(const QString &sql, const SqliteArguments &arguments = {})
{
    EmailDatabase::shared().write([&](SqliteConnection &db) { db.execute(sql, arguments); });
}

// Inserts a row directly so that a test can pick the state and the creation time, and can place an
// item on a private message. The title key comes from the model's own normalisation. Times are
// seconds since 1970, so 10 reads back as 1970-01-01T00:00:10Z.
void addActionItem(const QUuid &message, const QUuid &account, const QString &state, double createdAt,
                   const QString &title)
{
    execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, state, "
                           "source, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'ai', ?, ?)"),
            SqliteArguments(QList<SqliteValue>{uuid::toText(uuid::create()), uuid::toText(message),
                                               uuid::toText(account), title, EmailActionItem::normalizedTitleKey(title),
                                               state, createdAt, createdAt}));
}

// Without a category the column is bound to NULL, which stands for a contact that has none. No
// source is written either; listContacts() checks what the tool reports in that case.
void addContact(const QString &email, qint64 frequency, double lastUsed, std::optional<QString> category = {})
{
    execute(QStringLiteral("INSERT INTO contacts (id, email, frequency, last_used, category) VALUES (?, ?, ?, ?, ?)"),
            SqliteArguments(QList<SqliteValue>{uuid::toText(uuid::create()), email, frequency, lastUsed,
                                               category ? SqliteValue(*category) : SqliteValue()}));
}

} // namespace

// Qt Test runs init() before each test function and each data row, so a test starts from the same
// two accounts and three folders with no mail, items or contacts. The ids below are made once per
// object and used again after every reset.
class TestTriageTools : public QObject
{
    Q_OBJECT

    QUuid account = uuid::create();
    // init() adds this account with the private flag set. Its mail has to look absent to the
    // tools: left out of lists and counts, and answered like an unknown id when addressed
    // directly.
    QUuid privateAccount = uuid::create();
    QUuid inbox = uuid::create();
    // A second folder of the ordinary account, so that one message can exist as two rows sharing a
    // Message-ID header.
    QUuid archive = uuid::create();
    // Has to be passed together with privateAccount, because add() puts a message without a folder
    // into the ordinary inbox.
    QUuid privateInbox = uuid::create();

    // Takes the row by value so that missing fields can be filled in before it is stored. The two
    // defaults are independent: setting just the account would leave the message in a folder of
    // the other account.
    QUuid add(MessageRow row)
    {
        if (row.account.isNull())
            row.account = account;
        if (row.folder.isNull())
            row.folder = inbox;
        return addMessage(row);
    }

private Q_SLOTS:
    // Runs once, before the first test. The installed families are what callTool(), toolError()
    // and the catalogue listing work on; tests that build their own MCPTriageToolFamily do not
    // pass through them.
    void initTestCase() { installAutomationToolFamilies(); }

    void init()
    {
        clearMail();
        // Several tests count rows in the whole table, for example two items after a refresh or
        // zero contacts after a refusal, so nothing may remain from an earlier test.
        execute(QStringLiteral("DELETE FROM email_action_items"));
        execute(QStringLiteral("DELETE FROM contacts"));
        // Accounts go in before the folders that refer to them.
        addAccount(account, QStringLiteral("me@example.org"));
        addAccount(privateAccount, QStringLiteral("secret@example.org"), true);
        addFolder(inbox, account, QStringLiteral("INBOX"));
        addFolder(archive, account, QStringLiteral("Archive"));
        addFolder(privateInbox, privateAccount, QStringLiteral("INBOX"));
        // levels() changes the level and ends on another one. Setting it here keeps that from
        // leaking into later tests, which need the training tools to be callable.
        setLevel(QStringLiteral("trainable"));
    }

    // Read-only shows the 5 read tools; the two higher levels both show the same 13, because the
    // full level adds nothing in this family.
    void levels_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("readonly") << "readonly" << kReadTools;
        QTest::newRow("trainable") << "trainable" << kReadTools + kTrainableTools;
        QTest::newRow("full") << "full" << kReadTools + kTrainableTools;
    }
    // Checks the level twice, in the listing and in the call, since hiding a tool from the list
    // does not by itself stop a client from calling it by name.
    void levels()
    {
        QFETCH(QString, level);
        QFETCH(QStringList, listed);
        setLevel(level);
        QCOMPARE(triageNames(), listed);
        for (const QString &tool : kTrainableTools) {
            // No arguments at all: a refusal must come before the missing-argument error.
            const QString error = toolError(tool, {});
            // At a sufficient level the call gets as far as the argument check. Just the start of
            // the text is compared, because the first missing argument differs between tools.
            if (listed.contains(tool))
                QVERIFY2(error.startsWith(QStringLiteral("Missing required argument: ")), qPrintable(error));
            else
                QCOMPARE(error, kNotExposed);
        }
    }

    // Calls the family directly, without the catalogue in between. The name lacks its final "s",
    // so a prefix match would wrongly accept it, and call() must refuse it even when the caller
    // did not ask handles() first.
    void unknownNameOfTheFamily()
    {
        MCPTriageToolFamily family;
        QVERIFY(!family.handles(QStringLiteral("list_action_item")));
        try {
            family.call(QStringLiteral("list_action_item"), {});
            // Reached when call() returns normally; without it a missing exception would let the
            // test pass.
            QFAIL("no error");
        } catch (const MCPStdioServer::MCPError &e) {
            QCOMPARE(e.description(), QStringLiteral("Unknown tool: list_action_item"));
        }
    }

    // Integers out of range are pulled to the nearest bound, 1 or 200, while values of the wrong
    // kind are refused.
    void actionItemLimits_data()
    {
        QTest::addColumn<QJsonValue>("limit");
        QTest::addColumn<int>("count");
        QTest::newRow("0 becomes 1") << QJsonValue(0) << 1;
        QTest::newRow("1000 becomes 200") << QJsonValue(1000) << 200;
        // A value that is no integer is refused, naming the argument (-1).
        QTest::newRow("a text is refused") << QJsonValue("5") << -1;
        // A JSON number has no separate integer type, so a value without a fraction counts as
        // whole.
        QTest::newRow("20.0 is whole") << QJsonValue(20.0) << 20;
        QTest::newRow("20.5 is refused") << QJsonValue(20.5) << -1;
    }
    // Stores 210 open items, more than the upper bound, so that a result of 200 comes from the
    // bound and not from the size of the table.
    void actionItemLimits()
    {
        QFETCH(QJsonValue, limit);
        QFETCH(int, count);
        const QUuid m = add({});
        // The rows go in through one write call. Titles and keys run from t0 to t209, so no two
        // items count as duplicates, and they are open because a listing without a state shows
        // open items.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            for (int i = 0; i < 210; ++i)
                db.execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, "
                                          "title_key, state, source, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                                          "'open', 'ai', ?, ?)"),
                           SqliteArguments(QList<SqliteValue>{uuid::toText(uuid::create()), uuid::toText(m),
                                                              uuid::toText(account), QStringLiteral("t%1").arg(i),
                                                              QStringLiteral("t%1").arg(i), double(i), double(i)}));
        });
        if (count < 0) {
            // Just the argument's name is looked for, which leaves the rest of the wording free to
            // change.
            QVERIFY(toolError(QStringLiteral("list_action_items"), {{QStringLiteral("limit"), limit}})
                        .contains(QStringLiteral("limit")));
            return;
        }
        QCOMPARE(callTool(QStringLiteral("list_action_items"), {{QStringLiteral("limit"), limit}}).toArray().size(),
                 count);
    }

    // Three items on two visible messages and one on a private message, with rising creation
    // times, so that filter, order and privacy can be read from the list of titles alone.
    void actionItemFilters()
    {
        const QUuid m = add({});
        const QUuid other = add({});
        const QUuid secret = add({.account = privateAccount, .folder = privateInbox});
        addActionItem(m, account, QStringLiteral("open"), 10, QStringLiteral("Open one"));
        addActionItem(m, account, QStringLiteral("done"), 20, QStringLiteral("Done one"));
        addActionItem(other, account, QStringLiteral("snoozed"), 30, QStringLiteral("Snoozed other"));
        // Open and newest of the four, so if it leaked it would stand first both in the default
        // listing and under "all".
        addActionItem(secret, privateAccount, QStringLiteral("open"), 40, QStringLiteral("Private"));
        // Keeps the order of the answer, so the comparisons below check sorting as well as
        // content.
        const auto titles = [](const QJsonObject &arguments) {
            QStringList out;
            for (const QJsonValue &v : callTool(QStringLiteral("list_action_items"), arguments).toArray())
                out.append(v.toObject().value(QStringLiteral("title")).toString());
            return out;
        };
        // Without a state the tool lists open items.
        QCOMPARE(titles({}), QStringList{"Open one"});
        // The state is matched without regard to letter case.
        QCOMPARE(titles({{"state", "DONE"}}), QStringList{"Done one"});
        // Newest first: creation times 30, 20, 10. The private item with 40 is missing.
        QCOMPARE(titles({{"state", "all"}}), (QStringList{"Snoozed other", "Done one", "Open one"}));
        // The id is passed in lower case to show that the filter does not depend on the spelling
        // of the UUID.
        QCOMPARE(titles({{"state", "all"}, {"messageId", uuid::toText(m).toLower()}}),
                 (QStringList{"Done one", "Open one"}));
        // A malformed message id matches nothing and gives an empty list, whereas an unknown
        // state, checked next, is an error.
        QCOMPARE(titles({{"state", "all"}, {"messageId", "not-a-uuid"}}), QStringList{});
        QCOMPARE(toolError(QStringLiteral("list_action_items"), {{"state", "later"}}),
                 QStringLiteral("Invalid argument state: use open, done, snoozed or all"));
        const QJsonObject item = callTool(QStringLiteral("list_action_items"), {}).toArray().first().toObject();
        // Pins the size of the record: a field added to or dropped from the tool's answer has to
        // be reflected here.
        QCOMPARE(item.keys().size(), 11);
        QCOMPARE(item.value("createdAt").toString(), QStringLiteral("1970-01-01T00:00:10Z"));
        // An item without a due date reads as empty text.
        QCOMPARE(item.value("dueAt").toString(), QString());
        QCOMPARE(item.value("source").toString(), QStringLiteral("ai"));
    }

    // Follows one message through a first item, a duplicate, a bad date and an empty date, then
    // reads the rows back through the store to show that tool and store agree.
    void createActionItem()
    {
        const QUuid m = add({});
        const QJsonObject first = object(callTool(
            QStringLiteral("create_action_item"),
            {{"messageId", uuid::toText(m).toLower()}, {"title", "Call Bob!"}, {"dueAt", "2024-05-01T08:00:00Z"}}));
        QCOMPARE(first.value("created"), QJsonValue(true));
        const QString id = first.value("id").toString();
        // Parses the id and writes it again: the tool must return the same spelling that
        // uuid::toText gives. Text that does not parse becomes an empty string and fails the
        // comparison.
        QCOMPARE(uuid::parse(id).has_value() ? uuid::toText(*uuid::parse(id)) : QString(), id);
        // "Call Bob!" and "call,   bob" share one title key, since case, punctuation and repeated
        // spaces do not count. A duplicate is an ordinary answer with a reason, not an error.
        QCOMPARE(compact(object(callTool(QStringLiteral("create_action_item"),
                                         {{"messageId", uuid::toText(m)}, {"title", "call,   bob"}}))),
                 QString::fromUtf8("{\"created\":false,\"reason\":\"duplicate\"}"));
        // A due date in words is refused rather than dropped; an empty one means none.
        QCOMPARE(toolError(QStringLiteral("create_action_item"),
                           {{"messageId", uuid::toText(m)}, {"title", "Second"}, {"dueAt", "tomorrow"}}),
                 QStringLiteral("Invalid argument dueAt: not an ISO-8601 date: tomorrow"));
        // Uses the title of the refused call again. Had that call stored a row, this one would be
        // answered as a duplicate.
        const QJsonObject noDue =
            object(callTool(QStringLiteral("create_action_item"),
                            {{"messageId", uuid::toText(m)}, {"title", "Second"}, {"dueAt", ""}}));
        QCOMPARE(noDue.value("created"), QJsonValue(true));
        QVERIFY(
            scalar(QStringLiteral("SELECT due_at FROM email_action_items WHERE id = ?"), {noDue.value("id").toString()})
                .isNull());
        // 2024-05-01T00:00:00Z is 1714521600, and eight hours add 28800, which gives 1714550400.
        QCOMPARE(scalar(QStringLiteral("SELECT due_at FROM email_action_items WHERE id = ?"), {id}).real(),
                 std::optional<double>(1714550400));

        // The store's own decoder reads what the tool wrote, with the same duplicate key.
        EmailActionStore store({});
        // The refresh is asynchronous, so the items may be read only once it has finished.
        await(store.refresh());
        // "Call Bob!" and "Second"; neither the duplicate nor the refused call left a row.
        QCOMPARE(store.items().size(), 2);
        for (const EmailActionItem &item : store.items()) {
            QCOMPARE(item.titleKey, EmailActionItem::normalizedTitleKey(item.title));
            // Items made through the tool are marked as manual, unlike the "ai" rows that
            // addActionItem() writes.
            QCOMPARE(item.source, EmailActionItemSource::manual);
            QCOMPARE(item.messageId, m);
            QCOMPARE(item.accountId, account);
        }

        const QUuid secret = add({.account = privateAccount, .folder = privateInbox});
        // A private message, an unknown id and text that is no id get the same answer, so a caller
        // cannot learn that the private message exists.
        for (const QString &message : {uuid::toText(secret), uuid::toText(uuid::create()), QStringLiteral("nope")})
            QCOMPARE(toolError(QStringLiteral("create_action_item"), {{"messageId", message}, {"title", "x"}}),
                     QStringLiteral("Message not found"));
    }

    // Takes one item from open through snoozed and done back to open, reading the stored state
    // after each step.
    void itemStates()
    {
        const QUuid m = add({});
        const QString id =
            object(callTool(QStringLiteral("create_action_item"), {{"messageId", uuid::toText(m)}, {"title", "Pay"}}))
                .value("id")
                .toString();
        // Queries anew on each call. A missing row gives an empty string, which matches none of
        // the expected states.
        const auto state = [&] {
            return scalar(QStringLiteral("SELECT state FROM email_action_items WHERE id = ?"), {id})
                .text()
                .value_or(QString());
        };
        // A date without a time is refused, and the next check shows that the item was not touched
        // by the failed call.
        QCOMPARE(toolError(QStringLiteral("snooze_action"), {{"actionId", id}, {"until", "2024-05-01"}}),
                 QStringLiteral("Invalid ISO-8601 date: 2024-05-01"));
        QCOMPARE(state(), QStringLiteral("open"));
        QCOMPARE(compact(object(callTool(QStringLiteral("snooze_action"),
                                         {{"actionId", id.toLower()}, {"until", "2024-05-01T08:00:00Z"}}))),
                 QString::fromUtf8("{\"ok\":true}"));
        QCOMPARE(state(), QStringLiteral("snoozed"));
        callTool(QStringLiteral("mark_action_done"), {{"actionId", id}});
        QCOMPARE(state(), QStringLiteral("done"));
        // Finishing a snoozed item also removes its wake-up time, so no old snooze date stays
        // behind on a done item.
        QVERIFY(scalar(QStringLiteral("SELECT snoozed_until FROM email_action_items WHERE id = ?"), {id}).isNull());
        callTool(QStringLiteral("reopen_action"), {{"actionId", id}});
        QCOMPARE(state(), QStringLiteral("open"));
        for (const QString &missing : {uuid::toText(uuid::create()), QStringLiteral("nope")})
            QCOMPARE(toolError(QStringLiteral("mark_action_done"), {{"actionId", missing}}),
                     QStringLiteral("Invalid argument actionId: no action item has this id"));

        // An item of a private account answers like a missing one and keeps its state.
        const QUuid secret = add({.account = privateAccount, .folder = privateInbox});
        // Inserted directly, because create_action_item refuses messages of a private account.
        addActionItem(secret, privateAccount, QStringLiteral("open"), 1, QStringLiteral("Private"));
        // The title is enough to find the row, as init() emptied the table and the other item is
        // called "Pay".
        const QString secretItem = scalar(QStringLiteral("SELECT id FROM email_action_items WHERE title = 'Private'"))
                                       .text()
                                       .value_or(QString());
        QCOMPARE(toolError(QStringLiteral("mark_action_done"), {{"actionId", secretItem}}),
                 QStringLiteral("Invalid argument actionId: no action item has this id"));
        QCOMPARE(scalar(QStringLiteral("SELECT state FROM email_action_items WHERE id = ?"), {secretItem}).text(),
                 std::optional<QString>(QStringLiteral("open")));
    }

    // Sets marks through the tools and checks which messages each queue lists, including a second
    // copy of a marked message and a marked private message.
    void followUpQueues()
    {
        const QString header = QStringLiteral("<copy@example.org>");
        const QUuid inInbox = add({.messageId = header, .date = 100});
        // Same header as the inbox message but in another folder, which makes it a copy. Just the
        // inbox row is marked below, yet both must appear in the queue.
        const QUuid inArchive = add({.folder = archive, .messageId = header, .date = 100});
        const QUuid waiting = add({.date = 200});
        const QUuid secret = add({.account = privateAccount, .folder = privateInbox});
        callTool(QStringLiteral("set_reply_later"),
                 {{"messageId", uuid::toText(inInbox)}, {"until", "2030-01-01T00:00:00Z"}});
        callTool(QStringLiteral("set_waiting_on"), {{"messageId", uuid::toText(waiting)}});
        // Written by SQL since the tool refuses private messages. The row now has a mark, so its
        // absence from the list is due to the account and not to a missing mark.
        execute(QStringLiteral("UPDATE email_messages SET reply_later_until = 5 WHERE id = ?"), {uuid::toText(secret)});

        const QJsonObject all = object(callTool(QStringLiteral("list_follow_ups"), {}));
        // Without a kind the answer has three queues, and an empty one is still present: nothing
        // was snoozed here.
        QCOMPARE(all.keys(), (QStringList{"replyLater", "snoozed", "waitingOn"}));
        QStringList ids;
        for (const QJsonValue &v : all.value("replyLater").toArray())
            ids.append(v.toObject().value("id").toString());
        // Both copies have the same date and the same reply time, so their order is not fixed and
        // the ids are sorted on both sides.
        ids.sort();
        QStringList expected{uuid::toText(inInbox), uuid::toText(inArchive)};
        expected.sort();
        QCOMPARE(ids, expected);
        // Either copy may come first; the values checked next are the same for both.
        const QJsonObject first = all.value("replyLater").toArray().first().toObject();
        QCOMPARE(first.value("replyLaterUntil").toString(), QStringLiteral("2030-01-01T00:00:00Z"));
        QCOMPARE(first.value("from").toObject().value("email").toString(), QStringLiteral("ann@example.org"));
        QCOMPARE(first.keys().size(), 8);

        // Asking for one kind drops the other keys altogether instead of returning them as empty
        // lists.
        const QJsonObject waitingOnly = object(callTool(QStringLiteral("list_follow_ups"), {{"kind", "waiting_on"}}));
        QCOMPARE(waitingOnly.keys(), QStringList{"waitingOn"});
        QCOMPARE(waitingOnly.value("waitingOn").toArray().size(), 1);
        QCOMPARE(toolError(QStringLiteral("list_follow_ups"), {{"kind", "later"}}),
                 QStringLiteral("Invalid argument kind: use reply_later, waiting_on, snoozed or all"));
        // The kind is accepted in any letter case, and the limit cuts the two copies down to one
        // row.
        QCOMPARE(object(callTool(QStringLiteral("list_follow_ups"), {{"kind", "REPLY_LATER"}, {"limit", 1}}))
                     .value("replyLater")
                     .toArray()
                     .size(),
                 1);
    }

    // Distinguishes three inputs for a mark: a missing "since" means now, null or empty text
    // clears, and an unreadable date is refused with the old mark kept.
    void followUpMarks()
    {
        const QUuid m = add({});
        const QString id = uuid::toText(m);
        // Taken before the call, so the stored time cannot be earlier; the check below allows one
        // second of slack.
        const double before = clock::nowSeconds();
        QCOMPARE(compact(object(callTool(QStringLiteral("set_waiting_on"), {{"messageId", id.toLower()}}))),
                 QString::fromUtf8("{\"cleared\":false,\"ok\":true}"));
        QVERIFY(column(m, QStringLiteral("waiting_since")).toDouble() >= before - 1);
        QCOMPARE(toolError(QStringLiteral("set_waiting_on"), {{"messageId", id}, {"since", "yesterday"}}),
                 QStringLiteral("Invalid ISO-8601 date: yesterday"));
        // The mark from the first call must survive the refused one.
        QVERIFY(!column(m, QStringLiteral("waiting_since")).isNull());
        // An explicit null clears the mark, while leaving the argument out, as in the first call,
        // sets it to the current time.
        QCOMPARE(object(callTool(QStringLiteral("set_waiting_on"), {{"messageId", id}, {"since", QJsonValue::Null}}))
                     .value("cleared"),
                 QJsonValue(true));
        QVERIFY(column(m, QStringLiteral("waiting_since")).isNull());

        callTool(QStringLiteral("set_reply_later"), {{"messageId", id}, {"until", "2030-01-01T00:00:00Z"}});
        QCOMPARE(toolError(QStringLiteral("set_reply_later"), {{"messageId", id}, {"until", "next week"}}),
                 QStringLiteral("Invalid ISO-8601 date: next week"));
        // 2030-01-01T00:00:00Z in seconds since 1970, still the value of the valid call after the
        // refusal of "next week".
        QCOMPARE(column(m, QStringLiteral("reply_later_until")).toDouble(), 1893456000.0);
        QCOMPARE(
            object(callTool(QStringLiteral("set_reply_later"), {{"messageId", id}, {"until", ""}})).value("cleared"),
            QJsonValue(true));
        QVERIFY(column(m, QStringLiteral("reply_later_until")).isNull());

        const QUuid secret = add({.account = privateAccount, .folder = privateInbox});
        // No "until" is given, which also shows that an unknown message is reported as such and
        // not passed over as a request to clear.
        for (const QString &message : {uuid::toText(secret), QStringLiteral("nope")})
            QCOMPARE(toolError(QStringLiteral("set_reply_later"), {{"messageId", message}}),
                     QStringLiteral("Message not found"));
    }

    // Mail from one address in several spellings, plus two messages that must not count, so that
    // the totals and the last date show what was left out.
    void senderProfile()
    {
        const double now = clock::nowSeconds();
        add({.fromEmail = QStringLiteral("Bob@Example.org"), .date = now - 86400});
        // One day beyond the 30-day window: it counts in the total but not in the recent number.
        // Of the mails 1, 31 and 40 days old, one is recent and three are in total.
        add({.fromEmail = QStringLiteral("bob@example.org"), .date = now - 31 * 86400.0});
        add({.fromEmail = QStringLiteral("BOB@example.org"), .date = now - 40 * 86400.0});
        // Newer than the visible mail. If it were counted, the total would be 4 and the last
        // received date would be now.
        add({.account = privateAccount,
             .folder = privateInbox,
             .fromEmail = QStringLiteral("bob@example.org"),
             .date = now});
        // Also dated now, and flagged as deleted in the next step, so it must affect neither the
        // counts nor the last date.
        const QUuid deleted = add({.fromEmail = QStringLiteral("bob@example.org"), .date = now});
        execute(QStringLiteral("UPDATE email_messages SET is_deleted = 1 WHERE id = ?"), {uuid::toText(deleted)});
        // The contact uses yet another spelling of the address. Its frequency of 7 differs from
        // the three messages on purpose of the check below: the number comes from the contact row
        // and is not counted from mail.
        execute(
            QStringLiteral("INSERT INTO contacts (id, email, name, frequency, last_used, category, note, trained_at) "
                           "VALUES (?, 'Bob@example.org', 'Bob', 7, 0, 'vip', 'Boss', 60)"),
            {uuid::toText(uuid::create())});
        const QJsonObject p = object(callTool(QStringLiteral("get_sender_profile"), {{"email", "BOB@EXAMPLE.ORG"}}));
        QCOMPARE(p.value("email").toString(), QStringLiteral("bob@example.org"));
        QCOMPARE(p.value("totalReceived").toInt(), 3);
        QCOMPARE(p.value("receivedLast30Days").toInt(), 1);
        // The newest visible message is the one from a day ago. The expected text is made by the
        // server's own formatter, so both sides round alike.
        QCOMPARE(p.value("lastReceived").toString(), MCPStdioServer::isoDateText(now - 86400));
        QCOMPARE(p.value("displayName").toString(), QStringLiteral("Bob"));
        QCOMPARE(p.value("category").toString(), QStringLiteral("vip"));
        QCOMPARE(p.value("note").toString(), QStringLiteral("Boss"));
        QCOMPARE(p.value("trainedAt").toString(), QStringLiteral("1970-01-01T00:01:00Z"));
        QCOMPARE(p.value("frequency").toInt(), 7);

        // An unknown sender is no error: the answer has the same keys with zeros and empty texts.
        QCOMPARE(compact(object(callTool(QStringLiteral("get_sender_profile"), {{"email", "nobody@example.org"}}))),
                 QString::fromUtf8(
                     "{\"category\":\"\",\"displayName\":\"\",\"email\":\"nobody@example.org\",\"frequency\":0,"
                     "\"lastReceived\":\"\",\"note\":\"\",\"receivedLast30Days\":0,\"totalReceived\":0,\"trainedAt\":"
                     "\"\"}"));
    }

    // The values are chosen so that frequency and last use disagree, which reveals which of them
    // sorts first.
    void listContacts()
    {
        addContact(QStringLiteral("a@example.org"), 5, 10, QStringLiteral("vip"));
        addContact(QStringLiteral("b@example.org"), 5, 20, QStringLiteral("vip"));
        addContact(QStringLiteral("c@example.org"), 9, 1);
        addContact(QStringLiteral("d@example.org"), 1, 99, QStringLiteral("vip"));
        const auto emails = [](const QJsonObject &arguments) {
            QStringList out;
            for (const QJsonValue &v : callTool(QStringLiteral("list_contacts"), arguments).toArray())
                out.append(v.toObject().value("email").toString());
            return out;
        };
        // Highest frequency first, and the later use decides a tie: c has 9; b and a both have 5
        // but were used at 20 and 10; d was used last, at 99, yet has just 1.
        QCOMPARE(emails({}), (QStringList{"c@example.org", "b@example.org", "a@example.org", "d@example.org"}));
        QCOMPARE(emails({{"category", "vip"}}), (QStringList{"b@example.org", "a@example.org", "d@example.org"}));
        // A limit of 0 is raised to 1, as for action items.
        QCOMPARE(emails({{"limit", 0}}), QStringList{"c@example.org"});
        // An empty category means no filter, so c, which has no category, is included. An
        // oversized limit is accepted.
        QCOMPARE(emails({{"category", ""}, {"limit", 10000}}).size(), 4);
        const QJsonObject c = callTool(QStringLiteral("list_contacts"), {{"limit", 1}}).toArray().first().toObject();
        // addContact() stored no source, and the tool reports "received" for such a row.
        QCOMPARE(c.value("source").toString(), QStringLiteral("received"));
        QCOMPARE(c.value("lastUsed").toString(), QStringLiteral("1970-01-01T00:00:01Z"));
        QCOMPARE(c.keys().size(), 9);
    }

    // An empty error column marks the rows that must be accepted; for the others the stored value
    // is not looked at.
    void senderCategory_data()
    {
        QTest::addColumn<QJsonValue>("category");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonValue>("stored");
        // Categories are case-sensitive, unlike the state and kind arguments of the listing tools.
        QTest::newRow("capital") << QJsonValue("Vip")
                                 << "Invalid category: Vip. Valid: lowPriority, newsletter, paperTrail, vip"
                                 << QJsonValue(QJsonValue::Null);
        QTest::newRow("spaces and tabs") << QJsonValue(" \tvip ") << QString() << QJsonValue("vip");
        // Just spaces and tabs are trimmed. A line break stays part of the value, makes it invalid
        // and is repeated unchanged in the message.
        QTest::newRow("line break stays")
            << QJsonValue("vip\n") << "Invalid category: vip\n. Valid: lowPriority, newsletter, paperTrail, vip"
            << QJsonValue(QJsonValue::Null);
        QTest::newRow("paperTrail") << QJsonValue("paperTrail") << QString() << QJsonValue("paperTrail");
    }
    void senderCategory()
    {
        QFETCH(QJsonValue, category);
        QFETCH(QString, error);
        QFETCH(QJsonValue, stored);
        const QJsonObject arguments{{"email", " New@Example.org "}, {"category", category}};
        if (!error.isEmpty()) {
            QCOMPARE(toolError(QStringLiteral("set_sender_category"), arguments), error);
            // A refused category must not leave a new contact behind.
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).integer(), std::optional<qint64>(0));
            return;
        }
        QCOMPARE(compact(object(callTool(QStringLiteral("set_sender_category"), arguments))),
                 QString::fromUtf8("{\"cleared\":false,\"ok\":true}"));
        QCOMPARE(scalar(QStringLiteral("SELECT category FROM contacts WHERE email = 'new@example.org'")).text(),
                 std::optional<QString>(stored.toString()));
    }

    // First trains an address with no contact, then one stored in mixed case, and finally clears a
    // note in two ways.
    void trainingCreatesAndUpdates()
    {
        // Clearing the category of an unknown address still creates a contact. The checks below
        // expect it to be manual, with frequency 1, no category and no training time.
        QCOMPARE(compact(object(callTool(QStringLiteral("set_sender_category"),
                                         {{"email", "fresh@example.org"}, {"category", QJsonValue::Null}}))),
                 QString::fromUtf8("{\"cleared\":true,\"ok\":true}"));
        const auto row = EmailDatabase::shared().read([](SqliteConnection &db) {
            // The result is dereferenced without a check, so this relies on the call above having
            // created the row.
            return *db.queryOne(QStringLiteral("SELECT * FROM contacts WHERE email = 'fresh@example.org'"));
        });
        QCOMPARE(row.value(QStringLiteral("source")).text(), std::optional<QString>(QStringLiteral("manual")));
        QCOMPARE(row.value(QStringLiteral("frequency")).integer(), std::optional<qint64>(1));
        QVERIFY(row.value(QStringLiteral("category")).isNull());
        QVERIFY(row.value(QStringLiteral("trained_at")).isNull());
        const QString id = row.value(QStringLiteral("id")).text().value_or(QString());
        QCOMPARE(uuid::parse(id) ? uuid::toText(*uuid::parse(id)) : QString(), id);

        // Every stored letter case of the address is trained; no second row appears.
        addContact(QStringLiteral("Mixed@Example.org"), 3, 1);
        callTool(QStringLiteral("set_sender_category"), {{"email", "mixed@example.org"}, {"category", "newsletter"}});
        // A note loses line breaks at its ends too: "  weekly\n" is stored as "weekly", whereas a
        // category keeps its line break.
        callTool(QStringLiteral("set_sender_note"), {{"email", "MIXED@example.org"}, {"note", "  weekly\n"}});
        QCOMPARE(
            scalar(QStringLiteral("SELECT COUNT(*) FROM contacts WHERE lower(email) = 'mixed@example.org'")).integer(),
            std::optional<qint64>(1));
        // The query uses the original spelling, so it also shows that training did not rewrite the
        // address. In SQL, joining with NULL gives NULL, so both values must be set for this to
        // match.
        QCOMPARE(
            scalar(QStringLiteral("SELECT category || '|' || note FROM contacts WHERE email = 'Mixed@Example.org'"))
                .text(),
            std::optional<QString>(QStringLiteral("newsletter|weekly")));
        QVERIFY(!scalar(QStringLiteral("SELECT trained_at FROM contacts WHERE email = 'Mixed@Example.org'")).isNull());

        // Undefined stands for leaving the argument out, as the loop then does not insert it. A
        // note of nothing but white space and a missing note both clear the stored one.
        for (const QJsonValue &note : {QJsonValue(" \n\t \r\n"), QJsonValue(QJsonValue::Undefined)}) {
            QJsonObject arguments{{"email", "mixed@example.org"}};
            if (!note.isUndefined())
                arguments.insert("note", note);
            QCOMPARE(object(callTool(QStringLiteral("set_sender_note"), arguments)).value("cleared"), QJsonValue(true));
            QVERIFY(scalar(QStringLiteral("SELECT note FROM contacts WHERE email = 'Mixed@Example.org'")).isNull());
        }
        QCOMPARE(toolError(QStringLiteral("set_sender_note"), {{"note", "x"}}),
                 QStringLiteral("Missing required argument: email"));
    }

    // Varies just the senderTrust part. The key sorts between "injection" and "suspiciousLinks",
    // so a fixed head and tail can enclose it.
    void privacyReportJSON_data()
    {
        using S = SenderTrustCheck::Status;
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("json");
        const QString head =
            QString::fromUtf8("{\"injection\":[{\"kind\":\"hiddenText\",\"snippet\":\"ignore all\"}],\"senderTrust\":");
        // The link without a display text is written with an empty string, so the key is there for
        // both links.
        const QString tail = QString::fromUtf8(
            ",\"suspiciousLinks\":[{\"displayText\":\"\",\"reason\":\"ipAddress\",\"url\":\"http://10.0.0.1/x\"},"
            "{\"displayText\":\"bank.example\",\"reason\":\"displayMismatch\",\"url\":\"https://evil.example/"
            "\"}],\"trackerCount\":2}");
        QTest::newRow("clean") << int(S::Case::clean) << head + "{\"status\":\"clean\"}" + tail;
        QTest::newRow("replyToDomainMismatch") << int(S::Case::replyToDomainMismatch)
                                               << head +
                "{\"fromDomain\":\"a.example\",\"replyToDomain\":\"b.example\",\"status\":\"replyToDomainMismatch\"}" +
                tail;
        QTest::newRow("displayNameMimicsEmail") << int(S::Case::displayNameMimicsEmail)
                                                << head +
                "{\"actualDomain\":\"c.example\",\"fakedEmail\":\"boss@a.example\",\"status\":"
                "\"displayNameMimicsEmail\"}" +
                tail;
        // Combines the fields of the two single cases except actualDomain, which appears just for
        // the mimicked address.
        QTest::newRow("both") << int(S::Case::both)
                              << head +
                "{\"fakedEmail\":\"boss@a.example\",\"fromDomain\":\"a.example\",\"replyToDomain\":\"b.example\","
                "\"status\":\"both\"}" +
                tail;
    }
    // Runs the family over a fake report service that records the message it is given and returns
    // a prepared report, so the JSON form is tested apart from the analysis.
    void privacyReportJSON()
    {
        using S = SenderTrustCheck::Status;
        QFETCH(int, status);
        QFETCH(QString, json);
        EmailPrivacyReport report;
        report.trackerCount = 2;
        report.suspiciousLinks = {
            SuspiciousLink(QUrl(QStringLiteral("http://10.0.0.1/x")), std::nullopt, SuspiciousLink::Reason::ipAddress),
            SuspiciousLink(QUrl(QStringLiteral("https://evil.example/")), QStringLiteral("bank.example"),
                           SuspiciousLink::Reason::displayMismatch)};
        report.injection = {PromptInjectionHit(PromptInjectionHit::Kind::hiddenText, QStringLiteral("ignore all"))};
        // The status travels through the data table as an int and is turned back into the enum
        // here. A clean report needs no assignment, as that is the default.
        switch (S::Case(status)) {
        case S::Case::clean:
            break;
        case S::Case::replyToDomainMismatch:
            report.senderTrust.status =
                S::replyToDomainMismatch(QStringLiteral("a.example"), QStringLiteral("b.example"));
            break;
        case S::Case::displayNameMimicsEmail:
            report.senderTrust.status =
                S::displayNameMimicsEmail(QStringLiteral("boss@a.example"), QStringLiteral("c.example"));
            break;
        case S::Case::both:
            // The argument order differs from replyToDomainMismatch: here the reply-to domain
            // comes first and the sender's domain last. Swapping them would exchange fromDomain
            // and replyToDomain in the JSON.
            report.senderTrust.status =
                S::both(QStringLiteral("b.example"), QStringLiteral("boss@a.example"), QStringLiteral("a.example"));
            break;
        }
        std::optional<EmailMessage> seen;
        // The callback holds references to the report and to the recorded message, so both are
        // declared before the family and outlive it.
        MCPTriageToolFamily family([&](const EmailMessage &m) {
            seen = m;
            return report;
        });
        const QUuid m = add({.subject = QStringLiteral("Invoice")});
        QCOMPARE(compact(family.call(QStringLiteral("get_privacy_report"), {{"messageId", uuid::toText(m).toLower()}})
                             .toObject()),
                 json);
        // Proves that the service was asked and guards the dereferences that follow.
        QVERIFY(seen);
        QCOMPARE(seen->id, m);
        QCOMPARE(seen->accountId, account);
        QCOMPARE(seen->subject, QStringLiteral("Invoice"));
        QCOMPARE(seen->from.email, QStringLiteral("ann@example.org"));
    }

    // The column holds the stored text of the reply-to list. Broken JSON and NULL both have to
    // give an empty list and not a failed call.
    void privacyReportRecord_data()
    {
        QTest::addColumn<QJsonValue>("replyTo");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("invalid JSON") << QJsonValue("[{") << QStringList{};
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QStringList{};
        QTest::newRow("one") << QJsonValue("[{\"name\":\"X\",\"email\":\"x@b.example\"}]")
                             << QStringList{"x@b.example"};
    }
    void privacyReportRecord()
    {
        QFETCH(QJsonValue, replyTo);
        QFETCH(QStringList, addresses);
        const QUuid m = add({});
        // A null row is bound as SQL NULL, and the others as text, because toString() would turn
        // null into an empty string.
        execute(QStringLiteral("UPDATE email_messages SET reply_to_contacts = ? WHERE id = ?"),
                {replyTo.isNull() ? SqliteValue() : SqliteValue(replyTo.toString()), uuid::toText(m)});
        QStringList seen;
        // Just collects the reply-to addresses of the decoded message; the returned report is an
        // empty one, since its content does not matter here.
        MCPTriageToolFamily family([&](const EmailMessage &message) {
            for (const EmailContact &c : message.replyTo)
                seen.append(c.email);
            return EmailPrivacyReport();
        });
        family.call(QStringLiteral("get_privacy_report"), {{"messageId", uuid::toText(m)}});
        QCOMPARE(seen, addresses);

        const QUuid secret = add({.account = privateAccount, .folder = privateInbox});
        // The lookup must fail before the service is asked: private, unknown and malformed ids
        // give the same error as in the other tools.
        for (const QString &id : {uuid::toText(secret), uuid::toText(uuid::create()), QStringLiteral("x")}) {
            try {
                family.call(QStringLiteral("get_privacy_report"), {{"messageId", id}});
                QFAIL("no error");
            } catch (const MCPStdioServer::MCPError &e) {
                QCOMPARE(e.description(), QStringLiteral("Message not found"));
            }
        }
    }

    // The installed family asks the real service.
    void privacyReportOfTheService()
    {
        const QUuid m = add({});
        const QJsonObject report =
            object(callTool(QStringLiteral("get_privacy_report"), {{"messageId", uuid::toText(m)}}));
        // Just the keys are compared, so the test does not depend on what the service finds in the
        // sample message.
        QCOMPARE(report.keys(), (QStringList{"injection", "senderTrust", "suspiciousLinks", "trackerCount"}));
    }
};

ORVELLE_TEST(TestTriageTools)

#include "test_triage_tools.moc"
