// Mail analysis benchmark: the privacy report of a 2 MB newsletter and of two hostile bodies
// (10 000 unclosed anchors, a 50 kB style attribute), the marketing check of 2 MB, and a sender
// profile over 200 000 messages with SQLite's plan and time of each of its six statements.
// Usage: analysis_bench [message count]   (database under $XDG_CACHE_HOME/orvelle-bench)
#include "database/message_queries_for_rules.h"
#include "database/email_database.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "rules/email_marketing_insight_service.h"
#include "rules/email_privacy_report_service.h"
#include "rules/sender_profile_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <cstdio>

using namespace orvelle;

namespace {

// Keeps the fastest run, because other load on the machine can only add time, and first-run costs
// drop out as soon as a later run is faster. The start value is larger than any real time, so the
// first run replaces it.
template<typename Fn> double bestMs(Fn &&fn, int runs = 5)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Adds whole table rows until the size is reached, so the result is slightly longer than asked
// for. size() counts UTF-16 units, which equal UTF-8 bytes here because the text is plain ASCII.
QString newsletter(qsizetype bytes)
{
    const QString block = QStringLiteral(
        "<tr><td style=\"padding:8px;color:#333\"><a href=\"https://shop.example.com/item?id=42&amp;utm=nl\">"
        "<img src=\"https://cdn.example.com/img/42.jpg\" width=\"120\" alt=\"Item\"></a>"
        "<p>Great offer on our newest products, 20% off this week only. Visit shop.example.com for more.</p>"
        "</td></tr>\n");
    QString html = QStringLiteral("<html><body><table>");
    while (html.size() < bytes)
        html += block;
    // The unsubscribe link comes last, so a search for it in the HTML has to pass all the rows
    // first.
    html += QStringLiteral("<p>To unsubscribe <a href=\"https://shop.example.com/unsubscribe?u=1\">click here</a></p>"
                           "</table></body></html>");
    return html;
}

// Subject, sender and preview are fixed, so the measured messages differ only in their bodies.
EmailMessage messageWith(const QString &html, const QString &text)
{
    return EmailMessage({.subject = QStringLiteral("Weekly deals"),
                         .from = EmailContact(QStringLiteral("Shop"), QStringLiteral("news@shop.example.com")),
                         .textBody = text,
                         .htmlBody = html,
                         .preview = QStringLiteral("Weekly deals")});
}

// Fills the database through plain SQL with an even spread. With 200 000 messages, each of the
// 2000 senders has 100 and each of the 50 peers is a recipient of 4000.
void seed(EmailDatabase &db, const QUuid &account, int count)
{
    db.write([&](SqliteConnection &c) {
        // The account row goes first, since each message row carries its id.
        c.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                                 "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) "
                                 "VALUES (?, 'me@example.com', 'custom', 'h', 993, 'ssl', 'h', 465, 'ssl', 0, 0)"),
                  {uuid::toText(account)});
        // One base time for all rows: message i is i minutes old, so 200 000 messages reach back
        // about 139 days.
        const double now = clock::nowSeconds();
        for (int i = 0; i < count; ++i) {
            const QString sender = QStringLiteral("sender%1@example.com").arg(i % 2000);
            const QString to =
                QStringLiteral("[{\"email\":\"me@example.com\"},{\"email\":\"peer%1@example.com\"}]").arg(i % 50);
            const QString id = uuid::toText(QUuid::createUuid());
            // The values are bound and not written into the SQL, so the statement text is the same
            // for each row and can be reused.
            c.cached(QStringLiteral("INSERT INTO email_messages (id, account_id, subject, from_email, to_contacts, "
                                    "cc_contacts, date, synced_at, updated_at) VALUES (?, ?, ?, ?, ?, '[]', ?, 0, 0)"))
                .execute({id, uuid::toText(account), QStringLiteral("Subject %1").arg(i), sender, to, now - i * 60.0});
            // Each 20th message gets an attachment, 10 000 in 200 000. As 2000 is a multiple of
            // 20, they fall to senders whose number divides by 20: sender20 has some, sender7 has
            // none.
            if (i % 20 == 0)
                c.cached(QStringLiteral("INSERT INTO email_attachments (id, message_id, filename, mime_type, size) "
                                        "VALUES (?, ?, 'f.pdf', 'application/pdf', 100)"))
                    .execute({uuid::toText(QUuid::createUuid()), id});
        }
    });
}

