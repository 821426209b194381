// Accounts and folders of the store: merging folder rows per mailbox, folder deletion rules, the
// local folders once per account, and account updates and deletion.
#include "store_fixture.h"
#include "test_registry.h"

#include "database/email_credential_store.h"
#include "model/mail_store_keys.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Saves count messages in one saveMany call, numbered from 0 in each folder, so two folders filled
// here reuse the same numbers. The merge test still expects them as separate rows: 12, 40 and 40
// must add up to 92. A count of 0 passes an empty list.
void addMessages(StoreFixture &fx, const QUuid &accountId, const QUuid &folderId, int count)
{
    QList<EmailMessage> list;
    for (int i = 0; i < count; ++i)
        list.append(StoreFixture::message(accountId, folderId, i));
    fx.saveMany(list);
}

// Counts rows in the table itself, not in the store's loaded folders, so a duplicate row shows up
// even when the loaded state holds only one of the two.
qint64 folderRows(StoreFixture &fx, const QUuid &accountId, const QString &path)
{
    return fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE account_id = ? AND path = ?"),
                     {uuid::toText(accountId), path});
}

} // namespace

// Qt Test runs a slot once for each row of its matching _data slot, and each run builds its own
// StoreFixture, so rows share no stored data. The checks look at both sides: the database through
// scalar, and the state the store has loaded through folder, messages and accounts. A failed
// QVERIFY or QCOMPARE returns from the slot at once, which matters wherever something has to be
// undone before the checks.
class TestStoreAccountsFolders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void findOrMergeFolder_data()
    {
        // storedPaths and storedCounts run in parallel: the test reads both with one index, so
        // they need the same length in every row.
        QTest::addColumn<QStringList>("storedPaths");
        QTest::addColumn<QList<int>>("storedCounts");
        QTest::addColumn<QString>("givenPath");
        QTest::addColumn<int>("survivor"); // index into storedPaths; -1: the given folder
        // Counts the rows of the tested account alone; the second account's folder is not
        // included.
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("survivorMessages");

        // The counts 12, 40, 40 tie at 40 between index 1 and 2, and the earlier one wins, so "
        // inbox " survives. It ends up with 12 + 40 + 40 = 92 messages in the single row left.
        QTest::newRow("inbox spellings merge into the fullest, oldest first")
            << QStringList{QStringLiteral("INBOX"), QStringLiteral(" inbox "), QStringLiteral("Inbox")}
            << QList<int>{12, 40, 40} << QStringLiteral("Inbox") << 1 << 1 << 92;
        // Nothing matches, so the given folder is stored as a new, empty one beside Archive: two
        // rows, and no messages in the result.
        QTest::newRow("no stored folder has the path") << QStringList{QStringLiteral("Archive")} << QList<int>{3}
                                                       << QStringLiteral("Work") << -1 << 2 << 0;
        QTest::newRow("blank-padded custom path is the same mailbox")
            << QStringList{QStringLiteral("Work ")} << QList<int>{2} << QStringLiteral("Work") << 0 << 1 << 2;
        // Only the inbox ignores case. The test stores these folders with the inbox type too, so
        // this row also shows that the path decides the match, not the type.
        QTest::newRow("custom mailboxes differing in case stay apart")
            << QStringList{QStringLiteral("work")} << QList<int>{5} << QStringLiteral("Work") << -1 << 2 << 0;
    }
    void findOrMergeFolder()
    {
        QFETCH(QStringList, storedPaths);
        QFETCH(QList<int>, storedCounts);
        QFETCH(QString, givenPath);
        QFETCH(int, survivor);
        QFETCH(int, rowsLeft);
        QFETCH(int, survivorMessages);

        StoreFixture fx(QStringLiteral("merge"));
        const QUuid account = fx.addAccount();
        const QUuid other = fx.addAccount();
        // The same path in a second account: a merge that matched by path without the account
        // would swallow this folder or move its messages.
        const EmailFolder foreign = fx.addFolder(other, givenPath, EmailFolderType::inbox);
        QList<EmailFolder> stored;
        // Folders are added in list order, which makes a lower index the older folder. The tie in
        // the first data row depends on this.
        for (qsizetype i = 0; i < storedPaths.size(); ++i) {
            stored.append(fx.addFolder(account, storedPaths[i], EmailFolderType::inbox));
            addMessages(fx, account, stored.last().id, storedCounts[i]);
        }

        // A new id, and a name and counts that come from this object alone, so the checks below
        // can tell which fields the result takes from the given folder and which from the stored
        // one.
        const EmailFolder given(uuid::create(), account, QStringLiteral("收件箱"), EmailFolderType::inbox, givenPath, 7, 9);
        const auto result = await(fx.store().findOrMergeFolder(given));
        QVERIFY(result.ok());
        // A surviving row keeps its own id and its path exactly as stored, blanks and case
        // included, while name, unread count and total come from the given folder. Without a
        // survivor, everything comes from the given folder.
        const EmailFolder expectedBase = survivor < 0 ? given : stored[survivor];
        QCOMPARE(result->id, expectedBase.id);
        QCOMPARE(result->path, expectedBase.path);
        QCOMPARE(result->name, QStringLiteral("收件箱"));
        QCOMPARE(result->unreadCount, 7);
        QCOMPARE(result->totalCount, 9);

        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE account_id = ?"),
                           {uuid::toText(account)}),
                 qint64(rowsLeft));
        if (survivor >= 0) {
            // Every message of a merged row now points at the survivor.
            int merged = 0;
            // Works out the expected sum again from the path rule itself, so a data row whose
            // total disagrees with isSameMailboxPath fails here, before the database is asked.
            for (qsizetype i = 0; i < storedPaths.size(); ++i)
                if (orvelle::isSameMailboxPath(storedPaths[i], givenPath))
                    merged += storedCounts[i];
            QCOMPARE(merged, survivorMessages);
        }
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                           {uuid::toText(result->id)}),
                 qint64(survivorMessages));
        // The other account's folder with the same path is untouched, and the reload shows the result.
        QCOMPARE(folderRows(fx, other, givenPath), 1);
        QVERIFY(fx.store().folder(foreign.id).has_value());
        QVERIFY(fx.store().folder(result->id).has_value());
    }

    // saveFolder does not merge by path; that is left to findOrMergeFolder. Two folders with
    // different ids and one path therefore stay two rows.
    void saveFolderTwiceWithOnePathKeepsTwoRows()
    {
        StoreFixture fx(QStringLiteral("savefolder"));
        const QUuid account = fx.addAccount();
        for (int i = 0; i < 2; ++i) {
            // The id is created inside the loop on purpose of the case: each pass must save a
            // different folder, not the same one again.
            const EmailFolder f(uuid::create(), account, QStringLiteral("Work"), EmailFolderType::custom,
                                QStringLiteral("Work"), 0, 0);
            QVERIFY(await(fx.store().saveFolder(f)).ok());
        }
        QCOMPARE(folderRows(fx, account, QStringLiteral("Work")), 2);
    }

    void deleteFolder_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("messages");
        // Code 2 is the refusal for system folders, code 1 the refusal for folders that still hold
        // mail.
        QTest::addColumn<int>("expectedCode"); // 0: success

        QTest::newRow("inbox") << int(EmailFolderType::inbox) << QStringLiteral("INBOX") << 0 << 2;
        QTest::newRow("local sent") << int(EmailFolderType::sent) << EmailStore::localSentFolderPath << 0 << 2;
        // The type says custom, yet the local drafts path alone is enough to protect the folder.
        QTest::newRow("custom on the local drafts path")
            << int(EmailFolderType::custom) << EmailStore::localDraftsFolderPath << 0 << 2;
        // Both refusals apply here, and code 2 is expected: the system rule takes precedence over
        // the non-empty rule.
        QTest::newRow("non-empty inbox reports the system rule") << int(EmailFolderType::inbox) << QStringLiteral("INBOX")
                                                                 << 1 << 2;
        QTest::newRow("empty server custom folder") << int(EmailFolderType::custom) << QStringLiteral("Work") << 0 << 0;
        QTest::newRow("server custom folder with mail") << int(EmailFolderType::custom) << QStringLiteral("Work") << 1
                                                        << 1;
    }
    void deleteFolder()
    {
        QFETCH(int, type);
        QFETCH(QString, path);
        QFETCH(int, messages);
        QFETCH(int, expectedCode);

        StoreFixture fx(QStringLiteral("deletefolder"));
        const QUuid account = fx.addAccount();
        const EmailFolder f = fx.addFolder(account, path, EmailFolderType(type));
        addMessages(fx, account, f.id, messages);
        // Loads the folder and its message list first. Otherwise the checks that they are gone
        // from the store after a deletion would pass simply because they had not been loaded.
        await(fx.store().loadFolders());
        await(fx.store().loadMessages(f.id));

        const auto result = await(fx.store().deleteFolder(f));
        if (expectedCode == 0) {
            QVERIFY(result.ok());
            QCOMPARE(folderRows(fx, account, path), 0);
            QVERIFY(!fx.store().messages().contains(f.id));
            QVERIFY(!fx.store().folder(f.id));
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().domain, QStringLiteral("EmailStore"));
            QCOMPARE(result.error().code, expectedCode);
            // The texts say, in order, that a non-empty folder cannot be deleted and that system
            // folders cannot be deleted.
            QCOMPARE(result.error().description,
                     expectedCode == 1 ? QStringLiteral("无法删除非空文件夹") : QStringLiteral("系统文件夹不能删除"));
            // A refused deletion leaves the row in place.
            QCOMPARE(folderRows(fx, account, path), 1);
        }
    }

    // Two situations per folder: with folders loaded and no row, the first call creates the folder
    // and the second must find it; with a row stored but nothing loaded, the first call already
    // has to find the row in the database.
    void localFoldersExistOncePerAccount_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("loadFirst");
        QTest::addColumn<bool>("storedBefore");

        QTest::newRow("drafts, twice in a row") << EmailStore::localDraftsFolderPath << true << false;
        QTest::newRow("sent, twice in a row") << EmailStore::localSentFolderPath << true << false;
        QTest::newRow("drafts, folders not loaded, row stored") << EmailStore::localDraftsFolderPath << false << true;
        QTest::newRow("sent, folders not loaded, row stored") << EmailStore::localSentFolderPath << false << true;
    }
    void localFoldersExistOncePerAccount()
    {
        QFETCH(QString, path);
        QFETCH(bool, loadFirst);
        QFETCH(bool, storedBefore);

        StoreFixture fx(QStringLiteral("localfolders"));
        const QUuid account = fx.addAccount();
        std::optional<EmailFolder> before;
        if (storedBefore)
            before = fx.addFolder(account, path, path == EmailStore::localSentFolderPath ? EmailFolderType::sent
                                                                                         : EmailFolderType::drafts);
        if (loadFirst)
            await(fx.store().loadFolders());

        // Gives both folder kinds one shape. The drafts call yields the folder in its result,
        // while for sent only success is taken from the call and the folder is then looked up in
        // the store, so that path also checks that the store lists it. A failure becomes nullopt
        // and stops the test at the QVERIFY that follows.
        auto ensure = [&]() -> std::optional<EmailFolder> {
            if (path == EmailStore::localDraftsFolderPath) {
                const auto r = await(fx.store().ensureLocalDraftsFolder(account));
                return r.ok() ? std::optional<EmailFolder>(*r) : std::nullopt;
            }
            if (!await(fx.store().ensureLocalSentFolder(account)).ok())
                return std::nullopt;
            return fx.store().localSentFolder(account);
        };
        const auto first = ensure();
        QVERIFY(first);
        const auto second = ensure();
        QVERIFY(second);
        QCOMPARE(second->id, first->id);
        // With a row stored beforehand, the same id proves that it was reused and not replaced.
        if (before)
            QCOMPARE(first->id, before->id);
        QCOMPARE(folderRows(fx, account, path), 1);
        QCOMPARE(first->type,
                 path == EmailStore::localSentFolderPath ? EmailFolderType::sent : EmailFolderType::drafts);
        // The default name is checked only for a folder the store created itself; a row stored
        // beforehand got its name from the fixture.
        if (!before)
            QCOMPARE(first->name,
                     path == EmailStore::localSentFolderPath ? QString(localSentFolderStoredName)
                                                             : QStringLiteral("草稿箱"));
    }

    void localFolderOfAFreshStoreReusesTheRow()
    {
        // Two stores on one file: the second has loaded nothing, as at start-up before loadFolders.
        StoreFixture fx(QStringLiteral("freshstore"));
        const QUuid account = fx.addAccount();
        const auto first = await(fx.store().ensureLocalDraftsFolder(account));
        QVERIFY(first.ok());
        EmailStore fresh(fx.db(), fx.cache());
        // Makes sure the second store does not know the folder yet, so the equal id below can only
        // come from the row in the shared database.
        QVERIFY(!fresh.localDraftsFolder(account));
        const auto second = await(fresh.ensureLocalDraftsFolder(account));
        QVERIFY(second.ok());
        QCOMPARE(second->id, first->id);
        QCOMPARE(folderRows(fx, account, EmailStore::localDraftsFolderPath), 1);
    }

    void updateAccountStoresTheCurrentTime()
    {
        StoreFixture fx(QStringLiteral("updateaccount"));
        EmailAccount a({.emailAddress = QStringLiteral("me@example.org"), .imapHost = QStringLiteral("imap.example.org"),
                        .smtpHost = QStringLiteral("smtp.example.org"), .applyPreset = false});
        QVERIFY(await(fx.store().addAccount(a)).ok());
        QCOMPARE(fx.store().accounts().size(), 1);
        const QDateTime fixed = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        clock::setFixed(fixed);
        // A stale time set by the caller: the update must overwrite it with the clock's time, so
        // 2026-03-01 12:00 UTC is expected and not 2001.
        a.updatedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        a.displayName = QStringLiteral("Me");
        const auto r = await(fx.store().updateAccount(a));
        // Resets the clock before the result is checked. A failing QVERIFY returns from the slot,
        // and the fixed time would then leak into later tests.
        clock::reset();
        QVERIFY(r.ok());
        QCOMPARE(fx.store().accounts().size(), 1);
        QCOMPARE(fx.store().accounts().first().updatedAt, fixed);
        QCOMPARE(fx.store().accounts().first().displayName, QStringLiteral("Me"));
    }

    void deleteAccount_data()
    {
        QTest::addColumn<bool>("rowExists");
        QTest::newRow("stored account") << true;
        // Deleting an account that has no row must still succeed, and still stop its idle
        // connection and remove its password.
        QTest::newRow("row already missing") << false;
    }
    void deleteAccount()
    {
        QFETCH(bool, rowExists);
        StoreFixture fx(QStringLiteral("deleteaccount"));
        auto secrets = std::make_shared<MemorySecretStore>();
        EmailCredentialStore credentials(secrets);
        EmailService service(EmailService::Options{});
        QList<QUuid> stopped;
        EmailStore::Services services;
        services.mailService = &service;
        services.credentials = &credentials;
        // Records the ids instead of stopping anything. The later comparison with a one-element
        // list requires exactly one call, for the deleted account only.
        services.stopIdle = [&stopped](const QUuid &id) { stopped.append(id); };
        fx.store().setServices(services);

        const QUuid keep = fx.addAccount();
        const EmailFolder keptInbox = fx.addFolder(keep, QStringLiteral("INBOX"), EmailFolderType::inbox);
        // The account has its id from construction, so a password can be saved under it and
        // deletion requested even when it is not added to the store.
        EmailAccount gone({.emailAddress = QStringLiteral("gone@example.org"), .imapHost = QStringLiteral("imap"),
                           .smtpHost = QStringLiteral("smtp"), .applyPreset = false});
        std::optional<EmailFolder> inbox;
        if (rowExists) {
            QVERIFY(await(fx.store().addAccount(gone)).ok());
            inbox = fx.addFolder(gone.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
            addMessages(fx, gone.id, inbox->id, 3);
        }
        credentials.savePassword(QStringLiteral("secret"), gone.id);
        // Fills the store's loaded state before the deletion, so the checks below test its removal
        // from memory as well as from the tables.
        await(fx.store().loadAccounts());
        await(fx.store().loadFolders());
        if (inbox)
            await(fx.store().loadMessages(inbox->id));

        QVERIFY(await(fx.store().deleteAccount(gone)).ok());
        QCOMPARE(stopped, QList<QUuid>{gone.id});
        QVERIFY(!credentials.password(gone.id));
        QVERIFY(!fx.store().account(gone.id));
        QVERIFY(fx.store().account(keep));
        QVERIFY(fx.store().folders(gone.id).isEmpty());
        QVERIFY(fx.store().folder(keptInbox.id));
        if (inbox)
            QVERIFY(!fx.store().messages().contains(inbox->id));
        // Counted by account, not by folder, so messages left behind after their folder was
        // removed would still be found.
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE account_id = ?"),
                           {uuid::toText(gone.id)}),
                 0);
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE account_id = ?"),
                           {uuid::toText(gone.id)}),
                 0);
    }
};

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
ORVELLE_TEST(TestStoreAccountsFolders)
#include "test_store_accounts_folders.moc"
