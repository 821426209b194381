// The sidebar's counts on real SQLite files. The virtual-folder counts folded from the rows in key
// order equal those of the grouped statements (one pass and per kind), over copies of one mail in
// several folders, trimmed and blank Message-IDs, deleted, junk and draft copies, other accounts,
// flag values other than 0 and 1, and a large random set. A folder's own count equals what the
// grouped count over every folder gave it.
#include "database/email_message_queries.h"
#include "database/email_message_row.h"
#include "database/message_queries_for_viewmodel.h"
#include "database_test_support.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QRandomGenerator>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// One stored row. The flags are written as they are given, after the row is saved.
struct Copy {
    // No value, an empty text and blanks are three different inputs here, though all three count
    // as a blank id.
    std::optional<QString> messageId;
    // The number is the index into Fixture::folders and also decides the account in store().
    int folder = 0; // 0: inbox, 1: archive, 2: the other account's inbox
    // Kept as raw SQLite values rather than booleans, so that a test can write 2, -1, 0.5, a text
    // or a blob.
    SqliteValue read = 0;
    SqliteValue attachments = 0;
    SqliteValue starred = 0;
    // Empty for an ordinary row. A copy has one state at most, as store() compares this text with
    // each name in turn.
    const char *state = ""; // "deleted", "spam", "draft"
    QString subject = QStringLiteral("Hello");
    // Minutes added to the date of makeMessage. For mails with a blank id the date is part of what
    // tells them apart.
    int minute = 0;
};

using Counts = QList<qint64>; // unread, attachments, starred

struct Fixture {
    std::unique_ptr<EmailDatabase> db;
    QUuid account;
    QUuid otherAccount;
    // In the order of Copy::folder: the first two belong to account, the last to otherAccount.
    QUuid folders[3];
};

Fixture makeFixture(const QString &name)
{
    Fixture f;
    f.db = openFreshDatabase(name);
    f.account = insertAccount(*f.db);
    f.otherAccount = insertAccount(*f.db);
    f.folders[0] = insertFolder(*f.db, f.account, QStringLiteral("INBOX"));
    f.folders[1] = insertFolder(*f.db, f.account, QStringLiteral("Archive"));
    f.folders[2] = insertFolder(*f.db, f.otherAccount, QStringLiteral("INBOX"));
    return f;
}

// Saves the copies in one write. State and date go through the message and its upsert; the three
// flags follow by an UPDATE that binds the values untouched, and it must come second because the
// upsert writes these columns too.
void store(Fixture &f, const QList<Copy> &copies)
{
    f.db->write([&](SqliteConnection &c) {
        for (const Copy &copy : copies) {
            EmailMessage m = makeMessage(copy.folder == 2 ? f.otherAccount : f.account, f.folders[copy.folder],
                                         copy.messageId, copy.subject);
            m.date = m.date.addSecs(60 * copy.minute);
            m.isDeleted = qstrcmp(copy.state, "deleted") == 0;
            m.isSpam = qstrcmp(copy.state, "spam") == 0;
            m.isDraft = qstrcmp(copy.state, "draft") == 0;
            EmailMessageRow::upsert(c, m);
            c.execute(QStringLiteral(
                          "UPDATE email_messages SET is_read = ?, has_attachments = ?, is_starred = ? WHERE id = ?"),
                      {copy.read, copy.attachments, copy.starred, uuid::toText(m.id)});
        }
    });
}

Counts folded(SqliteConnection &c, const QUuid &account)
{
    // The array comes as unread, attachments, starred, the order in which Counts are compared.
    const std::array<qint64, 3> counts = MessageQueries::virtualFolderCounts(c, account);
    return {counts[0], counts[1], counts[2]};
}

Counts grouped(SqliteConnection &c, const QUuid &account)
{
    // The row is used without a check, so the statement has to return one even for an account
    // without mail.
    const auto row = c.queryOne(EmailMessageQueries::virtualFolderCountsSql(), {uuid::toText(account)});
    return {(*row)[0].toInteger(), (*row)[1].toInteger(), (*row)[2].toInteger()};
}

Counts perKind(SqliteConnection &c, const QUuid &account)
{
    Counts out;
    // Results are compared by position, so the list of kinds must run unread, attachments,
    // starred.
    for (EmailVirtualFolderKind kind : allEmailVirtualFolderKinds())
        out << c.scalar(EmailMessageQueries::virtualFolderCountSql(kind), {uuid::toText(account)}).toInteger();
    return out;
}

