// Start-up repairs and upkeep of the store: the Gmail SMTP fix, the orphan-message migration, the
// preload of important folders, body-fetch resolution, the duplicate clean-up and the upkeep dates.
#include "database/email_account_row.h"
#include "database_hold.h"
#include "store/email_store_upkeep.h"
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// With applyPreset false the host, port and encryption are meant to stay as passed, so a test can
// hold a Gmail account in the outdated state (587 with STARTTLS) that the migration looks for.
EmailAccount gmailAccount(EmailServiceType type, const QString &host, qint64 port, EmailEncryption encryption)
{
    return EmailAccount({.emailAddress = QStringLiteral("g@example.org"), .serviceType = type,
                         .imapHost = QStringLiteral("imap.gmail.com"), .smtpHost = host, .smtpPort = port,
                         .smtpEncryption = encryption, .applyPreset = false});
}

// Folder rows are deleted with the foreign keys' SET NULL, which is how orphans come about.
void dropFolderRow(StoreFixture &fx, const QUuid &folderId)
{
    // The row is deleted by plain SQL, without telling the store, so a list of folders loaded
    // earlier would still show it. Callers therefore load the folders, or run the start-up
    // sequence, after this call and not before.
    fx.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("DELETE FROM email_folders WHERE id = ?"), {uuid::toText(folderId)});
    });
}

// A second row of the same message in the same folder (the row writer would merge them).
QUuid duplicateRow(StoreFixture &fx, const QUuid &id, bool starred)
{
    const QUuid copy = uuid::create();
    fx.db().write([&](SqliteConnection &c) {
        // Going through a temporary table carries over all columns without naming them, and the id
        // can be replaced before the row goes back, so the insert does not clash with the
        // original. The table is dropped at the end because a second call on the same connection
        // could not create it again.
        c.execute(QStringLiteral("CREATE TEMP TABLE copy_row AS SELECT * FROM email_messages WHERE id = ?"),
                  {uuid::toText(id)});
        // The star is set on the copy alone. A test can then tell from the surviving row whether
        // the flags of the two were merged.
        c.execute(QStringLiteral("UPDATE copy_row SET id = ?, is_starred = ?"), {uuid::toText(copy), starred});
        c.execute(QStringLiteral("INSERT INTO email_messages SELECT * FROM copy_row"));
        c.execute(QStringLiteral("DROP TABLE copy_row"));
    });
    return copy;
}

// Returns, in logging order, the text after the first "]: " of each preload line, so "预加载 [x]:
// 0-inbox rest" gives "0-inbox rest". The marker has to be in the line: without it indexOf gives
// -1 and the cut would fall at index 2.
QStringList preloadLines(const StoreLogCapture &capture)
{
    QStringList out;
    for (const QString &l : capture.lines())
        if (l.contains(QStringLiteral("预加载 [")))
            out.append(l.mid(l.indexOf(QStringLiteral("]: ")) + 3));
    return out;
}

} // namespace

