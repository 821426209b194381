/*
 * Exercises what the store and the folder count cache hold in memory, against a fresh StoreFixture
 * in each test. The store tests save rows and then load them, because accounts and message lists
 * are only filled by loadAccounts and loadMessages. Change notices run through the event loop, so
 * those tests decide when it turns before they count signals. The cache tests count writes with a
 * spy on UserDefaults::changed and read the result back through a second cache on the same
 * defaults.
 */
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

class TestStoreState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void preferredAccount_data();
    void preferredAccount();
    void pagingInMemory_data();
    void pagingInMemory();
    void removeMessageFromMemory();
    void deferredChangeNotice();
    void countCacheWritesOnlyChanges();
    void countCacheIgnoresMalformedMap();
    void countCacheSpacesTheWritesOfASync();
};

void TestStoreState::preferredAccount_data()
{
    // Accounts are added in this order: {true, false, false, true} is account 0, default but
    // disabled, and account 1, enabled but not default. So account 1 is preferred, and there is no
    // default account.
    QTest::addColumn<QList<bool>>("flags"); // pairs of (isDefault, isEnabled)
    QTest::addColumn<int>("preferred");     // index, -1 for none
    QTest::addColumn<int>("defaultIndex");
    QTest::newRow("disabled default skipped") << QList<bool>{true, false, false, true} << 1 << -1;
    // With nothing enabled the preferred account still falls back to index 0, while a disabled
    // default does not count as the default account.
    QTest::newRow("all disabled gives first") << QList<bool>{true, false, false, false} << 0 << -1;
    QTest::newRow("enabled default") << QList<bool>{false, true, true, true} << 1 << 1;
    QTest::newRow("none") << QList<bool>{} << -1 << -1;
}

void TestStoreState::preferredAccount()
{
    QFETCH(QList<bool>, flags);
    QFETCH(int, preferred);
    QFETCH(int, defaultIndex);
    StoreFixture f(QStringLiteral("preferred"));
    QList<QUuid> ids;
    // Takes two entries per account, so the list must have an even length or flags[i + 1] reads
    // past its end.
    for (int i = 0; i < flags.size(); i += 2)
        ids << f.addAccount(flags[i], flags[i + 1]);
    await(f.store().loadAccounts());
    // Loading orders default accounts first, then newest; compare by id.
    auto idAt = [&](int index) { return index < 0 ? std::optional<QUuid>() : std::optional<QUuid>(ids[index]); };
    // For the row without accounts both sides are nullopt: idAt(-1) returns before it would index
    // the empty ids.
    const auto p = f.store().preferredAccount();
    QCOMPARE(p ? std::optional<QUuid>(p->id) : std::nullopt, idAt(preferred));
    const auto d = f.store().defaultAccount();
    QCOMPARE(d ? std::optional<QUuid>(d->id) : std::nullopt, idAt(defaultIndex));
}

void TestStoreState::pagingInMemory_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");
    // The number in the subject of the page's first message. The 120 messages are numbered 0 to
    // 119 and listed newest first, so offset 0 starts at 119 and offset 100 at 19, with 20 rows
    // left of the 50 asked for.
    QTest::addColumn<int>("firstSeconds");
    QTest::newRow("first page") << 50 << 0 << 50 << 119;
    QTest::newRow("20 oldest") << 50 << 100 << 20 << 19;
    QTest::newRow("past the end") << 50 << 200 << 0 << -1;
}

