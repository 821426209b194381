/*
 * Checks how the store brings mail from the database into memory: a first page of 100, a
 * background rest that fills the list up to 1000, and next pages of 500. The tests write rows
 * through the fixture, await a load, and then compare the in-memory list, the cached counts, the
 * log lines and the signals. The rest goes on after loadMessages has returned, so its outcome is
 * polled for with the QTRY macros. Further tests cover the trash and spam lists, folder names that
 * differ only in case, and fetched copies of one message in two folders.
 */
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Messages get the numbers 0 to n - 1, and a higher number means a later date. They are written to
// the database only, so a folder's list in memory stays as it was until something loads it.
QList<EmailMessage> seed(StoreFixture &f, const QUuid &account, const QUuid &folder, int n)
{
    QList<EmailMessage> all;
    for (int i = 0; i < n; ++i)
        all << StoreFixture::message(account, folder, i);
    f.saveMany(all);
    return all;
}

// A list holds no duplicates when this equals its size, and that is how the paging tests use it.
int distinctIds(const QList<EmailMessage> &list)
{
    QSet<QUuid> ids;
    for (const EmailMessage &m : list)
        ids.insert(m.id);
    return int(ids.size());
}
} // namespace

class TestStoreLoading : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstPageAndBackgroundRest_data();
    void firstPageAndBackgroundRest();
    void nextPageAndSkipRule();
    void pagingDuringBackgroundRestNeverDuplicates();
    void firstPageOfAnotherFolderComesBeforeARest();
    void trashAndSpamLists();
    void folderIdentity_data();
    void folderIdentity();
    void accountsAndCounts();
    void saveFetchedKeepsCopiesPerFolder();
    void unchangedLoadsAnnounceNothing();
    void firstPageReadIsNoStoreChange_data();
    void firstPageReadIsNoStoreChange();
};

// With 100 stored, the page is full but nothing is left to read. With 101 the rest brings a single
// message. With 2000 the rest brings 900 and stops, so 1000 stay in the database alone.
void TestStoreLoading::firstPageAndBackgroundRest_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("inMemory");
    QTest::addColumn<bool>("more");
    QTest::newRow("exactly 100") << 100 << 100 << false;
    QTest::newRow("101") << 101 << 101 << true;
    QTest::newRow("2000") << 2000 << 1000 << true;
}

