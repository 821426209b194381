// The rule editor's new-folder road against the loopback Dovecot: CREATE on the server, then the
// store's non-merging find-or-create.
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "rules/email_rule_service.h"
#include "store/email_store.h"
#include "transport/email_store_access.h"
#include "viewmodel/rule_editor_model.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The fixture's store as the mail service's background moves see it.
class StoreAdapter final : public EmailStoreAccess
{
public:
    // The adapter holds a plain reference, so the store has to outlive every shared pointer to the
    // adapter.
    explicit StoreAdapter(EmailStore &store) : m_store(store) {}
    QList<EmailFolder> folders(const QUuid &accountId) override { return m_store.folders(accountId); }
    QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) override
    {
        auto saving = m_store.saveFetchedMessages(std::move(messages), std::move(folder));
        const auto saved = co_await saving;
        // A failed save becomes a value carrying the error's localized text, so the mail service
        // sees a Status and not the store's own error type.
        if (!saved)
            co_return Status<QString>(saved.error().localizedDescription());
        co_return success<QString>();
    }
    // The lookup walks the accounts the store currently holds and returns a copy. An unknown id
    // gives nullopt, and so does an account whose row is in the database but has not been loaded
    // into the store.
    std::optional<EmailAccount> account(const QUuid &accountId) override
    {
        for (const EmailAccount &a : m_store.accounts())
            if (a.id == accountId)
                return a;
        return std::nullopt;
    }
    // newUid is handed on unchanged, empty or not. An empty one means the move is recorded without
    // a UID for the target folder, and the move test accepts such rows.
    QCoro::Task<Status<QString>> recordServerMove(QUuid messageId, EmailFolder target,
                                                  std::optional<quint32> newUid) override
    {
        auto recording = m_store.recordServerMove(messageId, std::move(target), newUid);
        const auto recorded = co_await recording;
        if (!recorded)
            co_return Status<QString>(recorded.error().description);
        co_return success<QString>();
    }
    // The task carries no result, so the caller learns nothing about how the recording went.
    QCoro::Task<void> recordServerMoveFailure(QUuid messageId, EmailFolder source, quint32 sourceUid) override
    {
        auto recording = m_store.recordServerMoveFailure(messageId, std::move(source), sourceUid);
        co_await recording;
    }

private:
    EmailStore &m_store;
};

// Installs an adapter for one test and puts the previous access back.
struct InstalledStore {
    // The default initialiser runs before the constructor's body, so this captures the access that
    // was in place before install() replaces it. Reading it inside the body after install() would
    // save the adapter itself.
    std::shared_ptr<EmailStoreAccess> previous = EmailStoreAccess::installed();
    explicit InstalledStore(EmailStore &store) { EmailStoreAccess::install(std::make_shared<StoreAdapter>(store)); }
    // As a local declared after the fixture, this object is destroyed first, so the adapter is
    // uninstalled while the store it refers to still exists.
    ~InstalledStore() { EmailStoreAccess::install(previous); }
};

} // namespace

// The first test works on the local database alone; the other two talk to the mail server and skip
// themselves when the rig is not running.
class TestRuleEditorRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void findOrCreateKeepsExistingRows();
    void newFolderIsCreatedOnTheServer();
    void moveRuleMovesOnTheServer();
};

void TestRuleEditorRig::findOrCreateKeepsExistingRows()
{
    ViewModelFixture f(QStringLiteral("rules-find-or-create"));
    const EmailAccount account = f.addAccount();
    // The counts 7 and 42 are there to be lost: a find-or-create that merged the request into this
    // row would replace them with zeros.
    EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                      QStringLiteral("INBOX"), 7, 42);
    f.data().db().write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, inbox); });
    const EmailFolder work = f.addFolder(account.id, QStringLiteral("Work"), EmailFolderType::custom);

    // Every field of the request that could overwrite the stored row differs from it: a fresh id,
    // a lower-case name and path, the custom type and zero counts. The comparisons below therefore
    // show which of the two came back.
    EmailFolder asked(uuid::create(), account.id, QStringLiteral("inbox"), EmailFolderType::custom,
                      QStringLiteral("inbox"), 0, 0);
    const auto found = await(f.store().findOrCreateFolderByPath(asked));
    QVERIFY(found);
    QCOMPARE(found->id, inbox.id);
    QCOMPARE(found->type, EmailFolderType::inbox);
    QCOMPARE(found->unreadCount, 7);
    QCOMPARE(found->totalCount, 42);

    // Mailbox names other than INBOX are case-sensitive: "work" is another mailbox.
    EmailFolder lower(uuid::create(), account.id, QStringLiteral("work"), EmailFolderType::custom,
                      QStringLiteral("work"), 0, 0);
    const auto created = await(f.store().findOrCreateFolderByPath(lower));
    QVERIFY(created);
    // A folder that was not found is stored under the id the caller supplied, so the request's id
    // can be used to look for the row afterwards.
    QCOMPARE(created->id, lower.id);
    const QList<EmailFolder> folders = f.store().folders(account.id);
    // The path is compared exactly, so this also shows that the stored spelling was not changed to
    // the requested "inbox".
    QCOMPARE(std::count_if(folders.begin(), folders.end(), [](const EmailFolder &x) { return x.path == "INBOX"; }), 1);
    QVERIFY(std::any_of(folders.begin(), folders.end(), [&](const EmailFolder &x) { return x.id == work.id; }));
    QVERIFY(std::any_of(folders.begin(), folders.end(), [&](const EmailFolder &x) { return x.id == lower.id; }));
    // The earlier checks looked at the returned value; this one looks at the store's own list,
    // where the count must be intact as well.
    for (const EmailFolder &x : folders)
        if (x.id == inbox.id)
            QCOMPARE(x.totalCount, 42);
}

