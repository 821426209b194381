/*
 * Tests how read and unread marks travel between copies of one message: across folders, into a
 * batch that is still being saved, and into later fetches. A mark goes in through
 * recordReadStateOverride or setReadStateForMessageCopies and raises a revision; fetched mail
 * picks it up in applyReadStateOverrides, inheritReadStateFromCopies or saveFetchedMessages. The
 * tests that need folders call setUp first, which installs the pipeline and loads accounts and
 * folders before anything is saved. Outcomes are read from the loaded lists, from the is_read
 * column, or from both, since a mark has to end up the same in memory and on disk.
 */
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Runs other main-thread work in the middle of a batch's save (after the read-state revision
// was taken, before the new messages are written).
class MidSavePipeline : public EmailReceivePipeline
{
public:
    std::function<void()> duringSave;
    QList<EmailMessage> categorizeAll(QList<EmailMessage> messages) override
    {
        // Take the callback out and clear the member before calling it. A moved-from std::function
        // has an unspecified value, so the explicit nullptr is what makes the hook fire once; the
        // second save in markDuringSaveWins then runs without a new mark.
        if (auto run = std::move(duringSave)) {
            duringSave = nullptr;
            run();
        }
        return messages;
    }
};

// The test keeps its own reference to the pipeline, so it can set duringSave after the pipeline
// was handed to the store.
struct Setup {
    QUuid account;
    EmailFolder inbox, archive;
    std::shared_ptr<MidSavePipeline> pipeline = std::make_shared<MidSavePipeline>();
};

// The account and folders are added before the two loads, so that the store finds them.
Setup setUp(StoreFixture &f)
{
    Setup s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.archive = f.addFolder(s.account, QStringLiteral("Archive"), EmailFolderType::archive);
    f.store().setReceivePipeline(s.pipeline);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    return s;
}

// The Message-ID and the date are the same in each call, so two results for different folders are
// copies of one message that differ in folder, UID and read flag.
EmailMessage fetched(const Setup &s, const EmailFolder &folder, quint32 uid, bool isRead)
{
    EmailMessage m = StoreFixture::message(s.account, folder.id, 1, QStringLiteral("<mail@x>"));
    m.uid = uid;
    m.isRead = isRead;
    return m;
}

// Selects by folder alone, so the answer is clear as long as the folder holds one row. The tests
// that use it store a single message per folder.
qint64 readFlag(StoreFixture &f, const EmailFolder &folder)
{
    return f.scalar(QStringLiteral("SELECT is_read FROM email_messages WHERE folder_id = ?"), {uuid::toText(folder.id)});
}

} // namespace

class TestStoreReadState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
    void overridesNewerThanRevision();
    void inheritance_data();
    void inheritance();
    void markDuringSaveWins_data();
    void markDuringSaveWins();
    void explicitMarkReachesEveryCopy();
    void batchMarkEqualsMarksOneByOne_data();
    void batchMarkEqualsMarksOneByOne();
    void markOfUnknownMailRecordsOnly();
};

// copies and sameKey are separate columns because the two functions need not agree. Dates 1 and
// 1.0005 still count as copies, but give different keys: the comparison allows a small gap, the
// key does not.
void TestStoreReadState::keys_data()
{
    QTest::addColumn<QString>("idA");
    QTest::addColumn<QString>("idB");
    QTest::addColumn<double>("delta");
    QTest::addColumn<bool>("copies");
    QTest::addColumn<bool>("sameKey");
    QTest::newRow("Message-ID with spaces and case") << "<A@x>" << " <a@x>\n" << 0.0 << true << true;
    // In keys() the empty idB becomes no Message-ID at all, while the two spaces of idA are passed
    // on as a real value. Both must end in the same fallback key.
    QTest::newRow("whitespace-only id uses the fallback") << "  " << "" << 0.0 << true << true;
    QTest::newRow("no ids, 0.5 ms apart") << "" << "" << 0.0005 << true << false;
    QTest::newRow("no ids, 0.5 s apart") << "" << "" << 0.5 << false << false;
}