// Turns the asynchronous load into a blocking call, so that bestMs times it to its end and not
// just to its first suspension.
SenderProfile loadProfile(SenderProfileService &service, const QString &address, std::optional<QUuid> account)
{
    // waitFor also returns when the load finishes without suspending (a quit before exec would hang).
    return QCoro::waitFor(service.loadProfile(address, std::nullopt, account));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200000;

    const QString html = newsletter(2 * 1024 * 1024);
    const EmailMessage letter =
        messageWith(html, QStringLiteral("Weekly deals, unsubscribe at https://shop.example.com/u"));
    // The report is made once more outside the timing to get the tracker count, as bestMs discards
    // what the timed call returns.
    std::printf("privacy report, 2 MB newsletter: %.1f ms (target < 50 ms), %lld trackers\n",
                bestMs([&] { EmailPrivacyReportService::shared().report(letter); }),
                qlonglong(EmailPrivacyReportService::shared().report(letter).trackerCount));

    // No tag is ever closed: the text holds 10 000 openings in 270 000 characters and not one '>'.
    // A matcher that ran from each opening to the end of the text would show up here as quadratic
    // time.
    const EmailMessage anchors = messageWith(QStringLiteral("<a href=\"http://x.example/ ").repeated(10000), QString());
    std::printf("privacy report, 10 000 unclosed <a: %.1f ms\n",
                bestMs([&] { EmailPrivacyReportService::shared().report(anchors); }, 3));
    // One attribute of 51 200 filler characters stands between a white text colour and a white
    // background, so both ends must be found across the whole value.
    const EmailMessage style =
        messageWith(QStringLiteral("<div style=\"color:white; ") + QString(50 * 1024, QLatin1Char('a')) +
                        QStringLiteral(" background:white\">x"),
                    QString());
    std::printf("privacy report, 50 kB style attribute: %.1f ms\n",
                bestMs([&] { EmailPrivacyReportService::shared().report(style); }, 3));

    std::printf("marketing analyze, 2 MB: %.1f ms (target < 30 ms)\n",
                bestMs([&] { EmailMarketingInsightService::shared().analyze(letter); }));

    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-bench");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/analysis_bench.db");
    // The empty suffix is the database file itself. Rows left from an earlier run would add to the
    // seeded count, and the WAL must not outlive its database.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    EmailDatabase db(path);
    const QUuid account = QUuid::createUuid();
    QElapsedTimer seeding;
    seeding.start();
    seed(db, account, count);
    std::printf("seeded %d messages in %.1f s\n", count, seeding.elapsed() / 1000.0);
    // Otherwise the worker indexes the new mail for search between the profiles measured below.
    seeding.restart();
    db.catchUpSearchIndex();
    std::printf("search index caught up in %.1f s\n", seeding.elapsed() / 1000.0);

    const QString key = QStringLiteral("sender7@example.com");
    const QString pattern = SenderProfileService::contactListPattern(key);
    // One argument list per statement, in the order of the statements. The loops below run over
    // the statements and index this list, so a statement added or moved needs the same change here
    // and in peerArgs.
    const QList<SqliteArguments> args = {{key}, {key, 0.0}, {pattern, pattern}, {key, key, pattern, pattern},
                                         {key}, {key}};
    const QStringList statements = MessageQueries::senderProfileStatements(false);
    // EXPLAIN QUERY PLAN does not run the statement; its detail column tells whether a table is
    // searched by an index or scanned.
    db.read([&](SqliteConnection &c) {
        for (int i = 0; i < statements.size(); ++i) {
            std::printf("  plan of statement %d:\n", i + 1);
            for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + statements.at(i), args.at(i)))
                std::printf("    %s\n", qPrintable(row[QStringLiteral("detail")].toText()));
        }
    });

    // The seed uses peer addresses as recipients only, so the same statements are also timed for
    // an address that never sent anything but stands in 4000 of 200 000 recipient lists.
    const QString peerKey = QStringLiteral("peer7@example.com");
    const QString peerPattern = SenderProfileService::contactListPattern(peerKey);
    const QList<SqliteArguments> peerArgs = {
        {peerKey}, {peerKey, 0.0}, {peerPattern, peerPattern}, {peerKey, peerKey, peerPattern, peerPattern},
        {peerKey}, {peerKey}};
    db.read([&](SqliteConnection &c) {
        std::printf("  mmap_size %lld, cache_size %lld\n",
                    qlonglong(c.scalar(QStringLiteral("PRAGMA mmap_size")).toInteger()),
                    qlonglong(c.scalar(QStringLiteral("PRAGMA cache_size")).toInteger()));
        std::printf("  statement times, sender / recipient (ms):");
        for (int i = 0; i < statements.size(); ++i)
            std::printf(" %d: %.1f / %.1f", i + 1, bestMs([&] { c.query(statements.at(i), args.at(i)); }, 3),
                        bestMs([&] { c.query(statements.at(i), peerArgs.at(i)); }, 3));
        std::printf("\n");
    });

    SenderProfileService service(db, nullptr, [] { return QStringList(); });
    SenderProfile p;
    // Each run overwrites p with the same profile, so the counts printed next come from the last
    // one. For sender7, 100 of 200 000 messages match.
    std::printf("sender profile over %d messages: %.1f ms (target < 100 ms)", count,
                bestMs([&] { p = loadProfile(service, key, std::nullopt); }));
    std::printf(" (received %lld, recent %lld, attachments %lld)\n", qlonglong(p.totalReceived),
                qlonglong(p.recentMessages.size()), qlonglong(p.recentAttachments.size()));
    // The seeded messages all belong to this account, so the same rows match as before and the
    // difference is the cost of the extra condition.
    std::printf("sender profile, one account: %.1f ms\n", bestMs([&] { loadProfile(service, key, account); }));
    std::printf("sender profile of a recipient: %.1f ms",
                bestMs([&] { p = loadProfile(service, peerKey, std::nullopt); }));
    std::printf(" (sent %lld)\n", qlonglong(p.totalSent));
    // The targets are only printed; missing one does not make the run fail.
    return 0;
}
