// The three-way decision of \Seen and \Flagged between the rows and a server's report, on a real
// database file: what the server changed is taken, what was changed here and not sent is kept and
// sent, and what the server took is recorded.
#include "store_fixture.h"
#include "test_registry.h"

#include "database/email_database.h"
#include "platform/uuid.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

struct Setup {
    QUuid account;
    EmailFolder inbox, archive;
};

Setup setUp(StoreFixture &f)
{
    Setup s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.archive = f.addFolder(s.account, QStringLiteral("Archive"), EmailFolderType::archive);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    return s;
}

// -1: unknown (NULL), 0, 1.
std::optional<bool> tri(int v)
{
    return v < 0 ? std::nullopt : std::optional<bool>(v == 1);
}

EmailMessage row(const Setup &s, const EmailFolder &folder, quint32 uid, bool read, bool starred, int lastSeen,
                 int lastFlagged, const QString &messageId)
{
    EmailMessage m = StoreFixture::message(s.account, folder.id, uid, messageId);
    m.uid = uid;
    m.isRead = read;
    m.isStarred = starred;
    if (lastSeen >= 0 && lastFlagged >= 0)
        m.serverFlags = EmailMessage::ServerFlags{lastSeen == 1, lastFlagged == 1};
    return m;
}

QString flagsOf(StoreFixture &f, const QUuid &id)
{
    return f.db().read([&](SqliteConnection &c) {
        const auto r = c.queryOne(QStringLiteral("SELECT is_read, is_starred, server_seen, server_flagged FROM "
                                                 "email_messages WHERE id = ?"),
                                  {uuid::toText(id)});
        QStringList cells;
        for (int i = 0; i < 4; ++i)
            cells << ((*r)[i].isNull() ? QStringLiteral("-") : (*r)[i].toText());
        return cells.join(QLatin1Char(' '));
    });
}

} // namespace

class TestStoreServerFlags : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void threeWay_data();
    void threeWay();
    void unreportedLocalChangeIsSent();
    void takenReadReachesCopiesAndLoadedList();
    void pushedFlagsAreRecorded();
    void fetchedCopyKeepsStoredFlagsAndRecordsServerFlags();
    void basisAndMark();
    void migrationTakesStoredRowsAsAgreeing();
};

void TestStoreServerFlags::threeWay_data()
{
    QTest::addColumn<int>("local");  // the stored flag
    QTest::addColumn<int>("last");   // what the server reported before (-1 unknown)
    QTest::addColumn<int>("server"); // what it reports now
    QTest::addColumn<int>("after");  // the stored flag after
    QTest::addColumn<int>("recorded");
    QTest::addColumn<int>("pushed"); // -1 nothing sent
    QTest::newRow("set elsewhere is taken") << 0 << 0 << 1 << 1 << 1 << -1;
    QTest::newRow("cleared elsewhere is taken") << 1 << 1 << 0 << 0 << 0 << -1;
    QTest::newRow("unchanged on both sides") << 1 << 1 << 1 << 1 << 1 << -1;
    QTest::newRow("set here, not sent: kept and sent") << 1 << 0 << 0 << 1 << 0 << 1;
    QTest::newRow("cleared here, not sent: kept and sent") << 0 << 1 << 1 << 0 << 1 << 0;
    QTest::newRow("changed on both sides alike") << 0 << 1 << 0 << 0 << 0 << -1;
    QTest::newRow("changed on both sides apart: local wins") << 1 << 0 << 0 << 1 << 0 << 1;
    QTest::newRow("unknown past, agreeing") << 0 << -1 << 0 << 0 << 0 << -1;
    QTest::newRow("unknown past, differing: local sent") << 1 << -1 << 0 << 1 << 0 << 1;
}