void TestStoreReadState::keys()
{
    QFETCH(QString, idA);
    QFETCH(QString, idB);
    QFETCH(double, delta);
    QFETCH(bool, copies);
    QFETCH(bool, sameKey);
    const QUuid account = uuid::create();
    // A QString column cannot say "absent", so an empty string stands for a message without a
    // Message-ID.
    const EmailMessage a = StoreFixture::message(account, std::nullopt, 1, idA.isEmpty() ? std::nullopt : std::optional(idA));
    EmailMessage b = StoreFixture::message(account, std::nullopt, 1 + delta, idB.isEmpty() ? std::nullopt : std::optional(idB));
    // Without ids the content decides, so b takes a's subject to leave the date as the difference
    // under test.
    b.subject = a.subject;
    QCOMPARE(orvelle::isCopyOfSameMessage(a, b), copies);
    QCOMPARE(orvelle::readStateKey(a) == orvelle::readStateKey(b), sameKey);
    // Another account rules out a copy in each row, even where ids and content match.
    b.accountId = uuid::create();
    QVERIFY(!orvelle::isCopyOfSameMessage(a, b));
}

void TestStoreReadState::overridesNewerThanRevision()
{
    StoreFixture f(QStringLiteral("overrides"));
    const QUuid account = uuid::create();
    const EmailMessage a = StoreFixture::message(account, std::nullopt, 1, QStringLiteral("<a@x>"));
    // Same key as a, but an id of its own: this is what shows that pairs are made per key and not
    // per id.
    EmailMessage copy = a;
    copy.id = uuid::create();
    f.store().recordReadStateOverride(a, true);
    const quint64 r = f.store().readStateRevision();
    QVERIFY(f.store().applyReadStateOverrides(r, {a}).isEmpty()); // equal revision: not newer
    // The one mark raised the revision to 1, so r - 1 is 0 and cannot wrap in the unsigned type.
    // Seen from 0 the mark is newer and applies.
    const auto pairs = f.store().applyReadStateOverrides(r - 1, {a, copy});
    QCOMPARE(pairs.size(), 1); // one pair per key
    QCOMPARE(pairs.first().first.id, a.id);
    QVERIFY(pairs.first().second);
}

// Without a mark the result is read if either side is read. With a mark the mark alone decides: a
// read stored copy and a read fetch with mark 0 still give unread.
void TestStoreReadState::inheritance_data()
{
    QTest::addColumn<bool>("storedRead");
    QTest::addColumn<bool>("fetchedRead");
    QTest::addColumn<int>("mark"); // -1 none, 0 unread, 1 read
    QTest::addColumn<bool>("expected");
    QTest::newRow("read on the server stays read") << false << true << -1 << true;
    QTest::newRow("stored read copy makes it read") << true << false << -1 << true;
    QTest::newRow("both unread") << false << false << -1 << false;
    QTest::newRow("own unread mark wins over a read fetch") << true << true << 0 << false;
    QTest::newRow("own read mark wins") << false << false << 1 << true;
}

void TestStoreReadState::inheritance()
{
    QFETCH(bool, storedRead);
    QFETCH(bool, fetchedRead);
    QFETCH(int, mark);
    QFETCH(bool, expected);
    StoreFixture f(QStringLiteral("inherit"));
    Setup s = setUp(f);
    // The stored copy has another folder and UID than the fetched one (Archive 3, Inbox 9), so the
    // Message-ID is what links them.
    EmailMessage stored = fetched(s, s.archive, 3, storedRead);
    f.save(stored);
    EmailMessage m = fetched(s, s.inbox, 9, fetchedRead);
    if (mark >= 0)
        f.store().recordReadStateOverride(m, mark == 1);
    const auto out = await(f.store().inheritReadStateFromCopies({m}));
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().isRead, expected);
    // No stored copy: the fetched flag stays.
    EmailMessage unknown = m;
    // The new Message-ID also changes the key, so a mark recorded for m does not reach this
    // message. In the row with mark 0 the answer is the fetched flag, true.
    unknown.messageId = QStringLiteral("<other@x>");
    QCOMPARE(await(f.store().inheritReadStateFromCopies({unknown})).first().isRead, fetchedRead);
}

// The mark is the opposite of the fetched flag in each row, so a save that wrote its old snapshot
// over the mark would show. Both overloads of the marking call are covered.
void TestStoreReadState::markDuringSaveWins_data()
{
    QTest::addColumn<bool>("fetchedRead");
    QTest::addColumn<bool>("markRead");
    QTest::addColumn<bool>("asBatch");
    QTest::newRow("unread mark over a read snapshot") << true << false << false;
    QTest::newRow("read mark over an unread snapshot") << false << true << false;
    QTest::newRow("batch: unread mark over a read snapshot") << true << false << true;
    QTest::newRow("batch: read mark over an unread snapshot") << false << true << true;
}

