// One draft row whichever way a draft is saved: the store's draft save, create_draft and
// update_draft write the same row for the same content, over whatever the row held before.
#include "mcp_test_client.h"
#include "test_registry.h"

#include "database/email_database.h"
#include "database/email_message_row.h"
#include "mcp/mcp_core_tools.h"
#include "mcp/mcp_draft_tools.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_tool_arguments.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The three ways to save a draft that are compared. Which of them take part depends on the data
// row.
enum class Writer { store, createDraft, updateDraft };

// The clock is held at this moment during each test. In a row it reads 1800000000, in a tool's
// answer 2027-01-15T08:00:00Z.
const QDateTime savedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// What was stored before the save: nothing, or a draft full of state a save must not keep.
EmailMessage priorDraft(const QUuid &id, const QUuid &account, const QUuid &serverFolder)
{
    // Nearly every value here differs from what a save should leave: it has a uid, a Message-ID, a
    // star, a tag, a summary, and it is unread and without a loaded body. A writer that only
    // updates some columns leaves a trace of it in the comparison.
    EmailMessage m({.id = id,
                    .accountId = account,
                    .folderId = serverFolder,
                    .uid = 41,
                    .messageId = QStringLiteral("<old-draft@example.org>"),
                    .threadId = QStringLiteral("thread-1"),
                    .subject = QStringLiteral("Old subject"),
                    .from = EmailContact(QStringLiteral("Old Name"), QStringLiteral("old@example.org")),
                    .to = {EmailContact(std::nullopt, QStringLiteral("old-to@example.org"))},
                    .textBody = QStringLiteral("old text that must not come back"),
                    .htmlBody = QStringLiteral("<p>old</p>"),
                    .preview = QStringLiteral("old text"),
                    .date = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC),
                    .isRead = false,
                    .isStarred = true,
                    .hasAttachments = true,
                    .isDraft = true,
                    .tags = {QStringLiteral("work")},
                    .aiSummary = QStringLiteral("summary"),
                    .isBodyLoaded = false});
    // A save without attachments has to remove this row, and a save with attachments has to
    // replace it.
    m.attachments = {EmailAttachment{
        .filename = QStringLiteral("old.bin"), .mimeType = QStringLiteral("application/octet-stream"), .size = 3}};
    return m;
}

// Turns a list into a JSON array of strings. It also serves for the file paths given to
// update_draft.
QJsonArray addresses(const QStringList &list)
{
    QJsonArray out;
    for (const QString &a : list)
        out.append(a);
    return out;
}

// The contacts carry no display name, because the tools are given bare addresses and the rows must
// come out equal.
QList<EmailContact> contacts(const QStringList &list)
{
    QList<EmailContact> out;
    for (const QString &a : list)
        out.append(EmailContact(std::nullopt, a));
    return out;
}

// The stored row without its id, and its attachment rows without theirs, as comparable text.
QStringList storedDraft(const QUuid &id)
{
    // SELECT * takes in each column the table has, so a column added later joins the comparison
    // without a change here. A missing row gives an empty list.
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QStringList out;
        const auto row = db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
        if (!row)
            return out;
        for (int i = 0; i < row->columnCount(); ++i) {
            // Each writer saves under an id of its own, so the id would make otherwise equal rows
            // differ.
            if (row->columnName(i) == QLatin1String("id"))
                continue;
            const SqliteValue &v = row->value(i);
            // A draft (no Message-ID, no UID) is counted by its row: the key names the id left out above.
            if (row->columnName(i) == QLatin1String("badge_key")) {
                // A key that names this row's own id is reduced to a fixed word, for the same
                // reason as the id is skipped. Another value is kept as it is, so a wrong key
                // still shows.
                out.append(v.toText() == QStringLiteral("row:") + uuid::toText(id)
                               ? QStringLiteral("badge_key=row")
                               : QStringLiteral("badge_key=") + v.toText());
                continue;
            }
            // The storage type is part of the text: an integer 1 gives "is_draft=integer:1", while
            // the text '1' would give "is_draft=text:1". Two writers that store the same value
            // with different types therefore count as different.
            out.append(row->columnName(i) + QLatin1Char('=') +
                       (v.isNull()
                            ? QStringLiteral("NULL")
                            : QString::fromLatin1(sqliteTypeName(v.type())).toLower() + QLatin1Char(':') + v.toText()));
        }
        // Sorting by rowid gives the order of insertion, so the writers must also agree on the
        // order of the attachments.
        for (const SqliteRow &a : db.query(QStringLiteral("SELECT filename, mime_type, size FROM email_attachments "
                                                          "WHERE message_id = ? ORDER BY rowid"),
                                           {uuid::toText(id)}))
            out.append(QStringLiteral("attachment=%1|%2|%3")
                           .arg(a.value(0).toText(), a.value(1).toText(), a.value(2).toText()));
        return out;
    });
}