void TestStoreServerFlags::threeWay()
{
    QFETCH(int, local);
    QFETCH(int, last);
    QFETCH(int, server);
    QFETCH(int, after);
    QFETCH(int, recorded);
    QFETCH(int, pushed);
    // Both flags take the same case: \Seen on one row, \Flagged on another, the other flag quiet.
    for (const bool seenFlag : {true, false}) {
        StoreFixture f(QStringLiteral("threeway"));
        const Setup s = setUp(f);
        const bool l = local == 1;
        EmailMessage m = seenFlag ? row(s, s.inbox, 7, l, false, last, last < 0 ? -1 : 0, QStringLiteral("<a@x>"))
                                  : row(s, s.inbox, 7, false, l, last < 0 ? -1 : 0, last, QStringLiteral("<a@x>"));
        f.save(m);
        const ReportedFlags report =
            seenFlag ? ReportedFlags{7, server == 1, false} : ReportedFlags{7, false, server == 1};
        const auto taken = await(f.store().takeServerFlags(s.inbox, {report}, FolderFlagMark{}));
        QVERIFY(taken);
        const QString expected = seenFlag ? QStringLiteral("%1 0 %2 0").arg(after).arg(recorded)
                                          : QStringLiteral("0 %1 0 %2").arg(after).arg(recorded);
        QCOMPARE(flagsOf(f, m.id), expected);
        if (pushed < 0) {
            QVERIFY2(taken->isEmpty(), seenFlag ? "seen" : "flagged");
        } else {
            QCOMPARE(taken->size(), 1);
            const FlagPush &p = taken->first();
            QCOMPARE(p.uid, 7u);
            QCOMPARE(seenFlag ? p.seen : p.flagged, tri(pushed));
            QCOMPARE(seenFlag ? p.flagged : p.seen, std::optional<bool>());
        }
    }
}

void TestStoreServerFlags::unreportedLocalChangeIsSent()
{
    // With CONDSTORE the report holds only what changed on the server: a local change of another
    // row (a push that failed) is sent all the same; rows in agreement are not.
    StoreFixture f(QStringLiteral("unreported"));
    const Setup s = setUp(f);
    f.save(row(s, s.inbox, 1, false, true, 1, 0, QStringLiteral("<a@x>"))); // unread and starred here
    f.save(row(s, s.inbox, 2, true, false, 1, 0, QStringLiteral("<b@x>")));
    f.save(row(s, s.archive, 3, true, false, 0, 0, QStringLiteral("<c@x>"))); // another folder's
    const auto taken = await(f.store().takeServerFlags(s.inbox, {}, FolderFlagMark{}));
    QVERIFY(taken);
    QCOMPARE(taken->size(), 1);
    QCOMPARE(taken->first().uid, 1u);
    QCOMPARE(taken->first().seen, std::optional<bool>(false));
    QCOMPARE(taken->first().flagged, std::optional<bool>(true));
}

void TestStoreServerFlags::takenReadReachesCopiesAndLoadedList()
{
    StoreFixture f(QStringLiteral("copies"));
    const Setup s = setUp(f);
    const EmailMessage inInbox = row(s, s.inbox, 5, false, false, 0, 0, QStringLiteral("<same@x>"));
    const EmailMessage inArchive = row(s, s.archive, 9, false, false, 0, 0, QStringLiteral("<same@x>"));
    f.save(inInbox);
    f.save(inArchive);
    await(f.store().loadMessages(s.inbox.id));
    await(f.store().loadMessages(s.archive.id));
    int badge = 0;
    EmailStore::Services services;
    services.scheduleBadgeRefresh = [&badge] { ++badge; };
    f.store().setServices(services);
    QSignalSpy changed(&f.store(), &EmailStore::changed);

    const auto taken = await(f.store().takeServerFlags(s.inbox, {ReportedFlags{5, true, true}}, FolderFlagMark{42, 7}));
    QVERIFY(taken && taken->isEmpty());
    QCOMPARE(flagsOf(f, inInbox.id), QStringLiteral("1 1 1 1"));
    // The copy is read as a mark here would make it; its own server has yet to be told.
    QCOMPARE(flagsOf(f, inArchive.id), QStringLiteral("1 0 0 0"));
    for (const QUuid &folder : {s.inbox.id, s.archive.id})
        QVERIFY(f.store().messages().value(folder).first().isRead);
    QVERIFY(f.store().messages().value(s.inbox.id).first().isStarred);
    QVERIFY(!changed.isEmpty());
    QVERIFY(badge > 0);

    // The archive's next report sends the copy's read state.
    const auto archived = await(f.store().takeServerFlags(s.archive, {ReportedFlags{9, false, false}}, {}));
    QVERIFY(archived);
    QCOMPARE(archived->size(), 1);
    QCOMPARE(archived->first().seen, std::optional<bool>(true));
    QCOMPARE(archived->first().flagged, std::optional<bool>());
}

