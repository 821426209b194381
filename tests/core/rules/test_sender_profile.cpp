/*
 * Checks the sender profile that SenderProfileService builds for one address, using an
 * EmailDatabase file in a temporary directory and a fixed clock. The tests write messages,
 * attachments or contacts through small helpers, load the profile through the service and compare
 * its totals, dates and lists with values worked out from those rows. One data-driven test instead
 * runs the service's statistics and a plain LIKE reference over the same seeded mail and expects
 * equal results. Row dates and expected dates both come from the fixed clock, so it has to be set
 * before a message is added.
 */
#include "database/contact_store.h"
#include "database/email_database.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "rules/sender_profile_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;

namespace {

// Lines pile up here for as long as captureLine is the log sink, so a test clears the list before
// it counts matches.
QStringList g_lines;
QMutex g_linesMutex;

// The lock lets the sink be called from another thread while a load is awaited. The test itself
// touches g_lines without it, but only before the sink is set and after it is removed.
void captureLine(const QString &line)
{
    QMutexLocker lock(&g_linesMutex);
    g_lines << line;
}

// One message to insert. Tests fill it by position, so a new field belongs at the end: one put in
// the middle could shift the flags of existing calls and still compile.
struct Row {
    QUuid account;
    QString from;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    // Age counted back from the fixed clock. Fractions work: 0.5 is twelve hours ago.
    double daysAgo = 1;
    bool isDraft = false;
    bool isDeleted = false;
    // Stores both recipient lists as BLOB instead of TEXT, with the same JSON bytes.
    bool blobs = false;
    QString subject = QStringLiteral("s");
};

// An empty list becomes the JSON text [], so a message without recipients holds an empty array and
// not NULL.
QByteArray contactsJson(const QList<EmailContact> &contacts)
{
    QJsonArray array;
    for (const EmailContact &c : contacts)
        array.append(c.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Without a name the contact gets nullopt, not an empty string, so tests can tell a nameless entry
// from a named one. The bytes are read as UTF-8, which the addresses with ö need.
EmailContact to(const char *address, const char *name = nullptr)
{
    return EmailContact(name ? std::optional<QString>(QString::fromUtf8(name)) : std::nullopt,
                        QString::fromUtf8(address));
}

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so no test sees the
// mail, contacts or VIP list of another.
class TestSenderProfile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // The database file lies inside m_dir, so the directory has to exist first and go last.
        m_db = std::make_unique<EmailDatabase>(m_dir->filePath(QStringLiteral("email.db")));
        QVERIFY(m_db->isOpen());
        m_accountA = addAccount();
        m_accountB = addAccount();
        m_contacts = std::make_unique<ContactStore>(*m_db);
        m_vip.clear();
        // The service works with the contact store through a raw pointer, so m_contacts must
        // outlive it. The callback returns m_vip as it stands when called, not as it was at
        // construction.
        m_service = std::make_unique<SenderProfileService>(*m_db, m_contacts.get(), [this] { return m_vip; });
        // With a running clock, the time used for a row and the time used for its expected value
        // would differ, and the exact date comparisons would fail.
        clock::setFixed(QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
    }
    void cleanup()
    {
        // The fixed time is global state; left in place, it would carry over into whatever runs
        // next in this process.
        clock::reset();
        // Users go before what they use: the service, then the contact store, then the database,
        // and the directory with the file last.
        m_service.reset();
        m_contacts.reset();
        m_db.reset();
        m_dir.reset();
    }

    void normalisedKey()
    {
        add({m_accountA, QStringLiteral("ann@example.com")});
        // Outer blanks, the newline and the capitals must all vanish from the key, so that both
        // spellings find the same single message and give equal profiles.
        const SenderProfile a = profile(QStringLiteral("  Ann@Example.COM \n"));
        const SenderProfile b = profile(QStringLiteral("ann@example.com"));
        QCOMPARE(a.email, QStringLiteral("ann@example.com"));
        QCOMPARE(a.totalReceived, 1);
        QCOMPARE(a, b);
    }

    void noMailGivesZerosAndContactData()
    {
        // Busy is recorded twice and Bob once, so by frequency Busy comes first and Bob second,
        // which is the rank of 2 expected below.
        m_contacts->recordContact(QStringLiteral("Busy"), QStringLiteral("busy@example.com"),
                                  StoredContact::Source::received);
        m_contacts->recordContact(QStringLiteral("Busy"), QStringLiteral("busy@example.com"),
                                  StoredContact::Source::received);
        m_contacts->recordContact(QStringLiteral("Bob"), QStringLiteral("bob@example.com"),
                                  StoredContact::Source::received);
        m_contacts->setCategory(SenderCategory::paperTrail, QStringLiteral("bob@example.com"));
        m_contacts->setNote(QStringLiteral("pays late"), QStringLiteral("bob@example.com"));
        // The first entry differs from Bob's address only in case and must match. The second
        // starts with a blank and must not match, so entries are compared without trimming.
        m_vip = {QStringLiteral("BOB@example.com"), QStringLiteral(" other@example.com")};
        m_contacts = std::make_unique<ContactStore>(*m_db); // reload: most frequent first
        // The line above destroyed the store that the old service points to, so the service has to
        // be rebuilt before the next load.
        m_service = std::make_unique<SenderProfileService>(*m_db, m_contacts.get(), [this] { return m_vip; });

        const SenderProfile p = profile(QStringLiteral("bob@example.com"), QStringLiteral("Robert"));
        QCOMPARE(p.totalReceived, 0);
        QCOMPARE(p.totalSent, 0);
        QCOMPARE(p.receivedLast30Days, 0);
        QCOMPARE(p.firstSeen, std::nullopt);
        QCOMPARE(p.lastSent, std::nullopt);
        QVERIFY(p.recentMessages.isEmpty() && p.recentAttachments.isEmpty() && p.commonCoRecipients.isEmpty());
        // The stored contact name wins over the name passed in. The other address below has no
        // contact, so there the passed name is used.
        QCOMPARE(p.displayName, QStringLiteral("Bob"));
        QCOMPARE(p.category, SenderCategory::paperTrail);
        QCOMPARE(p.note, QStringLiteral("pays late"));
        QCOMPARE(p.frequencyRank, 2);
        QVERIFY(p.isVIP);

        const SenderProfile other = profile(QStringLiteral("other@example.com"), QStringLiteral("Fallback"));
        QVERIFY(!other.isVIP); // the entry has a leading blank
        QCOMPARE(other.displayName, QStringLiteral("Fallback"));
        QCOMPARE(other.frequencyRank, std::nullopt);
    }

    void countsDatesAndLists()
    {
        const QString key = QStringLiteral("ann@example.com");
        // The capitals in the sender check that stored addresses are matched without regard to
        // case. At 40 days this row is the first seen and lies outside the 30-day count.
        add({m_accountA, QStringLiteral("Ann@Example.com"), {to("me@example.com"), to("x@example.com", "X")}, {}, 40});
        add({m_accountA, key, {to("x@example.com")}, {to("y@example.com")}, 2});
        add({m_accountA, key, {}, {}, 3, /*draft*/ true});
        add({m_accountA, key, {}, {}, 0.5, false, /*deleted*/ true});
        add({m_accountA, QStringLiteral("me@example.com"), {to("ann@example.com")}, {}, 1, false, false, true});
        add({m_accountA, QStringLiteral("me@example.com"), {to("ann@example.com")}, {}, 5, /*draft*/ true});
        add({m_accountA, key, {to("ann@example.com")}, {}, 10}); // from and to the address
        const QUuid withFile = add({m_accountA, key, {}, {}, 4, false, false, false, QStringLiteral("invoice")});
        addAttachment(withFile, QStringLiteral("a.pdf"), false);
        addAttachment(withFile, QStringLiteral("logo.png"), true);

        const SenderProfile p = profile(key);
        // The rows aged 40, 2, 3 (draft), 10 and 4 days make five; the deleted one at half a day
        // is left out.
        QCOMPARE(p.totalReceived, 5); // drafts count as received, deleted do not
        // The same rows without the one aged 40 days.
        QCOMPARE(p.receivedLast30Days, 4);
        // The BLOB row of day 1 and the message of day 10 that goes from the address to itself.
        // That one counts as received and as sent.
        QCOMPARE(p.totalSent, 2); // the draft to the address does not count
        QCOMPARE(p.lastSent, clock::fromSeconds(clock::nowSeconds() - 1 * 86400));
        QCOMPARE(p.firstSeen, clock::fromSeconds(clock::nowSeconds() - 40 * 86400));
        // The deleted message is newer, at half a day, but must not move this date.
        QCOMPARE(p.lastReceived, clock::fromSeconds(clock::nowSeconds() - 2 * 86400));
        // Ages 1, 2, 4, 10 and 40 days. Unlike the received total, this list leaves the draft out.
        QCOMPARE(p.recentMessages.size(), 5);
        QVERIFY(p.recentMessages.first().isSent);
        // The message from the address to itself is looked up by its date, since no other row is
        // 10 days old. It must appear as received, because being the sender takes precedence here.
        const auto self =
            std::find_if(p.recentMessages.cbegin(), p.recentMessages.cend(), [](const SenderProfile::RecentMessage &m) {
                return m.date == clock::fromSeconds(clock::nowSeconds() - 10 * 86400);
            });
        QVERIFY(self != p.recentMessages.cend());
        QVERIFY(!self->isSent);
        // Two files were attached, but logo.png is inline and is not listed.
        QCOMPARE(p.recentAttachments.size(), 1);
        QCOMPARE(p.recentAttachments.first().filename, QStringLiteral("a.pdf"));
        QCOMPARE(p.recentAttachments.first().messageSubject, QStringLiteral("invoice"));
        QCOMPARE(p.recentAttachments.first().size, 1234);
        QCOMPARE(p.commonCoRecipients.first().email, QStringLiteral("x@example.com"));
        QCOMPARE(p.commonCoRecipients.first().count, 2);
        QCOMPARE(p.commonCoRecipients.first().displayName(), QStringLiteral("X"));
    }

    void accountFilterOnEveryStatement()
    {
        const QString key = QStringLiteral("ann@example.com");
        addAttachment(add({m_accountA, key, {to("x@example.com")}, {}, 2}), QStringLiteral("a.pdf"), false);
        addAttachment(add({m_accountB, key, {to("z@example.com")}, {}, 3}), QStringLiteral("b.pdf"), false);
        // The temporary UTF-8 array lives until the end of this statement, and to() makes its own
        // QString from it, so the pointer is not used after it dies.
        add({m_accountB, QStringLiteral("me@example.com"), {to(key.toUtf8().constData())}, {}, 1});

        const SenderProfile a = profile(key, std::nullopt, m_accountA);
        QCOMPARE(a.totalReceived, 1);
        QCOMPARE(a.receivedLast30Days, 1);
        // The only message to the address belongs to account B, so a sent query without the
        // account filter would give 1 here.
        QCOMPARE(a.totalSent, 0);
        QCOMPARE(a.lastSent, std::nullopt);
        QCOMPARE(a.recentMessages.size(), 1);
        QCOMPARE(a.recentAttachments.size(), 1);
        QCOMPARE(a.recentAttachments.first().filename, QStringLiteral("a.pdf"));
        QCOMPARE(a.commonCoRecipients.size(), 1);
        QCOMPARE(a.commonCoRecipients.first().email, QStringLiteral("x@example.com"));

        const SenderProfile b = profile(key, std::nullopt, m_accountB);
        QCOMPARE(b.totalSent, 1);
        // One received and one sent message, both in account B.
        QCOMPARE(b.recentMessages.size(), 2);
        QCOMPARE(b.recentAttachments.first().filename, QStringLiteral("b.pdf"));

        const SenderProfile all = profile(key);
        QCOMPARE(all.totalReceived, 2);
        QCOMPARE(all.recentAttachments.size(), 2);
    }

    void toAndCcCountOnceInTotalsTwiceInTally()
    {
        add({m_accountA, QStringLiteral("me@example.com"), {to("ann@example.com")}, {to("ann@example.com")}, 1});
        // The totals count messages, so one that names the address in both To and Cc is still one.
        QCOMPARE(profile(QStringLiteral("ann@example.com")).totalSent, 1);

        add({m_accountA, QStringLiteral("boss@example.com"), {to("ann@example.com")}, {to("ann@example.com")}, 1});
        const SenderProfile boss = profile(QStringLiteral("boss@example.com"));
        QCOMPARE(boss.commonCoRecipients.size(), 1);
        // The tally counts list entries, so the same address in To and Cc of one message adds two.
        QCOMPARE(boss.commonCoRecipients.first().count, 2);
    }

    void tallyReadsTextAndBlob()
    {
        // This newer row is a BLOB without a name and the next is TEXT with one. A count of 2
        // needs both forms read, and the name must come from the older row.
        add({m_accountA,
             QStringLiteral("boss@example.com"),
             {to("ann@example.com")},
             {},
             1,
             false,
             false,
             /*blobs*/ true});
        add({m_accountA,
             QStringLiteral("boss@example.com"),
             {to("ann@example.com", "Ann")},
             {},
             2,
             false,
             false,
             false});
        const SenderProfile boss = profile(QStringLiteral("boss@example.com"));
        QCOMPARE(boss.commonCoRecipients.size(), 1);
        QCOMPARE(boss.commonCoRecipients.first().count, 2);
        QCOMPARE(boss.commonCoRecipients.first().name, QStringLiteral("Ann"));
        QCOMPARE(profile(QStringLiteral("ann@example.com")).totalSent, 2);
    }

    void likeWildcardsAreLiteral()
    {
        add({m_accountA, QStringLiteral("me@example.com"), {to("axb@x.example")}, {}, 1});
        add({m_accountA, QStringLiteral("me@example.com"), {to("a%b@x.example")}, {}, 1});
        // In LIKE an underscore stands for one character, so an unescaped a_b would match both axb
        // and a%b and give 2.
        QCOMPARE(profile(QStringLiteral("a_b@x.example")).totalSent, 0);
        QCOMPARE(profile(QStringLiteral("a_b@x.example")).recentMessages.size(), 0);
        // Unescaped, the percent sign would match axb as well and give 2.
        QCOMPARE(profile(QStringLiteral("a%b@x.example")).totalSent, 1);
        add({m_accountA, QStringLiteral("me@example.com"), {to("a_b@x.example")}, {}, 1});
        QCOMPARE(profile(QStringLiteral("a_b@x.example")).totalSent, 1);
    }

    // The sent totals and the recent messages are what LIKE over every address list gave, whichever
    // form of the recent messages runs: the address in any case, several accounts (one of them, or
    // some left out), an address only ever a recipient, one only ever a sender whose equal dates
    // straddle the tenth place, and an address with no mail.
    void statisticsEqualTheLikeStatements_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("mode");
        const QStringList addresses = {QStringLiteral("ann@example.com"),   QStringLiteral("  ANN@Example.COM \n"),
                                       QStringLiteral("carol@example.com"), QStringLiteral("bob@example.com"),
                                       QStringLiteral("a_b@x.example"),     QStringLiteral("jörg@example.com"),
                                       QStringLiteral("nobody@example.com")};
        // The position in this list is the mode number that the test turns into filters, so a
        // change of order has to be made there too.
        const QStringList modes = {QStringLiteral("all accounts"), QStringLiteral("account A"),
                                   QStringLiteral("account B"), QStringLiteral("without B"),
                                   QStringLiteral("account A without C")};
        // Seven addresses by five modes give 35 rows. Only the row's name is trimmed; the value
        // keeps its blanks, so the test has to normalise it.
        for (const QString &address : addresses)
            for (int mode = 0; mode < modes.size(); ++mode)
                QTest::newRow(qPrintable(address.trimmed() + QStringLiteral(", ") + modes.at(mode))) << address << mode;
    }
    void statisticsEqualTheLikeStatements()
    {
        QFETCH(QString, email);
        QFETCH(int, mode);
        const QUuid accountC = addAccount();
        seedMixedMail(accountC);
        // Modes 1 and 4 read account A, mode 2 reads B, and modes 0 and 3 set no account.
        const std::optional<QUuid> account = mode == 1 || mode == 4 ? std::optional(m_accountA)
            : mode == 2                                             ? std::optional(m_accountB)
                                                                    : std::nullopt;
        // Mode 3 leaves out B. Mode 4 leaves out C while reading A, which changes no result but
        // puts both conditions into one statement.
        const QList<QUuid> excluded = mode == 3 ? QList<QUuid>{m_accountB}
            : mode == 4                         ? QList<QUuid>{accountC}
                                                : QList<QUuid>{};
        // fetchStats is called directly here, not through loadProfile, so the key is normalised
        // first.
        const QString key = SenderProfileService::normalised(email);
        const double now = clock::nowSeconds();
        // Both sides run on the same connection within one read, over the same rows.
        const auto [stats, expected] = m_db->read([&](SqliteConnection &db) {
            return std::pair(SenderProfileService::fetchStats(db, key, account, now, excluded),
                             likeStatements(db, key, account, excluded));
        });
        QCOMPARE(stats.totalSent, expected.sent);
        QCOMPARE(stats.lastSent, expected.lastSent);
        QStringList recent;
        for (const SenderProfile::RecentMessage &m : stats.recent)
            recent << uuid::toText(m.id) + (m.isSent ? QStringLiteral(" sent") : QString());
        // The lists are compared in order, so the sorting by date, the handling of equal dates and
        // the cut after ten must all agree.
        QCOMPARE(recent, expected.recent);
    }

    void failingAttachmentStatementKeepsEarlierResults()
    {
        const QString key = QStringLiteral("ann@example.com");
        add({m_accountA, key, {to("x@example.com")}, {}, 2});
        add({m_accountA, QStringLiteral("me@example.com"), {to("ann@example.com")}, {}, 1});
        // With the table gone, the attachment query fails while the statements on email_messages
        // still work.
        m_db->write([](SqliteConnection &db) { db.execute(QStringLiteral("DROP TABLE email_attachments")); });

        g_lines.clear();
        log::setSink(captureLine);
        const SenderProfile p = profile(key);
        // The sink is removed before the checks, because a failing QCOMPARE returns at once and
        // would leave it installed.
        log::setSink(nullptr);
        QCOMPARE(p.totalReceived, 1);
        QCOMPARE(p.totalSent, 1);
        QVERIFY(p.lastReceived.has_value());
        QCOMPARE(p.recentMessages.size(), 2);
        QVERIFY(p.recentAttachments.isEmpty());
        QVERIFY(p.commonCoRecipients.isEmpty());
        QCOMPARE(g_lines.filter(QStringLiteral("[SenderProfile] 查询失败: ")).size(), 1);
    }

private:
    // Waits for the asynchronous load, so tests can check the profile as a plain value. Without an
    // account it covers all of them.
    SenderProfile profile(const QString &email, std::optional<QString> name = std::nullopt,
                          std::optional<QUuid> account = std::nullopt)
    {
        return test::await(m_service->loadProfile(email, name, account));
    }

    struct LikeResults {
        qint64 sent = 0;
        std::optional<double> lastSent;
        QStringList recent; // id, " sent" where the address is not the sender
    };

    // The sent totals and the recent messages as they were read before: LIKE over every list, and
    // one walk by date for the recent messages.
    static LikeResults likeStatements(SqliteConnection &db, const QString &key, const std::optional<QUuid> &account,
                                      const QList<QUuid> &excluded)
    {
        // The values in tail must follow the order of the question marks in clause: the account
        // first, then the excluded ids.
        QString clause = account ? QStringLiteral("AND account_id = ?") : QString();
        QList<SqliteValue> tail;
        if (account)
            tail << uuid::toText(*account);
        if (!excluded.isEmpty()) {
            QStringList marks;
            for (const QUuid &id : excluded) {
                marks << QStringLiteral("?");
                tail << uuid::toText(id);
            }
            clause +=
                QStringLiteral(" AND account_id NOT IN (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
        }
        // The pattern comes from the service, so this reference does not check it independently;
        // likeWildcardsAreLiteral covers the escaping.
        const QString pattern = SenderProfileService::contactListPattern(key);
        // The casts let LIKE read TEXT and BLOB lists alike, and the OR counts a message once even
        // if both lists match. The blank at the end is needed because clause may start directly
        // with AND.
        const QString sent = QStringLiteral("    SELECT COUNT(*) AS c, MAX(date) AS last_d\n"
                                            "    FROM email_messages\n"
                                            "    WHERE (CAST(to_contacts AS TEXT) LIKE ? ESCAPE '\\'"
                                            " OR CAST(cc_contacts AS TEXT) LIKE ? ESCAPE '\\')\n"
                                            "      AND is_draft = 0 AND is_deleted = 0 ") +
            clause;
        // A message from the address gets is_sent 0 even if it also went to it, the same rule as
        // for the message to itself in countsDatesAndLists.
        const QString recent =
            QStringLiteral("    SELECT id, subject, date, folder_id,\n"
                           "           CASE WHEN lower(from_email) = ? THEN 0 ELSE 1 END AS is_sent\n"
                           "    FROM email_messages\n"
                           "    WHERE (lower(from_email) = ?\n"
                           "           OR CAST(to_contacts AS TEXT) LIKE ? ESCAPE '\\'\n"
                           "           OR CAST(cc_contacts AS TEXT) LIKE ? ESCAPE '\\')\n"
                           "      AND is_deleted = 0 AND is_draft = 0\n"
                           "      ") +
            clause + QStringLiteral("\n    ORDER BY date DESC\n    LIMIT 10");
        LikeResults out;
        const auto totals = db.queryOne(sent, QList<SqliteValue>{pattern, pattern} + tail);
        // An aggregate without GROUP BY returns one row even when nothing matches, so totals can
        // be read unchecked. The count is then 0 and MAX is NULL, which leaves lastSent empty.
        out.sent = totals->value(QStringLiteral("c")).toInteger();
        if (const auto last = totals->value(QStringLiteral("last_d")).real())
            out.lastSent = *last;
        // Bound in the order of the text: the key for the CASE, the key for the sender, the
        // pattern for To and for Cc, then the filter values.
        for (const SqliteRow &row : db.query(recent, QList<SqliteValue>{key, key, pattern, pattern} + tail))
            out.recent << row.value(QStringLiteral("id")).toText() +
                    (row.value(QStringLiteral("is_sent")).toInteger() == 1 ? QStringLiteral(" sent") : QString());
        return out;
    }

    // Mail of accounts A, B and C for the comparison above. Rows go in in this order, so equal dates
    // differ in rowid.
    void seedMixedMail(const QUuid &accountC)
    {
        const QString ann = QStringLiteral("ann@example.com");
        add({m_accountA, QStringLiteral("Ann@Example.com"), {to("me@example.com"), to("x@example.com", "X")}, {}, 40});
        add({m_accountA, ann, {to("x@example.com")}, {to("y@example.com")}, 2});
        add({m_accountA, ann, {}, {}, 3, /*draft*/ true});
        add({m_accountA, ann, {}, {}, 0.5, false, /*deleted*/ true});
        // Capitals and BLOB storage together, so this sent message is found only if both are
        // handled.
        add({m_accountA,
             QStringLiteral("me@example.com"),
             {to("ANN@EXAMPLE.COM")},
             {},
             1,
             false,
             false,
             /*blobs*/ true});
        add({m_accountA, QStringLiteral("me@example.com"), {to("ann@example.com")}, {}, 5, /*draft*/ true});
        add({m_accountA, QStringLiteral("me@example.com"), {to("ann@example.com")}, {}, 4, false, /*deleted*/ true});
        add({m_accountA, ann, {to("ann@example.com")}, {}, 10});
        add({m_accountB, QStringLiteral("me@example.com"), {to("z@example.com")}, {to("Ann@example.com", "Ann")}, 6});
        add({accountC, QStringLiteral("me@example.com"), {to("xann@example.com"), to("ann@example.com.evil")}, {}, 7});
        add({accountC, QStringLiteral("me@example.com"), {to("ann@example.com")}, {}, 2}); // same date as A's
        // Carol only sends: fourteen messages, four copies on day 9 across A and B, three on day 12
        // around the tenth place.
        const QString carol = QStringLiteral("Carol@example.com");
        // Over all accounts, days 1, 2, 3, 5 and 7 and the four messages of day 9 fill nine
        // places, so only one of the three from day 12 gets the tenth.
        for (const double days : {1.0, 2.0, 3.0, 5.0, 7.0, 12.0})
            add({m_accountA, carol, {to("me@example.com")}, {}, days});
        // The copies alternate between A and B, so a filter on one account keeps two of the four.
        for (int i = 0; i < 4; ++i)
            add({i % 2 ? m_accountB : m_accountA, carol, {to("me@example.com")}, {}, 9});
        add({m_accountB, carol, {to("me@example.com")}, {}, 12});
        add({accountC, carol, {to("me@example.com")}, {}, 12});
        add({m_accountB, carol, {to("me@example.com")}, {}, 20});
        add({m_accountA, carol, {to("me@example.com")}, {}, 8, /*draft*/ true});
        add({m_accountB, carol, {to("me@example.com")}, {}, 0.1, false, /*deleted*/ true});
        // Bob only receives, in A, B and C, some of it drafts or deleted.
        add({m_accountA, QStringLiteral("me@example.com"), {to("BOB@example.com")}, {}, 30});
        // This row serves two addresses: it is sent to Bob through Cc and received from Ann, in
        // account B.
        add({m_accountB, QStringLiteral("ann@example.com"), {}, {to("bob@example.com")}, 3});
        add({accountC, QStringLiteral("me@example.com"), {to("bob@example.com")}, {}, 3});
        add({m_accountB, QStringLiteral("me@example.com"), {to("bob@example.com")}, {}, 1, /*draft*/ true});
        add({m_accountA, QStringLiteral("me@example.com"), {to("bob@example.com")}, {}, 1, false, /*deleted*/ true});
        // Wildcards and letters LIKE does not fold.
        add({m_accountA, QStringLiteral("me@example.com"), {to("axb@x.example")}, {}, 1});
        add({m_accountB, QStringLiteral("me@example.com"), {to("a_b@x.example")}, {}, 2});
        // SQLite's built-in LIKE ignores case for ASCII letters only, so a pattern with jörg can
        // match the J here but not the capital Ö in the next row.
        add({m_accountA, QStringLiteral("me@example.com"), {to("Jörg@Example.com")}, {}, 3});
        add({m_accountA, QStringLiteral("me@example.com"), {to("JÖRG@example.com")}, {}, 4});
        add({m_accountB, QStringLiteral("jörg@example.com"), {to("me@example.com")}, {}, 5});
    }

    QUuid addAccount()
    {
        const QUuid id = QUuid::createUuid();
        m_db->write([&id](SqliteConnection &db) {
            db.execute(
                QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                               "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) "
                               "VALUES (?, 'me@example.com', 'custom', 'h', 993, 'ssl', 'h', 465, 'ssl', 0, 0)"),
                {uuid::toText(id)});
        });
        return id;
    }

    // Stores the sender exactly as given, capitals included, and returns the new id so that
    // attachments can be tied to the message.
    QUuid add(const Row &row)
    {
        const QUuid id = QUuid::createUuid();
        // A byte array is bound as BLOB and a string as TEXT; the JSON is the same in both.
        const auto list = [&row](const QList<EmailContact> &c) -> SqliteValue {
            const QByteArray json = contactsJson(c);
            return row.blobs ? SqliteValue(json) : SqliteValue(QString::fromUtf8(json));
        };
        // Two days become 172800 seconds before the fixed time, which is the same sum the tests
        // use for the dates they expect.
        const double date = clock::nowSeconds() - row.daysAgo * 86400;
        m_db->write([&](SqliteConnection &db) {
            db.execute(QStringLiteral("INSERT INTO email_messages (id, account_id, subject, from_email, to_contacts, "
                                      "cc_contacts, date, is_draft, is_deleted, synced_at, updated_at) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)"),
                       {uuid::toText(id), uuid::toText(row.account), row.subject, row.from, list(row.to), list(row.cc),
                        date, row.isDraft, row.isDeleted});
        });
        return id;
    }

    // The size is the 1234 that countsDatesAndLists expects. The MIME type is the same for every
    // file, so only the flag marks one as inline.
    void addAttachment(const QUuid &message, const QString &filename, bool isInline)
    {
        m_db->write([&](SqliteConnection &db) {
            db.execute(
                QStringLiteral("INSERT INTO email_attachments (id, message_id, filename, mime_type, size, is_inline) "
                               "VALUES (?, ?, ?, 'application/octet-stream', 1234, ?)"),
                {uuid::toText(QUuid::createUuid()), uuid::toText(message), filename, isInline});
        });
    }

    // Declared so that destruction in reverse order also releases the service first, then the
    // contacts, the database and the directory, even when cleanup did not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EmailDatabase> m_db;
    std::unique_ptr<ContactStore> m_contacts;
    std::unique_ptr<SenderProfileService> m_service;
    QStringList m_vip;
    QUuid m_accountA, m_accountB;
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this .cpp and not
// in a header.
ORVELLE_TEST(TestSenderProfile)
#include "test_sender_profile.moc"