void TestRuleEditorRig::newFolderIsCreatedOnTheServer()
{
    // QSKIP returns from the test function, so nothing below runs without the server.
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("rulesfolder"));
    // An empty address is how a failed user creation shows up here, and the rest of the test would
    // have no mailbox to work on.
    QVERIFY(!user.address.isEmpty());
    ViewModelFixture f(QStringLiteral("rules-folder-rig"), false, rigMailOptions(user.password));
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                      QStringLiteral("INBOX"), 3, 9);
    f.data().db().write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, inbox); });
    // Both rows were written straight to the database. The two loads bring them into the store,
    // whose accounts() and folders() then feed the model.
    await(f.store().loadAccounts());
    await(f.store().loadFolders());

    // The service gets empty hooks because this test creates folders and runs no rule.
    EmailRuleService rules(f.data().db(), {});
    EmailService *mail = &f.mail();
    // The lambda captures a raw pointer to the fixture's mail service. The fixture is declared
    // before the model and so is destroyed after it.
    RuleEditorModel model(RuleEditorModel::servicesOver(rules, f.store(), [mail](EmailAccount a, QString name) {
        return mail->createFolder(std::move(a), std::move(name));
    }));
    // The model takes folders only when they are handed to it, so each change in the store is
    // forwarded. With the model as context object the connection ends when the model is destroyed.
    QObject::connect(&f.store(), &EmailStore::foldersChanged, &model, [&] { model.setFolders(f.store().folders()); });
    model.setAccounts(f.store().accounts(), account.id);
    model.setFolders(f.store().folders());

    // The surrounding spaces must be trimmed and the slash kept: " Clients/ACME " becomes the
    // server path "Clients/ACME", while the status text and the folder list show the leaf "ACME".
    model.newFolderName = QStringLiteral(" Clients/ACME ");
    await(model.createNewFolder());
    QCOMPARE(model.statusText(), QStringLiteral("已创建文件夹「ACME」并设为移动目标。"));
    QVERIFY(model.moveToFolderId);
    // Kept for the third request below, which has to select this same folder again.
    const auto acme = model.moveToFolderId;
    QStringList offered;
    for (const EmailFolder &x : model.moveTargetFolders())
        offered << x.leafName();
    QVERIFY2(offered.contains(QStringLiteral("ACME")), qPrintable(offered.join(u',')));
    // The list is fetched from the server, because a row in the store alone would not prove that
    // the CREATE arrived there.
    const auto listed = await(mail->fetchFolders(account));
    QVERIFY(listed);
    QStringList paths;
    for (const EmailFolder &x : listed.value())
        paths << x.path;
    QVERIFY2(paths.contains(QStringLiteral("Clients/ACME")), qPrintable(paths.join(u',')));

    // "inbox" names the server's INBOX: whatever the server answers, INBOX keeps its type and counts.
    model.newFolderName = QStringLiteral("inbox");
    await(model.createNewFolder());
    QVERIFY(!model.isWorking());
    int inboxes = 0;
    // The comparison ignores case so that a second row spelled "inbox" would be caught too: its id
    // would differ from the original's.
    for (const EmailFolder &x : f.store().folders(account.id))
        if (x.path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) {
            ++inboxes;
            QCOMPARE(x.id, inbox.id);
            QCOMPARE(x.type, EmailFolderType::inbox);
            QCOMPARE(x.totalCount, 9);
            QCOMPARE(x.unreadCount, 3);
        }
    QCOMPARE(inboxes, 1);
    QCOMPARE(model.moveToFolderId, std::optional(inbox.id));

    // The same name again finds the stored folder; a mailbox the server has but the store does
    // not is refused by the server, and nothing is stored.
    model.newFolderName = QStringLiteral("Clients/ACME");
    await(model.createNewFolder());
    QCOMPARE(model.moveToFolderId, acme);
    // This creates the mailbox on the server without going through the store, which is what makes
    // the two disagree.
    QVERIFY(createMailbox(user, QStringLiteral("Elsewhere")));
    const qsizetype before = f.store().folders(account.id).size();
    model.newFolderName = QStringLiteral("Elsewhere");
    await(model.createNewFolder());
    // Only the fixed start of the message is compared; what follows it is left open and printed on
    // failure.
    QVERIFY2(model.statusText().startsWith(QStringLiteral("创建文件夹失败：")), qPrintable(model.statusText()));
    QCOMPARE(f.store().folders(account.id).size(), before);
}