void TestStoreServerFlags::pushedFlagsAreRecorded()
{
    StoreFixture f(QStringLiteral("pushed"));
    const Setup s = setUp(f);
    const EmailMessage m = row(s, s.inbox, 3, false, true, 1, 0, QStringLiteral("<a@x>"));
    f.save(m);
    QCOMPARE(await(f.store().unsentFlags(s.account))->value(s.inbox.id).size(), 1);
    QVERIFY(await(f.store().recordPushedFlags(s.inbox, {FlagPush{3, false, std::nullopt}})));
    QCOMPARE(flagsOf(f, m.id), QStringLiteral("0 1 0 0"));
    QVERIFY(await(f.store().recordPushedFlags(s.inbox, {FlagPush{3, std::nullopt, true}})));
    QCOMPARE(flagsOf(f, m.id), QStringLiteral("0 1 0 1"));
    QVERIFY(await(f.store().unsentFlags(s.account))->isEmpty());
    // Once recorded, a report that agrees sends nothing.
    const auto taken = await(f.store().takeServerFlags(s.inbox, {ReportedFlags{3, false, true}}, {}));
    QVERIFY(taken && taken->isEmpty());
}

void TestStoreServerFlags::fetchedCopyKeepsStoredFlagsAndRecordsServerFlags()
{
    // A fetched copy of a stored row leaves the row's flags and what the server last reported as
    // they are (the reconciliation decides); a new row records the flags it was fetched with.
    StoreFixture f(QStringLiteral("fetched"));
    const Setup s = setUp(f);
    const EmailMessage stored = row(s, s.inbox, 4, false, false, 1, 0, QStringLiteral("<kept@x>"));
    f.save(stored);
    EmailMessage again = row(s, s.inbox, 4, true, false, 1, 0, QStringLiteral("<kept@x>"));
    again.id = uuid::create();
    EmailMessage fresh = row(s, s.inbox, 5, false, true, 0, 1, QStringLiteral("<new@x>"));
    QVERIFY(await(f.store().saveFetchedMessages({again, fresh}, s.inbox)));
    QCOMPARE(flagsOf(f, stored.id), QStringLiteral("0 0 1 0"));
    const qint64 freshFlags = f.scalar(QStringLiteral("SELECT server_flagged FROM email_messages WHERE message_id = ?"),
                                       {QStringLiteral("<new@x>")});
    QCOMPARE(freshFlags, 1);
}

void TestStoreServerFlags::basisAndMark()
{
    StoreFixture f(QStringLiteral("basis"));
    const Setup s = setUp(f);
    for (quint32 uid : {9u, 3u, 4u})
        f.save(row(s, s.inbox, uid, false, false, 0, 0, QStringLiteral("<%1@x>").arg(uid)));
    f.save(row(s, s.archive, 20, false, false, 0, 0, QStringLiteral("<20@x>")));
    auto basis = await(f.store().serverFlagBasis(s.account, s.inbox.id));
    QVERIFY(basis);
    QCOMPARE(basis->storedUids, (QList<quint32>{3, 4, 9}));
    QVERIFY(!basis->highestModSeq && !basis->uidValidity);
    QVERIFY(await(f.store().takeServerFlags(s.inbox, {}, FolderFlagMark{1234, 77})));
    basis = await(f.store().serverFlagBasis(s.account, s.inbox.id));
    QCOMPARE(basis->highestModSeq, std::optional<quint64>(1234));
    QCOMPARE(basis->uidValidity, std::optional<quint32>(77));
    // A server without CONDSTORE: the mark goes, the next report is a FLAGS fetch again.
    QVERIFY(await(f.store().takeServerFlags(s.inbox, {}, FolderFlagMark{std::nullopt, 77})));
    QVERIFY(!await(f.store().serverFlagBasis(s.account, s.inbox.id))->highestModSeq);
}

void TestStoreServerFlags::migrationTakesStoredRowsAsAgreeing()
{
    StoreFixture f(QStringLiteral("migration"));
    const Setup s = setUp(f);
    const EmailMessage m = row(s, s.inbox, 1, true, true, -1, -1, QStringLiteral("<old@x>"));
    f.save(m);
    // A file from before the columns: the opening adds them and takes its rows as agreeing.
    f.db().write([](SqliteConnection &c) {
        c.execute(QStringLiteral("DROP INDEX idx_messages_flags_unsent"));
        c.execute(QStringLiteral("ALTER TABLE email_messages DROP COLUMN server_seen"));
        c.execute(QStringLiteral("ALTER TABLE email_messages DROP COLUMN server_flagged"));
        EmailDatabase::createTables(c);
    });
    QCOMPARE(flagsOf(f, m.id), QStringLiteral("1 1 1 1"));
}

ORVELLE_TEST(TestStoreServerFlags)
#include "test_store_server_flags.moc"