void TestStoreState::pagingInMemory()
{
    QFETCH(int, limit);
    QFETCH(int, offset);
    QFETCH(int, size);
    QFETCH(int, firstSeconds);
    StoreFixture f(QStringLiteral("paging"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    QList<EmailMessage> all;
    for (int i = 0; i < 120; ++i)
        all << StoreFixture::message(account, inbox.id, i);
    f.saveMany(all);
    await(f.store().loadMessages(inbox.id));
    // Keeps the event loop running until all 120 rows are in the list, so that the pages are cut
    // from the whole folder.
    QTRY_COMPARE(f.store().messages().value(inbox.id).size(), 120);
    const auto page = f.store().messages(inbox.id, limit, offset);
    QCOMPARE(page.size(), size);
    // An empty page has no first message, and first() on an empty list is not allowed.
    if (size)
        QCOMPARE(page.first().subject, QStringLiteral("Subject %1").arg(firstSeconds));
    // A folder that was never loaded gives an empty page, not an error.
    QVERIFY(f.store().messages(uuid::create()).isEmpty());
}

void TestStoreState::removeMessageFromMemory()
{
    StoreFixture f(QStringLiteral("remove"));
    const QUuid account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailMessage a = StoreFixture::message(account, inbox.id, 1);
    a.uid = 7;
    EmailMessage b = StoreFixture::message(account, inbox.id, 2);
    f.saveMany({a, b});
    await(f.store().loadMessages(inbox.id));
    EmailMessage other = StoreFixture::message(account, inbox.id, 3); // another id, same uid as a
    other.uid = 7;
    // The ids differ, so the match is made on uid 7: one of the two rows goes, and the cached
    // count becomes 1 along with the list.
    f.store().removeMessageFromMemory(other, inbox.id);
    QCOMPARE(f.store().messages().value(inbox.id).size(), 1);
    QCOMPARE(f.cache().count(inbox.id), std::optional<qint64>(1));
    EmailMessage noUid = StoreFixture::message(account, inbox.id, 4);
    QTest::qWait(0); // the notices of the load and the removal above
    QCoreApplication::processEvents();
    // Created only once the pending notices are out, or they would be counted against the two
    // calls below.
    QSignalSpy spy(&f.store(), &EmailStore::changed);
    f.store().removeMessageFromMemory(noUid, inbox.id); // matches nothing: no signal
    // b is in the Inbox list, but the search stays within the folder that was passed, so nothing
    // is removed.
    f.store().removeMessageFromMemory(b, uuid::create());
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
}

void TestStoreState::deferredChangeNotice()
{
    StoreFixture f(QStringLiteral("notice"));
    QSignalSpy spy(&f.store(), &EmailStore::changed);
    f.store().notifyChangeOnMain();
    QCOMPARE(spy.count(), 0); // never inside the calling operation
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);

    // Destroyed while its notice is still queued, a store must take the notice with it; the event
    // loop is turned afterwards to show that nothing arrives.
    auto doomed = std::make_unique<EmailStore>(f.db(), f.cache());
    bool fired = false;
    connect(doomed.get(), &EmailStore::changed, this, [&fired] { fired = true; });
    doomed->notifyChangeOnMain();
    doomed.reset();
    QCoreApplication::processEvents();
    QVERIFY(!fired);
}

void TestStoreState::countCacheWritesOnlyChanges()
{
    StoreFixture f(QStringLiteral("cache"));
    const QUuid a = uuid::create(), b = uuid::create();
    QCOMPARE(f.cache().count(a), std::nullopt);
    f.cache().setCounts({{a, 3}, {b, 4}});
    QSignalSpy writes(&f.defaults(), &UserDefaults::changed);
    // Equal values cost no write, whether given singly or as a map. Changing one of two, 4 to 5,
    // costs one.
    f.cache().setCount(3, a);
    f.cache().setCounts({{a, 3}, {b, 4}});
    QCOMPARE(writes.count(), 0);
    f.cache().setCounts({{a, 3}, {b, 5}});
    QCOMPARE(writes.count(), 1);
    const auto stored = f.defaults().dictionaryForKey(FolderMessageCountCache::cacheKey);
    QVERIFY(stored);
    QCOMPARE(stored->value(uuid::toText(b)).toInteger(), 5);
    // The map's keys are upper-case id text, and JSON keys compare exactly, so a lookup in another
    // case would miss them.
    QVERIFY(uuid::toText(b) == uuid::toText(b).toUpper());
    // A new cache has only the defaults to read from, so the 5 must have been stored.
    FolderMessageCountCache reloaded(f.defaults());
    QCOMPARE(reloaded.count(b), std::optional<qint64>(5));
}

void TestStoreState::countCacheIgnoresMalformedMap()
{
    StoreFixture f(QStringLiteral("cachebad"));
    const QUuid a = uuid::create();
    // One value that is not a number spoils the whole map: even the valid 3 for a is dropped, and
    // nothing is logged under the cache's name.
    f.defaults().setValue(FolderMessageCountCache::cacheKey,
                          QJsonObject{{uuid::toText(a), 3}, {uuid::toText(uuid::create()), QStringLiteral("x")}});
    StoreLogCapture logs;
    FolderMessageCountCache cache(f.defaults());
    QCOMPARE(cache.count(a), std::nullopt);
    QCOMPARE(logs.count(QStringLiteral("FolderMessageCountCache")), 0);
}

void TestStoreState::countCacheSpacesTheWritesOfASync()
{
    StoreFixture f(QStringLiteral("cachespaced"));
    const QUuid a = uuid::create(), b = uuid::create();
    // Builds a new cache for each call, to see what is stored and not what the live cache still
    // holds back.
    const auto stored = [&f](const QUuid &id) { return FolderMessageCountCache(f.defaults()).count(id); };
    {
        FolderMessageCountCache cache(f.defaults());
        QSignalSpy writes(&f.defaults(), &UserDefaults::changed);
        // A count raised by every batch of a sync: the first is written, the rest wait.
        for (int batch = 1; batch <= 200; ++batch)
            cache.setCount(50 * batch, a, FolderMessageCountCache::Write::spaced);
        QCOMPARE(writes.count(), 1);
        // Memory is at the last batch, 50 * 200 = 10000, while the defaults still have the first,
        // 50.
        QCOMPARE(cache.count(a), std::optional<qint64>(10000));
        QCOMPARE(stored(a), std::optional<qint64>(50));
        // Any other write takes the waiting count along.
        cache.setCount(7, b);
        QCOMPARE(writes.count(), 2);
        QCOMPARE(stored(a), std::optional<qint64>(10000));
        // The write just made counts for the spacing too, so this count waits although none was
        // pending.
        cache.setCount(10050, a, FolderMessageCountCache::Write::spaced);
        QCOMPARE(writes.count(), 2);
        QCOMPARE(stored(a), std::optional<qint64>(10000));
    }
    // And the cache's end writes what still waited.
    QCOMPARE(stored(a), std::optional<qint64>(10050));
    // The final write carries the other folder's count as well.
    QCOMPARE(stored(b), std::optional<qint64>(7));
}

ORVELLE_TEST(TestStoreState)
#include "test_store_state.moc"