void TestStoreReadState::markDuringSaveWins()
{
    QFETCH(bool, fetchedRead);
    QFETCH(bool, markRead);
    QFETCH(bool, asBatch);
    StoreFixture f(QStringLiteral("midsave"));
    Setup s = setUp(f);
    await(f.store().loadMessages(s.inbox.id));
    const EmailMessage m = fetched(s, s.inbox, 5, fetchedRead);
    // The user marks the message while its batch is on the way to the database.
    std::optional<QCoro::Task<Result<QSet<QUuid>, EmailStoreError>>> mark;
    // The hook is a plain function called from inside the save, so it cannot await the mark. It
    // starts the task and keeps it in the optional outside, to be awaited after the save.
    // Capturing by reference works because the save is awaited before these locals go away.
    s.pipeline->duringSave = [&] {
        // The list is spelled out to select the batch overload.
        if (asBatch)
            mark.emplace(f.store().setReadStateForMessageCopies(QList<EmailMessage>{m}, markRead));
        else
            mark.emplace(f.store().setReadStateForMessageCopies(m, markRead));
    };
    const auto saved = await(f.store().saveFetchedMessages({m}, s.inbox));
    QVERIFY(saved);
    // Proves that the hook ran. It must come before the dereference below, which needs a task in
    // the optional.
    QVERIFY(mark.has_value());
    QVERIFY(await(std::move(*mark)));
    QCOMPARE(readFlag(f, s.inbox), qint64(markRead ? 1 : 0));
    QCOMPARE(f.store().messages().value(s.inbox.id).first().isRead, markRead);
    // A later fetch of the same snapshot does not undo the mark.
    EmailMessage again = m;
    // A new id with the same folder, UID 5 and Message-ID, as a later poll would bring it. It
    // still carries the old read flag, so the recorded mark has to win again.
    again.id = uuid::create();
    QVERIFY(await(f.store().saveFetchedMessages({again}, s.inbox)));
    QCOMPARE(readFlag(f, s.inbox), qint64(markRead ? 1 : 0));
    QCOMPARE(f.store().messages().value(s.inbox.id).first().isRead, markRead);
}

void TestStoreReadState::explicitMarkReachesEveryCopy()
{
    StoreFixture f(QStringLiteral("explicit"));
    Setup s = setUp(f);
    const EmailMessage inInbox = fetched(s, s.inbox, 1, true);
    const EmailMessage inArchive = fetched(s, s.archive, 2, true);
    f.saveMany({inInbox, inArchive});
    // The Archive list is not loaded, so the mark has to reach that copy in the database without a
    // list to go by.
    await(f.store().loadMessages(s.inbox.id));
    QSignalSpy spy(&f.store(), &EmailStore::changed);
    const auto ids = await(f.store().setReadStateForMessageCopies(inInbox, false));
    QVERIFY(ids);
    // The result names each changed copy, not just the message that was passed in.
    QCOMPARE(ids.value(), (QSet<QUuid>{inInbox.id, inArchive.id}));
    QCOMPARE(readFlag(f, s.inbox), 0);
    QCOMPARE(readFlag(f, s.archive), 0); // an explicit mark may lower the flag
    QVERIFY(!f.store().messages().value(s.inbox.id).first().isRead);
    QVERIFY(spy.count() >= 2);
}

