// MCP tool latency on a database of 100 000 messages: tools/list, list_messages and
// search_messages, each as one JSON-RPC line through the server's dispatcher (in process), and,
// with --binary, as a round trip over the pipes of `orvelle --mcp-stdio`; then the rule tools
// (one rule over 500 candidates, ten rules over 5 000 with 40 KB bodies) and the triage reads over
// 20 000 contacts. Prints medians.
// Usage: mcp_bench [--messages N] [--runs N] [--binary path/to/orvelle]
// The database lives in a private folder under $XDG_CACHE_HOME/orvelle-bench/mcp (rebuilt each run).
#include "automation/mcp_tag_tools.h"
#include "database/email_database.h"
#include "mcp/mcp_local_copies.h"
#include "mcp/mcp_stdio_server.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <vector>

using namespace orvelle;

namespace {

// Both ids are held as text, ready to bind into SQL or put into a JSON request. The archive
// folder's id is not here: seed hands it back through its pointer argument, because the inserts
// alone need it.
struct Ids {
    QString account;
    QString inbox;
};

// The remainder tested against this is 7, so 100 000 rows give five hits: 7, 20 007, 40 007, 60
// 007 and 80 007. None of them is a multiple of 10, which puts all five in the inbox.
constexpr int kRareEvery = 20000;

// Rows start..start+count-1 as one batch of prepared inserts; about one in 20 000 bodies holds
// the word "needle".
void insertMessages(SqliteConnection &db, const Ids &ids, const QString &archive, int start, int count)
{
    // The SQL has 14 placeholders and fixes three of its 17 columns as literals, so a new column
    // must keep the argument list below in the same order.
    const QString sql = QStringLiteral(
        "INSERT INTO email_messages (id, account_id, folder_id, uid, message_id, subject, from_name, from_email, "
        "to_contacts, date, preview, text_body, is_read, is_starred, synced_at, updated_at, is_body_loaded) "
        "VALUES (?, ?, ?, ?, ?, ?, 'Sender', ?, ?, ?, ?, ?, ?, 0, ?, ?, 1)");
    const QString to = QStringLiteral("[{\"email\":\"bench@example.org\"}]");
    // The sentence has 57 characters, so the filler has 456 and "needle" comes after it. The
    // 200-character preview therefore lacks the word, and a search can find it in the body alone.
    const QString filler = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(8);
    for (int i = start; i < start + count; ++i) {
        // Dates are 60 seconds apart with no ties, so a higher i is a newer message and every
        // ORDER BY date DESC has one possible order. Batches added after the seed become the
        // newest messages.
        const double date = 1'600'000'000.0 + i * 60.0;
        const QString body = (i % kRareEvery == 7) ? filler + QStringLiteral(" needle ") : filler;
        // Every tenth row goes to the archive: 100 000 messages give 10 000 there and 90 000 in
        // the inbox, enough for the page at offset 50 000. The 300 sender addresses get 333 or 334
        // messages each. The uid is i + 1, so batches with separate ranges do not repeat one.
        db.execute(sql, {uuid::toText(uuid::create()), ids.account, (i % 10 == 0) ? archive : ids.inbox, qint64(i + 1),
                         QStringLiteral("<m%1@bench.example.org>").arg(i), QStringLiteral("Subject number %1").arg(i),
                         QStringLiteral("s%1@example.org").arg(i % 300), to, date, body.left(200), body, (i % 3) != 0,
                         date, date});
    }
}

// One transaction: the account, its two folders and count messages.
Ids seed(int count, QString *archive)
{
    Ids ids{uuid::toText(uuid::create()), uuid::toText(uuid::create())};
    *archive = uuid::toText(uuid::create());
    // The account and folders go in before the messages that carry their ids. The archive pointer
    // must not be null; it is filled before the write starts.
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        db.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, display_name, service_type, imap_host, imap_port, "
                                  "imap_encryption, smtp_host, smtp_port, smtp_encryption, is_enabled, is_default, "
                                  "is_privacy_mode_enabled, created_at, updated_at) VALUES (?, 'bench@example.org', 'Bench', "
                                  "'custom', 'imap.example.org', 993, 'ssl', 'smtp.example.org', 587, 'startTLS', 1, 1, 0, 0, 0)"),
                   {ids.account});
        // Both tuples must have the same type for the braced list to compile, so each holds a
        // QString and two literals. The name also serves as the folder's path.
        for (const auto &[id, name, type] : {std::tuple{ids.inbox, "INBOX", "inbox"}, std::tuple{*archive, "Archive", "archive"}})
            db.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path, unread_count, total_count) "
                                      "VALUES (?, ?, ?, ?, ?, 0, 0)"),
                       {id, ids.account, QString::fromLatin1(name), QString::fromLatin1(type), QString::fromLatin1(name)});
        insertMessages(db, ids, *archive, 0, count);
    });
    return ids;
}

