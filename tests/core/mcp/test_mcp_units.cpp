// In-process pieces: argument readers, result text, the async bridge, body loading, reply marking,
// pending work and the command-link installer.
#include "mcp_test_client.h"
#include "test_env.h"
#include "test_registry.h"

#include "database/email_database.h"
#include "database/email_message_row.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_body_loader.h"
#include "mcp/mcp_cli_installer.h"
#include "mcp/mcp_core_tools.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_pending_work.h"
#include "mcp/mcp_stdio_server.h"
#include "mcp/mcp_tool_arguments.h"
#include "platform/uuid.h"

#include <QCoroTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QtConcurrent>

using namespace orvelle;
using namespace std::chrono_literals;

namespace {

// Replaces the mail backend for the body loading test: fetchMessageBody ignores its arguments,
// counts the call and hands back whatever was put in body beforehand, so no mail server is
// involved. saveDraft finishes at once and stores nothing.
class FakeBackend : public MCPStdioServer::MCPMailBackend
{
public:
    // Compared after each load: 0 means the message was served from the database, 1 means exactly
    // one fetch took place.
    int fetches = 0;
    EmailBodyContent body;
    QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount, EmailFolder, EmailMessage) override
    {
        ++fetches;
        co_return body;
    }
    QCoro::Task<void> saveDraft(MCPStdioServer::MCPDraftContent) override { co_return; }
};

// Runs work on a pool thread while the calling thread keeps turning its event loop. Blocking in
// result() straight away would stop that loop, and work that waits for a timer or call delivered
// through it could not finish.
template<typename T>
T runOnMainLoop(std::function<T()> work)
{
    QFuture<T> future = QtConcurrent::run(work);
    // Nothing is connected to the future's completion, so its state is checked again after each
    // turn of the event loop.
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // If work let an exception escape, result() throws on this thread. Tests that want to inspect
    // an error therefore catch it inside work and return it as text.
    return future.result();
}

QString joined(const QList<EmailContact> &contacts)
{
    QStringList out;
    for (const EmailContact &c : contacts)
        out.append(c.name ? *c.name + "|" + c.email : c.email);
    return out.join(";");
}

} // namespace