// Turns a literal into a Message-ID. An empty literal still gives a present, empty id, unlike
// std::nullopt.
QString mid(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

// The data columns travel through QVariant, which needs Copy as a metatype. The macro has to stand
// at global scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(Copy)

class TestViewModelCountQueries : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void virtualCountsMatchTheGroupedStatements_data()
    {
        QTest::addColumn<QList<Copy>>("copies");
        QTest::addColumn<Counts>("expected");
        QTest::newRow("no mail") << QList<Copy>{} << Counts{0, 0, 0};
        QTest::newRow("only the other account's mail")
            << QList<Copy>{{mid("<a@x>"), 2}, {mid("<b@x>"), 2, 0, 1, 1}} << Counts{0, 0, 0};
        // Unread are a and d, with attachments b and d, starred c and d: two each.
        QTest::newRow("single mails") << QList<Copy>{{mid("<a@x>")},
                                                     {mid("<b@x>"), 0, 1, 1},
                                                     {mid("<c@x>"), 1, 1, 0, 1},
                                                     {mid("<d@x>"), 1, 0, 1, 1}}
                                      << Counts{2, 2, 2};
        // The highest read flag among the copies is 1, so the mail is not unread although its
        // inbox copy is.
        QTest::newRow("a read copy makes the mail read")
            << QList<Copy>{{mid("<a@x>"), 0, 0}, {mid("<a@x>"), 1, 1}} << Counts{0, 0, 0};
        QTest::newRow("unread copies count once")
            << QList<Copy>{{mid("<a@x>"), 0}, {mid("<a@x>"), 1}, {mid("<a@x>"), 1}} << Counts{1, 0, 0};
        // The attachment comes from the first copy and the star from the second; each flag is
        // folded over the copies by itself.
        QTest::newRow("one copy's attachment and star reach the mail")
            << QList<Copy>{{mid("<a@x>"), 0, 1, 1, 0}, {mid("<a@x>"), 1, 1, 0, 1}, {mid("<a@x>"), 1, 1}}
            << Counts{0, 1, 1};
        // The padded id joins the first mail. Its read flag clears the unread count and its
        // attachment counts, giving 0, 1, 0; taken as two mails, the unread count would be 1.
        QTest::newRow("surrounding spaces are trimmed")
            << QList<Copy>{{mid("<a@x>"), 0}, {mid("  <a@x> "), 1, 1, 1}} << Counts{0, 1, 0};
        QTest::newRow("case differs: two mails")
            << QList<Copy>{{mid("<A@x>"), 0}, {mid("<a@x>"), 1, 1, 1}} << Counts{1, 1, 0};
        // The first two share subject, sender and date and form one unread mail with an
        // attachment. The third is five minutes later, so a second unread mail. The fourth has its
        // own subject and is read and starred. Together 2, 1, 1.
        QTest::newRow("blank ids: subject, sender and date")
            << QList<Copy>{{std::nullopt, 0, 0, 0, 0, "", QStringLiteral("Same")},
                           {mid("   "), 1, 0, 1, 0, "", QStringLiteral("Same")},
                           {mid(""), 1, 0, 0, 0, "", QStringLiteral("Same"), 5},
                           {std::nullopt, 0, 1, 0, 1, "", QStringLiteral("Other")}}
            << Counts{2, 1, 1};
        // The subject of the second mail looks just like the id of the first. If both kinds of key
        // shared one space, the read copy would hide the unread mail and the count would be 0.
        QTest::newRow("a blank id does not join a mail of that subject")
            << QList<Copy>{{mid("<a@x>"), 0, 1}, {std::nullopt, 1, 0, 0, 0, "", QStringLiteral("<a@x>")}}
            << Counts{1, 0, 0};
        // If any of the three read copies of a were counted, a would no longer be unread and would
        // gain an attachment and a star. Mails b and c have no other copy, so they vanish
        // altogether.
        QTest::newRow("deleted, junk and draft copies are left out")
            << QList<Copy>{{mid("<a@x>"), 0},
                           {mid("<a@x>"), 1, 1, 1, 1, "deleted"},
                           {mid("<a@x>"), 1, 1, 1, 1, "spam"},
                           {mid("<a@x>"), 1, 1, 1, 1, "draft"},
                           {mid("<b@x>"), 0, 0, 1, 1, "deleted"},
                           {mid("<c@x>"), 0, 0, 0, 0, "draft"}}
            << Counts{1, 0, 0};
        // Grouping stays within one account: the read, starred copy elsewhere leaves this mail
        // unread and without a star.
        QTest::newRow("the other account's copy is another mail")
            << QList<Copy>{{mid("<a@x>"), 0}, {mid("<a@x>"), 2, 1, 1, 1}} << Counts{1, 0, 0};
        // The grouped statements test MAX(flag) = 0 and MAX(flag) = 1, whatever the values.
        QTest::newRow("read above one") << QList<Copy>{{mid("<a@x>"), 0, 2}, {mid("<b@x>"), 0, 2}, {mid("<b@x>"), 1}}
                                        << Counts{0, 0, 0};
        // The maximum for a is -1, which is not 0, so it is not unread. For b the maximum of -1
        // and 0 is 0, so it is.
        QTest::newRow("read below zero") << QList<Copy>{{mid("<a@x>"), 0, -1},
                                                        {mid("<b@x>"), 0, -1},
                                                        {mid("<b@x>"), 1, 0}}
                                         << Counts{1, 0, 0};
        // For a the maximum is 2, not 1, and the copy with a plain 1 does not help; b has exactly
        // 1 and counts.
        QTest::newRow("attachments above one")
            << QList<Copy>{{mid("<a@x>"), 0, 1, 2}, {mid("<a@x>"), 1, 1, 1}, {mid("<b@x>"), 0, 1, 1}}
            << Counts{0, 1, 0};
        // A maximum of 0.5 is neither 0 nor 1, so a counts nowhere. For b the second copy raises
        // both flags to 1, and 1.0 equals 1.
        QTest::newRow("fractions") << QList<Copy>{{mid("<a@x>"), 0, 0.5, 0.5, 0.5},
                                                  {mid("<b@x>"), 0, 1, 0.5, 0.5},
                                                  {mid("<b@x>"), 1, 1, 1.0, 1}}
                                   << Counts{0, 1, 1};
        // SQLite ranks numbers below texts and texts below blobs. For a the maxima are "no", a
        // blob and "yes", equal to neither 0 nor 1, so a counts nowhere. Mail b supplies all three
        // counts, and its attachment flag given as the text "1" is expected to count like the
        // number.
        QTest::newRow("texts and blobs sort above numbers") << QList<Copy>{{mid("<a@x>"), 0, "no", 1, "yes"},
                                                                           {mid("<a@x>"), 1, 0, QByteArray("\x01"), 1},
                                                                           {mid("<b@x>"), 0, 0, "1", 1}}
                                                            << Counts{1, 1, 1};
    }

    void virtualCountsMatchTheGroupedStatements()
    {
        QFETCH(QList<Copy>, copies);
        QFETCH(Counts, expected);
        Fixture f = makeFixture(QStringLiteral("virtual-counts"));
        store(f, copies);
        // All answers come from one read, over the same state of the data.
        const QList<Counts> answers = f.db->read([&](SqliteConnection &c) {
            return QList<Counts>{grouped(c, f.account), perKind(c, f.account), folded(c, f.account),
                                 grouped(c, f.otherAccount), folded(c, f.otherAccount)};
        });
        QCOMPARE(answers.at(0), expected);
        QCOMPARE(answers.at(1), expected);
        QCOMPARE(answers.at(2), expected);
        // The data rows give no figures for the other account, so here the two ways are just
        // compared with each other.
        QCOMPARE(answers.at(4), answers.at(3));
    }

    // Thousands of rows over three accounts: ids from a small pool, with spaces and case changes,
    // blank ids whose subjects and dates collide, mixed flags and states.
    void virtualCountsMatchOverARandomSet()
    {
        Fixture f = makeFixture(QStringLiteral("virtual-random"));
        // A fixed seed gives the same rows on every run, so a mismatch can be reproduced.
        QRandomGenerator random(20240611);
        // Gives 0 to n - 1; the upper bound is exclusive.
        const auto pick = [&random](int n) { return int(random.bounded(n)); };
        QList<Copy> copies;
        for (int i = 0; i < 4000; ++i) {
            Copy copy;
            // 4000 rows over 900 numbers give more than four copies per number on average, so
            // merging is exercised throughout.
            const int id = pick(900);
            // About one row in ten has a blank id. The remainder of 3 picks its form: 0 leaves it
            // unset, 1 makes it empty, 2 makes it blanks.
            if (id < 90) {
                if (id % 3 == 1)
                    copy.messageId = QStringLiteral("");
                else if (id % 3 == 2)
                    copy.messageId = QStringLiteral("  ");
            } else {
                // The leading space must not split a mail, while the capital spelling must, so one
                // number can stand for two mails in an account.
                copy.messageId = (pick(4) == 0 ? QStringLiteral(" ") : QString()) +
                    (pick(6) == 0 ? QStringLiteral("<M%1@X>") : QStringLiteral("<m%1@x>")).arg(id);
            }
            copy.folder = pick(3);
            // Twenty subjects and five minutes allow 100 combinations for some 400 rows with blank
            // ids, so many of them fall together.
            copy.subject = QStringLiteral("Subject %1").arg(pick(20));
            copy.minute = pick(5);
            // Two thirds are read with 1; of the rest, one in twenty gets 2, which is neither read
            // with 1 nor unread.
            copy.read = pick(3) != 0 ? 1 : (pick(20) == 0 ? 2 : 0);
            copy.attachments = pick(10) == 0 ? 1 : 0;
            copy.starred = pick(15) == 0 ? 1 : 0;
            // Three values in twenty leave the row out of the counts, one for each state.
            const int state = pick(20);
            copy.state = state == 0 ? "deleted" : state == 1 ? "spam" : state == 2 ? "draft" : "";
            copies << copy;
        }
        store(f, copies);
        // The last account has no rows at all.
        for (const QUuid &account : {f.account, f.otherAccount, uuid::create()}) {
            const QList<Counts> answers = f.db->read([&](SqliteConnection &c) {
                return QList<Counts>{grouped(c, account), perKind(c, account), folded(c, account)};
            });
            QCOMPARE(answers.at(1), answers.at(0));
            QCOMPARE(answers.at(2), answers.at(0));
            // Guards against a hollow pass: if every count were 0, the comparisons above would
            // hold without testing anything.
            if (account == f.account)
                QVERIFY(answers.at(0).at(0) > 0 && answers.at(0).at(1) > 0 && answers.at(0).at(2) > 0);
        }
    }

    // The sidebar counts each folder by itself; the count equals the one the grouped count over
    // every folder gave (0 for a folder without rows), deleted and junk rows left out, drafts kept.
    void folderCountsMatchTheGroupedCount()
    {
        Fixture f = makeFixture(QStringLiteral("folder-counts"));
        // A folder without rows has no group in the grouped count, so it checks the 0.
        const QUuid empty = insertFolder(*f.db, f.account, QStringLiteral("Empty"));
        store(f,
              {{mid("<a@x>"), 0},
               {mid("<a@x>"), 1},
               {mid("<b@x>"), 0, 1, 0, 0, "deleted"},
               {mid("<c@x>"), 0, 1, 0, 0, "spam"},
               {mid("<d@x>"), 1, 0, 0, 0, "draft"},
               {mid("<e@x>"), 2},
               {mid("<e@x>"), 2, 1}});
        // A mail in no folder forms a group of its own in the grouped count and must not turn up
        // in any folder's count.
        f.db->write([&](SqliteConnection &c) {
            EmailMessageRow::upsert(c, makeMessage(f.account, std::nullopt, mid("<f@x>")));
        });
        const QHash<QString, qint64> byFolder = f.db->read([](SqliteConnection &c) {
            QHash<QString, qint64> out;
            for (const SqliteRow &row : c.query(QStringLiteral("SELECT folder_id, COUNT(*) FROM email_messages "
                                                               "WHERE is_deleted = 0 AND is_spam = 0 GROUP BY "
                                                               "folder_id")))
                out.insert(row[0].toText(), row[1].toInteger());
            return out;
        });
        const QList<QPair<QUuid, QUuid>> folders{
            {f.folders[0], f.account}, {f.folders[1], f.account}, {f.folders[2], f.otherAccount}, {empty, f.account}};
        // Inbox: a, with b deleted and c junk, gives 1. Archive: a and the draft d give 2. The
        // other inbox holds e twice and gives 2, since here rows are counted, not mails, and the
        // read flag plays no part.
        const QList<qint64> expected{1, 2, 2, 0};
        for (int i = 0; i < folders.size(); ++i) {
            const auto &[folder, account] = folders.at(i);
            // The same folder is asked for as two types, because the type must not change the
            // count.
            for (const QString &type : {QStringLiteral("inbox"), QStringLiteral("custom")}) {
                const qint64 own = f.db->read([&](SqliteConnection &c) {
                    return EmailMessageQueries::countFolderMessages(c, folder, account, type);
                });
                QCOMPARE(own, byFolder.value(uuid::toText(folder), 0));
                QCOMPARE(own, expected.at(i));
            }
        }
    }
};

// The test class is declared in a .cpp file, so its moc code has to be included at the end of the
// same file.
ORVELLE_TEST(TestViewModelCountQueries)
#include "test_view_model_count_queries.moc"