// Size of the file after a VACUUM on a connection of its own (the shared one is idle here).
double compactedMegabytes()
{
    // VACUUM cannot run inside a transaction, so it does not go through the shared write used
    // elsewhere. It rebuilds the file without free pages, so space given up by dropped tables does
    // not count.
    SqliteConnection db(EmailDatabase::shared().path());
    db.execute(QStringLiteral("VACUUM"));
    // Asking SQLite for its page count, not the file system for a size, also covers pages that
    // still sit in a write-ahead log. For example, 25 600 pages of 4096 bytes give 100.0.
    return double(db.scalar(QStringLiteral("PRAGMA page_count")).toInteger() * db.scalar(QStringLiteral("PRAGMA page_size")).toInteger())
        / (1024.0 * 1024.0);
}

// Messages per second of one batch insert transaction.
double batchRate(const Ids &ids, const QString &archive, int start, int count)
{
    // The timer encloses the whole write call, so the transaction's own cost counts along with the
    // inserts. The caller picks a start beyond the rows already present.
    QElapsedTimer t;
    t.start();
    EmailDatabase::shared().write([&](SqliteConnection &db) { insertMessages(db, ids, archive, start, count); });
    return count / (double(t.nsecsElapsed()) / 1e9);
}

// The vector is taken by value, so sorting leaves the caller's samples in their order.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With 31 samples this is index 15, the true middle. An even number takes the upper of the two
    // middle values, index 2 of 4, and no samples give 0.
    return v.empty() ? 0 : v[v.size() / 2];
}

