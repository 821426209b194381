// Mail that left a folder on the server: the store files the row where the server now has it
// (merged into a copy already stored there) or removes it, and leaves rows with a local move in
// flight and rows deleted locally alone.
#include "store_fixture.h"
#include "test_registry.h"

#include "database/vanished_message_queries.h"
#include "platform/sqlite_connection.h"
#include "platform/uuid.h"
#include "store/email_store_receiving.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

using Placement = EmailStoreAccess::VanishedPlacement;

// Runs against a fresh StoreFixture in each test; where a method has a twin ending in _data, Qt
// Test runs it once per row declared there. Settling takes two calls: vanishedRows() names the
// stored rows that the given UIDs no longer cover, then settleVanishedRows() applies one Placement
// per row. The tests read the result back from the database, from the store's in-memory lists, or
// from the folders' UID counts.
class TestStoreVanished : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settledRows_data()
    {
        QTest::addColumn<QString>("fate");
        QTest::newRow("gone from the server: removed") << QStringLiteral("gone");
        QTest::newRow("moved: the row follows, note kept") << QStringLiteral("moved");
        QTest::newRow("moved where a copy is stored: the copy gives way") << QStringLiteral("merged");
    }
    void settledRows()
    {
        // The three fates share one setup, and the tag decides only two things: whether the
        // archive already holds a copy, and whether the placement names a folder.
        QFETCH(QString, fate);
        StoreFixture f(QStringLiteral("vanished"));
        const QUuid account = f.addAccount();
        const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
        EmailMessage row = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<left@example.org>"));
        row.uid = 7;
        row.internalNote = QStringLiteral("call back");
        f.save(row);
        // The copy has the row's Message-ID and UID 31, the same UID the placement gives the row
        // below. In the merged case both would therefore claim one place in the archive, and one
        // has to give way.
        EmailMessage copy = StoreFixture::message(account, archive.id, 1, QStringLiteral("<left@example.org>"));
        copy.uid = 31;
        copy.tags = {QStringLiteral("from-the-copy")};
        if (fate == QLatin1String("merged"))
            f.save(copy);
        EmailStoreReceiving &receiving = f.store().receiving();

        // The UIDs passed are the ones still accounted for: the row's UID 7 is not among 1, 2 and
        // 3, so it is reported as vanished.
        const auto vanished = await(receiving.vanishedRows(inbox, {1, 2, 3}));
        QCOMPARE(vanished.rows.size(), 1);
        QCOMPARE(vanished.rows.first().id, row.id);
        QCOMPARE(vanished.rows.first().uid, 7u);
        // The account has two folders, so the archive is the one place besides the inbox where the
        // message could have gone.
        QCOMPARE(vanished.elsewhere.size(), 1);
        QCOMPARE(vanished.elsewhere.first().id, archive.id);
        QCOMPARE(vanished.stored, QSet<quint32>{7});

        // A placement without a folder, with UID 0, asks for the row to be removed. The other two
        // fates fill in the archive and UID 31.
        Placement p{row.id, row.messageId, std::nullopt, 0};
        if (fate != QLatin1String("gone")) {
            p.folder = archive;
            p.uid = 31;
        }
        QVERIFY(await(receiving.settleVanishedRows(inbox, {p})).ok());
        const auto kept = f.load(row.id);
        // The removed row ends the test here, because the checks that follow dereference the
        // loaded row.
        if (fate == QLatin1String("gone")) {
            QVERIFY(!kept);
            return;
        }
        QVERIFY(kept);
        QCOMPARE(kept->folderId, std::optional<QUuid>(archive.id));
        QCOMPARE(kept->uid, std::optional<quint32>(31));
        QCOMPARE(kept->internalNote, std::optional<QString>(QStringLiteral("call back")));
        // The count must be 1 for a plain move and for a merge alike; a merge that kept both rows
        // would give 2.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                          {uuid::toText(archive.id)}),
                 qint64(1));
        // The row that survives a merge is the one from the inbox, with its id and note, and it
        // takes over the tags of the copy that was dropped.
        if (fate == QLatin1String("merged")) {
            QVERIFY(!f.load(copy.id));
            QCOMPARE(kept->tags, QStringList{QStringLiteral("from-the-copy")});
        }
    }

    // The receive files a row the server moved and lists it where it went, read back whole: a long
    // body stays out of that list (as list reads leave it out) unless the message is being read.
    void movedRowListsNoLongBody_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::newRow("not being read") << false;
        QTest::newRow("being read") << true;
    }
    void movedRowListsNoLongBody()
    {
        QFETCH(bool, reading);
        StoreFixture f(QStringLiteral("vanished-long"));
        const QUuid account = f.addAccount();
        const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
        // 3 << 20 is 3,145,728 characters, long enough for a list read to drop the body, which the
        // first check on the inbox list confirms.
        constexpr qsizetype length = qsizetype(3) << 20;
        EmailMessage row = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<long@example.org>"));
        row.uid = 7;
        row.textBody = QString(length, QChar(u'l'));
        row.isBodyLoaded = true;
        row.bodyCachedAt = QDateTime::currentDateTimeUtc();
        f.save(row);
        EmailStore &store = f.store();
        // Both message lists are loaded before the move, so that settling has an inbox list to
        // take the row out of and an archive list, still empty, to put it into.
        await(store.loadFolders());
        await(store.loadMessages(inbox.id));
        await(store.loadMessages(archive.id));
        QVERIFY(store.messages().contains(archive.id));
        // Looks the row up in the current list at each call. The result is -1 when the row is not
        // listed, 0 when it is listed without a body, and the body's length otherwise, so a
        // missing row and a missing body can't be confused.
        const auto listedBody = [&](const QUuid &folderId) -> qsizetype {
            for (const EmailMessage &m : store.messages().value(folderId))
                if (m.id == row.id)
                    return m.textBody ? m.textBody->size() : 0;
            return -1;
        };
        QCOMPARE(listedBody(inbox.id), qsizetype(0)); // a list read leaves it out
        // The listed message has no body at this point, so the one to hold is loaded whole from
        // the database.
        if (reading)
            store.holdBody(*f.load(row.id));
        QCOMPARE(listedBody(inbox.id), reading ? length : 0);

        const Placement p{row.id, row.messageId, archive, 31};
        QVERIFY(await(store.receiving().settleVanishedRows(inbox, {p})).ok());
        // -1 shows that the row has left the inbox list altogether, not merely lost its body
        // there.
        QCOMPARE(listedBody(inbox.id), qsizetype(-1));
        QCOMPARE(listedBody(archive.id), reading ? length : 0);
        // The stored body stays complete in both runs; only the copy in the list depends on
        // whether the message is being read.
        QCOMPARE(f.load(row.id)->textBody->size(), length);
        QCOMPARE(f.load(row.id)->folderId, std::optional<QUuid>(archive.id));
        // Leaving the message lets the moved copy's go too.
        store.releaseLongBody(row.id);
        // The release goes by the row's id, which the move did not change. In the run without
        // reading the list has no body to drop, and the same two checks hold.
        QCOMPARE(listedBody(archive.id), qsizetype(0));
        QVERIFY(!store.mayHoldLongBody());
    }

    // A folder's count of UIDs taken moves whenever a live row with a UID comes into it, under a
    // new UID too, and for nothing else.
    void folderCountsTheUidsItTakes_data()
    {
        // The two numbers are how much each folder's count must rise from this one change, not
        // totals. The change texts that hold SQL after "UPDATE " are run as they stand; the others
        // are codes the test translates.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("inbox");
        QTest::addColumn<int>("archive");
        QTest::newRow("stored with a UID") << QStringLiteral("INSERT uid") << 1 << 0;
        QTest::newRow("stored without a UID") << QStringLiteral("INSERT") << 0 << 0;
        QTest::newRow("read flag, subject") << QStringLiteral("UPDATE is_read = 1, subject = 'x'") << 0 << 0;
        QTest::newRow("the same UID written again") << QStringLiteral("UPDATE uid = 7") << 0 << 0;
        QTest::newRow("another UID") << QStringLiteral("UPDATE uid = 8") << 1 << 0;
        // Leaving a folder is not counted, so the inbox stays at 0 while the archive gains 1,
        // although the row keeps UID 7.
        QTest::newRow("moved to the archive") << QStringLiteral("UPDATE folder_id = :archive") << 0 << 1;
        QTest::newRow("deleted locally") << QStringLiteral("UPDATE is_deleted = 1") << 0 << 0;
        // The row is stored as deleted with UID 7; clearing the flag makes it live again, which
        // counts as coming into the inbox.
        QTest::newRow("brought back") << QStringLiteral("UNDELETE") << 1 << 0;
        QTest::newRow("given a UID") << QStringLiteral("UPDATE uid from none") << 1 << 0;
    }
    void folderCountsTheUidsItTakes()
    {
        QFETCH(QString, change);
        QFETCH(int, inbox);
        QFETCH(int, archive);
        StoreFixture f(QStringLiteral("uid-changes"));
        const QUuid account = f.addAccount();
        const EmailFolder in = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder out = f.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
        EmailMessage row = StoreFixture::message(account, in.id, 1, QStringLiteral("<counted@example.org>"));
        row.uid = 7;
        // These two changes need a special starting state, a deleted row or one without a UID, and
        // it has to be set before the row is first saved.
        if (change == QLatin1String("UNDELETE"))
            row.isDeleted = true;
        if (change == QLatin1String("UPDATE uid from none"))
            row.uid.reset();
        // For the INSERT cases the save is itself the change being measured, so it must wait until
        // the first counts have been taken.
        if (!change.startsWith(QLatin1String("INSERT")))
            f.save(row);
        const auto counts = [&] {
            return f.db().read([&](SqliteConnection &c) {
                return QPair<qint64, qint64>(VanishedMessageQueries::uidChanges(c, in.id),
                                             VanishedMessageQueries::uidChanges(c, out.id));
            });
        };
        // Comparing differences keeps the setup out of the result: saving the row with UID 7 above
        // may already have raised the inbox count.
        const auto before = counts();
        if (change == QLatin1String("INSERT uid")) {
            f.save(row);
        } else if (change == QLatin1String("INSERT")) {
            row.uid.reset();
            f.save(row);
        } else {
            // mid(7) cuts off "UPDATE ", so "UPDATE uid = 8" becomes "uid = 8". "UPDATE uid from
            // none" has the same prefix but is no SQL, so it has to be picked out before the cut
            // is made.
            QString set = change == QLatin1String("UNDELETE")     ? QStringLiteral("is_deleted = 0")
                : change == QLatin1String("UPDATE uid from none") ? QStringLiteral("uid = 9")
                                                                  : change.mid(7);
            // The SET part is joined in as text, so the archive's id goes in as a quoted literal;
            // just the row's id is bound. Changes without :archive pass through untouched.
            set.replace(QStringLiteral(":archive"), QLatin1Char('\'') + uuid::toText(out.id) + QLatin1Char('\''));
            // The update goes straight to the table, past the store's save methods, so the counts
            // must also hold for rows changed by plain SQL.
            f.db().write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("UPDATE email_messages SET ") + set + QStringLiteral(" WHERE id = ?"),
                          {uuid::toText(row.id)});
            });
        }
        const auto after = counts();
        QCOMPARE(after.first - before.first, qint64(inbox));
        QCOMPARE(after.second - before.second, qint64(archive));
    }

    // A move started here that the server has not answered, and a copy deleted locally only
    // (the server keeps it), are not the server's to settle.
    void pendingAndLocallyDeletedRowsStay()
    {
        StoreFixture f(QStringLiteral("vanished-pending"));
        const QUuid account = f.addAccount();
        const EmailFolder inbox = f.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        EmailMessage moving = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<moving@example.org>"));
        moving.uid = 4;
        EmailMessage deleted = StoreFixture::message(account, inbox.id, 2, QStringLiteral("<deleted@example.org>"));
        deleted.uid = 5;
        deleted.isDeleted = true;
        f.saveMany({moving, deleted});
        EmailStoreReceiving &receiving = f.store().receiving();
        // With an empty UID list both rows would count as vanished. The pending move holds back
        // the first and the local deletion holds back the second.
        receiving.notePendingServerMove(moving, inbox.id);
        QVERIFY(await(receiving.vanishedRows(inbox, {})).rows.isEmpty());
        // Once the note is cleared the moving row is reported, which proves that the note had kept
        // it out; the deleted row stays out by its flag alone.
        receiving.clearPendingServerMove(moving.id);
        const auto vanished = await(receiving.vanishedRows(inbox, {}));
        QCOMPARE(vanished.rows.size(), 1);
        QCOMPARE(vanished.rows.first().id, moving.id);
    }
};

} // namespace

ORVELLE_TEST(TestStoreVanished)
#include "test_store_vanished.moc"
