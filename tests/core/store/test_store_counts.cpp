#include "store_fixture.h"
#include "test_registry.h"

#include "database/email_message_queries.h"
#include "database/email_message_row.h"
#include "database/email_message_rows.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Inbox: m1 (unread, also in Archive read), m2 (starred, attachments), m3 draft, m4 spam, m5 deleted;
// Archive: m1 copy; plus a blank-Message-ID copy pair (two groups).
struct Seeded {
    QUuid account;
    EmailFolder inbox, archive, trash, spam;
    EmailMessage m1, m1copy, m2, draft, spamMsg, deleted;
};

Seeded seedSet(StoreFixture &f)
{
    Seeded s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.archive = f.addFolder(s.account, QStringLiteral("Archive"), EmailFolderType::archive);
    s.trash = f.addFolder(s.account, QStringLiteral("Trash"), EmailFolderType::trash);
    s.spam = f.addFolder(s.account, QStringLiteral("Junk"), EmailFolderType::spam);
    s.m1 = StoreFixture::message(s.account, s.inbox.id, 1, QStringLiteral("<m1@x>"));
    s.m1copy = s.m1;
    s.m1copy.id = uuid::create();
    s.m1copy.folderId = s.archive.id;
    s.m1copy.messageId = QStringLiteral(" <m1@x> ");
    s.m1copy.isRead = true;
    s.m2 = StoreFixture::message(s.account, s.inbox.id, 2, QStringLiteral("<m2@x>"));
    s.m2.isStarred = true;
    s.m2.hasAttachments = true;
    s.m2.isRead = true;
    s.draft = StoreFixture::message(s.account, s.inbox.id, 3, QStringLiteral("<d@x>"));
    s.draft.isDraft = true;
    s.spamMsg = StoreFixture::message(s.account, s.inbox.id, 4, QStringLiteral("<s@x>"));
    s.spamMsg.isSpam = true;
    s.deleted = StoreFixture::message(s.account, s.archive.id, 5, QStringLiteral("<del@x>"));
    s.deleted.isDeleted = true;
    f.saveMany({s.m1, s.m1copy, s.m2, s.draft, s.spamMsg, s.deleted});
    return s;
}
} // namespace

class TestStoreCounts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void folderCounts();
    void accountTotalCountsCopiesOnce();
    void virtualFolders_data();
    void virtualFolders();
    void allMailListsOnceWithMergedFlags();
    void allMailRepresentative();
    void allMailFromNewestRowsMatchesWholeList_data();
    void allMailFromNewestRowsMatchesWholeList();
    void allMailFromNewestRowsUsesIndexes();
    void fallbacksWhenDatabaseFails();
    void listOfTheNewestPagesMovesTheFolderCountByWhatChanged();
};

void TestStoreCounts::folderCounts()
{
    StoreFixture f(QStringLiteral("foldercounts"));
    const Seeded s = seedSet(f);
    QCOMPARE(f.store().getTotalMessageCount(s.inbox.id), 3);   // m1, m2, the draft (no folder rule on the flag)
    QCOMPARE(f.store().getTotalMessageCount(s.archive.id), 1); // m1copy
    QCOMPARE(f.store().getTotalMessageCount(s.trash.id), 1);   // the deleted copy filed in Archive
    QCOMPARE(f.store().getTotalMessageCount(s.spam.id), 1);    // spam elsewhere, not deleted
    const QUuid unknown = uuid::create();
    QCOMPARE(f.store().getTotalMessageCount(unknown), 0);
    QCOMPARE(f.cache().count(unknown), std::optional<qint64>(0));
    QCOMPARE(f.cache().count(s.trash.id), std::optional<qint64>(1));
}

void TestStoreCounts::accountTotalCountsCopiesOnce()
{
    StoreFixture f(QStringLiteral("accounttotal"));
    const Seeded s = seedSet(f);
    QCOMPARE(f.store().getAccountMessageCount(s.account), 2); // m1 (two copies) and m2
    QCOMPARE(await(f.store().getTotalMessageCountAsync(s.account)), 2);
    // A blank Message-ID in one copy and a present one in the other: two groups.
    EmailMessage blank = StoreFixture::message(s.account, s.inbox.id, 9, QStringLiteral("<b@x>"));
    EmailMessage blankCopy = blank;
    blankCopy.id = uuid::create();
    blankCopy.folderId = s.archive.id;
    blankCopy.messageId = QStringLiteral("  ");
    f.saveMany({blank, blankCopy});
    QCOMPARE(f.store().getAccountMessageCount(s.account), 4);
}

