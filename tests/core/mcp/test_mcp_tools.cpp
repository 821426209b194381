// Core and draft tools of the real binary on a seeded database, per exposure level.
#include "mcp_test_client.h"
#include "test_registry.h"

#include "database/email_database.h"
#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "followup/shared_database_follower.h"
#include "platform/sqlite_connection.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "receive/private_account_gate.h"
#include "receive/recording_notification_center.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Gives a UUID in the upper-case text form that the tools return and the tables hold. The tests
// use it both for tool arguments and for SQL parameters, where the comparison is on plain text, so
// a lower-case form there would find no row.
QString id(const QUuid &u)
{
    return uuid::toText(u);
}
// The order counts as well as the content: toolListPerLevel() compares this list with the server's
// answer as a sequence. A tool added in the middle of the server's list must be added at the same
// place here.
QStringList readTierTools()
{
    return {"list_accounts",      "list_folders",         "list_messages",    "get_message",
            "search_messages",    "list_action_items",    "list_follow_ups",  "get_privacy_report",
            "get_sender_profile", "list_contacts",        "list_tags",        "search_by_tag",
            "get_deep_link",      "list_feature_toggles", "list_email_rules", "preview_email_rule",
            "list_attachments",   "list_drafts",          "get_draft"};
}

// Holds the read tools in the same relative order, with the writing tools placed between them.
// toolListPerLevel() expects it for the absent, trainable and full levels, and also uses it as the
// filter that separates these tools from others in the answer.
QStringList trainableTierTools()
{
    return {"list_accounts",
            "list_folders",
            "list_messages",
            "get_message",
            "search_messages",
            "create_draft",
            "list_action_items",
            "list_follow_ups",
            "get_privacy_report",
            "get_sender_profile",
            "list_contacts",
            "create_action_item",
            "mark_action_done",
            "snooze_action",
            "reopen_action",
            "set_reply_later",
            "set_waiting_on",
            "set_sender_category",
            "set_sender_note",
            "list_tags",
            "search_by_tag",
            "get_deep_link",
            "list_feature_toggles",
            "open_email_window",
            "remove_tag",
            "list_email_rules",
            "preview_email_rule",
            "create_email_rule",
            "update_email_rule",
            "delete_email_rule",
            "set_email_rule_enabled",
            "apply_email_rule",
            "apply_email_rules",
            "mark_message_read",
            "set_message_starred",
            "add_tag",
            "list_attachments",
            "list_drafts",
            "get_draft",
            "update_draft"};
}

// Keeps the order and any duplicates of the answer, which the order and uniqueness checks depend
// on. An entry without a name becomes an empty string instead of disappearing.
QStringList names(const QJsonArray &tools)
{
    QStringList out;
    for (const QJsonValue &t : tools)
        out.append(t.toObject().value("name").toString());
    return out;
}
// Picks one key out of each object in a tool's result, in result order. A result that is not an
// array, such as the undefined value of a failed call, gives an empty list, so a test that expects
// an empty list must check the error text too. A missing key gives an empty string and keeps its
// position.
QStringList field(const QJsonValue &array, const char *key)
{
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out.append(v.toObject().value(key).toString());
    return out;
}
} // namespace

// Each test talks to the MCP server through an MCPClient and checks the answers against rows it
// reads or writes itself through EmailDatabase::shared(), so both sides work on one database.
// init() seeds that database and clears the exposure level, and the seeded ids stay in the fixture
// for the test to use. A test that needs another level sets it with setExposureLevel(). Two tests
// also run the application's own stores in this process, to show that they pick up what the server
// committed.
class TestMcpTools : public QObject
{
    Q_OBJECT
    MCPFixture f;

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so a row starts
    // from new seed data and does not see drafts or changes left by the row before. Clearing the
    // level makes the absent setting the default for tests that set none.
    void init()
    {
        f = seedMcpFixture();
        setExposureLevel(std::nullopt);
    }