// Follows one load from the first page to the end of the rest. The log shows what the page itself
// read, because the size of the list may already have grown by the time the await returns.
void TestStoreLoading::firstPageAndBackgroundRest()
{
    QFETCH(int, stored);
    QFETCH(int, inMemory);
    QFETCH(bool, more);
    StoreFixture f(QStringLiteral("firstpage"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    seed(f, account, inbox.id, stored);
    StoreLogCapture logs;
    await(f.store().loadMessages(inbox.id));
    // The background rest may already have arrived while the load was awaited.
    QVERIFY(f.store().messages().value(inbox.id).size() >= 100);
    QCOMPARE(logs.count(QStringLiteral("加载完成: 100 封邮件")), 1);
    QCOMPARE(logs.count(QStringLiteral("还有更多: %1").arg(more ? "true" : "false")), 1);
    // The cached count is the number of stored messages, not of loaded ones. In the last row it is
    // 2000 while memory never holds more than 1000.
    QCOMPARE(f.cache().count(inbox.id), std::optional<qint64>(stored));
    QTRY_COMPARE(f.store().messages().value(inbox.id).size(), inMemory);
    // The rest reports only what it added: 101 stored less the 100 of the first page makes 1.
    if (stored == 101)
        QTRY_COMPARE(logs.count(QStringLiteral("后台加载完成，新增: 1 封邮件")), 1);
    const auto list = f.store().messages().value(inbox.id);
    QCOMPARE(distinctIds(list), list.size());
    // The list must run from newest to oldest. The comparison is strict, as is_sorted requires,
    // and neighbours with equal dates still pass.
    QVERIFY(std::is_sorted(list.begin(), list.end(),
                           [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; }));
}

void TestStoreLoading::nextPageAndSkipRule()
{
    StoreFixture f(QStringLiteral("nextpage"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    // 700 messages make one full next page of 500 and a second one of 200, so the last check also
    // covers a page that is not full.
    seed(f, account, inbox.id, 700);
    // A next page of a folder that is not loaded reads 500 at offset 0 and starts no rest.
    await(f.store().loadMessages(inbox.id, true));
    QCOMPARE(f.store().messages().value(inbox.id).size(), 500);
    StoreLogCapture logs;
    // A plain load of a folder that already has messages in memory reads nothing, and the log line
    // with the 500 cached messages shows that it was skipped.
    await(f.store().loadMessages(inbox.id, false));
    QCOMPARE(logs.count(QStringLiteral("已有缓存 500 封邮件，跳过加载")), 1);
    // The next page goes on behind the 500 messages in memory and finds the other 200, which makes
    // 700.
    await(f.store().loadMessages(inbox.id, true));
    QCOMPARE(f.store().messages().value(inbox.id).size(), 700);
}

// The rest and a next page can both want the messages behind the first 100. Whichever finishes
// first, no message may be in the list twice.
void TestStoreLoading::pagingDuringBackgroundRestNeverDuplicates()
{
    StoreFixture f(QStringLiteral("overlap"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    seed(f, account, inbox.id, 2000);
    QSignalSpy spy(&f.store(), &EmailStore::messagesChanged);
    await(f.store().loadMessages(inbox.id)); // starts the rest (900 at offset 100)
    await(f.store().loadMessages(inbox.id, true)); // may run before or after the rest
    // The final size depends on which of the two reads came first, so only the lower bound is
    // fixed: 100 from the first page and 900 from the rest.
    QTRY_VERIFY(f.store().messages().value(inbox.id).size() >= 1000);
    QTest::qWait(0);
    const auto list = f.store().messages().value(inbox.id);
    QCOMPARE(distinctIds(list), list.size());
}

void TestStoreLoading::firstPageOfAnotherFolderComesBeforeARest()
{
    StoreFixture f(QStringLiteral("restyields"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    seed(f, account, inbox.id, 2000);
    seed(f, account, archive.id, 150);
    QList<qsizetype> inboxSizes;
    // Notes the size of the inbox list at each announcement. A rest delivered in pieces would
    // leave a size between 100 and 1000 here, even though the final list looks right.
    connect(&f.store(), &EmailStore::messagesChanged, this,
            [&] { inboxSizes << f.store().messages().value(inbox.id).size(); });
    await(f.store().loadMessages(inbox.id)); // its rest of 900 starts
    // The user opens another folder at once: its first page does not wait for the whole rest.
    await(f.store().loadMessages(archive.id));
    QCOMPARE(f.store().messages().value(archive.id).size(), 100);
    // The inbox rest was started first, yet none of it is in memory when the archive's first page
    // is there. This fails if the second load has to wait behind the first folder's rest.
    QCOMPARE(f.store().messages().value(inbox.id).size(), 100);
    // The rest still comes whole, once, in the order of the folder.
    QTRY_COMPARE(f.store().messages().value(inbox.id).size(), 1000);
    // The archive has a rest of its own: 100 from its first page and 50 more make 150.
    QTRY_COMPARE(f.store().messages().value(archive.id).size(), 150);
    // The size 0 is allowed for an announcement made while the inbox has no list yet. After that
    // only the first page and the complete list may be seen.
    for (qsizetype n : std::as_const(inboxSizes))
        QVERIFY2(n == 0 || n == 100 || n == 1000, qPrintable(QString::number(n)));
    const auto list = f.store().messages().value(inbox.id);
    QCOMPARE(distinctIds(list), list.size());
    QVERIFY(std::is_sorted(list.begin(), list.end(),
                           [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; }));
    // Reads the 1000 newest ids directly from the table and compares them place by place. A right
    // set of messages in a wrong order would fail here.
    const auto stored = f.db().read([&](SqliteConnection &c) {
        return c.query(
            QStringLiteral("SELECT id FROM email_messages WHERE folder_id = ? ORDER BY date DESC LIMIT 1000"),
            {uuid::toText(inbox.id)});
    });
    QCOMPARE(stored.size(), list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(stored.at(i)[QStringLiteral("id")].toText(), uuid::toText(list.at(i).id));
}

// All four messages lie in the inbox folder, and their flags alone decide which list shows them.
// The message that is both deleted and spam belongs to the trash only, and flagged mail disappears
// from the inbox list.
void TestStoreLoading::trashAndSpamLists()
{
    StoreFixture f(QStringLiteral("trashspam"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder trash = f.addFolder(account, QStringLiteral("Trash"), EmailFolderType::trash);
    const EmailFolder spam = f.addFolder(account, QStringLiteral("Junk"), EmailFolderType::spam);
    EmailMessage deleted = StoreFixture::message(account, inbox.id, 1);
    deleted.isDeleted = true;
    EmailMessage flagged = StoreFixture::message(account, inbox.id, 2);
    flagged.isSpam = true;
    EmailMessage deletedSpam = StoreFixture::message(account, inbox.id, 3);
    deletedSpam.isSpam = deletedSpam.isDeleted = true;
    const EmailMessage plain = StoreFixture::message(account, inbox.id, 4);
    f.saveMany({deleted, flagged, deletedSpam, plain});
    await(f.store().loadMessages(trash.id));
    await(f.store().loadMessages(spam.id));
    await(f.store().loadMessages(inbox.id));
    auto ids = [&](const QUuid &folder) {
        QSet<QUuid> out;
        for (const EmailMessage &m : f.store().messages().value(folder))
            out.insert(m.id);
        return out;
    };
    QCOMPARE(ids(trash.id), (QSet<QUuid>{deleted.id, deletedSpam.id}));
    QCOMPARE(ids(spam.id), (QSet<QUuid>{flagged.id}));
    QCOMPARE(ids(inbox.id), (QSet<QUuid>{plain.id}));
}

// Names that differ only in case are two folders, except for INBOX, which IMAP defines as
// case-insensitive. There the second folder merges with the first and the path given last,
// "Inbox", is kept.
void TestStoreLoading::folderIdentity_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("firstType");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("secondType");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("case-sensitive names") << "Work" << "custom" << "work" << "custom"
                                          << QStringList{"Work", "work"};
    QTest::newRow("INBOX folded") << "INBOX" << "inbox" << "Inbox" << "custom" << QStringList{"Inbox"};
}

void TestStoreLoading::folderIdentity()
{
    QFETCH(QString, first);
    QFETCH(QString, firstType);
    QFETCH(QString, second);
    QFETCH(QString, secondType);
    QFETCH(QStringList, kept);
    StoreFixture f(QStringLiteral("identity"));
    const QUuid account = f.addAccount();
    // The type text is converted and dereferenced without a check, so the data rows may use only
    // names that the conversion knows.
    f.addFolder(account, first, *emailFolderTypeFromRawValue(firstType));
    f.addFolder(account, second, *emailFolderTypeFromRawValue(secondType));
    await(f.store().loadFolders());
    QStringList paths;
    for (const EmailFolder &folder : f.store().folders(account))
        paths << folder.path;
    // QString sorts by code unit, which puts "Work" before "work". The expected lists are written
    // in that order.
    paths.sort();
    QCOMPARE(paths, kept);
}

void TestStoreLoading::accountsAndCounts()
{
    StoreFixture f(QStringLiteral("accounts"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder empty = f.addFolder(account, QStringLiteral("Empty"));
    seed(f, account, inbox.id, 3);
    StoreLogCapture logs;
    QSignalSpy folders(&f.store(), &EmailStore::foldersChanged);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    QCOMPARE(f.store().accounts().size(), 1);
    // Loading the accounts and then the folders announces the folders once in total.
    QCOMPARE(folders.count(), 1);
    QCOMPARE(f.cache().count(inbox.id), std::optional<qint64>(3));
    // The empty folder must have a known count of 0. A count that was never taken would be an
    // empty optional and fail the comparison.
    QCOMPARE(f.cache().count(empty.id), std::optional<qint64>(0));
    QCOMPARE(logs.count(QStringLiteral("已从数据库刷新 2 个文件夹的邮件数量")), 1);
    // Reload only touches loaded folders, then recounts.
    await(f.store().loadMessages(inbox.id));
    // Two more (later dates: equal subject, sender and date would be the same message).
    f.saveMany({StoreFixture::message(account, inbox.id, 10), StoreFixture::message(account, inbox.id, 11)});
    // The two new rows are only in the database so far. The reload must bring them into the inbox
    // list, which was loaded with 3 and then holds 5.
    await(f.store().reloadFolderMessages(account));
    QCOMPARE(f.store().messages().value(inbox.id).size(), 5);
    // Uses contains because value would also return an empty list for a folder that was never
    // loaded, and the two cases could not be told apart.
    QVERIFY(!f.store().messages().contains(empty.id));
    // An account without folders: nothing to count, nothing logged.
    const int before = logs.count(QStringLiteral("已从数据库刷新"));
    // A new UUID belongs to no account, so there are no folders to count. The log is compared with
    // its state just before, since earlier steps have written such lines.
    await(f.store().refreshFolderCounts(uuid::create()));
    QCOMPARE(logs.count(QStringLiteral("已从数据库刷新")), before);
}

// One message with the same Message-ID is fetched from two folders and must stay two rows, each
// with its own UID. Fetching one of the copies again must then update nothing but what a flag
// report says.
void TestStoreLoading::saveFetchedKeepsCopiesPerFolder()
{
    StoreFixture f(QStringLiteral("fetched"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    await(f.store().loadFolders());
    await(f.store().loadMessages(inbox.id));
    // No folder is set on the message. The folder passed to saveFetchedMessages decides where the
    // row goes, and the queries by folder_id below rely on that.
    EmailMessage inInbox = StoreFixture::message(account, std::nullopt, 1, QStringLiteral("<one@x>"));
    inInbox.uid = 10;
    inInbox.serverFlags = EmailMessage::ServerFlags{false, false}; // as fetched
    EmailMessage inArchive = inInbox;
    inArchive.id = uuid::create();
    inArchive.uid = 3;
    const auto fresh1 = await(f.store().saveFetchedMessages({inInbox}, inbox)).value();
    const auto fresh2 = await(f.store().saveFetchedMessages({inArchive}, archive)).value();
    QCOMPARE(fresh1.size(), 1);
    QCOMPARE(fresh2.size(), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 2);
    QCOMPARE(f.scalar(QStringLiteral("SELECT uid FROM email_messages WHERE folder_id = ?"), {uuid::toText(inbox.id)}), 10);
    QCOMPARE(f.scalar(QStringLiteral("SELECT uid FROM email_messages WHERE folder_id = ?"), {uuid::toText(archive.id)}), 3);
    // The inbox was loaded while still empty, so the new message must appear in its list without
    // another load.
    QCOMPARE(f.store().messages().value(inbox.id).size(), 1);

    // The same copy fetched again (read on the server) is not new; its read comes with the flag
    // report; a local star stays.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET is_starred = 1 WHERE id = ?"), {uuid::toText(inInbox.id)});
    });
    // A message fetched again arrives with a new id but the same folder and UID. The store has to
    // recognise the row it already holds, so the list of new messages is empty and the old id
    // stays valid.
    EmailMessage again = inInbox;
    again.id = uuid::create();
    again.isRead = true;
    const auto fresh3 = await(f.store().saveFetchedMessages({again}, inbox)).value();
    QVERIFY(fresh3.isEmpty());
    // The second fetch said read, but the row is still unread. Read state is taken only from the
    // flag report passed to takeServerFlags below.
    QVERIFY(!f.load(inInbox.id)->isRead);
    QVERIFY(await(f.store().takeServerFlags(inbox, {ReportedFlags{*inInbox.uid, true, true}}, {})));
    const auto back = f.load(inInbox.id);
    QVERIFY(back->isRead);
    QVERIFY(back->isStarred);
    // Still two rows, so neither the second fetch nor the flag report has added one.
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 2);
    QCOMPARE(f.store().messages().value(inbox.id).size(), 1);
    QVERIFY(f.store().messages().value(inbox.id).first().isRead);
}

void TestStoreLoading::unchangedLoadsAnnounceNothing()
{
    StoreFixture f(QStringLiteral("unchanged"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
    seed(f, account, inbox.id, 3);
    await(f.store().loadMessages(inbox.id));
    // The counts are known already, as after the first recount.
    f.cache().setCount(0, archive.id);
    // Lets announcements already waiting in the event loop go out before the spies are attached,
    // so that they are not counted below.
    QTest::qWait(0);
    QSignalSpy changed(&f.store(), &EmailStore::changed);
    QSignalSpy lists(&f.store(), &EmailStore::folderMessagesChanged);
    // An empty folder loaded for the first time, and a next page that finds nothing more.
    await(f.store().loadMessages(archive.id));
    // The three inbox messages are all in memory, so this page starts behind them and finds
    // nothing.
    await(f.store().loadMessages(inbox.id, true));
    QTest::qWait(0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(lists.count(), 0);
    // Although nothing was announced, the empty folder must now count as loaded, which shows as an
    // entry with an empty list.
    QVERIFY(f.store().messages().contains(archive.id));
    // Older mail stored meanwhile is a change.
    f.save(StoreFixture::message(account, inbox.id, -1));
    await(f.store().loadMessages(inbox.id, true));
    QTest::qWait(0);
    QCOMPARE(f.store().messages().value(inbox.id).size(), 4);
    QVERIFY(changed.count() >= 1);
    QCOMPARE(lists.count(), 1);
}

// Lists read from the database (All Mail, the virtual folders) rebuild on changed(): a folder's
// first page and its rest put into memory what the database holds already, so they announce the
// folder's list only, and its count when that was not the one known.
void TestStoreLoading::firstPageReadIsNoStoreChange_data()
{
    QTest::addColumn<bool>("countKnown");
    QTest::newRow("count known") << true;
    QTest::newRow("count not known") << false;
}

// 1500 messages are more than the first page and the rest can load, so the list ends at 1000 while
// the count is 1500. With that count set beforehand no count signal may come; without it exactly
// one must.
void TestStoreLoading::firstPageReadIsNoStoreChange()
{
    QFETCH(bool, countKnown);
    StoreFixture f(QStringLiteral("firstread"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    seed(f, account, inbox.id, 1500);
    if (countKnown)
        f.cache().setCount(1500, inbox.id);
    QTest::qWait(0);
    QSignalSpy changed(&f.store(), &EmailStore::changed);
    QSignalSpy counts(&f.store(), &EmailStore::countsChanged);
    QSignalSpy lists(&f.store(), &EmailStore::folderMessagesChanged);
    StoreLogCapture logs;
    await(f.store().loadMessages(inbox.id));
    QTRY_COMPARE(f.store().messages().value(inbox.id).size(), 1000);
    // Waiting for this line as well makes sure that the rest has ended before the signals are
    // counted, since the list can reach its size a little earlier.
    QTRY_COMPARE(logs.count(QStringLiteral("后台加载完成，新增: 900 封邮件")), 1);
    QTest::qWait(0);
    QCOMPARE(lists.count(), 2); // the first page, then the rest
    // The second argument of the signal is the folder whose list changed, so a listener can ignore
    // the others.
    QCOMPARE(lists.last().at(1).value<QUuid>(), inbox.id);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(counts.count(), countKnown ? 0 : 1);
    // A write after the read is announced as before.
    changed.clear();
    EmailMessage first = f.store().messages().value(inbox.id).constFirst();
    // Turns the star over instead of setting it, so the update is a real change whatever the
    // message held before.
    first.isStarred = !first.isStarred;
    await(f.store().updateMessage(first));
    QTRY_VERIFY(changed.count() >= 1);
}

ORVELLE_TEST(TestStoreLoading)
#include "test_store_loading.moc"