// The backend's draft save; its error text, empty on success (waitFor must not see an exception).
QCoro::Task<QString> failureOf(MCPStdioServer::MCPDraftContent draft)
{
    // The backend lives in this coroutine's frame, and the save is awaited before the frame ends,
    // so it outlives the task that uses it. Nothing is installed for the other tests.
    MCPStdioServer::MCPLocalMailBackend backend;
    try {
        auto saving = backend.saveDraft(std::move(draft));
        co_await saving;
    } catch (const MCPStdioServer::MCPError &e) {
        co_return e.description();
    }
    co_return QString();
}

// update_draft's status, or its error text.
QCoro::Task<QString> updateStatus(QJsonObject arguments)
{
    // The arguments are taken by value, so the coroutine owns them across its suspension even if
    // the caller passed a temporary. An answer without a status gives an empty string, which
    // matches neither "updated" nor an error.
    try {
        auto updating = MCPStdioServer::updateDraftTool(std::move(arguments));
        const QJsonValue answer = co_await updating;
        co_return answer.toObject().value(QStringLiteral("status")).toString();
    } catch (const MCPStdioServer::MCPError &e) {
        co_return e.description();
    }
}

} // namespace

// The main test saves the same content through each writer that can take it, under a new id each
// time, and turns every result into text with storedDraft. The store's row is checked column by
// column, and the other rows need only be equal to it. This depends on the fixed clock, since the
// rows carry the time of saving. The second test covers a message that is not a draft.
class TestMcpDraftWriter : public QObject
{
    Q_OBJECT
    MCPFixture f;
    // Holds the files to attach and is removed with the test object.
    QTemporaryDir files;

private Q_SLOTS:
    void init()
    {
        f = seedMcpFixture();
        // Without a held clock, two writers running one after the other would store different
        // times, and equal rows could not be expected.
        clock::setFixed(savedAt);
    }
    // Runs after a failed test as well, so the fixed time does not reach other test classes.
    void cleanup() { clock::reset(); }