    // An absent setting acts like trainable, while a setting that is present but not recognised,
    // be it an unknown word or the number 2, falls back to the narrower read list. A wrong value
    // therefore never widens access beyond reading.
    void toolListPerLevel_data()
    {
        QTest::addColumn<QJsonValue>("level");
        // A separate flag is needed because QJsonValue() is JSON null, which is itself a value
        // that could be stored. Only the flag tells the test to pass std::nullopt and leave the
        // setting out.
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QStringList>("expected");
        const QStringList read = readTierTools();
        const QStringList trainable = trainableTierTools();
        QTest::newRow("absent") << QJsonValue() << true << trainable;
        QTest::newRow("readonly") << QJsonValue("readonly") << false << read;
        QTest::newRow("trainable") << QJsonValue("trainable") << false << trainable;
        QTest::newRow("full: every tool with a handler") << QJsonValue("full") << false << trainable;
        QTest::newRow("unknown text") << QJsonValue("everything") << false << read;
        QTest::newRow("not a text") << QJsonValue(2) << false << read;
    }
    // Checks the level twice: in what tools/list shows and in what tools/call accepts. Hiding a
    // tool from the list would not be enough, since a client can call a name it was never shown.
    void toolListPerLevel()
    {
        QFETCH(QJsonValue, level);
        QFETCH(bool, absent);
        QFETCH(QStringList, expected);
        setExposureLevel(absent ? std::nullopt : std::optional<QJsonValue>(level));
        MCPClient client;
        const QJsonArray tools = client.request("tools/list").value("result").toObject().value("tools").toArray();
        const bool full = level == QJsonValue("full");
        if (full) {
            // The server tools come after the local ones, each once; the webhook tools are built in.
            QStringList local = names(tools);
            // Dropping the names outside the expected list leaves the order of the rest untouched.
            // A core tool listed twice would stay twice here and fail the comparison.
            local.removeIf([&](const QString &n) { return !expected.contains(n); });
            QCOMPARE(local, expected);
            QVERIFY(names(tools).contains("list_webhooks"));
            const QStringList all = names(tools);
            // A set drops duplicates, so equal sizes mean that no name occurs twice in the whole
            // list, including the tools that the filter above removed.
            QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
        } else {
            // The extension families list their own tools beside these.
            QStringList local = names(tools);
            // The filter uses the trainable list even when the read list is expected. If
            // create_draft leaked into the readonly level it would survive the filter and fail the
            // comparison; filtering by the expected list would hide it.
            local.removeIf([](const QString &n) { return !trainableTierTools().contains(n); });
            QCOMPARE(local, expected);
        }
        // Index 2 works at each level because both expected lists begin with list_accounts,
        // list_folders and list_messages, and the server puts these core tools ahead of the
        // others.
        const QJsonObject listMessages = tools.at(2).toObject();
        QCOMPARE(listMessages.value("inputSchema").toObject().value("required").toArray(), QJsonArray{"folderId"});
        QCOMPARE(listMessages.value("description").toString(), QString("List local messages in a folder."));
        QString error;
        client.callTool("create_draft", {{"subject", "s"}, {"body", "b"}}, &error);
        // Ties the call to the list: where create_draft is listed the call must succeed, and where
        // it is not the call must be refused. At readonly this gives false on both sides.
        QCOMPARE(error.isEmpty(), expected.contains("create_draft"));
        if (!error.isEmpty())
            QCOMPARE(error, QString("Tool not exposed at current MCP level"));
        // The webhook tools open only at full, so even trainable, which may write drafts and
        // rules, gets the refusal.
        client.callTool("list_webhooks", {}, &error);
        QCOMPARE(error, full ? QString() : QString("Tool not exposed at current MCP level"));
        // Called without arguments, so it has to fail at each level. The error text tells the
        // cases apart: at full the call passes the level check and fails for some other reason,
        // below full it stops at the level check.
        client.callTool("send_message", {}, &error);
        if (full)
            QVERIFY(!error.isEmpty() && error != QString("Tool not exposed at current MCP level"));
        else
            QCOMPARE(error, QString("Tool not exposed at current MCP level"));
    }

    // One client serves both requests, so the server has to look at the stored level again for the
    // second one. The first request runs with the level absent, which includes create_draft.
    void levelChangeTakesEffectWithoutRestart()
    {
        MCPClient client;
        QVERIFY(names(client.request("tools/list").value("result").toObject().value("tools").toArray()).contains("create_draft"));
        setExposureLevel(QJsonValue("readonly"));
        QVERIFY(!names(client.request("tools/list").value("result").toObject().value("tools").toArray()).contains("create_draft"));
    }