namespace {
// Two accounts; in the first, copies in Inbox and Archive by Message-ID and by subject, sender and
// date, a read copy, an unread message left out of the batch; in the second, the same Message-ID.
struct BatchScene {
    Setup s;
    EmailFolder otherInbox;
    // Kept in order of creation, which is the same for each scene, so a position names the same
    // message in two stores. Positions 0 to 11 alternate Inbox and Archive copies for i = 0 to 5,
    // 12 is the read message and 13 the other account's.
    QList<EmailMessage> all;
    QList<EmailMessage> marked; // the Inbox copies of the first account's unread mail, but one
    EmailMessage leftOut;
};

BatchScene batchScene(StoreFixture &f)
{
    BatchScene b;
    b.s = setUp(f);
    const QUuid other = f.addAccount();
    b.otherInbox = f.addFolder(other, QStringLiteral("INBOX"), EmailFolderType::inbox);
    // setUp loaded before the second account existed, so both loads are repeated.
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    // seconds sets both the date and the subject. Two calls with the same value therefore make
    // copies even without a Message-ID.
    auto add = [&](const QUuid &account, const EmailFolder &folder, quint32 uid, double seconds,
                   std::optional<QString> messageId, bool isRead) {
        EmailMessage m = StoreFixture::message(account, folder.id, seconds, messageId);
        m.uid = uid;
        m.subject = QStringLiteral("Subject %1").arg(seconds);
        m.isRead = isRead;
        b.all.append(m);
        return m;
    };
    for (int i = 0; i < 6; ++i) {
        // Even i gets a Message-ID, odd i none. For i = 2 the Inbox has " <Batch2@X> " and the
        // Archive "<batch2@x>", which match once trimmed and lowercased; for i = 3 the copies
        // share "Subject 103" and the date.
        const std::optional<QString> id =
            i % 2 ? std::nullopt : std::optional<QString>(QStringLiteral(" <Batch%1@X> ").arg(i));
        const EmailMessage inInbox = add(b.s.account, b.s.inbox, 10 + i, 100 + i, id, false);
        // For i = 4 the Archive copy is already read while its Inbox copy is not, so one pair
        // starts with mixed flags.
        add(b.s.account, b.s.archive, 20 + i, 100 + i, id ? std::optional(id->trimmed().toLower()) : id, i == 4);
        // marked ends up with the five Inbox messages for i = 0 to 4. The one left out has no
        // Message-ID, so its subject and date must keep it apart from the marked ones.
        if (i == 5)
            b.leftOut = inInbox;
        else
            b.marked.append(inInbox);
    }
    add(b.s.account, b.s.inbox, 30, 200, QStringLiteral("<read@x>"), true);
    // Shares Message-ID, date and subject with i = 0, so the account has to keep the mark away
    // from it. It is added last, which the checks on constLast rely on.
    add(other, b.otherInbox, 1, 100, QStringLiteral("<batch0@x>"), false);
    f.saveMany(b.all);
    for (const EmailFolder &folder : {b.s.inbox, b.s.archive, b.otherInbox})
        await(f.store().loadMessages(folder.id));
    return b;
}

// Every loaded row's read flag by id, and every stored one.
QHash<QUuid, bool> loadedFlags(StoreFixture &f)
{
    QHash<QUuid, bool> out;
    for (const QList<EmailMessage> &list : f.store().messages())
        for (const EmailMessage &m : list)
            out.insert(m.id, m.isRead);
    return out;
}

QHash<QUuid, bool> storedFlags(StoreFixture &f)
{
    QHash<QUuid, bool> out;
    // The callback fills out by reference, so read has to finish it before returning.
    f.db().read([&](SqliteConnection &c) {
        for (const SqliteRow &row : c.query(QStringLiteral("SELECT id, is_read FROM email_messages")))
            out.insert(*uuid::parse(row[QStringLiteral("id")].toText()),
                       row[QStringLiteral("is_read")].toInteger() != 0);
    });
    return out;
}
} // namespace

// The combination of both flags is left out because the list change is made in the branch that
// marks in one call.
void TestStoreReadState::batchMarkEqualsMarksOneByOne_data()
{
    QTest::addColumn<bool>("listChangesMeanwhile");
    QTest::addColumn<bool>("inSteps"); // the loaded step, then the database in two transactions
    QTest::newRow("lists as they were") << false << false;
    QTest::newRow("a list changed while the lists were built") << true << false;
    QTest::newRow("in steps") << false << true;
}