// Qt Test calls each slot once per row of the slot with the same name plus "_data", or just once
// where there is none. The database slots call seedMcpFixture() first and then alter the rows they
// need.
class TestMcpUnits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The flag must match a whole argument, at any position including the first, so
    // "--mcp-stdio=x" does not count. Without the flag, the last path component of the program
    // decides, and its case matters.
    void shouldRunAsStdioServer_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("expected");
        QTest::newRow("flag only") << QStringList{"/usr/bin/orvelle", "--mcp-stdio"} << true;
        QTest::newRow("flag as program path") << QStringList{"--mcp-stdio"} << true;
        QTest::newRow("link name") << QStringList{"/home/u/.local/bin/orvelle-mcp"} << true;
        QTest::newRow("no arguments") << QStringList{} << false;
        QTest::newRow("glued value") << QStringList{"orvelle", "--mcp-stdio=x"} << false;
        QTest::newRow("other case") << QStringList{"ORVELLE-MCP"} << false;
    }
    void shouldRunAsStdioServer()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, expected);
        QCOMPARE(MCPStdioServer::shouldRunAsStdioServer(arguments), expected);
    }

    // Result text is compact JSON with sorted keys, so equal values give equal bytes. Bare text
    // keeps its JSON quotes, and an undefined value becomes "{}" so that the result still parses.
    void toolResultText_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("sorted keys") << QJsonValue(QJsonObject{{"b", QJsonArray()}, {"a", 1}}) << QByteArray("{\"a\":1,\"b\":[]}");
        QTest::newRow("empty object") << QJsonValue(QJsonObject()) << QByteArray("{}");
        QTest::newRow("text") << QJsonValue("hi") << QByteArray("\"hi\"");
        QTest::newRow("number") << QJsonValue(7) << QByteArray("7");
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << QByteArray("{}");
    }
    void toolResultText()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, text);
        QCOMPARE(MCPStdioServer::toolResultText(value), text);
    }

    // A row fills either expected or error. Input of an unusable type counts as no entries rather
    // than as a type error, so it only fails when recipients are required.
    void parseRecipients_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        QTest::newRow("comma text, blanks, empty piece") << QJsonValue(" a@x.org ,, b@y.org ") << false << "a@x.org;b@y.org" << "";
        QTest::newRow("name with brackets refused") << QJsonValue(QJsonArray{"Ann <a@x.org>"}) << false << "" << "无效的邮箱地址: Ann <a@x.org>";
        QTest::newRow("null, not required") << QJsonValue(QJsonValue::Null) << false << "" << "";
        QTest::newRow("number, required") << QJsonValue(3) << true << "" << "至少需要一个收件人";
        QTest::newRow("empty text, required") << QJsonValue("") << true << "" << "至少需要一个收件人";
        QTest::newRow("duplicates kept") << QJsonValue(QJsonArray{"a@x.org", "a@x.org"}) << false << "a@x.org;a@x.org" << "";
        // One element that is not text voids the whole array, including the valid address beside
        // it, so a required list fails instead of going out to only some of the recipients.
        QTest::newRow("mixed array is no entries") << QJsonValue(QJsonArray{"a@x.org", 1}) << true << "" << "至少需要一个收件人";
        // A line break inside an address makes the whole text invalid; it is neither cut at the
        // break nor split, and the error quotes it unchanged.
        QTest::newRow("header injection refused") << QJsonValue("a@x.org\r\nBcc: e@vil.org") << false << "" << "无效的邮箱地址: a@x.org\r\nBcc: e@vil.org";
    }
    void parseRecipients()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, required);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        try {
            QCOMPARE(joined(MCPStdioServer::parseRecipients(value, required)), expected);
            // Reached only when nothing was thrown. A row that expects an error fails here,
            // because its error text is not empty.
            QCOMPARE(QString(), error);
        } catch (const MCPStdioServer::MCPError &e) {
            // A row that expects success has an empty error, so an unexpected MCPError fails this
            // comparison.
            QCOMPARE(e.description(), error);
        }
    }

    // Unlike parseRecipients, this parser reports no errors: text it cannot take apart is kept as
    // an address.
    void parseContactList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("surname, given name and address") << "Doe, Jane <jane@x.org>" << "Doe;Jane|jane@x.org";
        QTest::newRow("bare") << " a@x.org " << "a@x.org";
        // The closing bracket comes before the opening one, so there is no bracketed address and
        // the text is kept whole.
        QTest::newRow("brackets reversed") << "x> <y" << "x> <y";
        QTest::newRow("empty name") << "<a@x.org>" << "a@x.org";
    }
    void parseContactList()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(joined(MCPStdioServer::parseContactList(text)), expected);
    }

    void uniqueContacts()
    {
        const auto out = MCPStdioServer::uniqueContacts({EmailContact("A", "A@x.org"), EmailContact(std::nullopt, "a@X.org"),
                                                         EmailContact(std::nullopt, "b@x.org")});
        QCOMPARE(joined(out), QString("A|A@x.org;b@x.org"));
    }

    void fileAttachment()
    {
        QDir dir(test::root());
        QFile file(dir.filePath("note"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        // Closing flushes the five bytes to disk, so the size read through the path is 5.
        file.close();
        const QString previous = QDir::currentPath();
        // The relative path is resolved against the working directory, which is shared by the
        // whole process. It is put back before the first comparison, since a failing QCOMPARE
        // leaves the function at once.
        QDir::setCurrent(test::root());
        const EmailAttachment a = MCPStdioServer::fileAttachment("./sub/../note");
        QDir::setCurrent(previous);
        QCOMPARE(a.filename, QString("note"));
        // The name has no extension, and the readable content does not turn the type into
        // text/plain.
        QCOMPARE(a.mimeType, QString("application/octet-stream"));
        QCOMPARE(a.size, qint64(5));
        // The stored path is absolute and cleaned: "./sub/../note" ends up as "note" directly
        // under the test root.
        QCOMPARE(*a.localPath, dir.filePath("note"));
        QVERIFY(!a.isInline && !a.partPath && !a.contentId);
        QVERIFY_THROWS_EXCEPTION(MCPStdioServer::MCPError, MCPStdioServer::fileAttachment(test::root()));
        QVERIFY_THROWS_EXCEPTION(MCPStdioServer::MCPError,
                                 MCPStdioServer::fileAttachment("/dev/null")); // not a regular file
        // A bare string is not accepted as a list of paths, even if it names a file; it gives no
        // attachments and no error.
        QCOMPARE(MCPStdioServer::attachmentsFromArgument(QJsonValue("/etc/hostname")).size(), 0);
    }

    void asyncBridge_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("value") << 0 << "";
        QTest::newRow("error passes through") << 1 << "草稿不存在";
        QTest::newRow("time limit") << 2 << "异步邮件操作超时";
    }
    void asyncBridge()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        const auto operation = [kind]() -> QCoro::Task<QJsonValue> {
            // With the 300 ms limit below, 2000 ms must run into the timeout, while 10 ms leaves
            // ample room. Sleeping before the throw means the error is raised after the coroutine
            // has been suspended, not during its first step.
            co_await QCoro::sleepFor(kind == 2 ? 2000ms : 10ms);
            if (kind == 1)
                throw MCPStdioServer::MCPError("草稿不存在");
            co_return QJsonObject();
        };
        // The bridge is called from a pool thread here while the test thread turns the event loop.
        // Errors are turned into text inside the worker, so success and failure come back through
        // the same string.
        const QString outcome = runOnMainLoop<QString>([operation]() {
            try {
                const QJsonValue v = MCPStdioServer::waitForAsync(operation, 300);
                return QString::fromUtf8(MCPStdioServer::toolResultText(v));
            } catch (const MCPStdioServer::MCPError &e) {
                return e.description();
            }
        });
        // An empty error stands for success, where the empty object returned by the coroutine is
        // printed as "{}".
        QCOMPARE(outcome, error.isEmpty() ? QString("{}") : error);
    }

    // Calls the bridge directly, without runOnMainLoop. Nothing else turns the event loop
    // meanwhile, so the wait itself has to let the coroutine's timer fire.
    void asyncBridgeOnMainThread()
    {
        const QJsonValue v = MCPStdioServer::waitForAsync([]() -> QCoro::Task<QJsonValue> {
            co_await QCoro::sleepFor(10ms);
            co_return QJsonValue(5);
        }, 5000);
        QCOMPARE(v.toInt(), 5);
    }

    void pendingWork()
    {
        using namespace MCPStdioServer;
        pendingWork::enter();
        // One piece of work is still open, so the wait must give up after 50 ms and return false.
        QVERIFY(!pendingWork::waitUntilEmpty(50));
        // The matching leave() comes from another thread while this one is already waiting, so the
        // wait has to notice it well before its 5000 ms limit.
        QFuture<void> later = QtConcurrent::run([] { QThread::msleep(50); pendingWork::leave(); });
        QVERIFY(pendingWork::waitUntilEmpty(5000));
        later.waitForFinished();
    }

    void ensureBodyLoaded()
    {
        const test::MCPFixture f = test::seedMcpFixture();
        auto backend = std::make_shared<FakeBackend>();
        backend->body.textBody = "fetched";
        backend->body.attachments = {EmailAttachmentMeta{.partPath = "2", .filename = "f.pdf", .mimeType = "application/pdf", .size = 9}};
        // The backend is installed globally, so the guard below takes it out again on every way
        // out, including a failed comparison that returns early.
        MCPStdioServer::MCPMailBackend::install(backend);
        const auto cleanup = qScopeGuard([] { MCPStdioServer::MCPMailBackend::install(nullptr); });

        EmailDatabase::shared().write([&](SqliteConnection &db) {
            // Puts the message back into the state before its body was fetched. The preview and
            // tags get recognisable values, so that a save which overwrites more than the fetched
            // columns is noticed.
            db.execute("UPDATE email_messages SET is_body_loaded = 0, text_body = NULL, preview = 'keep', tags = '[\"t\"]' WHERE id = ?",
                       {uuid::toText(f.offer)});
        });
        const EmailMessage loaded = MCPStdioServer::loadMessage(f.hello); // already loaded
        const EmailAccount account = MCPStdioServer::loadAccount(f.account);
        // A message whose body is already loaded comes back with the same text, and the backend is
        // not asked.
        QCOMPARE(runOnMainLoop<EmailMessage>([=] {
                     return MCPStdioServer::waitForAsyncTyped<EmailMessage>(
                         [=] { return MCPStdioServer::ensureBodyLoaded(loaded, account); }, 5000);
                 }).textBody,
                 loaded.textBody);
        QCOMPARE(backend->fetches, 0);

        const EmailMessage before = MCPStdioServer::loadMessage(f.offer);
        // The fixture gives this message two attachments and the fake fetch returns one. Finding
        // one afterwards means the list was replaced; a merge would leave at least two.
        QCOMPARE(before.attachments.size(), 2);
        const EmailMessage after = runOnMainLoop<EmailMessage>([=] {
            return MCPStdioServer::waitForAsyncTyped<EmailMessage>([=] { return MCPStdioServer::ensureBodyLoaded(before, account); }, 5000);
        });
        QCOMPARE(backend->fetches, 1);
        QCOMPARE(after.attachments.size(), 1);
        QVERIFY(after.bodyCachedAt);
        // Reads the row again, because the returned object alone would not prove that the fetched
        // body was saved.
        const EmailMessage stored = MCPStdioServer::loadMessage(f.offer);
        QCOMPARE(*stored.textBody, QString("fetched"));
        QVERIFY(stored.isBodyLoaded);
        QCOMPARE(stored.preview, QString("keep"));    // not produced by the fetch: untouched
        QCOMPARE(stored.tags, QStringList{"t"});
        QCOMPARE(stored.attachments.size(), 1);
        // Only the attachment's description is stored by the load; no local file belongs to it
        // yet.
        QVERIFY(!stored.attachments.at(0).localPath);

        // The loaders refuse private messages and accounts with an MCPError instead of returning
        // them.
        QVERIFY_THROWS_EXCEPTION(MCPStdioServer::MCPError, MCPStdioServer::loadMessage(f.privateMessage));
        QVERIFY_THROWS_EXCEPTION(MCPStdioServer::MCPError, MCPStdioServer::loadAccount(f.privateAccount));
    }

    // Odd stored values (older versions, other writers) read as the central store reads them.
    void accountAndFolderRowsReadLikeTheStore_data()
    {
        QTest::addColumn<QVariant>("imapPort");
        QTest::addColumn<QVariant>("isEnabled");
        QTest::addColumn<qint64>("expectedPort");
        QTest::addColumn<bool>("expectedEnabled");
        QTest::newRow("integers") << QVariant(qint64(143)) << QVariant(qint64(0)) << qint64(143) << false;
        // Text is accepted in place of numbers: " 143 " is trimmed and read as 143, and "YES"
        // counts as true.
        QTest::newRow("texts") << QVariant(QStringLiteral(" 143 ")) << QVariant(QStringLiteral("YES")) << qint64(143)
                               << true;
        // Values that cannot be read fall back to defaults, port 993 and enabled, rather than
        // making the account fail to load.
        QTest::newRow("unusable") << QVariant(QStringLiteral("abc")) << QVariant(QStringLiteral("maybe")) << qint64(993)
                                  << true;
    }

    void accountAndFolderRowsReadLikeTheStore()
    {
        QFETCH(QVariant, imapPort);
        QFETCH(QVariant, isEnabled);
        QFETCH(qint64, expectedPort);
        QFETCH(bool, expectedEnabled);
        const test::MCPFixture f = test::seedMcpFixture();
        // Binds text as text and numbers as integers. Converting everything to one type would make
        // the rows test the same input.
        auto toValue = [](const QVariant &v) {
            return v.typeId() == QMetaType::QString ? SqliteValue(v.toString()) : SqliteValue(v.toLongLong());
        };
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_accounts SET imap_port = ?, is_enabled = ? WHERE id = ?",
                       {toValue(imapPort), toValue(isEnabled), uuid::toText(f.account)});
            // A count written as the real number 3.0 must read as 3, and an unknown folder type
            // must become custom instead of an error.
            db.execute("UPDATE email_folders SET unread_count = 3.0, type = 'nonsense' WHERE id = ?",
                       {uuid::toText(f.inbox)});
        });
        const EmailAccount account = MCPStdioServer::loadAccount(f.account);
        QCOMPARE(account.imapPort, expectedPort);
        QCOMPARE(account.isEnabled, expectedEnabled);
        const EmailFolder folder = MCPStdioServer::loadFolder(f.inbox);
        QCOMPARE(folder.unreadCount, 3);
        QCOMPARE(folder.type, EmailFolderType::custom);
        QVERIFY_THROWS_EXCEPTION(MCPStdioServer::MCPError, MCPStdioServer::loadFolder(f.privateInbox));
    }

    void markRepliedLocally()
    {
        const test::MCPFixture f = test::seedMcpFixture();
        const QUuid copy = uuid::create();
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            EmailMessage m = MCPStdioServer::fetchMessageRow(db, f.hello);
            // A new id makes the upsert add a second row; with the old id it would overwrite the
            // original message.
            m.id = copy;
            m.folderId = f.archive;
            // The added blanks make the two stored message ids differ as raw text, so the copy is
            // only found if ids are trimmed before they are compared.
            m.messageId = " " + *m.messageId + " ";
            EmailMessageRow::upsert(db, m);
            MCPStdioServer::markRepliedLocally(db, MCPStdioServer::fetchMessageRow(db, f.hello));
        });
        // Counts over the whole table: 1 would mean the copy in the other folder was missed, and
        // more than 2 that unrelated messages were marked.
        const qint64 replied = EmailDatabase::shared().read([](SqliteConnection &db) {
            return db.scalar("SELECT COUNT(*) FROM email_messages WHERE has_been_replied = 1").toInteger();
        });
        QCOMPARE(replied, qint64(2));
    }

    // Covers the three key forms, in order of preference. A message id gives "mid:" plus the id in
    // lower case; an empty or NULL id falls back to "uid:42"; with neither, the key is built from
    // subject, lower-case sender and date in whole seconds, so 12.75 becomes 12.
    void storedMessageKeys()
    {
        const test::MCPFixture f = test::seedMcpFixture();
        const QStringList keys = EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_messages SET message_id = '', uid = 42 WHERE id = ?", {uuid::toText(f.hello)});
            db.execute("UPDATE email_messages SET message_id = NULL, uid = NULL, subject = 'Hi', from_email = 'A@X.org', "
                       "date = 12.75 WHERE id = ?", {uuid::toText(f.offer)});
            db.execute("UPDATE email_messages SET message_id = '<AbC@x>' WHERE id = ?", {uuid::toText(f.deletedInInbox)});
            return MCPStdioServer::storedMessageKeys(db, f.account, f.inbox);
        });
        // Comparing as sets ignores the order of the keys, which depends on how the rows are read.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()), (QSet<QString>{"uid:42", "fallback:Hi|a@x.org|12", "mid:<abc@x>"}));
    }

    // The keys a sync compares its candidates with: each form found by its own field, and rows
    // written after the bound (by the sync itself) left out.
    void storedKeysAmongCandidates()
    {
        const test::MCPFixture f = test::seedMcpFixture();
        const QSet<QString> keys = EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_messages SET message_id = '', uid = 42 WHERE id = ?", {uuid::toText(f.hello)});
            db.execute("UPDATE email_messages SET message_id = NULL, uid = NULL, subject = 'Hi', from_email = 'A@X.org', "
                       "date = 12.75 WHERE id = ?", {uuid::toText(f.offer)});
            db.execute("UPDATE email_messages SET message_id = '<AbC@x>' WHERE id = ?", {uuid::toText(f.deletedInInbox)});
            // Taken before the next insert, which gets a higher rowid, so the bound separates the
            // earlier rows from the copy.
            const qint64 bound = db.scalar("SELECT MAX(rowid) FROM email_messages").toInteger();
            // A copy written after the bound, as the sync's own save would write it.
            db.execute("INSERT INTO email_messages (id, account_id, folder_id, uid, message_id, subject, from_email, "
                       "date, synced_at, updated_at) SELECT ?, account_id, folder_id, 7, '<late@x>', subject, "
                       "from_email, date, synced_at, updated_at FROM email_messages WHERE id = ?",
                       {uuid::toText(QUuid::createUuid()), uuid::toText(f.hello)});
            // Each candidate sets just one field, so a key in the result can only have been found
            // through that field.
            EmailMessage byUid;
            byUid.uid = 42;
            EmailMessage byId;
            // Differs from the stored '<AbC@x>' in case and outer blanks, yet must still find it.
            byId.messageId = QStringLiteral(" <abc@X> ");
            EmailMessage late;
            late.messageId = QStringLiteral("<late@x>");
            // Only the subject is set, but the stored row's full key comes back. The subject alone
            // selects the row; sender and date are still to be compared by whoever uses the
            // returned keys.
            EmailMessage fallback;
            fallback.subject = QStringLiteral("Hi");
            return MCPStdioServer::storedKeysAmong(db, f.account, f.inbox, {byUid, byId, late, fallback}, bound);
        });
        // "mid:<late@x>" is absent although a candidate asks for it, because its row lies above
        // the bound.
        QCOMPARE(keys, (QSet<QString>{"uid:42", "fallback:Hi|a@x.org|12", "mid:<abc@x>"}));
    }

    void installer()
    {
        using namespace MCPCLIInstaller;
        // Deletes the entire .local tree under the current home path to start without a link, so
        // the test needs a home directory of its own.
        QDir(QDir::homePath() + "/.local").removeRecursively();
        QVERIFY(!isInstalled());
        // Both calls report failure as text, and an empty string means success. Uninstalling when
        // nothing is installed is a success too.
        QCOMPARE(uninstall(), QString());
        const QString exe = test::orvelleBinary();
        QCOMPARE(install(exe), QString());
        // Installing again over a link that already points to the same program succeeds and leaves
        // the link as it was.
        QCOMPARE(install(exe), QString());
        QCOMPARE(QFileInfo(linkPath()).symLinkTarget(), exe);
        QVERIFY(isInstalled());
        QCOMPARE(uninstall(), QString());
        QVERIFY(!isInstalled());

        // A dangling link is replaced; a regular file is never replaced.
        QVERIFY(QFile::link(test::root() + "/gone", linkPath()));
        QCOMPARE(install(exe), QString());
        QCOMPARE(QFileInfo(linkPath()).symLinkTarget(), exe);
        // The link must go before the file is written: opening this path while it still points at
        // exe would overwrite the program itself.
        QVERIFY(QFile::remove(linkPath()));
        { QFile f(linkPath()); QVERIFY(f.open(QIODevice::WriteOnly)); f.write("mine"); }
        // A non-empty result is the refusal. Both calls must leave the user's own file in place,
        // which the next check confirms.
        QVERIFY(!install(exe).isEmpty());
        QVERIFY(!uninstall().isEmpty());
        QVERIFY(!QFileInfo(linkPath()).isSymLink());
        QFile::remove(linkPath());

        const QString snippet = configurationSnippet();
        QVERIFY(!snippet.endsWith('\n'));
        // Six line breaks without a trailing one make seven lines: three opening, the command, and
        // three closing.
        QCOMPARE(snippet.count('\n'), 6);
        QVERIFY(snippet.contains("      \"command\": \"" + linkPath() + "\"\n    }\n  }\n}"));
        // Parsing the snippet as well shows that it is valid JSON and that the path survives
        // escaping, which the text comparison alone does not establish.
        const QJsonDocument doc = QJsonDocument::fromJson(snippet.toUtf8());
        QCOMPARE(doc.object()["mcpServers"].toObject()["orvelle"].toObject()["command"].toString(), linkPath());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output included below has to be
// compiled together with it.
ORVELLE_TEST(TestMcpUnits)
#include "test_mcp_units.moc"