// Each test function builds its own StoreFixture, so no rows or settings pass from one case to the
// next through the fixture object. Many checks count log lines by their exact Chinese text, which
// makes that wording part of what is tested: rewording a message in the store breaks these tests
// even when the behaviour is unchanged.
class TestStoreUpkeep : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void gmailSmtpFix_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("migrated");

        // The host is read from the preset table and not spelled out, so the rows stay valid if
        // the preset host changes.
        const QString preset = smtpPreset(EmailServiceType::gmail)->host;
        QTest::newRow("gmail preset host on 587") << int(EmailServiceType::gmail) << preset << 587 << true;
        // Hosts are compared exactly: the same name in capitals counts as a custom setting and is
        // left alone.
        QTest::newRow("host differs in letter case") << int(EmailServiceType::gmail) << preset.toUpper() << 587 << false;
        // This account still uses STARTTLS, and the test expects that to stay. Port 587 is a
        // condition of the migration; the encryption alone does not trigger it.
        QTest::newRow("already on 465") << int(EmailServiceType::gmail) << preset << 465 << false;
        QTest::newRow("custom provider on the gmail host") << int(EmailServiceType::custom) << preset << 587 << false;
    }
    void gmailSmtpFix()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, migrated);

        StoreFixture fx(QStringLiteral("gmailfix"));
        const EmailAccount a = gmailAccount(EmailServiceType(type), host, port, EmailEncryption::startTLS);
        QVERIFY(await(fx.store().addAccount(a)).ok());
        const QDateTime fixed(QDate(2026, 5, 5), QTime(8, 0), Qt::UTC);
        // The clock is fixed after the account has been added, so an updatedAt equal to this
        // moment shows that the migration stamped the account. Unmatched accounts must keep their
        // earlier date.
        clock::setFixed(fixed);
        StoreLogCapture capture;
        await(fx.store().migrateGmailSMTPSettings());
        clock::reset();

        const EmailAccount after = *fx.store().account(a.id);
        QCOMPARE(after.smtpPort, migrated ? 465 : port);
        QCOMPARE(after.smtpEncryption, migrated ? EmailEncryption::ssl : EmailEncryption::startTLS);
        QCOMPARE(after.updatedAt == fixed, migrated);
        // The count is logged even when it is 0, so this line appears exactly once in both
        // outcomes.
        QCOMPARE(capture.count(QStringLiteral("需要迁移的账号数量: %1").arg(migrated ? 1 : 0)), 1);
        // Without a match the accounts are not reloaded.
        QCOMPARE(capture.count(QStringLiteral("账号列表已重新加载")), migrated ? 1 : 0);
    }

    void orphanMigration_data()
    {
        QTest::addColumn<QString>("livingMessageId"); // empty: no living copy
        // Two different cases hide in this column: an empty string saves no orphan at all, while
        // "-" saves an orphan whose Message-ID is null.
        QTest::addColumn<QString>("orphanMessageId"); // empty: the orphan has none
        QTest::addColumn<bool>("hasInbox");
        QTest::addColumn<int>("inherited");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("moved");

        QTest::newRow("nothing orphaned") << QString() << QString() << true << 0 << 0 << 0;
        // Message-IDs are matched here without regard to case or surrounding blanks. The orphan is
        // thus a duplicate of the living copy: its flags are inherited (1), it is deleted (1) and
        // nothing is moved (0).
        QTest::newRow("ids differ in case and blanks")
            << QStringLiteral("<A@x.org>") << QStringLiteral("  <a@X.org> ") << true << 1 << 1 << 0;
        QTest::newRow("orphan without id goes to the inbox") << QString() << QStringLiteral("-") << true << 0 << 0 << 1;
        // The migration counts as done in this case too: the summary is logged with zeros and the
        // defaults key is set, so an inbox that appears later does not bring the orphan back
        // through this path.
        QTest::newRow("no inbox: the orphan stays") << QString() << QStringLiteral("-") << false << 0 << 0 << 0;
    }
    void orphanMigration()
    {
        QFETCH(QString, livingMessageId);
        QFETCH(QString, orphanMessageId);
        QFETCH(bool, hasInbox);
        QFETCH(int, inherited);
        QFETCH(int, deleted);
        QFETCH(int, moved);

        StoreFixture fx(QStringLiteral("orphans"));
        int badgeRefreshes = 0;
        EmailStore::Services services;
        services.defaults = &fx.defaults();
        // Counting the calls shows that the badge is refreshed once for the whole migration, not
        // once per changed message, and not at all when nothing changed.
        services.scheduleBadgeRefresh = [&badgeRefreshes] { ++badgeRefreshes; };
        fx.store().setServices(services);

        const QUuid account = fx.addAccount();
        const EmailFolder living =
            fx.addFolder(account, hasInbox ? QStringLiteral("INBOX") : QStringLiteral("Archive"),
                         hasInbox ? EmailFolderType::inbox : EmailFolderType::archive);
        const EmailFolder doomed = fx.addFolder(account, QStringLiteral("Old"), EmailFolderType::custom);
        std::optional<EmailMessage> livingCopy;
        if (!livingMessageId.isEmpty()) {
            livingCopy = StoreFixture::message(account, living.id, 1, livingMessageId);
            fx.save(*livingCopy);
        }
        std::optional<EmailMessage> orphan;
        if (!orphanMessageId.isEmpty()) {
            orphan = StoreFixture::message(account, doomed.id, 1,
                                           orphanMessageId == QLatin1String("-") ? std::nullopt
                                                                                 : std::optional<QString>(orphanMessageId));
            // The orphan is read and starred so that there are flags to hand over to the living
            // copy before the orphan is deleted.
            orphan->isRead = true;
            orphan->isStarred = true;
            fx.save(*orphan);
        }
        // The order matters: the orphan was saved while its folder still existed, and deleting the
        // folder then sets its folder reference to null. Loading the folders afterwards gives the
        // store a list that matches the database.
        dropFolderRow(fx, doomed.id);
        await(fx.store().loadFolders());

        StoreLogCapture capture;
        await(fx.store().migrateOrphanMessagesIfNeeded());
        QCOMPARE(capture.count(QStringLiteral("继承已读 %1 封，删除重复 %2 封，归位 INBOX %3 封")
                                   .arg(inherited)
                                   .arg(deleted)
                                   .arg(moved)),
                 1);
        QVERIFY(fx.defaults().boolForKey(EmailStore::didMigrateOrphanMessagesKey));
        // The sum is compared with 0 before the choice is made: 1 + 1 + 0 expects one refresh, 0 +
        // 0 + 0 expects none.
        QCOMPARE(badgeRefreshes, inherited + deleted + moved > 0 ? 1 : 0);
        if (livingCopy) {
            const auto after = fx.load(livingCopy->id);
            QVERIFY(after->isRead);
            // The deleted orphan's star is not lost.
            QVERIFY(after->isStarred);
        }
        // A deleted orphan has no row left to load, so this check is limited to orphans that
        // survive: a moved one must be in the inbox, an unmoved one must still have no folder.
        if (orphan && deleted == 0)
            QCOMPARE(fx.load(orphan->id)->folderId, moved ? std::optional<QUuid>(living.id) : std::nullopt);

        // Once done, it never runs again.
        StoreLogCapture second;
        // The second run is checked through a fresh capture, because the first one already holds
        // the completion line.
        await(fx.store().migrateOrphanMessagesIfNeeded());
        QCOMPARE(second.count(QStringLiteral("孤儿邮件迁移完成")), 0);
    }

    void preloadImportantFolders_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<QStringList>("expected");

        // The order is by folder type first and by account second: all inboxes, then all sent
        // folders, and so on. The user's inboxes are therefore ready before less urgent folders of
        // the first account.
        QTest::newRow("two accounts") << 2
                                      << QStringList{QStringLiteral("0-inbox"), QStringLiteral("1-inbox"),
                                                     QStringLiteral("0-sent"), QStringLiteral("1-sent"),
                                                     QStringLiteral("0-drafts"), QStringLiteral("1-drafts"),
                                                     QStringLiteral("0-trash"), QStringLiteral("1-trash")};
        // Three accounts have 3 * 4 = 12 important folders, but at most eight are preloaded: three
        // inboxes, three sent folders and two drafts. The third drafts folder and all trash
        // folders are cut off.
        QTest::newRow("three accounts stop after eight")
            << 3
            << QStringList{QStringLiteral("0-inbox"), QStringLiteral("1-inbox"), QStringLiteral("2-inbox"),
                           QStringLiteral("0-sent"), QStringLiteral("1-sent"), QStringLiteral("2-sent"),
                           QStringLiteral("0-drafts"), QStringLiteral("1-drafts")};
        QTest::newRow("no folders") << 0 << QStringList{};
    }
    void preloadImportantFolders()
    {
        QFETCH(int, accounts);
        QFETCH(QStringList, expected);

        StoreFixture fx(QStringLiteral("preload"));
        EmailStore::Services services;
        // A zero pause keeps the preload from slowing the test down.
        services.preloadPause = std::chrono::milliseconds(0);
        fx.store().setServices(services);
        // Accounts are created newest last; loadAccounts lists newest first, so name them by load order.
        QList<QUuid> ids;
        for (int i = 0; i < accounts; ++i) {
            // Account 0 gets second 1,800,000,000, account 1 the second before it, and so on. The
            // lowest index is therefore the newest account, and index order equals load order.
            EmailAccount a({.emailAddress = QStringLiteral("a%1@example.org").arg(i), .imapHost = QStringLiteral("h"),
                            .smtpHost = QStringLiteral("h"),
                            .createdAt = clock::fromSeconds(1'800'000'000.0 - i), .applyPreset = false});
            QVERIFY(await(fx.store().addAccount(a)).ok());
            ids.append(a.id);
        }
        // The archive folder is there as a counterexample: it holds a message like the others but
        // must not show up among the preloaded folders.
        const QList<QPair<QString, EmailFolderType>> kinds{
            {QStringLiteral("inbox"), EmailFolderType::inbox}, {QStringLiteral("sent"), EmailFolderType::sent},
            {QStringLiteral("drafts"), EmailFolderType::drafts}, {QStringLiteral("trash"), EmailFolderType::trash},
            {QStringLiteral("archive"), EmailFolderType::archive}};
        for (int i = 0; i < accounts; ++i)
            for (const auto &[name, type] : kinds) {
                // The account index is part of the folder name, so a log line alone tells which
                // account's folder was read.
                const EmailFolder f(uuid::create(), ids[i], QStringLiteral("%1-%2").arg(i).arg(name), type,
                                    QStringLiteral("%1-%2").arg(i).arg(name), 0, 0);
                QVERIFY(await(fx.store().saveFolder(f)).ok());
                fx.save(StoreFixture::message(ids[i], f.id, 1));
            }

        StoreLogCapture capture;
        await(fx.store().preloadImportantFolders());
        QStringList names;
        // Names end at the first blank, which works because the folder names made above contain
        // none.
        for (const QString &l : preloadLines(capture))
            names.append(l.left(l.indexOf(QLatin1Char(' '))));
        QCOMPARE(names, expected);
        // The number logged here is taken before the limit of eight: with three accounts it is 12,
        // although only eight folders are read.
        QCOMPARE(capture.count(QStringLiteral("需要预加载 %1 个重要文件夹").arg(accounts * 4)), 1);
        // Each folder holds exactly one message, so the total of messages equals the number of
        // folders preloaded.
        QCOMPARE(capture.count(QStringLiteral("邮件缓存预加载完成，总计: %1封").arg(expected.size())), 1);
    }

    void resolveMessageForBodyFetch_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expected"); // which copy: own, archive, inbox, none

        // Identity beats content: if the wanted row itself exists it is chosen, even though
        // another copy already has a body.
        QTest::newRow("own row wins over a copy with a body") << QStringLiteral("own+archiveBody") << QStringLiteral("own");
        // Among mere copies a body counts for more than the folder, so the archive copy is
        // preferred to the one in the inbox.
        QTest::newRow("own row missing: the copy with a body") << QStringLiteral("archiveBody+inbox")
                                                               << QStringLiteral("archive");
        QTest::newRow("no bodies: the inbox copy") << QStringLiteral("archive+inbox") << QStringLiteral("inbox");
        // This is stricter than the orphan migration, which ignores case when it compares
        // Message-IDs.
        QTest::newRow("Message-ID differing in case is no match") << QStringLiteral("upper") << QStringLiteral("none");
        QTest::newRow("copy whose folder is gone is never chosen") << QStringLiteral("orphan") << QStringLiteral("none");
    }
    void resolveMessageForBodyFetch()
    {
        QFETCH(QString, layout);
        QFETCH(QString, expected);

        StoreFixture fx(QStringLiteral("resolve"));
        const QUuid account = fx.addAccount();
        const EmailFolder inbox = fx.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = fx.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
        const EmailFolder old = fx.addFolder(account, QStringLiteral("Old"), EmailFolderType::custom);
        // The wanted message is not saved here. Unless the layout contains "own", the store is
        // asked for a message whose row does not exist, and has to find a copy.
        EmailMessage wanted = StoreFixture::message(account, inbox.id, 3, QStringLiteral("<m@x.org>"));
        wanted.subject = QString(); // only the identity and Message-ID lookups apply

        QHash<QString, QUuid> ids;
        // Saves a copy under its own new id and remembers that id by name for the final
        // comparison. The subject is cleared here as well, so a copy cannot be found by its
        // subject.
        auto copy = [&](const QString &name, const EmailFolder &f, bool body, const QString &messageId) {
            EmailMessage m = StoreFixture::message(account, f.id, 3, messageId);
            m.subject = QString();
            if (body)
                m.textBody = QStringLiteral("body");
            fx.save(m);
            ids.insert(name, m.id);
        };
        if (layout.contains(QLatin1String("own"))) {
            fx.save(wanted);
            ids.insert(QStringLiteral("own"), wanted.id);
        }
        // The longer word has to be tested first: "archiveBody+inbox" also contains "archive" and
        // would otherwise get a copy without a body.
        if (layout.contains(QLatin1String("archiveBody")))
            copy(QStringLiteral("archive"), archive, true, QStringLiteral("<m@x.org>"));
        else if (layout.contains(QLatin1String("archive")))
            copy(QStringLiteral("archive"), archive, false, QStringLiteral("<m@x.org>"));
        if (layout.contains(QLatin1String("inbox")))
            copy(QStringLiteral("inbox"), inbox, false, QStringLiteral("<m@x.org>"));
        // The copy sits in the inbox and has a body, so the letter case of its Message-ID is what
        // is left to rule it out.
        if (layout == QLatin1String("upper"))
            copy(QStringLiteral("upper"), inbox, true, QStringLiteral("<M@X.org>"));
        if (layout == QLatin1String("orphan")) {
            copy(QStringLiteral("orphan"), old, true, QStringLiteral("<m@x.org>"));
            dropFolderRow(fx, old.id);
        }

        const auto found = await(fx.store().resolveMessageForBodyFetch(wanted));
        if (expected == QLatin1String("none")) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        QCOMPARE(found->id, ids.value(expected));
    }

    // Duplicates are judged within one folder. Three rows share a Message-ID, two in the inbox and
    // one in the archive, and just one inbox row may go.
    void deduplicateFolderMessages()
    {
        StoreFixture fx(QStringLiteral("dedup"));
        const QUuid account = fx.addAccount();
        const EmailFolder inbox = fx.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = fx.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
        const EmailMessage a = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<dup@x.org>"));
        const EmailMessage elsewhere = StoreFixture::message(account, archive.id, 1, QStringLiteral("<dup@x.org>"));
        fx.saveMany({a, elsewhere});
        duplicateRow(fx, a.id, true);
        await(fx.store().loadFolders());
        await(fx.store().loadMessages(inbox.id));
        // Both rows must be in the loaded list beforehand, or the later size of 1 would not prove
        // that the clean-up updated it.
        QCOMPARE(fx.store().messages().value(inbox.id).size(), 2);

        const auto removed = await(fx.store().deduplicateFolderMessages());
        QVERIFY(removed.ok());
        QCOMPARE(*removed, 1);
        // The loaded list no longer shows the deleted copy; the other folder's copy stays.
        const auto list = fx.store().messages().value(inbox.id);
        QCOMPARE(list.size(), 1);
        // The test does not say which of the two rows survives. Whichever it is must carry the
        // star that was set on the copy.
        QVERIFY(list.first().isStarred);
        QVERIFY(fx.load(elsewhere.id));
        // The count in the database must agree with the list in memory. The fallback of -1 turns a
        // failed count into a mismatch.
        QCOMPARE(fx.cache().count(inbox.id).value_or(-1), 1);
    }

    void failedDeduplicationLeavesListsAlone()
    {
        StoreFixture fx(QStringLiteral("dedupfail"));
        const QUuid account = fx.addAccount();
        const EmailFolder inbox = fx.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailMessage first = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<dup@x.org>"));
        fx.save(first);
        duplicateRow(fx, first.id, false);
        await(fx.store().loadFolders());
        await(fx.store().loadMessages(inbox.id));
        // The trigger makes each delete on the message table abort, which simulates a write
        // failure. It is created last, so saving and loading the rows are not affected.
        fx.db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON email_messages "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        });
        const auto removed = await(fx.store().deduplicateFolderMessages(account));
        QVERIFY(!removed.ok());
        // The list in memory must follow the database: since nothing was deleted, both rows stay
        // visible.
        QCOMPARE(fx.store().messages().value(inbox.id).size(), 2);
    }

    void upkeepDue_data()
    {
        QTest::addColumn<bool>("hasDate");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("due");

        QTest::newRow("never done") << false << qint64(0) << true;
        // The comparison is strict. An age of 86401 seconds is due, while exactly 86400 seconds,
        // one day, is not yet.
        QTest::newRow("a second past the interval") << true << qint64(86401) << true;
        QTest::newRow("exactly the interval") << true << qint64(86400) << false;
        QTest::newRow("an hour ago") << true << qint64(3600) << false;
        QTest::newRow("a date in the future") << true << qint64(-3600) << false;
    }
    void upkeepDue()
    {
        QFETCH(bool, hasDate);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, due);
        const QDateTime now(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC);
        // A negative age lands in the future: -3600 gives now plus one hour. Without a date the
        // age column is ignored.
        const auto last = hasDate ? std::optional<QDateTime>(now.addSecs(-ageSeconds)) : std::nullopt;
        QCOMPARE(EmailStore::isUpkeepDue(last, now), due);
    }

    void upkeepTasksKeepTheirDates_data()
    {
        QTest::addColumn<QString>("stored"); // none, recent, wrongType
        QTest::addColumn<bool>("runs");

        QTest::newRow("first launch") << QStringLiteral("none") << true;
        QTest::newRow("second launch within a day") << QStringLiteral("recent") << false;
        // A string under a date key is treated like a missing date, so the task runs and replaces
        // it with a proper date.
        QTest::newRow("value of another type") << QStringLiteral("wrongType") << true;
    }
    void upkeepTasksKeepTheirDates()
    {
        QFETCH(QString, stored);
        QFETCH(bool, runs);

        StoreFixture fx(QStringLiteral("upkeep"));
        EmailStore::Services services;
        services.defaults = &fx.defaults();
        services.maintenanceDelay = std::chrono::milliseconds(0);
        services.cleanupDelay = std::chrono::milliseconds(0);
        fx.store().setServices(services);
        const QDateTime now(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC);
        for (const QString &key : {EmailStore::lastSqliteVacuumDateKey, EmailStore::lastDuplicateCleanupDateKey}) {
            if (stored == QLatin1String("recent"))
                fx.defaults().setDate(key, now.addSecs(-3600));
            else if (stored == QLatin1String("wrongType"))
                fx.defaults().setString(key, QStringLiteral("yesterday"));
        }
        const QUuid account = fx.addAccount();
        const EmailFolder inbox = fx.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailMessage first = StoreFixture::message(account, inbox.id, 1, QStringLiteral("<dup@x.org>"));
        fx.save(first);
        // The duplicate pair is the evidence for the clean-up: one row is left if the task ran,
        // two if it was skipped.
        duplicateRow(fx, first.id, false);
        await(fx.store().loadFolders());

        // With the clock fixed, the stored dates can be compared exactly, and the "recent" date is
        // exactly one hour old when the tasks check it.
        clock::setFixed(now);
        StoreLogCapture capture;
        await(fx.store().runDatabaseMaintenanceTask());
        await(fx.store().runDuplicateCleanupTask());
        clock::reset();

        // A skipped task must leave the stored date as it was. If it wrote the current time
        // anyway, frequent launches would keep pushing the next run away.
        const QDateTime expectedDate = runs ? now : now.addSecs(-3600);
        QCOMPARE(fx.defaults().dateForKey(EmailStore::lastSqliteVacuumDateKey), std::optional<QDateTime>(expectedDate));
        QCOMPARE(fx.defaults().dateForKey(EmailStore::lastDuplicateCleanupDateKey),
                 std::optional<QDateTime>(expectedDate));
        QCOMPARE(capture.count(QStringLiteral("后台已清理 1 封重复邮件")), runs ? 1 : 0);
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), runs ? 1 : 2);
    }

    void startupSequenceLoadsAndRepairsInOrder()
    {
        StoreFixture fx(QStringLiteral("startup"));
        EmailStore::Services services;
        services.defaults = &fx.defaults();
        services.maintenanceDelay = std::chrono::milliseconds(0);
        services.cleanupDelay = std::chrono::milliseconds(0);
        services.preloadPause = std::chrono::milliseconds(0);
        fx.store().setServices(services);
        const QString preset = smtpPreset(EmailServiceType::gmail)->host;
        const EmailAccount gmail = gmailAccount(EmailServiceType::gmail, preset, 587, EmailEncryption::startTLS);
        // The account goes straight into the database and not through addAccount, so the store
        // learns of it by loading it during the start-up sequence.
        fx.db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, gmail); });
        const EmailFolder inbox = fx.addFolder(gmail.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder doomed = fx.addFolder(gmail.id, QStringLiteral("Old"), EmailFolderType::custom);
        const EmailMessage orphan = StoreFixture::message(gmail.id, doomed.id, 1);
        fx.save(orphan);
        dropFolderRow(fx, doomed.id);

        StoreLogCapture capture;
        await(fx.store().runStartupSequence());
        QCOMPARE(fx.store().account(gmail.id)->smtpPort, 465);
        QVERIFY(fx.store().folder(inbox.id));
        QCOMPARE(fx.load(orphan.id)->folderId, std::optional<QUuid>(inbox.id));
        // The upkeep tasks start after the orphan migration and run by themselves.
        QTRY_VERIFY(fx.defaults().dateForKey(EmailStore::lastDuplicateCleanupDateKey).has_value());
        QTRY_VERIFY(fx.defaults().dateForKey(EmailStore::lastSqliteVacuumDateKey).has_value());
        // The one message expected here is the former orphan, which shows that the list was read
        // after the message had been moved to the inbox. The list fills in the background, hence
        // the polling.
        QTRY_COMPARE(fx.store().messages().value(inbox.id).size(), 1);

        const QStringList lines = capture.lines();
        // Gives the index of the first log line containing the text, or -1 if there is none.
        auto at = [&lines](const QString &part) {
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (lines[i].contains(part))
                    return i;
            return qsizetype(-1);
        };
        // This check is needed because a missing line gives -1, which would pass as "earlier".
        // Together with the two comparisons below it also proves that the other two lines exist,
        // since each index must exceed the one before.
        QVERIFY(at(QStringLiteral("开始检查 Gmail SMTP")) >= 0);
        QVERIFY(at(QStringLiteral("开始检查 Gmail SMTP")) < at(QStringLiteral("孤儿邮件迁移完成")));
        QVERIFY(at(QStringLiteral("孤儿邮件迁移完成")) < at(QStringLiteral("开始预加载邮件缓存")));
    }

    // From the start-up sequence on, work that must not queue ahead of the first page waits for it.
    void startupWorkWaitsForTheFirstPage_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("a list reads its first page") << QStringLiteral("page");
        QTest::newRow("a list finds its first page loaded") << QStringLiteral("cached");
        QTest::newRow("no folder to list") << QStringLiteral("no folder");
        QTest::newRow("no list reads a page") << QStringLiteral("no page");
    }
    void startupWorkWaitsForTheFirstPage()
    {
        using namespace std::chrono_literals;
        QFETCH(QString, start);
        // Time moves only when the test advances it, so the wait for the first page can be checked
        // to the millisecond. Declared before the fixture, the scheduler is also destroyed after
        // it.
        timing::VirtualScheduler time;
        StoreFixture fx(QStringLiteral("first-page"));
        EmailStore::Services services;
        services.defaults = &fx.defaults();
        // The long delays keep the upkeep tasks out of the way while the test looks at the
        // first-page wait.
        services.preloadPause = 1h;
        services.maintenanceDelay = 1h;
        services.cleanupDelay = 1h;
        fx.store().setServices(services);
        // Stays null when there is no folder, which the end of the test uses to decide whether
        // there is a list to load again.
        QUuid inbox;
        if (start != QLatin1String("no folder")) {
            const QUuid account = fx.addAccount(true);
            // The start-up's preload reads the inbox; a custom folder it leaves alone.
            const bool listed = start != QLatin1String("no page");
            inbox = fx.addFolder(account, listed ? QStringLiteral("INBOX") : QStringLiteral("Archive"),
                                 listed ? EmailFolderType::inbox : EmailFolderType::custom)
                        .id;
            fx.save(StoreFixture::message(account, inbox, 1));
        }
        if (start == QLatin1String("cached")) {
            await(fx.store().loadFolders());
            await(fx.store().loadMessages(inbox));
        }

        // One counter tracks all callbacks: 1 for the immediate one, 2 once the wait has ended, 3
        // for the one added afterwards. A callback whose context is gone would add 100 and so
        // could not be mistaken for a normal run.
        int ran = 0;
        fx.store().afterFirstPage(&fx.store(), [&] { ++ran; });
        QCOMPARE(ran, 1); // a store that did not start awaits nothing
        QVERIFY(!fx.store().isAwaitingFirstPage());

        QSignalSpy read(&fx.store(), &EmailStore::firstPageRead);
        bool pageHeldWhenRun = false;
        // Until the waiting work below is in place, the sequence cannot end the wait.
        DatabaseHold hold(fx.db());
        fx.store().upkeep().startStartupSequence();
        QVERIFY(fx.store().isAwaitingFirstPage());
        // Besides being counted, the callback notes whether the page was already in the store's
        // list when it ran, since waiting work may rely on that.
        fx.store().afterFirstPage(&fx.store(), [&] {
            ++ran;
            pageHeldWhenRun = fx.store().messages().value(inbox).size() == 1;
        });
        {
            // The context object is destroyed at the end of this block, while the wait is still
            // on. Its callback must be dropped and not run later.
            QObject gone;
            fx.store().afterFirstPage(&gone, [&] { ran += 100; });
        }
        QCOMPARE(ran, 1);
        hold.release();
        // Loading the list ends the wait even if its messages were in memory before the start.
        // Without a folder none of these branches applies: the sequence has to end the wait by
        // itself, with no time advanced.
        if (start == QLatin1String("page") || start == QLatin1String("cached")) {
            await(fx.store().loadMessages(inbox));
        } else if (start == QLatin1String("no page")) {
            QTRY_VERIFY(!fx.store().folders().isEmpty());
            // Once the folders are loaded, a short real wait lets pending events run, so that a
            // callback released too early would show up in the count.
            QTest::qWait(50);
            QCOMPARE(ran, 1);
            // One millisecond before the limit the work must still be waiting; the last
            // millisecond releases it. This keeps start-up work from being held back forever when
            // no list is opened.
            time.advance(EmailStore::firstPageWait - 1ms);
            QCOMPARE(ran, 1);
            time.advance(1ms);
        }
        QTRY_COMPARE(ran, 2);
        QCOMPARE(pageHeldWhenRun, start == QLatin1String("page") || start == QLatin1String("cached"));
        // The signal is sent once in all four cases, also when the wait ended without a page being
        // read.
        QCOMPARE(read.count(), 1);
        QVERIFY(!fx.store().isAwaitingFirstPage());

        // Once read, nothing waits and nothing is announced again.
        fx.store().afterFirstPage(&fx.store(), [&] { ++ran; });
        QCOMPARE(ran, 3);
        if (!inbox.isNull())
            await(fx.store().loadMessages(inbox, true));
        // Another full waiting period passes to show that no leftover timer announces the first
        // page a second time.
        time.advance(EmailStore::firstPageWait);
        QCOMPARE(read.count(), 1);
    }
};

ORVELLE_TEST(TestStoreUpkeep)
#include "test_store_upkeep.moc"