// Builds the same scene in two stores, marks one message by message and the other as a batch, then
// compares returned ids, loaded flags and stored flags by position.
void TestStoreReadState::batchMarkEqualsMarksOneByOne()
{
    QFETCH(bool, listChangesMeanwhile);
    QFETCH(bool, inSteps);
    // The oracle: each message marked on its own.
    StoreFixture one(QStringLiteral("batch-oracle"));
    const BatchScene a = batchScene(one);
    QSet<QUuid> expectedIds;
    for (const EmailMessage &m : a.marked) {
        const auto ids = await(one.store().setReadStateForMessageCopies(m, true));
        QVERIFY(ids);
        expectedIds.unite(ids.value());
    }

    StoreFixture f(QStringLiteral("batch"));
    const BatchScene b = batchScene(f);
    QSet<QUuid> ids;
    if (inSteps) {
        // Both steps report ids and the set merges them, so a row named by both counts once. The
        // five messages are written as chunks of two and three.
        ids = await(f.store().setLoadedReadStateForMessageCopies(b.marked, true));
        for (const QList<EmailMessage> &chunk : {b.marked.mid(0, 2), b.marked.mid(2)}) {
            const auto written = await(f.store().writeReadStateForMessageCopies(chunk, true));
            QVERIFY(written);
            ids.unite(written.value());
        }
    } else {
        // Started but not awaited yet, which leaves a gap for the server move to change the Inbox
        // list before the batch is finished.
        auto marking = f.store().setReadStateForMessageCopies(b.marked, true);
        // The left-out message's server move changes the Inbox list before the batch's lists are in.
        if (listChangesMeanwhile)
            QVERIFY(await(f.store().recordServerMove(b.leftOut.id, b.s.archive, 77)));
        const auto marked = await(std::move(marking));
        QVERIFY(marked);
        ids = marked.value();
    }

    // Each scene has its own ids: rows are compared by their place in the scene.
    auto places = [](const BatchScene &scene, const QSet<QUuid> &set) {
        QSet<qsizetype> out;
        for (qsizetype i = 0; i < scene.all.size(); ++i)
            if (set.contains(scene.all.at(i).id))
                out.insert(i);
        return out;
    };
    QCOMPARE(places(b, ids), places(a, expectedIds));
    // places() skips ids it does not find in the scene, so equal sizes show that no foreign id was
    // returned.
    QCOMPARE(places(b, ids).size(), ids.size());
    const QHash<QUuid, bool> oracleLoaded = loadedFlags(one);
    const QHash<QUuid, bool> oracleStored = storedFlags(one);
    QHash<QUuid, bool> batchLoaded = loadedFlags(f);
    QHash<QUuid, bool> batchStored = storedFlags(f);
    QCOMPARE(batchLoaded.size(), oracleLoaded.size());
    for (qsizetype i = 0; i < a.all.size(); ++i) {
        const QUuid oracleId = a.all.at(i).id;
        const QUuid batchId = b.all.at(i).id;
        // value() gives false for a missing id, which would look like an unread row, so presence
        // is checked first. A failure prints the position in the scene.
        QVERIFY2(batchLoaded.contains(batchId), qPrintable(QString::number(i)));
        QCOMPARE(batchLoaded.value(batchId), oracleLoaded.value(oracleId));
        QCOMPARE(batchStored.value(batchId), oracleStored.value(oracleId));
    }
    // Inbox and Archive copies changed, the left-out message and the other account's did not.
    QVERIFY(batchLoaded.value(b.all.at(1).id));
    // Position 3 is the Archive copy for i = 1, reached by subject and date; position 1 above was
    // reached by Message-ID.
    QVERIFY(batchLoaded.value(b.all.at(3).id));
    QVERIFY(!batchLoaded.value(b.leftOut.id));
    QVERIFY(!batchStored.value(b.leftOut.id));
    QVERIFY(!batchLoaded.value(b.all.constLast().id));
    QVERIFY(!batchStored.value(b.all.constLast().id));
    if (listChangesMeanwhile) {
        // The left-out message had UID 15. If the batch put back a list built before the move,
        // that UID would return in place of 77.
        const auto moved = f.store().message(b.leftOut.id);
        QVERIFY(moved);
        QCOMPARE(moved->uid, std::optional<quint32>(77));
    }
    // One override per message, newer than the revision before the batch.
    QCOMPARE(f.store().readStateRevision(), quint64(b.marked.size()));
    EmailMessage fetchedAgain = b.marked.constFirst();
    fetchedAgain.id = uuid::create();
    // From revision 0 each recorded mark is newer. The refetched message gets its mark under its
    // new id, and the left-out one gets no pair.
    const auto overrides = f.store().applyReadStateOverrides(0, {fetchedAgain, b.leftOut});
    QCOMPARE(overrides.size(), 1);
    QCOMPARE(overrides.constFirst().first.id, fetchedAgain.id);
    QVERIFY(overrides.constFirst().second);
}

// Marks a message that is in no list and no table. The mark is recorded, raising the revision to
// 1, but no row changes, so no ids, change notice or badge refresh may follow.
void TestStoreReadState::markOfUnknownMailRecordsOnly()
{
    StoreFixture f(QStringLiteral("unknownmark"));
    Setup s = setUp(f);
    int badge = 0;
    EmailStore::Services services;
    services.scheduleBadgeRefresh = [&badge] { ++badge; };
    f.store().setServices(services);
    const EmailMessage m = fetched(s, s.inbox, 1, false);
    QCoreApplication::processEvents(); // the notices of the loads above
    QSignalSpy spy(&f.store(), &EmailStore::changed);
    const auto ids = await(f.store().setReadStateForMessageCopies(m, true));
    QVERIFY(ids);
    QVERIFY(ids.value().isEmpty());
    QCOMPARE(f.store().readStateRevision(), quint64(1));
    // Give queued notices a chance to arrive, or a count of zero would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(badge, 0);
}

// The Q_OBJECT class is defined in a .cpp, so moc's output is included here, after the class it
// refers to.
ORVELLE_TEST(TestStoreReadState)
#include "test_store_read_state.moc"