void TestRuleEditorRig::moveRuleMovesOnTheServer()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("rulesmove"));
    QVERIFY(!user.address.isEmpty());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Three messages with distinct dates share the subject text the rule will look for. The count
    // of 3 is what every later size and match check expects.
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), {now.addSecs(-300), now.addSecs(-200), now.addSecs(-100)},
                        QStringLiteral("Move me")));
    ViewModelFixture f(QStringLiteral("rules-move-rig"), false, rigMailOptions(user.password));
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    // The adapter has to be in place before the rule runs, since background moves reach the store
    // through the installed access.
    InstalledStore installed(f.store());
    EmailService *mail = &f.mail();
    const auto synced = await(mail->syncMessages(account, inbox, std::nullopt, 10));
    QVERIFY(synced);
    QCOMPARE(synced->size(), 3);
    // The messages are stored locally first, because the final query looks for these three rows
    // after the move.
    QVERIFY(await(f.store().saveFetchedMessages(synced.value(), inbox)));

    EmailStore *store = &f.store();
    EmailRuleService::Hooks hooks;
    // The pending moves are noted before the background move starts, so the store knows of them by
    // the time any result is recorded. A message without a folder has no source to note and is
    // skipped there, yet it is still passed on.
    hooks.moveOnServer = [store, mail](QUuid accountId, QUuid target, QList<EmailMessage> copies) {
        for (const EmailMessage &m : std::as_const(copies))
            if (m.folderId)
                store->notePendingServerMove(m, *m.folderId);
        // The list is moved from here, so this has to stay after the loop that reads it.
        mail->moveMessagesInBackground(accountId, target, std::move(copies));
    };
    EmailRuleService rules(f.data().db(), hooks);
    RuleEditorModel model(RuleEditorModel::servicesOver(rules, f.store(), [mail](EmailAccount a, QString name) {
        return mail->createFolder(std::move(a), std::move(name));
    }));
    // This test never calls setFolders itself; the new folder reaches the model through this
    // signal.
    QObject::connect(&f.store(), &EmailStore::foldersChanged, &model, [&] { model.setFolders(f.store().folders()); });
    model.setAccounts(f.store().accounts(), account.id);
    model.newFolderName = QStringLiteral("Clients/ACME");
    await(model.createNewFolder());
    QVERIFY(model.moveToFolderId);
    const QUuid target = *model.moveToFolderId;
    // The draft needs only a name and a condition, as creating the folder has already set the move
    // target.
    model.draftName = QStringLiteral("Move");
    model.subjectContains = QStringLiteral("Move me");
    await(model.saveCurrentRule());
    QCOMPARE(model.statusText(), QStringLiteral("规则已保存。"));

    // The spy has to exist before the rule runs, or a move that finishes quickly would go
    // unrecorded.
    QSignalSpy moved(mail, &EmailService::backgroundMoveFinished);
    await(model.runSelectedRule(true));
    QVERIFY2(model.statusText().contains(QStringLiteral("命中 3 封")), qPrintable(model.statusText()));
    // The signal may already have arrived while the run was awaited. Checking the count first
    // avoids waiting 20 seconds for a second one.
    QVERIFY(moved.count() > 0 || moved.wait(20000));
    QCOMPARE(moved.first().at(2).toInt(), 3);

    const EmailFolder acme = *f.store().folder(target);
    const auto onServer = await(mail->syncMessages(account, acme, std::nullopt, 10));
    QVERIFY(onServer);
    QCOMPARE(onServer->size(), 3);
    // These are the UIDs the messages have in the target mailbox, against which the stored rows
    // are checked below.
    QSet<quint32> serverUids;
    for (const EmailMessage &m : onServer.value())
        serverUids.insert(*m.uid);
    const auto inboxNow = await(mail->syncMessages(account, inbox, std::nullopt, 10));
    QVERIFY(inboxNow);
    // An empty INBOX shows the messages were moved and not merely copied.
    QVERIFY(inboxNow->isEmpty());
    // Every stored row is in the target folder with the server's new UID, or with none.
    const QList<SqliteRow> rows = f.data().db().read([&](SqliteConnection &c) {
        // The rows are read by SQL for the whole account, so a leftover row in INBOX or a
        // duplicate would raise the count above 3.
        return c.query(QStringLiteral("SELECT folder_id, uid FROM email_messages WHERE account_id = ?"),
                       {uuid::toText(account.id)});
    });
    QCOMPARE(rows.size(), 3);
    for (const SqliteRow &row : rows) {
        QCOMPARE(row[QStringLiteral("folder_id")].text(), std::optional(uuid::toText(target)));
        // A NULL uid gives an empty optional and is accepted; a UID that is present must be one
        // from the target mailbox, so the old INBOX value cannot linger unless it happens to be in
        // that set.
        if (const auto uid = row[QStringLiteral("uid")].integer())
            QVERIFY2(serverUids.contains(quint32(*uid)), qPrintable(QString::number(*uid)));
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included
// here, after the class definition.
ORVELLE_TEST(TestRuleEditorRig)
#include "test_rule_editor_rig.moc"