QByteArray line(const QString &method, const QJsonObject &params)
{
    // The id can stay 1 because each request is answered before the next is sent, so no two
    // replies need telling apart.
    QJsonObject o{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1}, {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        o.insert(QStringLiteral("params"), params);
    // The compact form has no line breaks, which keeps a request on one line. The newline that
    // ends it on a pipe is added by roundTrip, not here.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject call(const QString &tool, const QJsonObject &arguments)
{
    return {{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), arguments}};
}

// The request is serialised once, ahead of the timed loops, so building the JSON is in no figure
// and both transports get the same bytes.
struct Case {
    const char *label;
    QByteArray request;
};

// Answered without error and with the expected number of rows (or tools).
bool checkReply(const QJsonObject &reply, const char *label)
{
    // A failure can show at two levels: a JSON-RPC error in place of a result, or a result whose
    // isError is true. A reply without isError, such as a tool list, reads as false and passes.
    // The empty object that roundTrip returns on a timeout has no result and so fails.
    if (reply.contains(QStringLiteral("error")) || !reply.contains(QStringLiteral("result")) ||
        reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")).toBool()) {
        // Failures go to stderr, which keeps the table on stdout whole.
        std::fprintf(stderr, "%s failed: %s\n", label, QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 100000;
    int runs = 31;
    QString binary;
    // Options are read as pairs. A last key without a value is ignored, and an unknown key is
    // skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray key(argv[i]);
        if (key == "--messages")
            count = QByteArray(argv[i + 1]).toInt();
        else if (key == "--runs")
            runs = QByteArray(argv[i + 1]).toInt();
        else if (key == "--binary")
            binary = QString::fromLocal8Bit(argv[i + 1]);
    }

    // A private data and settings home, set before anything opens the database.
    const QString cache = qEnvironmentVariableIsEmpty("XDG_CACHE_HOME") ? QDir::homePath() + QStringLiteral("/.cache")
                                                                       : qEnvironmentVariable("XDG_CACHE_HOME");
    const QString base = cache + QStringLiteral("/orvelle-bench/mcp");
    // Without this, rows from an earlier run would stay and every count worked out from the seed
    // would be wrong.
    QDir(base).removeRecursively();
    QDir().mkpath(base + QStringLiteral("/data"));
    QDir().mkpath(base + QStringLiteral("/config"));
    QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The variables must be set before the first EmailDatabase::shared() call. The child started
    // for --binary inherits them too, so it looks for its data in the same folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));

    QCoreApplication app(argc, argv);
    QElapsedTimer seeding;
    seeding.start();
    QString archive;
    const Ids ids = seed(count, &archive);
    std::printf("seeded %d messages in %.1f s\n", count, double(seeding.elapsed()) / 1000.0);
    // Saves leave the search documents to the database's idle time; measure with them written.
    QElapsedTimer indexing;
    indexing.start();
    EmailDatabase::shared().catchUpSearchIndex();
    std::printf("search index caught up in %.1f s\n", double(indexing.elapsed()) / 1000.0);
    // AI tags on a third of the messages; "Invoice" on one in fifty.
    EmailDatabase::shared().write([](SqliteConnection &db) {
        // The test for 50 comes first, so rowid 150, which both conditions match, gets "Invoice".
        // With rowids 1 to 100 000 that makes 2 000 invoices, and messages that match neither
        // condition get NULL.
        db.execute(
            QStringLiteral("UPDATE email_messages SET ai_tags = CASE WHEN rowid % 50 = 0 THEN '[\"Invoice\",\"Work\"]' "
                           "WHEN rowid % 3 = 0 THEN '[\"Work\",\"Later\"]' ELSE NULL END"));
    });
    // This comes before the first handleLine call, so the tool list and the tool calls below meet
    // the dispatcher with these families in place.
    installAutomationToolFamilies();

    // Triage data: 20 000 contacts (a tenth trained as vip), 2 000 action items on the newest
    // messages, and one message in a hundred on each follow-up queue.
    EmailDatabase::shared().write([](SqliteConnection &db) {
        // The vip tenth is 2 000 contacts, more than the 500 that the vip request asks for, so its
        // limit takes effect. The others store NULL as their category.
        for (int i = 0; i < 20000; ++i)
            db.execute(
                QStringLiteral(
                    "INSERT INTO contacts (id, email, name, frequency, last_used, category) VALUES (?, ?, ?, ?, ?, ?)"),
                {uuid::toText(uuid::create()), QStringLiteral("c%1@example.org").arg(i),
                 QStringLiteral("Contact %1").arg(i), qint64(i % 97), 1'600'000'000.0 + i,
                 (i % 10 == 0) ? SqliteValue(QStringLiteral("vip")) : SqliteValue()});
        // The message's rowid makes each title different. Of 2 000 consecutive rowids, 500 divide
        // by 4 and become done, leaving 1 500 open, so the requests for 50 and for 200 both have
        // more rows than they return.
        db.execute(QStringLiteral(
            "INSERT INTO email_action_items (id, message_id, account_id, title, title_key, state, source, "
            "created_at, updated_at) SELECT upper(hex(randomblob(16))), id, account_id, 'Item ' || rowid, "
            "'item ' || rowid, CASE WHEN rowid % 4 = 0 THEN 'done' ELSE 'open' END, 'ai', date, date "
            "FROM email_messages ORDER BY date DESC LIMIT 2000"));
        // A CASE without ELSE gives NULL, and the three remainders differ, so no message is on two
        // queues. With 100 000 messages each queue holds 1 000, above the limit of 200.
        db.execute(
            QStringLiteral("UPDATE email_messages SET reply_later_until = CASE WHEN rowid % 100 = 1 THEN date END, "
                           "waiting_since = CASE WHEN rowid % 100 = 2 THEN date END, "
                           "snoozed_until = CASE WHEN rowid % 100 = 3 THEN date END"));
    });

    // The list is built after seeding because the requests contain the generated folder and
    // account ids. Some arguments differ in case from the stored values, "invoice" for "Invoice"
    // and "S7@" for "s7@", so a hit there depends on the server ignoring case.
    const std::vector<Case> cases{
        {"tools/list", line(QStringLiteral("tools/list"), {})},
        {"list_messages (inbox, first 20)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("list_messages"), {{QStringLiteral("folderId"), ids.inbox}}))},
        {"list_messages (inbox, 50 at offset 50000)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("list_messages"),
                   {{QStringLiteral("folderId"), ids.inbox},
                    {QStringLiteral("limit"), 50},
                    {QStringLiteral("offset"), 50000}}))},
        {"search_messages (common word, 20 hits)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_messages"), {{QStringLiteral("query"), QStringLiteral("Subject")}}))},
        {"search_messages (rare word in bodies)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_messages"), {{QStringLiteral("query"), QStringLiteral("needle")}}))},
        {"search_messages (no hit, whole table)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_messages"), {{QStringLiteral("query"), QStringLiteral("zz-no-such-text")}}))},
        {"search_messages (two characters, scan)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_messages"), {{QStringLiteral("query"), QStringLiteral("zq")}}))},
        {"search_messages (wildcards, rare)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_messages"), {{QStringLiteral("query"), QStringLiteral("nee_le%")}}))},
        {"search_messages (one account, no hit)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_messages"),
                   {{QStringLiteral("query"), QStringLiteral("zz-no-such-text")},
                    {QStringLiteral("accountId"), ids.account}}))},
        {"search_messages (one account, rare word)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_messages"),
                   {{QStringLiteral("query"), QStringLiteral("needle")}, {QStringLiteral("accountId"), ids.account}}))},
        {"list_tags", line(QStringLiteral("tools/call"), call(QStringLiteral("list_tags"), {}))},
        {"search_by_tag (hit)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_by_tag"), {{QStringLiteral("tag"), QStringLiteral("invoice")}}))},
        {"search_by_tag (no hit)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("search_by_tag"), {{QStringLiteral("tag"), QStringLiteral("zz-none")}}))},
        {"list_action_items (open, 50)",
         line(QStringLiteral("tools/call"), call(QStringLiteral("list_action_items"), {}))},
        {"list_action_items (all, 200)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("list_action_items"),
                   {{QStringLiteral("state"), QStringLiteral("all")}, {QStringLiteral("limit"), 200}}))},
        {"list_follow_ups (all, 30 each)",
         line(QStringLiteral("tools/call"), call(QStringLiteral("list_follow_ups"), {}))},
        {"list_follow_ups (all, 200 each)",
         line(QStringLiteral("tools/call"), call(QStringLiteral("list_follow_ups"), {{QStringLiteral("limit"), 200}}))},
        {"get_sender_profile (333 messages)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("get_sender_profile"),
                   {{QStringLiteral("email"), QStringLiteral("S7@example.org")}}))},
        {"get_sender_profile (unknown sender)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("get_sender_profile"),
                   {{QStringLiteral("email"), QStringLiteral("nobody@example.org")}}))},
        {"list_contacts (100)", line(QStringLiteral("tools/call"), call(QStringLiteral("list_contacts"), {}))},
        {"list_contacts (vip, 500)",
         line(QStringLiteral("tools/call"),
              call(QStringLiteral("list_contacts"),
                   {{QStringLiteral("category"), QStringLiteral("vip")}, {QStringLiteral("limit"), 500}}))},
    };

    int failures = 0;
    std::printf("\nin process (dispatcher, %d runs each), median ms:\n", runs);
    for (const Case &c : cases) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            const auto reply = MCPStdioServer::handleLine(c.request);
            // The time is taken before the reply is checked, so the check costs the sample
            // nothing.
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            // Only the first reply is checked, since later runs repeat the same request. One
            // failing case thus adds one to the count and prints one message, however many runs
            // there are.
            if (i == 0 && (!reply || !checkReply(*reply, c.label)))
                ++failures;
        }
        std::printf("  %-45s %8.2f\n", c.label, median(times));
    }

    {
        // The local step of mark_message_read: every copy of one message, in one write.
        const auto id = EmailDatabase::shared().read([](SqliteConnection &db) {
            // The offset picks a message 5 000 places behind the newest. If it yields no id, the
            // loop below does not run and the median prints as 0.
            return uuid::parse(
                db.scalar(QStringLiteral("SELECT id FROM email_messages ORDER BY date DESC LIMIT 1 OFFSET 5000"))
                    .toText());
        });
        std::vector<double> times;
        for (int i = 0; id && i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            EmailDatabase::shared().write([&](SqliteConnection &db) {
                // The value alternates 0, 1, 0, so each run after the first changes the flag and
                // does not write the value already stored. With 100 000 messages the row picked is
                // number 94 999, which was seeded as read, so the first run changes it too.
                MCPStdioServer::updateLocalCopies(db, *id, MCPStdioServer::LocalCopyAssignment::isRead, i % 2);
            });
            times.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("  %-45s %8.2f\n", "mark_message_read (local step)", median(times));
    }

    {
        // Rules: one rule over the newest 500 of all messages; then ten rules over 5 000
        // candidates whose bodies are 40 KB (the body conditions make them read every body), with
        // the growth of the peak resident set. The tools log their write-transaction time.
        const auto insertRule = [&ids](const QString &conditions, const QString &actions) {
            // These rules are enabled, unlike the single rule below, so exactly ten are enabled
            // for the account when apply_email_rules runs.
            EmailDatabase::shared().write([&](SqliteConnection &db) {
                db.execute(
                    QStringLiteral("INSERT INTO email_rules (id, account_id, name, conditions, actions, is_enabled, "
                                   "created_at, updated_at) VALUES (?, ?, 'bench', ?, ?, 1, 0, 0)"),
                    {uuid::toText(uuid::create()), ids.account, conditions, actions});
            });
        };
        // This measures as the loop over the cases does, but takes its own number of runs, and it
        // adds to the same failure count that decides the exit code.
        const auto timeLine = [&](const QByteArray &request, int n, const char *label) {
            std::vector<double> times;
            for (int i = 0; i < n; ++i) {
                QElapsedTimer t;
                t.start();
                const auto reply = MCPStdioServer::handleLine(request);
                times.push_back(double(t.nsecsElapsed()) / 1e6);
                if (i == 0 && (!reply || !checkReply(*reply, label)))
                    ++failures;
            }
            std::printf("  %-45s %8.2f\n", label, median(times));
        };
        // The id is made here because both single-rule requests must name it.
        const QString rule = uuid::toText(uuid::create());
        // The subjects end in the row number, so with 100 000 messages the newest 500, from 99500
        // to 99999, all contain "number 9". Every candidate meets the condition, which gives the
        // apply step the most matches it can have.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute(
                QStringLiteral("INSERT INTO email_rules (id, account_id, name, conditions, actions, is_enabled, "
                               "created_at, updated_at) VALUES (?, ?, 'one', '{\"subjectContains\":\"number 9\"}', "
                               "'{\"addTags\":[],\"markAsImportant\":true}', 0, 0, 0)"),
                {rule, ids.account});
        });
        // The preview goes first, while the rule has not yet been applied to any message.
        timeLine(line(QStringLiteral("tools/call"),
                      call(QStringLiteral("preview_email_rule"), {{QStringLiteral("ruleId"), rule}})),
                 runs, "preview_email_rule (limit 500)");
        timeLine(line(QStringLiteral("tools/call"),
                      call(QStringLiteral("apply_email_rule"), {{QStringLiteral("ruleId"), rule}})),
                 runs, "apply_email_rule (limit 500, writes matches)");

        // These larger bodies stay for the rest of the run, so the stdio cases and the file sizes
        // below include them.
        EmailDatabase::shared().write([](SqliteConnection &db) {
            // 700 sentences of 57 characters make 39 900, enough to cut 20 480 from. The same cut
            // goes into the text and the HTML column, 40 960 bytes per message in UTF-8, or about
            // 195 MiB over 5 000 messages.
            const QString body =
                QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(700);
            db.execute(QStringLiteral("UPDATE email_messages SET text_body = ?, html_body = ? WHERE id IN "
                                      "(SELECT id FROM email_messages ORDER BY date DESC LIMIT 5000)"),
                       {body.left(20480), body.left(20480)});
        });
        // No body contains "zz-rule-", so none of the ten conditions is met and no match can cut
        // the work short: 5 000 candidates against ten rules are 50 000 body tests. The timing is
        // of matching, not of tagging.
        for (int r = 0; r < 10; ++r)
            insertRule(QStringLiteral("{\"bodyContains\":\"zz-rule-%1\"}").arg(r),
                       QStringLiteral("{\"addTags\":[\"x\"]}"));
        // The reading is taken after the large update, so memory used by that update is not
        // counted as growth.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        // At most five runs, even when more were asked for, because every call goes over all the
        // large bodies.
        timeLine(line(QStringLiteral("tools/call"),
                      call(QStringLiteral("apply_email_rules"),
                           {{QStringLiteral("accountId"), ids.account}, {QStringLiteral("limit"), 5000}})),
                 std::min(runs, 5), "apply_email_rules (10 rules x 5000, 40 KB)");
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is a high-water mark that does not fall, so the difference shows just what the
        // rule calls needed beyond the earlier peak, and can be 0. Linux reports it in KiB: a
        // growth of 51 200 prints as 50.0.
        std::printf("  %-45s %8.1f MiB\n", "peak RSS growth", double(after.ru_maxrss - before.ru_maxrss) / 1024.0);
    }

    if (!binary.isEmpty()) {
        QProcess server;
        // Replies come on stdout, so the server's stderr is passed on to this program's own and
        // cannot mix with them.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(binary, {QStringLiteral("--mcp-stdio")});
        if (!server.waitForStarted(10000)) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(binary));
            return 1;
        }
        // One request is outstanding at a time, so the next full line is taken as its answer
        // without comparing ids.
        const auto roundTrip = [&](const QByteArray &request) {
            server.write(request + '\n');
            // A long reply can arrive in several pieces, so this waits until a whole line is
            // buffered. The 30 seconds start again with each piece. No event loop runs here, and
            // the waiting call is also what pushes the written request out.
            while (!server.canReadLine())
                if (!server.waitForReadyRead(30000))
                    return QJsonObject();
            return QJsonDocument::fromJson(server.readLine()).object();
        };
        // The handshake is sent before the timed loop, so the server's start-up is not part of the
        // first case's samples.
        roundTrip(line(QStringLiteral("initialize"), {}));
        std::printf("\nover stdio (orvelle --mcp-stdio, %d runs each), median ms:\n", runs);
        for (const Case &c : cases) {
            std::vector<double> times;
            for (int i = 0; i < runs; ++i) {
                QElapsedTimer t;
                t.start();
                const QJsonObject reply = roundTrip(c.request);
                times.push_back(double(t.nsecsElapsed()) / 1e6);
                if (i == 0 && !checkReply(reply, c.label))
                    ++failures;
            }
            std::printf("  %-45s %8.2f\n", c.label, median(times));
        }
        // Closing the pipe gives the server end of input. The wait lets it go before the index is
        // dropped and the file is vacuumed, as it may have the same database open.
        server.closeWriteChannel();
        server.waitForFinished(10000);
    }

    std::printf("\nplans:\n");
    EmailDatabase::shared().read([&](SqliteConnection &db) {
        // These statements are the bench's own text, so a change to the server's queries does not
        // reach them and has to be repeated here by hand. ?1 appears four times but takes a single
        // argument.
        const QList<std::pair<const char *, QString>> plans{
            {"list_messages",
             QStringLiteral("SELECT * FROM email_messages WHERE folder_id = ? AND is_deleted = 0 AND is_spam = 0 "
                            "ORDER BY date DESC LIMIT 20 OFFSET 0")},
            {"search_messages",
             QStringLiteral(
                 "SELECT * FROM email_messages WHERE is_deleted = 0 AND is_spam = 0 AND account_id NOT IN "
                 "(SELECT id FROM email_accounts WHERE is_privacy_mode_enabled = 1) AND (subject LIKE ?1 "
                 "OR from_email LIKE ?1 OR preview LIKE ?1 OR text_body LIKE ?1) ORDER BY date DESC LIMIT 20")},
            {"search_messages (index)",
             QStringLiteral(
                 "SELECT * FROM email_messages WHERE rowid IN (SELECT rowid FROM email_messages_fts "
                 "WHERE email_messages_fts MATCH '\"needle\"') "
                 "AND is_deleted = 0 AND is_spam = 0 AND account_id NOT IN (SELECT id FROM email_accounts WHERE "
                 "is_privacy_mode_enabled = 1) AND (subject LIKE ?1 OR from_email LIKE ?1 OR preview LIKE ?1 OR "
                 "text_body LIKE ?1) ORDER BY date DESC, rowid LIMIT 20")},
        };
        // The label also selects the argument: exactly "list_messages" binds a folder id, and the
        // others bind a LIKE pattern.
        for (const auto &[label, sql] : plans) {
            std::printf("  %s:\n", label);
            const QList<SqliteValue> args = QString::fromLatin1(label) == QLatin1String("list_messages")
                ? QList<SqliteValue>{ids.inbox}
                : QList<SqliteValue>{QStringLiteral("%x%")};
            // EXPLAIN QUERY PLAN describes the steps without running the query, so it does not
            // matter that the bound pattern and the MATCH word differ.
            for (const SqliteRow &row : db.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, SqliteArguments(args)))
                std::printf("    %s\n", qPrintable(row[QStringLiteral("detail")].toText()));
        }
    });

    // What the search index costs: file size, the back-fill of an existing file, and a batch
    // insert like a sync batch, without the index first, then with it.
    constexpr int batch = 5000;
    // This must come before the drop below. Both sizes are taken before the extra batches, so they
    // cover the same messages.
    const double withIndex = compactedMegabytes();
    // The triggers go along with the table they feed: one left behind would fire on the next
    // insert and fail for want of its table.
    EmailDatabase::shared().write([](SqliteConnection &db) {
        for (const char *sql : {"DROP TRIGGER email_messages_fts_replace", "DROP TRIGGER email_messages_fts_insert",
                                "DROP TRIGGER email_messages_fts_delete", "DROP TRIGGER email_messages_fts_update",
                                "DROP TABLE email_messages_fts"})
            db.execute(QString::fromLatin1(sql));
    });
    const double withoutIndex = compactedMegabytes();
    // The new rows start at count, right behind the seeded ones. This has to run before the schema
    // setup brings the index back.
    const double rateWithout = batchRate(ids, archive, count, batch);
    QElapsedTimer backfill;
    backfill.start();
    // The time covers the seeded messages and the batch just added, 105 000 by default, which is
    // why the report prints count + batch.
    EmailDatabase::shared().write([](SqliteConnection &db) { EmailDatabase::createTables(db); });
    const double backfillSeconds = double(backfill.elapsed()) / 1000.0;
    // This batch starts behind the first one, at 105 000 by default, so both insert the same
    // number of new rows with the same kind of content.
    const double rateWith = batchRate(ids, archive, count + batch, batch);
    QElapsedTimer batchIndexing;
    batchIndexing.start();
    // Search documents are written after the insert, so their time is measured apart. The rate
    // with the index leaves it out, and the report prints it next to that rate.
    EmailDatabase::shared().catchUpSearchIndex();
    const double batchIndexSeconds = double(batchIndexing.elapsed()) / 1000.0;
    std::printf("\nsearch index:\n");
    std::printf("  file size (%d messages, after VACUUM)     %.1f MB without, %.1f MB with\n", count, withoutIndex, withIndex);
    std::printf("  back-fill of %d messages by the schema setup   %.2f s\n", count + batch, backfillSeconds);
    std::printf("  batch insert of %d messages               %.0f msg/s without, %.0f msg/s with "
                "(its documents written afterwards in %.2f s)\n",
                batch, rateWithout, rateWith, batchIndexSeconds);
    // A failed first reply does not stop the run: every figure is still printed, and the exit code
    // tells a calling script.
    return failures == 0 ? 0 : 1;
}