    // Walks the read tools from accounts through folders and message lists to a single message.
    // The steps share one client, and the rows changed in the middle are visible to the later
    // calls, so the order of the checks matters.
    void readTools()
    {
        MCPClient client;
        QString error;
        const QJsonValue accounts = client.callTool("list_accounts", {}, &error);
        QCOMPARE(error, QString());
        QCOMPARE(field(accounts, "id"), (QStringList{id(f.account), id(f.otherAccount)})); // private one left out
        QCOMPARE(accounts[0].toObject().value("isDefault").toBool(), true);
        QCOMPARE(accounts[0].toObject().value("email").toString(), QString("me@example.org"));

        const QJsonValue folders = client.callTool("list_folders", {{"accountId", id(f.account)}}, &error);
        // The later checks pick folders by position and rely on this order: 2 is the inbox, 3 spam
        // and 4 trash.
        QCOMPARE(field(folders, "type"), (QStringList{"archive", "drafts", "inbox", "spam", "trash"}));
        QCOMPARE(folders[2].toObject().value("totalCount").toInt(), 2);  // the deleted one is not counted
        QCOMPARE(folders[3].toObject().value("totalCount").toInt(), 1);  // spam flagged elsewhere
        QCOMPARE(folders[4].toObject().value("totalCount").toInt(), 1);  // deleted elsewhere
        // Unread counts come from the rows (both inbox messages are unread), not the folder row's 1.
        QCOMPARE(folders[2].toObject().value("unreadCount").toInt(), 2);
        // The rows change behind the running server, so the calls below must answer from the
        // database and not from an earlier result. Marking one of the two unread inbox messages as
        // read takes the inbox count from 2 to 1; the second statement makes the other message
        // look as if its body was never fetched.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_messages SET is_read = 1 WHERE id = ?", {id(f.hello)});
            db.execute("UPDATE email_messages SET is_body_loaded = 0, text_body = NULL, html_body = NULL, "
                       "has_attachments = 1 WHERE id = ?",
                       {id(f.offer)});
        });
        const QJsonValue reread = client.callTool("list_folders", {{"accountId", id(f.account)}}, &error);
        QCOMPARE(reread[2].toObject().value("unreadCount").toInt(), 1);
        QCOMPARE(reread[4].toObject().value("unreadCount").toInt(), 1); // the deleted one, unread, in trash
        // A body never fetched is marked, not handed out as an empty text.
        const QJsonObject unloaded = client.callTool("get_message", {{"messageId", id(f.offer)}}, &error).toObject();
        QCOMPARE(unloaded.value("bodyLoaded").toBool(), false);
        QVERIFY(unloaded.value("textBody").isNull());
        QVERIFY(unloaded.value("htmlBody").isNull());
        QCOMPARE(unloaded.value("hasAttachments").toBool(), true);
        // A lower-case id still finds its row, and the answer carries the upper-case form, so a
        // client can compare returned ids as text.
        QCOMPARE(client.callTool("get_message", {{"messageId", id(f.hello).toLower()}}, &error)
                     .toObject()
                     .value("id")
                     .toString(),
                 id(f.hello));
        // Asking for a private account's folders gives an empty list and not a message that the
        // account is private. The list of a private folder further down behaves the same way.
        QCOMPARE(client.callTool("list_folders", {{"accountId", id(f.privateAccount)}}, &error).toArray().size(), 0);

        const QJsonValue inbox = client.callTool("list_messages", {{"folderId", id(f.inbox)}}, &error);
        QCOMPARE(field(inbox, "id"), (QStringList{id(f.hello), id(f.offer)}));
        const QJsonObject first = inbox[0].toObject();
        // The entries of a list are summaries of eleven keys; the bodies and other details come
        // only with get_message, checked at the end of this test.
        QCOMPARE(first.keys().size(), 11);
        // Dates leave the server as ISO text in UTC: 00:50 on the first day of 1970 is 50 × 60 =
        // 3000 seconds after the epoch. The time zone of the machine must not shift it.
        QCOMPARE(first.value("date").toString(), QString("1970-01-01T00:50:00Z"));
        QCOMPARE(first.value("from").toObject().value("email").toString(), QString("ann@example.org"));
        QCOMPARE(first.value("to").toArray().at(0).toObject().value("name").toString(), QString("Me"));
        QCOMPARE(inbox[1].toObject().value("isStarred").toBool(), true);
        // The message sits in the inbox but is marked deleted, so it is listed under trash and
        // left out of the inbox list above. The spam message stored in the archive follows the
        // same rule, which keeps the lists in line with the folder counts.
        QCOMPARE(field(client.callTool("list_messages", {{"folderId", id(f.trash)}}, &error), "id"), QStringList{id(f.deletedInInbox)});
        QCOMPARE(field(client.callTool("list_messages", {{"folderId", id(f.spam)}}, &error), "id"), QStringList{id(f.spamInArchive)});
        QCOMPARE(client.callTool("list_messages", {{"folderId", id(f.privateInbox)}}, &error).toArray().size(), 0);
        // An id that names no folder gives an empty list without being an error, unlike an empty
        // id, which errors_data() expects to be reported as a missing argument.
        QCOMPARE(client.callTool("list_messages", {{"folderId", "nope"}}, &error).toArray().size(), 0);

        const QJsonObject message = client.callTool("get_message", {{"messageId", id(f.hello)}}, &error).toObject();
        QCOMPARE(message.value("textBody").toString(), QString("Body of Hello there"));
        // toString() gives an empty text for null as well as for an empty string, so this only
        // shows that there is no HTML. That the key is present is checked by the full key list
        // below.
        QCOMPARE(message.value("htmlBody").toString(), QString());
        QCOMPARE(message.value("cc").toArray().at(0).toObject().value("email").toString(), QString("cc@example.org"));
        QCOMPARE(message.value("bodyLoaded").toBool(), true);
        QCOMPARE(message.value("replyTo").toArray(), QJsonArray());
        // One object for one message, as fetch_message gives it: the summary, the detail keys and the
        // bounds of its bodies.
        QCOMPARE(
            message.keys(),
            (QStringList{"accountId",    "attachments", "bcc",       "bodyLimit",    "bodyLoaded",     "bodyTruncated",
                         "cc",           "date",        "folderId",  "from",         "hasAttachments", "htmlBody",
                         "htmlBodySize", "id",          "inReplyTo", "isBodyLoaded", "isDraft",        "isRead",
                         "isStarred",    "messageId",   "preview",   "replyTo",      "subject",        "textBody",
                         "textBodySize", "threadId",    "to"}));
    }

    // Another connection holds the write lock for two seconds: the tool waits for it instead of
    // handing SQLITE_BUSY to the client, and its item is stored once the lock is free.
    void triageWriteWaitsForALockedDatabase()
    {
        setExposureLevel(QJsonValue("trainable"));
        MCPClient client;
        QVERIFY(client.started());
        // The server is up and has answered a request before the lock is taken, so the wait falls
        // on the tool's write and not on the start of the process.
        client.request("initialize");
        // Hands over from the holder thread to the test. The flag is written before release() and
        // read after acquire(), which orders the two accesses, so a plain bool is enough.
        QSemaphore locked;
        bool held = false;
        std::thread holder([&locked, &held] {
            try {
                SqliteConnection other(EmailDatabase::shared().path());
                other.setBusyTimeout(10000);
                // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first
                // write statement, and this transaction has none, so the tool would never meet a
                // lock.
                other.executeScript(QStringLiteral("BEGIN IMMEDIATE"));
                held = true;
                locked.release();
                std::this_thread::sleep_for(std::chrono::seconds(2));
                other.executeScript(QStringLiteral("COMMIT"));
            } catch (const std::exception &) {
                // Releases only if the lock was never taken, because otherwise the test has
                // already been woken. Without this release a failed BEGIN would leave acquire()
                // below waiting forever.
                if (!held)
                    locked.release();
            }
        });
        locked.acquire();
        if (!held) {
            // QFAIL returns from the function, and destroying a std::thread that is still joinable
            // ends the whole process, so the join has to come first.
            holder.join();
            QFAIL("could not take the write lock");
        }
        QString error;
        const QJsonObject created =
            client.callTool("create_action_item", {{"messageId", id(f.hello)}, {"title", "Reply to Ann"}}, &error)
                .toObject();
        // Joined before the first check for the same reason: a failing QVERIFY2 returns at once.
        holder.join();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(created.value("created").toBool(), true);
        // Reads the row back by the returned id, in this process, so the success reported to the
        // client is matched by a committed row.
        const auto stored = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db.scalar("SELECT COUNT(*) FROM email_action_items WHERE id = ?", {created.value("id").toString()});
        });
        QCOMPARE(stored.integer(), std::optional<qint64>(1));
    }

    // The application's action store shows an item the MCP process wrote on its next tick.
    void createdItemReachesTheAppWithinOneTick()
    {
        // The tick is driven by virtual time: advance() moves the clock by one check interval, so
        // the test does not have to sit through it.
        timing::VirtualScheduler scheduler;
        PrivateAccountGate gate;
        RecordingNotificationCenter center;
        // A store of the test's own: the shared one would outlive the test and write on later changes.
        EmailStore store(EmailDatabase::shared(), FolderMessageCountCache::shared());
        EmailActionStore actions({&EmailDatabase::shared(), &store, &gate, &center});
        actions.start();
        // Waits for the first publication before looking at the items. Otherwise the empty list
        // would only mean that nothing had been loaded yet.
        QTRY_VERIFY(actions.publications() >= 1);
        QVERIFY(actions.items().isEmpty());

        MCPClient client;
        QString error;
        const QJsonObject created =
            client.callTool("create_action_item", {{"messageId", id(f.hello)}, {"title", "Reply to Ann"}}, &error)
                .toObject();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The server process has ended before the tick runs, so the store can only learn of the
        // item from the database.
        QCOMPARE(client.closeAndWait(), 0);

        // The spy must exist before the clock moves, or a wake that finishes early would not be
        // counted.
        QSignalSpy finished(&actions, &EmailActionStore::wakeFinished);
        scheduler.advance(EmailActionStore::checkInterval);
        // Exactly one wake is expected for one interval. The polling macro runs the event loop
        // while it waits, which lets the store finish its work.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(actions.items().size(), 1);
        QCOMPARE(uuid::toText(actions.items().first().id), created.value("id").toString());
        QCOMPARE(actions.items().first().title, QStringLiteral("Reply to Ann"));
        actions.stop();
    }

    // The application follows what the MCP process commits, without a tick and without a restart:
    // the loaded INBOX list shows the reply-later mark and the follow-up counts count it, the
    // action store holds the new item.
    void theApplicationFollowsWhatTheMcpProcessWrites()
    {
        // The objects are built in the order of their dependencies, each holding pointers to those
        // before it. They are destroyed in reverse order, so a pointer does not outlive its
        // target.
        PrivateAccountGate gate;
        RecordingNotificationCenter center;
        EmailStore store(EmailDatabase::shared(), FolderMessageCountCache::shared());
        EmailActionStore actions({&EmailDatabase::shared(), &store, &gate, &center});
        EmailFollowUpService followUps({&EmailDatabase::shared(), &store, nullptr, &actions, &gate, &center});
        SharedDatabaseFollower follower({&EmailDatabase::shared(), &store, &actions, &followUps});
        // Each load is waited for before the next starts. The message has to be in the loaded list
        // before the server changes it, since the test is about updating a list that is already in
        // memory.
        QCoro::waitFor(store.loadAccounts());
        QCoro::waitFor(store.loadFolders());
        QCoro::waitFor(store.loadMessages(f.inbox));
        QCoro::waitFor(actions.refresh());
        // Fixes the starting point: the message is loaded and there are no action items, so what
        // appears later comes from the server's writes.
        QVERIFY(store.message(f.hello) && !store.message(f.hello)->isRead);
        QVERIFY(actions.items().isEmpty());
        // Starts only after the loads, and the spy and the client come after it, so both tool
        // calls are committed while the follower is running.
        follower.start();
        QSignalSpy followed(&follower, &SharedDatabaseFollower::followed);

        MCPClient client;
        QString error;
        // Computed from the current time so that the mark lies one hour ahead whenever the test
        // runs.
        const QString until = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate);
        client.callTool("set_reply_later", {{"messageId", id(f.hello)}, {"until", until}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        client.callTool("create_action_item", {{"messageId", id(f.hello)}, {"title", "Call Ann"}}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(client.closeAndWait(), 0);

        // These checks poll with the event loop running and no clock is advanced, so the change
        // has to arrive through the follower. The message is looked up again on each try, because
        // the loaded entry may be replaced.
        QTRY_VERIFY_WITH_TIMEOUT(store.message(f.hello) && store.message(f.hello)->replyLaterUntil, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(followUps.replyLaterPendingCount(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(actions.items().size(), 1, 10000);
        QCOMPARE(actions.items().first().title, QStringLiteral("Call Ann"));
        // Two tool calls may be noticed together or one by one, so the number of signals is not
        // fixed; at least one must have come.
        QVERIFY(followed.count() >= 1);
        // Stopped before the clean-up, so that the follower does not react to the test's own
        // writes.
        follower.stop();
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_messages SET reply_later_until = NULL WHERE id = ?", {id(f.hello)});
            db.execute("DELETE FROM email_action_items");
        });
    }

    // Private accounts stay out of the webhook tools too; a privacy flag stored as text counts.
    void webhooksKeepPrivateAccountsOut()
    {
        // The webhook tools are refused below this level, and then the errors checked here would
        // be about the level and not about accounts.
        setExposureLevel(QJsonValue("full"));
        MCPClient client;
        QString error;
        const auto create = [&](const QJsonValue &account) {
            return client
                .callTool("create_webhook", {{"name", "h"}, {"url", "http://127.0.0.1:9/h"}, {"accountId", account}},
                          &error)
                .toObject();
        };
        // A private account and an account that does not exist give the same message, so a client
        // cannot find out from the error that a private account is there.
        create(id(f.privateAccount));
        QCOMPARE(error, QString("邮箱账号不存在"));
        create(id(uuid::create()));
        QCOMPARE(error, QString("邮箱账号不存在"));
        const QJsonObject scoped = create(id(f.otherAccount));
        QCOMPARE(error, QString());
        const QString hookId = scoped.value("id").toString();
        QCOMPARE(client.callTool("list_webhooks", {}, &error).toArray().size(), 1);

        // The account turns private, its flag written as text by some other tool.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            // The value has spaces and mixed case on purpose: text like this must still be read as
            // true. Comparing it with 1 or with an exact lower-case word would let the account
            // through.
            db.execute("UPDATE email_accounts SET is_privacy_mode_enabled = ' True ' WHERE id = ?",
                       {id(f.otherAccount)});
        });
        QCOMPARE(client.callTool("list_webhooks", {}, &error).toArray().size(), 0);
        // The hook still exists, but each tool that takes its id answers as if it did not. That
        // includes delete_webhook, so the failed call must leave the row in place; the deletion at
        // the end depends on it.
        for (const char *tool : {"update_webhook", "test_webhook", "delete_webhook"}) {
            client.callTool(tool, {{"webhookId", hookId}}, &error);
            QCOMPARE(error, QString("Webhook 不存在"));
        }
        QCOMPARE(field(client.callTool("list_accounts", {}, &error), "id"), QStringList{id(f.account)});
        client.callTool("list_folders", {{"accountId", id(f.otherAccount)}}, &error);
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            // With the flag back at 0 the hook can be reached again, and deleting it succeeds,
            // which shows that it was hidden and not removed.
            db.execute("UPDATE email_accounts SET is_privacy_mode_enabled = 0 WHERE id = ?", {id(f.otherAccount)});
        });
        QCOMPARE(
            client.callTool("delete_webhook", {{"webhookId", hookId}}, &error).toObject().value("status").toString(),
            QString("deleted"));
    }

    // The inbox lists two messages, so the counts follow from clamping: a limit of 0 or -4 is
    // raised to 1, offset 1 leaves one of the two, and offset -3 is taken as 0 and gives both.
    // None of these values is an error.
    void limitsAndOffsets_data()
    {
        QTest::addColumn<QJsonValue>("limit");
        // QJsonValue() stands for JSON null and not for undefined, so the rows with it send an
        // offset of null. The tool has to treat that like no offset and report no error.
        QTest::addColumn<QJsonValue>("offset");
        QTest::addColumn<int>("count");
        QTest::newRow("zero limit gives one") << QJsonValue(0) << QJsonValue() << 1;
        QTest::newRow("negative limit gives one") << QJsonValue(-4) << QJsonValue() << 1;
        QTest::newRow("offset one") << QJsonValue(5) << QJsonValue(1) << 1;
        QTest::newRow("negative offset starts at the first") << QJsonValue(5) << QJsonValue(-3) << 2;
    }
    void limitsAndOffsets()
    {
        QFETCH(QJsonValue, limit);
        QFETCH(QJsonValue, offset);
        QFETCH(int, count);
        MCPClient client;
        QJsonObject args{{"folderId", id(f.inbox)}};
        if (!limit.isUndefined())
            args.insert("limit", limit);
        if (!offset.isUndefined())
            args.insert("offset", offset);
        QString error;
        QCOMPARE(client.callTool("list_messages", args, &error).toArray().size(), count);
        QCOMPARE(error, QString());
    }

    // The expected texts are subjects in result order, since the comparison is on lists. The rows
    // cover which fields are searched, which messages take part and how special characters are
    // handled.
    void search_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("subject, case-insensitive") << QJsonObject{{"query", "HELLO"}} << QStringList{"Hello there"};
        QTest::newRow("percent is plain text") << QJsonObject{{"query", "50% off"}} << QStringList{"50% off today"};
        // If the percent sign acted as an SQL wildcard, this query would match "50% off today",
        // because anything could stand between "50" and "today". The empty result shows that it is
        // escaped.
        QTest::newRow("percent matches no other character") << QJsonObject{{"query", "50%today"}} << QStringList{};
        QTest::newRow("sender") << QJsonObject{{"query", "ann@"}, {"limit", 2}} << QStringList{"Hello there", "50% off today"};
        // The limit of 10 is above the four expected hits, so the missing deleted and spam
        // messages are left out by the search itself and not cut off by the limit.
        QTest::newRow("body; drafts included, deleted and spam not") << QJsonObject{{"query", "Body of"}, {"limit", 10}}
            << QStringList{"Hello there", "50% off today", "My draft", "Not flagged"};
        // An empty optional argument counts as not given, whereas an empty required one is an
        // error in errors_data(). The next row is different again: a well-formed id that names no
        // account gives no hits and no error.
        QTest::newRow("empty account searches all") << QJsonObject{{"query", "Hello"}, {"accountId", ""}} << QStringList{"Hello there"};
        QTest::newRow("other account") << QJsonObject{{"query", "Hello"}, {"accountId", "00000000-0000-0000-0000-000000000001"}} << QStringList{};
    }
    void search()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QStringList, expected);
        MCPClient client;
        QString error;
        QCOMPARE(field(client.callTool("search_messages", arguments, &error), "subject"), expected);
        QCOMPARE(error, QString());
    }

    // This function runs before init() has seeded the data for a row, so the rows cannot hold
    // fixture ids. They use words in capitals such as HELLO or DRAFT, which errors() replaces with
    // the real ids.
    void errors_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("list_folders without account") << "list_folders" << QJsonObject{} << "Missing required argument: accountId";
        // An empty text in a required argument is reported like a missing one, so a client gets
        // one message for both.
        QTest::newRow("list_messages empty folder id") << "list_messages" << QJsonObject{{"folderId", ""}} << "Missing required argument: folderId";
        QTest::newRow("search with a number")
            << "search_messages" << QJsonObject{{"query", 5}} << "Invalid argument query: expected string";
        QTest::newRow("limit as a fraction") << "list_messages" << QJsonObject{{"folderId", "HELLO"}, {"limit", 10.5}}
                                             << "Invalid argument limit: expected integer";
        QTest::newRow("limit as a text") << "list_messages" << QJsonObject{{"folderId", "HELLO"}, {"limit", "1"}}
                                         << "Invalid argument limit: expected integer";
        QTest::newRow("draft recipients as an object")
            << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"to", QJsonObject()}}
            << "Invalid argument to: expected string or array of string";
        QTest::newRow("draft with a numeric subject") << "create_draft" << QJsonObject{{"subject", 7}, {"body", "b"}}
                                                      << "Invalid argument subject: expected string";
        // Ids are compared as UUIDs: a lower-case id finds its row (readTools), one naming nothing does not.
        QTest::newRow("get_message lower case, no such message")
            << "get_message" << QJsonObject{{"messageId", "LOWER"}} << "Message not found";
        // Gives the same answer as for an id that names no message, so the existence of a private
        // message is not revealed.
        QTest::newRow("get_message of a private account") << "get_message" << QJsonObject{{"messageId", "PRIVATE"}} << "Message not found";
        QTest::newRow("create_draft without body") << "create_draft" << QJsonObject{{"subject", "s"}} << "Missing required argument: body";
        QTest::newRow("create_draft bad draft id") << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"draftId", "xyz"}} << "Invalid UUID: xyz";
        // "nope" is not one of the replaced words and reaches the tool as it is. An account that
        // is unknown and one that is private end in the same message.
        QTest::newRow("create_draft unknown account") << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"accountId", "nope"}} << "No local email account is available";
        QTest::newRow("create_draft private account") << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"accountId", "PRIVATEACCOUNT"}} << "No local email account is available";
        // The id of a draft doubles as the key to overwrite, so without this refusal create_draft
        // could replace a received message.
        QTest::newRow("create_draft over a received message") << "create_draft" << QJsonObject{{"subject", "s"}, {"body", "b"}, {"draftId", "HELLO"}} << "Draft ID belongs to a message that is not a draft";
        QTest::newRow("get_draft bad id") << "get_draft" << QJsonObject{{"draftId", "x"}} << "无效或缺少参数: draftId";
        // Being in the drafts folder is not enough for get_draft, although list_drafts does list
        // this message, as draftTools() shows.
        QTest::newRow("get_draft of a non-draft in the drafts folder") << "get_draft" << QJsonObject{{"draftId", "NONDRAFT"}} << "草稿不存在";
        // The call is wrong in two ways, a message that is not a draft and a bad recipient. The
        // expected text fixes the order: the draft check comes before the recipients are looked
        // at.
        QTest::newRow("update_draft of a non-draft") << "update_draft" << QJsonObject{{"draftId", "NONDRAFT"}, {"to", "bad address"}} << "指定邮件不是草稿";
        QTest::newRow("update_draft of nothing") << "update_draft" << QJsonObject{{"draftId", "00000000-0000-0000-0000-000000000009"}} << "邮件不存在";
        // update_draft takes bare addresses only. create_draft accepts the form with a display
        // name and keeps just the address, as createDraft() checks.
        QTest::newRow("update_draft bad recipient") << "update_draft" << QJsonObject{{"draftId", "DRAFT"}, {"to", QJsonArray{"Ann <a@b.org>"}}} << "无效的邮箱地址: Ann <a@b.org>";
        QTest::newRow("update_draft missing attachment") << "update_draft" << QJsonObject{{"draftId", "DRAFT"}, {"attachments", QJsonArray{"/nonexistent/file.pdf"}}} << "附件文件不存在: /nonexistent/file.pdf";
        // The path exists but is a directory. It is refused with the same message as a missing
        // file, so mere existence of the path does not pass.
        QTest::newRow("update_draft directory attachment") << "update_draft" << QJsonObject{{"draftId", "DRAFT"}, {"attachments", QJsonArray{"/"}}} << "附件文件不存在: /";
        QTest::newRow("list_attachments without id") << "list_attachments" << QJsonObject{} << "无效或缺少参数: messageId";
    }
    void errors()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, message);
        // Built inside the test because only now does the fixture hold the ids of this row. LOWER
        // becomes a new random UUID in lower case, which no stored message has.
        const QHash<QString, QString> ids{
            {"LOWER", uuid::toText(uuid::create()).toLower()}, {"PRIVATE", id(f.privateMessage)},
            {"PRIVATEACCOUNT", id(f.privateAccount)},          {"HELLO", id(f.hello)},
            {"NONDRAFT", id(f.draftsFolderNonDraft)},          {"DRAFT", id(f.draft)}};
        // Runs over a copy of the keys, because inserting into the object while iterating over it
        // would invalidate the iterators.
        for (const QString &key : arguments.keys()) {
            const QJsonValue v = arguments.value(key);
            // Only a text directly under a key is replaced, and only if it is exactly one of the
            // words. Numbers, arrays and texts such as "xyz" go to the tool unchanged, which the
            // rows with wrong types need.
            if (v.isString() && ids.contains(v.toString()))
                arguments.insert(key, ids.value(v.toString()));
        }
        MCPClient client;
        QString error;
        // A failed call gives undefined, which is different from a JSON null that a tool might
        // return as its result.
        QCOMPARE(client.callTool(tool, arguments, &error), QJsonValue(QJsonValue::Undefined));
        QCOMPARE(error, message);
        // Nothing was changed by a failing call.
        const QString subject = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db.scalar("SELECT subject FROM email_messages WHERE id = ?", {id(f.hello)}).toText();
        });
        QCOMPARE(subject, QString("Hello there"));
    }

    void createDraft()
    {
        MCPClient client;
        QString error;
        // Sent in lower case to show that the tool stores and returns the upper-case form; the
        // count further down looks for exactly that text.
        const QString draftId = uuid::toText(uuid::create()).toLower();
        const QString body = QString(300, u'x');
        QJsonObject result =
            client
                .callTool("create_draft",
                          {{"subject", "First"},
                           {"body", body},
                           {"draftId", draftId},
                           {"to", QJsonArray{"a@example.org", "b@example.org, Jane <jane@example.org>"}}},
                          &error)
                .toObject();
        QCOMPARE(error, QString());
        QCOMPARE(result.value("draftId").toString(), draftId.toUpper());
        QCOMPARE(result.value("accountId").toString(), id(f.account));
        QCOMPARE(result.value("folderId").toString(), id(f.drafts)); // the existing local Drafts folder
        // The second element of the array holds two recipients split by a comma, one with a
        // display name. The result is one flat list of three bare addresses.
        QCOMPARE(result.value("to").toArray(), (QJsonArray{"a@example.org", "b@example.org", "jane@example.org"}));
        // Using the same id again replaces the draft as a whole: the recipients left out here
        // become empty and are not carried over from the first call. update_draft differs, since
        // it keeps what is not given.
        result = client.callTool("create_draft", {{"subject", "Second"}, {"body", "b"}, {"draftId", draftId}}, &error).toObject();
        QCOMPARE(result.value("to").toArray(), QJsonArray());
        const QJsonObject draft = client.callTool("get_draft", {{"draftId", draftId}}, &error).toObject();
        QCOMPARE(draft.value("subject").toString(), QString("Second"));
        // The nine keys of a draft, the bounds of its bodies (bodyTruncated, bodySize, htmlBodySize,
        // bodyLimit) and its attachments by reference.
        QCOMPARE(draft.keys().size(), 14);
        // Two calls have left one message row and one local Drafts folder, so the second call
        // updated the row and neither call added a folder beside the seeded one.
        const auto counts = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return qMakePair(db.scalar("SELECT COUNT(*) FROM email_messages WHERE id = ?", {draftId.toUpper()}).toInteger(),
                             db.scalar("SELECT COUNT(*) FROM email_folders WHERE path = '__LocalDrafts__'").toInteger());
        });
        QCOMPARE(counts, qMakePair(qint64(1), qint64(1)));

        // The other account has no local Drafts folder yet: one is created for it.
        result = client.callTool("create_draft", {{"subject", "Long"}, {"body", body}, {"accountId", id(f.otherAccount)}}, &error).toObject();
        const QString preview = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return db.scalar("SELECT preview FROM email_messages WHERE id = ?", {result.value("draftId").toString()}).toText();
        });
        // The body has 300 characters, so the stored preview is cut at 200.
        QCOMPARE(preview.size(), 200);
        QVERIFY(result.value("folderId").toString() != id(f.drafts));
    }

    void draftTools()
    {
        MCPClient client;
        QString error;
        // Lists by folder as well as by flag: the second entry is not a draft but sits in the
        // drafts folder.
        const QJsonValue drafts = client.callTool("list_drafts", {}, &error);
        QVERIFY2(field(drafts, "id") == (QStringList{id(f.draft), id(f.draftsFolderNonDraft)}),
                 QJsonDocument(drafts.toArray()).toJson(QJsonDocument::Compact).constData());
        QCOMPARE(client.callTool("list_drafts", {{"limit", 0}}, &error).toArray().size(), 1);
        QCOMPARE(client.callTool("list_drafts", {{"accountId", id(f.otherAccount)}}, &error).toArray().size(), 0);
        // The list says only whether there is an HTML body and leaves the body itself out, so a
        // client has to call get_draft for it.
        QCOMPARE(drafts[0].toObject().value("hasHtmlBody").toBool(), true);
        QVERIFY(!drafts[0].toObject().contains("htmlBody"));

        // Two drafts of 5 MB each still list as a short line; the whole body stays with get_draft.
        const QString large(5 * 1024 * 1024, u'x');
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_messages SET text_body = ?, html_body = ? WHERE id IN (?, ?)",
                       {large, large, id(f.draft), id(f.draftsFolderNonDraft)});
        });
        // Sent as a raw line because the size of the complete answer is measured, and callTool()
        // returns only the tool's own result.
        client.sendLine(
            R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"list_drafts","arguments":{}}})");
        const auto bounded = client.readMessage();
        QVERIFY(bounded);
        QVERIFY(QJsonDocument(*bounded).toJson(QJsonDocument::Compact).size() < 8192);
        // The result is wrapped twice: the first content entry holds a text, and that text is
        // itself a JSON document with the list.
        const QJsonArray listed = QJsonDocument::fromJson(bounded->value("result")
                                                              .toObject()
                                                              .value("content")
                                                              .toArray()
                                                              .at(0)
                                                              .toObject()
                                                              .value("text")
                                                              .toString()
                                                              .toUtf8())
                                      .array();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0].toObject().value("body").toString().size(), 500);
        QCOMPARE(listed[0].toObject().value("bodyTruncated").toBool(), true);
        // get_draft bounds each body too, and says how much there is.
        const QJsonObject whole = client.callTool("get_draft", {{"draftId", id(f.draft)}}, &error).toObject();
        // The expected text is cut at the limit that the answer itself reports, so the test does
        // not repeat that number and still holds if the limit changes.
        QCOMPARE(whole.value("body").toString(), large.left(whole.value("bodyLimit").toInt()));
        QCOMPARE(whole.value("bodySize").toInteger(), large.size());
        QCOMPARE(whole.value("bodyTruncated").toBool(), true);
        // Puts short bodies back into this draft, because the checks below compare its exact
        // texts. The other message keeps its large bodies and is not read again here.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(
                "UPDATE email_messages SET text_body = 'Body of My draft', html_body = '<p>draft</p>' WHERE id = ?",
                {id(f.draft)});
        });

        const QJsonObject draft = client.callTool("get_draft", {{"draftId", id(f.draft).toLower()}}, &error).toObject();
        QCOMPARE(draft.value("htmlBody").toString(), QString("<p>draft</p>"));
        QCOMPARE(draft.value("to").toArray(), QJsonArray{"me@example.org"});

        // Only the subject is to change. The empty account counts as not given, so the draft stays
        // with its account, and the checks after it show that recipients and both bodies are
        // untouched.
        QJsonObject result =
            client.callTool("update_draft", {{"draftId", id(f.draft)}, {"subject", "New"}, {"accountId", ""}}, &error)
                .toObject();
        QCOMPARE(error, QString());
        QCOMPARE(result, (QJsonObject{{"status", "updated"}, {"draftId", id(f.draft)}, {"accountId", id(f.account)}}));
        QJsonObject after = client.callTool("get_draft", {{"draftId", id(f.draft)}}, &error).toObject();
        QCOMPARE(after.value("subject").toString(), QString("New"));
        QCOMPARE(after.value("to").toArray(), QJsonArray{"me@example.org"});
        QCOMPARE(after.value("body").toString(), QString("Body of My draft"));
        QCOMPARE(after.value("htmlBody").toString(), QString("<p>draft</p>"));

        // The file has to exist for the call, since update_draft refuses a path that is not a
        // file. The block below closes it on leaving, so its content is written out before the
        // server looks at it.
        const QString file = QDir::current().absoluteFilePath("mcp-attachment.pdf");
        { QFile out(file); QVERIFY(out.open(QIODevice::WriteOnly)); out.write("%PDF-1.4"); }
        // An empty "to" clears the recipients, whereas leaving the key out would keep them. The
        // entries in "cc" are trimmed, but the same address given twice stays twice.
        client.callTool("update_draft", {{"draftId", id(f.draft)}, {"to", ""}, {"cc", QJsonArray{" x@example.org ", "x@example.org"}},
                                         {"attachments", QJsonArray{file}}}, &error);
        QCOMPARE(error, QString());
        after = client.callTool("get_draft", {{"draftId", id(f.draft)}}, &error).toObject();
        QCOMPARE(after.value("to").toArray(), QJsonArray());
        QCOMPARE(after.value("cc").toArray(), (QJsonArray{"x@example.org", "x@example.org"}));
        const QJsonArray attachments = client.callTool("list_attachments", {{"messageId", id(f.draft)}}, &error).toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments[0].toObject().value("mimeType").toString(), QString("application/pdf"));
        // The attachment is kept by reference to the path that was given, so the file may be
        // removed only after the checks.
        QCOMPARE(attachments[0].toObject().value("localPath").toString(), file);
        QFile::remove(file);
    }

    void listAttachments()
    {
        MCPClient client;
        QString error;
        const QJsonArray list = client.callTool("list_attachments", {{"messageId", id(f.offer).toLower()}}, &error).toArray();
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].toObject().value("filename").toString(), QString("a.txt"));
        // A row whose id is not a UUID is given as an empty object and is not skipped, so the list
        // has as many entries as the table has rows for the message.
        QCOMPARE(list[1].toObject(), QJsonObject()); // the row with id "x", in file-name order
        QCOMPARE(list[2].toObject().value("size").toInt(), 10);
        QCOMPARE(list[2].toObject().keys().size(), 7);
        QCOMPARE(client.callTool("list_attachments", {{"messageId", id(f.hello)}}, &error).toArray(), QJsonArray());

        // A 10 485 760-byte file sent base64-encoded in lines of 76: the part counts 14 164 976
        // octets; the size reported is the file's (to within the two padding bytes the encoded
        // size cannot tell), not the part's.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("INSERT INTO email_attachments (id, message_id, filename, mime_type, size, encoding) VALUES "
                       "(?, ?, 'report.bin', 'application/octet-stream', 14164976, 'base64')",
                       {id(uuid::create()), id(f.hello)});
        });
        const QJsonArray big = client.callTool("list_attachments", {{"messageId", id(f.hello)}}, &error).toArray();
        QCOMPARE(error, QString());
        QCOMPARE(big.size(), 1);
        const qint64 size = big[0].toObject().value("size").toInteger();
        // Worked through: 10 485 760 bytes become 13 981 016 base64 characters, which fill 183 961
        // lines of 76, and the 183 960 breaks between them, counted as one octet each, bring the
        // total to 14 164 976. Going back, 13 981 016 / 4 × 3 = 10 485 762, and up to two of those
        // bytes may be padding, hence the range.
        QVERIFY2(size >= 10485760 && size <= 10485762, qPrintable(QString::number(size)));
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("DELETE FROM email_attachments WHERE message_id = ?", {id(f.hello)});
        });
    }
};

ORVELLE_TEST(TestMcpTools)
#include "test_mcp_tools.moc"