    void sameRowThroughEveryWriter_data()
    {
        QTest::addColumn<bool>("prior");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QStringList>("attachmentNames");
        const QStringList to{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org")};
        // Columns are: whether a draft is already stored, the text body, the HTML body, the
        // recipients and the attachment names. With these values the first row runs the store and
        // create_draft, the second runs all three writers, and the last two run the store and
        // update_draft.
        QTest::newRow("new draft") << false << QStringLiteral("Hello Ann") << QString() << to << QStringList();
        // The body of 300 characters is longer than a preview, so this row also shows where the
        // preview is cut.
        QTest::newRow("over a stored draft with state")
            << true << QString(300, u'x') << QStringLiteral("<p>Hi</p>") << to << QStringList();
        // Empty values must replace the stored ones: neither the old text nor the old recipients
        // may come back.
        QTest::newRow("cleared body") << true << QString() << QString() << QStringList() << QStringList();
        QTest::newRow("attachments replace the stored ones")
            << true << QStringLiteral("See file") << QString() << to
            << QStringList{QStringLiteral("report.pdf"), QStringLiteral("notes.txt")};
    }
    void sameRowThroughEveryWriter()
    {
        QFETCH(bool, prior);
        QFETCH(QString, body);
        QFETCH(QString, html);
        QFETCH(QStringList, to);
        QFETCH(QStringList, attachmentNames);
        const QString subject = QStringLiteral("Plan");
        // Over a stored draft an empty HTML body is given as such (update_draft keeps an absent one).
        const std::optional<QString> htmlBody = html.isEmpty() && !prior ? std::nullopt : std::optional<QString>(html);
        QStringList paths;
        for (const QString &name : attachmentNames) {
            QFile file(files.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Five bytes, so the size column of each attachment row has a known value that differs
            // from the 3 of the old one.
            file.write("12345");
            paths.append(file.fileName());
        }

        // The store comes first because its row is the one the checks and the comparison below are
        // made against.
        QList<Writer> writers{Writer::store};
        // create_draft takes neither attachments nor an empty body; update_draft needs a stored draft.
        if (attachmentNames.isEmpty() && !body.isEmpty())
            writers.append(Writer::createDraft);
        if (prior)
            writers.append(Writer::updateDraft);

        EmailStore store(EmailDatabase::shared(), FolderMessageCountCache::shared());
        QCoro::waitFor(store.loadAccounts());
        QList<QStringList> rows;
        for (Writer writer : writers) {
            // With a separate id per writer, no writer finds the row of the one before it.
            const QUuid id = uuid::create();
            if (prior)
                EmailDatabase::shared().write([&](SqliteConnection &db) {
                    // The old draft is put in the inbox, so the later check for the drafts folder
                    // shows that saving moves it there.
                    const EmailMessage old = priorDraft(id, f.account, f.inbox);
                    EmailMessageRow::upsert(db, old);
                    EmailMessageRow::upsertAttachments(db, old);
                    // Sets the column directly in the row, as a mark that the save has to clear;
                    // the check below expects NULL.
                    db.execute(QStringLiteral("UPDATE email_messages SET rule_applied_at = 5 WHERE id = ?"),
                               {uuid::toText(id)});
                });
            switch (writer) {
            case Writer::store: {
                QList<EmailAttachment> attachments;
                // The store takes attachment records while update_draft takes paths, so the
                // records are made here from the same files.
                for (const QString &p : paths)
                    attachments.append(MCPStdioServer::fileAttachment(p));
                const auto saved = QCoro::waitFor(
                    store.saveDraft(id, f.account, contacts(to), {}, {}, subject, body, htmlBody, attachments));
                QVERIFY(saved.ok());
                break;
            }
            case Writer::createDraft: {
                QJsonObject args{
                    {"draftId", uuid::toText(id)}, {"subject", subject}, {"body", body}, {"to", addresses(to)}};
                if (htmlBody)
                    args.insert("htmlBody", *htmlBody);
                // The answer is checked against the fixture too: it must name the given draft id,
                // the drafts folder and the held time.
                const QJsonObject answer = MCPStdioServer::createDraftTool(args);
                QCOMPARE(answer.value("draftId").toString(), uuid::toText(id));
                QCOMPARE(answer.value("folderId").toString(), uuid::toText(f.drafts));
                QCOMPARE(answer.value("updatedAt").toString(), QStringLiteral("2027-01-15T08:00:00Z"));
                break;
            }
            case Writer::updateDraft: {
                QJsonObject args{{"draftId", uuid::toText(id)},
                                 {"subject", subject},
                                 {"body", body},
                                 {"to", addresses(to)},
                                 {"attachments", addresses(paths)}};
                // update_draft runs only where a draft was stored before, and in that case
                // htmlBody has a value, possibly an empty one. Leaving the key out would mean
                // keeping the old HTML, which is not what the store was asked to do.
                args.insert("htmlBody", *htmlBody);
                QCOMPARE(QCoro::waitFor(updateStatus(args)), QStringLiteral("updated"));
                break;
            }
            }
            rows.append(storedDraft(id));
        }

        const QStringList &row = rows.first();
        // Compares whole entries, so the column name, type and value must all match.
        const auto has = [&](const QString &column) { return row.contains(column); };
        // Prints the complete row on failure, which shows at once what the writer stored instead.
        QVERIFY2(has("folder_id=text:" + uuid::toText(f.drafts)), qPrintable(row.join('\n')));
        QVERIFY(has("from_email=text:me@example.org"));
        QVERIFY(has("from_name=NULL"));
        // For an empty body either empty text or NULL is accepted here. The writers still have to
        // agree on one of them, because their rows are compared below.
        QVERIFY(has("text_body=text:" + body) || (body.isEmpty() && has("text_body=NULL")));
        // The preview is the first 200 characters of the body: 300 x's give 200, and "Hello Ann"
        // stays whole.
        QVERIFY(has("preview=text:" + body.left(200)) || (body.isEmpty() && has("preview=NULL")));
        QVERIFY(has("is_draft=integer:1"));
        QVERIFY(has("is_read=integer:1"));
        QVERIFY(has("is_body_loaded=integer:1"));
        QVERIFY(has("is_starred=integer:0"));
        // Expected for each data row, including the one with two files; the attachment rows
        // themselves are counted further down.
        QVERIFY(has("has_attachments=integer:0"));
        QVERIFY(has("uid=NULL"));
        QVERIFY(has("message_id=NULL"));
        QVERIFY(has("ai_summary=NULL"));
        QVERIFY(has("rule_applied_at=NULL"));
        QVERIFY(has("date=real:1800000000"));
        QVERIFY(has("received_date=real:1800000000"));
        QVERIFY(has("updated_at=real:1800000000"));
        // Also catches leftovers: where no files were given, the old.bin row must be gone and the
        // count is 0.
        QCOMPARE(row.filter(QStringLiteral("attachment=")).size(), attachmentNames.size());
        for (qsizetype i = 1; i < rows.size(); ++i)
            QCOMPARE(rows.at(i), row);
    }

    // Neither MCP writer turns a received message into a draft.
    void mcpWritersLeaveNonDraftsAlone()
    {
        // The full stored row is taken before the two attempts, so a change to any of its columns
        // would be noticed, not just to the draft flag.
        const QStringList before = storedDraft(f.hello);
        // createDraftTool is an ordinary function, so its exception can be caught right here. The
        // backend's save is a coroutine and goes through failureOf, which hands the error back as
        // text.
        QVERIFY_THROWS_EXCEPTION(
            MCPStdioServer::MCPError,
            MCPStdioServer::createDraftTool({{"draftId", uuid::toText(f.hello)}, {"subject", "s"}, {"body", "b"}}));
        MCPStdioServer::MCPDraftContent draft{
            .draftId = f.hello, .accountId = f.account, .subject = QStringLiteral("s")};
        QCOMPARE(QCoro::waitFor(failureOf(draft)), QStringLiteral("指定邮件不是草稿"));
        QCOMPARE(storedDraft(f.hello), before);
    }
};

ORVELLE_TEST(TestMcpDraftWriter)
#include "test_mcp_draft_writer.moc"