void TestStoreCounts::virtualFolders_data()
{
    QTest::addColumn<EmailVirtualFolderKind>("kind");
    QTest::addColumn<qint64>("sqlCount");
    QTest::addColumn<qint64>("memoryCount");
    // m1 is read in Archive: not unread in SQL, but its unread Inbox copy counts in memory.
    QTest::newRow("unread") << EmailVirtualFolderKind::unread << qint64(0) << qint64(1);
    QTest::newRow("starred") << EmailVirtualFolderKind::starred << qint64(1) << qint64(1);
    QTest::newRow("attachments") << EmailVirtualFolderKind::attachments << qint64(1) << qint64(1);
}

void TestStoreCounts::virtualFolders()
{
    QFETCH(EmailVirtualFolderKind, kind);
    QFETCH(qint64, sqlCount);
    QFETCH(qint64, memoryCount);
    StoreFixture f(QStringLiteral("virtual"));
    const Seeded s = seedSet(f);
    QCOMPARE(f.store().getVirtualFolderMessageCount(s.account, kind), sqlCount);
    const auto list = await(f.store().fetchVirtualFolderMessagesFromDatabase(s.account, kind, 1000));
    QCOMPARE(qint64(list.size()), sqlCount);
    await(f.store().loadFolders());
    for (const EmailFolder &folder : f.store().folders(s.account))
        await(f.store().loadMessages(folder.id));
    QCOMPARE(f.store().virtualFolderCountInMemory(s.account, kind), memoryCount);
}

void TestStoreCounts::allMailListsOnceWithMergedFlags()
{
    StoreFixture f(QStringLiteral("allmail"));
    const Seeded s = seedSet(f);
    const auto list = await(f.store().fetchAggregateMessagesFromDatabase(s.account, 1000));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].id, s.m2.id); // newest first
    QVERIFY(list[1].isRead);       // m1: read through its Archive copy
    for (const EmailMessage &m : list)
        QVERIFY(!m.isDraft && !m.isSpam && !m.isDeleted);
}

void TestStoreCounts::allMailRepresentative()
{
    StoreFixture f(QStringLiteral("representative"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder gone = f.addFolder(account, QStringLiteral("Gone"));
    EmailMessage orphan = StoreFixture::message(account, gone.id, 1, QStringLiteral("<r@x>"));
    orphan.id = QUuid(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    orphan.textBody = QStringLiteral("body");
    EmailMessage noBody = orphan;
    noBody.id = QUuid(QStringLiteral("00000000-0000-4000-8000-000000000002"));
    noBody.folderId = inbox.id;
    noBody.textBody.reset();
    EmailMessage withBody = noBody;
    withBody.id = QUuid(QStringLiteral("00000000-0000-4000-8000-000000000003"));
    withBody.htmlBody = QStringLiteral("<p>x</p>");
    // Three rows of one folder-spread message, written as rows (a save would merge the two of
    // the same folder into one row).
    f.db().write([&](SqliteConnection &c) {
        for (const EmailMessage &m : {orphan, noBody, withBody})
            EmailMessageRow::upsert(c, m);
    });
    // Its folder goes away (the row keeps the message with no folder).
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("DELETE FROM email_folders WHERE id = ?"), {uuid::toText(gone.id)});
    });
    const auto list = await(f.store().fetchAggregateMessagesFromDatabase(account, 10));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].id, withBody.id);
}

void TestStoreCounts::allMailFromNewestRowsMatchesWholeList_data()
{
    // 30 mails one minute apart (mail i at 60 * i s, the newest i = 29), a list limit, and what is
    // done to them; the list read from the newest rows must be the one the full grouping gives.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("shape");
    QTest::newRow("plain mails") << 5 << "plain";
    QTest::newRow("a newest mail read only through an old copy") << 5 << "oldReadCopy";
    QTest::newRow("a newest mail shown by an old copy with the body") << 5 << "oldBodyCopy";
    QTest::newRow("mails without Message-ID") << 5 << "noMessageId";
    QTest::newRow("many copies of the newest mails") << 5 << "manyCopies";
    QTest::newRow("equal dates around the window") << 5 << "equalDates";
    QTest::newRow("most newest mails shown by old copies") << 5 << "oldBodyCopies";
    QTest::newRow("account smaller than the window") << 20 << "plain";
    QTest::newRow("limit over the mail count") << 40 << "oldBodyCopy";
}

void TestStoreCounts::allMailFromNewestRowsMatchesWholeList()
{
    QFETCH(int, limit);
    QFETCH(QString, shape);
    StoreFixture f(QStringLiteral("allmailnewest"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    QList<EmailMessage> rows;
    for (int i = 0; i < 30; ++i) {
        const double at = shape == QLatin1String("equalDates") ? 60.0 * (i / 4) : 60.0 * i;
        EmailMessage m = StoreFixture::message(account, inbox.id, at, QStringLiteral("<n%1@x>").arg(i));
        if (shape == QLatin1String("noMessageId"))
            m.messageId = i % 2 ? std::optional<QString>() : QStringLiteral("  ");
        m.isRead = i % 3 == 0;
        rows << m;
    }
    auto copyOf = [&](const EmailMessage &m, double seconds) {
        EmailMessage c = m;
        c.id = uuid::create();
        c.folderId = archive.id;
        c.date = clock::fromSeconds(1'700'000'000.0 + seconds);
        return c;
    };
    if (shape == QLatin1String("oldReadCopy")) {
        EmailMessage c = copyOf(rows[29], 5);
        c.isRead = true;
        c.isStarred = true;
        rows[29].isRead = false;
        rows << c;
    } else if (shape == QLatin1String("oldBodyCopy")) {
        // The chosen copy is the one with a body, dated before every other mail: the mail moves
        // to the end of the list, past rows the newest window never held.
        EmailMessage c = copyOf(rows[28], -600);
        c.textBody = QStringLiteral("body");
        rows << c;
    } else if (shape == QLatin1String("oldBodyCopies")) {
        // Past the newest rows, where only the whole grouping can tell the order.
        for (int i = 22; i < 30; ++i) {
            EmailMessage c = copyOf(rows[i], -600.0 - i);
            c.textBody = QStringLiteral("body");
            rows << c;
        }
    } else if (shape == QLatin1String("manyCopies")) {
        for (int i = 20; i < 30; ++i)
            for (int k = 0; k < 3; ++k)
                rows << copyOf(rows[i], 60.0 * i - k);
    }
    f.db().write([&](SqliteConnection &c) {
        for (const EmailMessage &m : std::as_const(rows))
            EmailMessageRow::upsert(c, m);
    });

    const auto listed = await(f.store().fetchAggregateMessagesFromDatabase(account, limit));
    const QList<EmailMessage> whole = f.db().read([&](SqliteConnection &c) {
        return EmailMessageRows::decodeMessages(
            c.query(EmailMessageQueries::aggregateMessagesSql(), {uuid::toText(account), limit}), c);
    });
    const auto flags = [&](SqliteConnection &c, const QUuid &id) {
        QList<SqliteRow> found;
        for (const SqliteRow &r : c.query(EmailMessageQueries::aggregateMessagesSql(), {uuid::toText(account), 1000}))
            if (r[QStringLiteral("id")].toText() == uuid::toText(id))
                found << r;
        return found;
    };
    QCOMPARE(listed.size(), whole.size());
    for (qsizetype i = 0; i < listed.size(); ++i) {
        // Rows of equal date may come in either order, as from the full statement.
        QCOMPARE(listed[i].date, whole[i].date);
        const auto same =
            std::find_if(whole.cbegin(), whole.cend(), [&](const EmailMessage &m) { return m.id == listed[i].id; });
        QVERIFY2(same != whole.cend() || shape == QLatin1String("equalDates"), qPrintable(listed[i].subject));
        const QList<SqliteRow> aggregate = f.db().read([&](SqliteConnection &c) { return flags(c, listed[i].id); });
        QCOMPARE(aggregate.size(), 1);
        QCOMPARE(listed[i].isRead, aggregate[0][QStringLiteral("agg_is_read")].toInteger() == 1);
        QCOMPARE(listed[i].isStarred, aggregate[0][QStringLiteral("agg_is_starred")].toInteger() == 1);
    }
}

void TestStoreCounts::allMailFromNewestRowsUsesIndexes()
{
    // The newest rows come from the account-date index and the copies of their mails from the
    // grouping-key index: the first page never walks the whole account.
    StoreFixture f(QStringLiteral("allmailplan"));
    const QUuid account = f.addAccount();
    const QString plan = f.db().read([&](SqliteConnection &c) {
        QStringList details;
        for (const SqliteRow &r :
             c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + EmailMessageQueries::aggregateMessagesAmongNewestSql(),
                     {uuid::toText(account), uuid::toText(account), 10, 5}))
            details << r[QStringLiteral("detail")].toText();
        return details.join(QLatin1Char('\n'));
    });
    QVERIFY2(plan.contains(QLatin1String("USING INDEX idx_messages_virtual_key (account_id=? AND <expr>=?)")),
             qPrintable(plan));
    QVERIFY2(plan.contains(QLatin1String("USING INDEX idx_messages_account_date (account_id=?)")), qPrintable(plan));
    QVERIFY2(!plan.contains(QLatin1String("SCAN em")), qPrintable(plan));
}

void TestStoreCounts::fallbacksWhenDatabaseFails()
{
    StoreFixture f(QStringLiteral("fallbacks"));
    const Seeded s = seedSet(f);
    await(f.store().loadFolders());
    for (const EmailFolder &folder : f.store().folders(s.account))
        await(f.store().loadMessages(folder.id));
    // The same state on a database that cannot be opened.
    EmailDatabase broken(QStringLiteral("/proc/orvelle-no-such-dir/email.db"));
    QVERIFY(!broken.isOpen());
    EmailStore store(broken, f.cache());
    // Counts read from the cache first, then from the loaded lists.
    f.cache().setCount(12, s.inbox.id);
    QCOMPARE(store.getTotalMessageCount(s.inbox.id), 12);
    QCOMPARE(store.getTotalMessageCount(uuid::create()), 0);
    QCOMPARE(store.accountMessageCountInMemory(s.account), 0); // nothing loaded in this store
    QCOMPARE(f.store().accountMessageCountInMemory(s.account), 2);
    StoreLogCapture logs;
    QCOMPARE(store.getVirtualFolderMessageCount(s.account, EmailVirtualFolderKind::starred), 0);
    QCOMPARE(logs.count(QStringLiteral("getVirtualFolderMessageCount 失败")), 1);
    QVERIFY(await(store.fetchAggregateMessagesFromDatabase(s.account, 10)).isEmpty());
    QCOMPARE(logs.count(QStringLiteral("fetchAggregateMessagesFromDatabase 失败")), 1);
}

ORVELLE_TEST(TestStoreCounts)
#include "test_store_counts.moc"

void TestStoreCounts::listOfTheNewestPagesMovesTheFolderCountByWhatChanged()
{
    // The loaded list is only the newest pages of a large folder: taking a message out of it leaves
    // the folder one fewer, not as many as the list holds (a count that low ended paging).
    StoreFixture f(QStringLiteral("partialcount"));
    const Seeded s = seedSet(f);
    await(f.store().loadFolders());
    await(f.store().loadMessages(s.inbox.id));
    const qsizetype listed = f.store().messages().value(s.inbox.id).size();
    QVERIFY(listed >= 2);
    f.cache().setCount(100000, s.inbox.id);
    f.store().removeMessageFromMemory(s.m2, s.inbox.id);
    QCOMPARE(f.store().messages().value(s.inbox.id).size(), listed - 1);
    QCOMPARE(f.cache().count(s.inbox.id), std::optional<qint64>(99999));
    // A list that holds the whole folder still counts exactly what it holds.
    f.cache().setCount(listed - 1, s.inbox.id);
    f.store().removeMessageFromMemory(s.m1, s.inbox.id);
    QCOMPARE(f.cache().count(s.inbox.id), std::optional<qint64>(listed - 2));
}
