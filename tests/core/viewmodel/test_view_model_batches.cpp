// The multi-selection and navigation, and the batches over it: only shown mail is touched, every
// copy of a message changes, messages already in the target state cost no store call, read state
// of a whole account against the rig, moves across accounts, tags and their statistics.
#include "database/email_account_row.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/uuid.h"
#include "transport/email_store_access.h"
#include "transport/libetpan/lib_etpan_imap_session.h"
#include "transport/libetpan/mail_session_config.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Checks multi-selection, navigation and batch operations at growing depth. Selection and
// navigation run on the rows built here, which exist in no store and so fit only tests that stay
// inside the view model. The batch tests save messages, load their folders into the store, copy
// them into the view model, select some and await the batch, then compare the view model's lists,
// the store and the database. With the mail rig available, a separate IMAP session also reads what
// the server ended up with.
QList<EmailMessage> rows(int count)
{
    QList<EmailMessage> list;
    for (int i = 0; i < count; ++i) {
        EmailMessage m;
        m.accountId = QUuid::createUuid();
        m.subject = QStringLiteral("row %1").arg(i);
        list.append(m);
    }
    return list;
}

// Turns the selected ids into row numbers by walking the displayed list, so the result is
// ascending whatever order the id set has. Selected ids that are not displayed simply do not
// appear.
QList<int> positions(const EmailViewModel &vm)
{
    QList<int> at;
    for (int i = 0; i < vm.displayedMessages().size(); ++i)
        if (vm.selectedMessageIds().contains(vm.displayedMessages().at(i).id))
            at.append(i);
    return at;
}

// A server mailbox as a second client sees it: subject -> (UID, seen).
QHash<QString, QPair<quint32, bool>> serverState(const RigUser &user, const QString &mailbox)
{
    // Stays empty when connecting, logging in or selecting fails, so callers check the size before
    // looping over the result. Keyed by subject, two messages with the same subject in one mailbox
    // would merge into one entry.
    QHash<QString, QPair<quint32, bool>> out;
    MailSessionConfig c;
    c.host = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST");
    c.port = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT");
    c.encryption = EmailEncryption::ssl;
    c.username = user.address;
    c.password = user.password;
    LibEtPanIMAPSession s(c);
    if (!s.connect() || !s.login() || !s.selectFolder(mailbox))
        return out;
    // The range runs from the first UID to the largest a 32-bit number can hold, so it covers the
    // whole mailbox.
    const auto uids = s.fetchMessagesFromUID(1, 4294967295U);
    if (uids && !uids->isEmpty())
        if (const auto headers = s.fetchBatchMessageHeadersWithUIDs(*uids))
            for (const ImapHeaderDictionary &h : *headers)
                out.insert(h.value(QStringLiteral("subject")).toString(),
                           qMakePair(quint32(h.value(QStringLiteral("uid")).toULongLong()),
                                     h.value(QStringLiteral("seen")).toBool()));
    s.disconnect();
    return out;
}

// Matches the whole path exactly and returns a copy, or nothing when the account has no such
// folder.
std::optional<EmailFolder> folderAt(ViewModelFixture &f, const QUuid &accountId, const QString &path)
{
    for (const EmailFolder &folder : f.store().folders(accountId))
        if (folder.path == path)
            return folder;
    return std::nullopt;
}

// Writes the account into the database, reloads the store so that it knows the account, then
// merges each folder the server lists. A failed fetch is not reported here: the account comes back
// without folders, and callers notice when folderAt finds none.
EmailAccount addRigAccount(ViewModelFixture &f, const RigUser &user, bool isDefault)
{
    EmailAccount account = rigAccount(user);
    account.isDefault = isDefault;
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    const auto fetched = await(f.mail().fetchFolders(account));
    if (fetched)
        for (const EmailFolder &folder : *fetched)
            await(f.store().findOrMergeFolder(folder));
    return account;
}

// The fixture's store as the mail service's store access (folders to resolve, moves to record).
struct InstalledStore {
    // Declare this after the fixture: locals are destroyed in reverse order, so the access is
    // withdrawn before the store it refers to goes away.
    explicit InstalledStore(EmailStore &store) { store.installAsShared(); }
    ~InstalledStore() { EmailStoreAccess::install(nullptr); }
};

// Host and port come from the rig's environment variables; the login is the user's own, so a test
// can open its own session beside the mail service's.
MailSessionConfig rigSessionConfigFor(const RigUser &user)
{
    MailSessionConfig c;
    c.host = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST");
    c.port = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT");
    c.encryption = EmailEncryption::ssl;
    c.username = user.address;
    c.password = user.password;
    return c;
}

// Asks the database directly, so a change made only in the lists held in memory does not satisfy
// it.
bool storedRead(ViewModelFixture &f, const QUuid &id)
{
    return f.data().db().read([&](SqliteConnection &c) {
        return c.scalar(QStringLiteral("SELECT is_read FROM email_messages WHERE id = ?"), {uuid::toText(id)})
                   .toInteger() != 0;
    });
}
} // namespace

class TestViewModelBatches : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selection_data();
    void selection();
    void selectAllComparesCounts();
    void navigation_data();
    void navigation();
    void hiddenMailUntouched();
    void everyCopyChangesAndSameStateCostsNothing();
    void markAllChangesEveryLoadedList_data();
    void markAllChangesEveryLoadedList();
    void markAllAgainstTheRig();
    void batchFlagsReachTheServer();
    void moveAcrossAccounts();
    void tags();
    void tagStatisticsSkipLockedAndLimit();
};

void TestViewModelBatches::selection_data()
{
    // Steps: "t<n>" toggle, "e<n>" shift-click, "m" mode, "x" toggle of an id the list lacks.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("anchor"); // -1: none, -2: the missing id
    QTest::addColumn<bool>("multiSelect");
    // Row 2 becomes the anchor, e5 selects 2 to 5, and e0 adds 0 to 2. A second shift-click
    // extends from the same anchor and keeps the earlier range, which gives 0 to 5.
    QTest::newRow("anchor 2, then 5, then 0")
        << QStringList{"t2", "e5", "e0"} << QList<int>{0, 1, 2, 3, 4, 5} << 2 << true;
    // With nothing to extend from, a shift-click selects the one row and makes it the anchor.
    QTest::newRow("shift-click without anchor") << QStringList{"e4"} << QList<int>{4} << 4 << true;
    // The anchor's id is not in the list, so no range can be drawn; the click falls back to row 3
    // alone, which becomes the new anchor.
    QTest::newRow("missing anchor") << QStringList{"x", "e3"} << QList<int>{3} << 3 << true;
    // The range would be the anchor itself, so the click toggles it: row 2 was selected and is now
    // off. The mode stays on, unlike after the two plain toggles in the next row.
    QTest::newRow("shift-click on the anchor") << QStringList{"t2", "e2"} << QList<int>{} << 2 << true;
    QTest::newRow("toggle twice keeps the anchor") << QStringList{"t1", "t1"} << QList<int>{} << 1 << false;
    // Leaving the mode drops the selected rows and the anchor together, and the row after this one
    // shows that entering it again does not bring them back.
    QTest::newRow("mode off clears") << QStringList{"m", "t1", "t2", "m"} << QList<int>{} << -1 << false;
    QTest::newRow("mode on again starts empty") << QStringList{"m", "t1", "m", "m"} << QList<int>{} << -1 << true;
}

void TestViewModelBatches::selection()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, selected);
    QFETCH(int, anchor);
    QFETCH(bool, multiSelect);
    ViewModelFixture f(QStringLiteral("vm-selection"));
    auto vm = f.makeViewModel();
    const QList<EmailMessage> list = rows(10);
    vm->setDisplayedMessages(list);
    const QUuid missing = QUuid::createUuid();
    // Replays the steps in order; for t and e the digits after the letter are the row's position
    // in the list.
    for (const QString &step : steps) {
        if (step == u"m")
            vm->toggleMultiSelectMode();
        else if (step == u"x")
            vm->toggleSelection(missing);
        else if (step.startsWith(u't'))
            vm->toggleSelection(list.at(step.mid(1).toInt()).id);
        else
            vm->extendSelection(list.at(step.mid(1).toInt()).id);
    }
    QCOMPARE(positions(*vm), selected);
    const std::optional<QUuid> expectedAnchor = anchor >= 0 ? std::optional<QUuid>(list.at(anchor).id) : std::nullopt;
    QCOMPARE(vm->selectionAnchorId(), expectedAnchor);
    QCOMPARE(vm->isMultiSelectMode(), multiSelect);
}

void TestViewModelBatches::selectAllComparesCounts()
{
    ViewModelFixture f(QStringLiteral("vm-select-all"));
    auto vm = f.makeViewModel();
    const QList<EmailMessage> list = rows(10);
    vm->setDisplayedMessages(list);
    // Three of ten rows are selected, so the counts differ and the first toggle fills the
    // selection up. The second finds ten against ten and clears it.
    for (int i : {1, 4, 7})
        vm->toggleSelection(list.at(i).id);
    vm->toggleSelectAll();
    QCOMPARE(vm->selectedMessageIds().size(), 10);
    vm->toggleSelectAll();
    QVERIFY(vm->selectedMessageIds().isEmpty());
    // Ten ids of an earlier list: the counts match, so the set clears.
    EmailViewModel::UuidSet stale;
    for (const EmailMessage &m : rows(10))
        stale.insert(m.id);
    vm->setSelectedMessageIds(stale);
    vm->toggleSelectAll();
    QVERIFY(vm->selectedMessageIds().isEmpty());
    // Clearing through select-all also leaves the mode.
    QVERIFY(!vm->isMultiSelectMode());
}

void TestViewModelBatches::navigation_data()
{
    QTest::addColumn<int>("shown"); // -1 none, -2 a message filtered out of the list
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("expected"); // -1 none, -2 unchanged filtered one
    QTest::addColumn<int>("count");
    // From nothing, next opens the first row, while previous a few rows down opens none. Neither
    // wraps: next stays on row 4 and previous on row 0.
    QTest::newRow("next from nothing") << -1 << "next" << 0 << 5;
    QTest::newRow("next in the middle") << 2 << "next" << 3 << 5;
    QTest::newRow("next on the last") << 4 << "next" << 4 << 5;
    QTest::newRow("previous from nothing") << -1 << "previous" << -1 << 5;
    QTest::newRow("previous on the first") << 0 << "previous" << 0 << 5;
    QTest::newRow("previous in the middle") << 3 << "previous" << 2 << 5;
    // The open message has no position in the list, so a neighbour cannot be worked out and the
    // selection stays where it is.
    QTest::newRow("next, shown filtered out") << -2 << "next" << -2 << 5;
    QTest::newRow("previous, shown filtered out") << -2 << "previous" << -2 << 5;
    QTest::newRow("first") << 3 << "first" << 0 << 5;
    QTest::newRow("last") << 1 << "last" << 4 << 5;
    QTest::newRow("next on an empty list") << -1 << "next" << -1 << 0;
    QTest::newRow("last on an empty list") << -1 << "last" << -1 << 0;
}

void TestViewModelBatches::navigation()
{
    QFETCH(int, shown);
    QFETCH(QString, operation);
    QFETCH(int, expected);
    QFETCH(int, count);
    ViewModelFixture f(QStringLiteral("vm-navigation"));
    auto vm = f.makeViewModel();
    const QList<EmailMessage> list = rows(count);
    vm->setDisplayedMessages(list);
    const QUuid filtered = QUuid::createUuid();
    // Translates the table's codes into ids for both the starting message and the expected one.
    // The return type is spelled out because the branches return different types.
    auto idAt = [&](int at) -> std::optional<QUuid> {
        if (at == -1)
            return std::nullopt;
        if (at == -2)
            return filtered;
        return list.at(at).id;
    };
    vm->setSelectedMessageId(idAt(shown));
    if (operation == u"next")
        vm->selectNextMessage();
    else if (operation == u"previous")
        vm->selectPreviousMessage();
    else if (operation == u"first")
        vm->selectFirstMessage();
    else
        vm->selectLastMessage();
    QCOMPARE(vm->selectedMessageId(), idAt(expected));
}

void TestViewModelBatches::hiddenMailUntouched()
{
    ViewModelFixture f(QStringLiteral("vm-hidden"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    QList<EmailMessage> seeded;
    for (int i = 0; i < 3; ++i) {
        EmailMessage m =
            StoreFixture::message(account.id, inbox.id, -60.0 * i, QStringLiteral("<h-%1@example.org>").arg(i));
        // The middle message gets another category, so the tab chosen later hides that one and
        // leaves messages 0 and 2.
        m.aiCategory = i == 1 ? EmailCategory::promotions : EmailCategory::primary;
        seeded.append(m);
    }
    f.data().saveMany(seeded);
    f.loadFolderIntoStore(inbox.id, 3);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setSelectedFolderId(inbox.id);
    vm->setMessages(f.store().messages().value(inbox.id));
    QCOMPARE(vm->displayedMessages().size(), 3);
    // All three are selected while all are still shown, so the hidden one stays in the set and the
    // batches themselves must leave it out.
    for (const EmailMessage &m : seeded)
        vm->toggleSelection(m.id);
    // The category tab hides one of the three.
    const QUuid hidden = seeded.at(1).id;
    vm->setSelectedCategory(EmailCategory::primary);
    QCOMPARE(vm->displayedMessages().size(), 2);

    // Read state, star and tag go through three different batches; each has to limit itself to
    // mail that is both selected and shown.
    await(vm->markSelectedMessagesAsRead());
    await(vm->setStarStateForSelectedMessages(true));
    await(vm->addTagToSelectedMessages(QStringLiteral("visible")));
    for (const EmailMessage &m : seeded) {
        // Messages 0 and 2 must have changed and message 1 must not, in the database for the read
        // state and in the store for star and tag.
        const bool touched = m.id != hidden;
        QCOMPARE(storedRead(f, m.id), touched);
        const auto stored = f.store().message(m.id);
        QVERIFY(stored);
        QCOMPARE(stored->isStarred, touched);
        QCOMPARE(stored->aiTags.contains(QStringLiteral("visible")), touched);
    }
    QCOMPARE(vm->selectedMessageIds().size(), 3); // the set stays as it was
}

void TestViewModelBatches::everyCopyChangesAndSameStateCostsNothing()
{
    ViewModelFixture f(QStringLiteral("vm-copies"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account.id, QStringLiteral("Archive"), EmailFolderType::archive);
    f.publishFolders();
    // The two messages share a Message-ID, which makes them copies of one mail in two folders. The
    // Inbox copy alone is shown and selected.
    EmailMessage inInbox = StoreFixture::message(account.id, inbox.id, -60, QStringLiteral("<same@example.org>"));
    EmailMessage inArchive = StoreFixture::message(account.id, archive.id, -60, QStringLiteral("<same@example.org>"));
    inInbox.subject = inArchive.subject = QStringLiteral("Same");
    f.data().saveMany({inInbox, inArchive});
    f.loadFolderIntoStore(inbox.id, 1);
    // The Archive copy is loaded too, so that its list in the store can be checked as well as its
    // database row.
    f.loadFolderIntoStore(archive.id, 1);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setMessages(f.store().messages().value(inbox.id));
    vm->setDisplayedMessages(vm->messages());
    vm->toggleSelection(inInbox.id);

    await(vm->markSelectedMessagesAsRead());
    QVERIFY(storedRead(f, inInbox.id));
    QVERIFY(storedRead(f, inArchive.id));
    // The copy that was never shown has changed in the store's own list, and the next check finds
    // the change in the view model's list.
    QVERIFY(f.store().messages().value(archive.id).constFirst().isRead);
    QVERIFY(vm->messages().constFirst().isRead);

    // The spy starts after the first mark, so a count of zero covers exactly the two calls that
    // have nothing to change.
    QSignalSpy storeChanges(&f.store(), &EmailStore::changed);
    await(vm->markSelectedMessagesAsRead()); // already read: no store call
    await(vm->unstarSelectedMessages());     // already unstarred
    QCOMPARE(storeChanges.count(), 0);
    QVERIFY(!vm->errorMessage());

    await(vm->markSelectedMessagesAsUnread());
    QVERIFY(!storedRead(f, inArchive.id));
    // markSelectedAsUnread works on the open message, not on the multi-selection, and unlike the
    // batch it writes even when the state is already right.
    vm->setSelectedMessageId(inInbox.id);
    await(vm->markSelectedAsUnread()); // already unread: still written
    QVERIFY(storeChanges.count() > 1);
}

// The two rows differ in what the view model shows: the folder's list, or search results, which
// are kept in a list of their own.
void TestViewModelBatches::markAllChangesEveryLoadedList_data()
{
    QTest::addColumn<bool>("searching");
    QTest::newRow("the rebuild brings the changed rows") << false;
    QTest::newRow("search results are changed row by row") << true;
}

void TestViewModelBatches::markAllChangesEveryLoadedList()
{
    QFETCH(bool, searching);
    ViewModelFixture f(QStringLiteral("vm-mark-all-lists"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    const EmailFolder archive = f.addFolder(account.id, QStringLiteral("Archive"), EmailFolderType::archive);
    f.publishFolders();
    // One mail in two folders: the Inbox copy is listed below, the Archive copy is not, yet both
    // have to end up read.
    EmailMessage inInbox = StoreFixture::message(account.id, inbox.id, 60, QStringLiteral("<pair@example.org>"));
    EmailMessage inArchive = StoreFixture::message(account.id, archive.id, 60, QStringLiteral("<pair@example.org>"));
    inInbox.subject = inArchive.subject = QStringLiteral("mark pair");
    f.data().saveMany({inInbox, inArchive});
    const QList<EmailMessage> seeded = f.seedMessages(account.id, inbox.id, 4, QStringLiteral("mark"), 0);
    f.loadFolderIntoStore(inbox.id, 5);
    f.loadFolderIntoStore(archive.id, 1);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    vm->setSelectedFolderId(inbox.id);
    // Fills the view model from the store: the Inbox copy of the pair and the four seeded messages
    // make 5.
    await(vm->processMessagesInBackground(false));
    QCOMPARE(vm->messages().size(), 5);
    if (searching) {
        // The results are put in by hand, so the test does not depend on a search having run.
        vm->setSearchText(QStringLiteral("mark"));
        vm->setSearchResults(vm->messages());
    }

    await(vm->markAllMessagesAsRead(account.id));
    QCOMPARE(vm->messages().size(), 5);
    for (const EmailMessage &m : vm->messages())
        QVERIFY2(m.isRead, qPrintable(m.subject));
    // Displayed rows and loaded messages are separate lists, so each is checked.
    for (const EmailMessage &m : vm->displayedMessages())
        QVERIFY2(m.isRead, qPrintable(m.subject));
    if (searching) {
        QCOMPARE(vm->searchResults().size(), 5);
        for (const EmailMessage &m : vm->searchResults())
            QVERIFY2(m.isRead, qPrintable(m.subject));
    }
    // Both folders' lists in the store are walked, which takes in the Archive copy that the view
    // model never listed.
    for (const EmailFolder &folder : {inbox, archive})
        for (const EmailMessage &m : f.store().messages().value(folder.id))
            QVERIFY2(m.isRead, qPrintable(m.subject));
    // The database must agree with the lists, for the unlisted copy as for the seeded mail.
    QVERIFY(storedRead(f, inArchive.id));
    for (const EmailMessage &m : seeded)
        QVERIFY(storedRead(f, m.id));
}

void TestViewModelBatches::markAllAgainstTheRig()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmmarkall"));
    // Five dates, one hour apart, from one to five hours ago.
    QList<QDateTime> dates;
    for (int i = 0; i < 5; ++i)
        dates << QDateTime::currentDateTimeUtc().addSecs(-3600 * (i + 1));
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), dates, QStringLiteral("Unread")));
    ViewModelFixture f(QStringLiteral("vm-mark-all"), true, rigMailOptions(user.password));
    InstalledStore installed(f.store());
    const EmailAccount account = addRigAccount(f, user, true);
    const std::optional<EmailFolder> inbox = folderAt(f, account.id, QStringLiteral("INBOX"));
    QVERIFY(inbox);
    int badge = 0;
    // The hook counts badge refreshes. It refers to the local counter, which is declared before
    // the view model and so outlives it.
    auto vm = f.makeViewModel([&](EmailViewModel::Services &s) { s.scheduleBadgeRefresh = [&badge] { ++badge; }; });
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    vm->setSelectedFolderId(inbox->id);
    await(vm->loadMessagesAsync());
    QCOMPARE(vm->messages().size(), 5);

    await(vm->markAllMessagesAsRead(account.id));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    // One refresh for the whole batch of five, not one for each message.
    QCOMPARE(badge, 1);
    for (const EmailMessage &m : vm->messages())
        QVERIFY(m.isRead);
    const auto state = serverState(user, QStringLiteral("INBOX"));
    // The size is checked first, since an empty result would pass the loop below without testing
    // anything.
    QCOMPARE(state.size(), 5);
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        QVERIFY2(it.value().second, qPrintable(it.key()));

    // Nothing unread: nothing happens at all.
    await(vm->markAllMessagesAsRead(account.id));
    QCOMPARE(badge, 1);

    // A message whose server folder does not exist: marked locally, the server part reported.
    const EmailFolder nowhere = f.addFolder(account.id, QStringLiteral("Nowhere"), EmailFolderType::custom);
    f.publishFolders();
    EmailMessage lost = StoreFixture::message(account.id, nowhere.id, -30, QStringLiteral("<lost@example.org>"));
    // With a UID the message looks like one that came from the server, though the server has no
    // such folder.
    lost.uid = 7;
    f.data().save(lost);
    f.loadFolderIntoStore(nowhere.id, 1);
    await(vm->markAllMessagesAsRead(account.id));
    QVERIFY(vm->errorMessage());
    // Only the fixed beginning is compared; the reason that follows the colon is left open.
    QVERIFY2(vm->errorMessage()->startsWith(QStringLiteral("邮件已在本地标为已读，但部分状态未同步到服务器: ")),
             qPrintable(*vm->errorMessage()));
    // The failed server part does not undo the local mark, neither in the database nor in the
    // store's list.
    QVERIFY(storedRead(f, lost.id));
    QVERIFY(f.store().messages().value(nowhere.id).constFirst().isRead);
}

// Select Several's marks, the batch star and Mark All as Read reach the server, every copy of a
// message included.
void TestViewModelBatches::batchFlagsReachTheServer()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmflags"));
    // The mailbox has to exist before the append below and before addRigAccount lists the server's
    // folders.
    QVERIFY(createMailbox(user, QStringLiteral("Archive")));
    // Builds a minimal raw mail with CRLF line ends and the blank line that parts headers from
    // body. The declared return type makes the result a finished QByteArray before the temporaries
    // in the chain go away.
    auto mail = [](const QString &subject, const QString &id) -> QByteArray {
        return "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject.toUtf8() +
            "\r\nDate: " + QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::RFC2822Date).toUtf8() +
            "\r\nMessage-ID: " + id.toUtf8() + "\r\n\r\nBody\r\n";
    };
    for (int i = 0; i < 3; ++i)
        QVERIFY(appendMessage(user, QStringLiteral("INBOX"),
                              mail(QStringLiteral("Batch %1").arg(i), QStringLiteral("<batch-%1@x>").arg(i))) > 0);
    // The same Message-ID goes into both mailboxes, which makes these two appends copies of one
    // message.
    QVERIFY(appendMessage(user, QStringLiteral("INBOX"), mail(QStringLiteral("Both"), QStringLiteral("<both@x>"))) > 0);
    QVERIFY(appendMessage(user, QStringLiteral("Archive"), mail(QStringLiteral("Both"), QStringLiteral("<both@x>"))) >
            0);
    ViewModelFixture f(QStringLiteral("vm-batch-flags"), true, rigMailOptions(user.password));
    InstalledStore installed(f.store());
    const EmailAccount account = addRigAccount(f, user, true);
    const std::optional<EmailFolder> inbox = folderAt(f, account.id, QStringLiteral("INBOX"));
    const std::optional<EmailFolder> archive = folderAt(f, account.id, QStringLiteral("Archive"));
    QVERIFY(inbox && archive);
    // The view model loads just the selected Inbox, so Archive is synced here; otherwise the store
    // would not know the second copy that is to be marked.
    QVERIFY(await(f.store().syncFolder(account, *archive, std::nullopt, &f.mail())));
    // The badge hook keeps the process-wide store (and its store access) out of the test.
    auto vm = f.makeViewModel([](EmailViewModel::Services &s) { s.scheduleBadgeRefresh = [] {}; });
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    vm->setSelectedFolderId(inbox->id);
    await(vm->loadMessagesAsync());
    // Three batch mails and the Inbox copy of Both. The list may still be filling after the load
    // returns, so the comparison is retried.
    QTRY_COMPARE(vm->messages().size(), 4);
    // Looks up the local id by subject; a null id for an unlisted subject would select nothing and
    // let the server checks fail.
    auto idOf = [&](const QString &subject) {
        for (const EmailMessage &m : vm->messages())
            if (m.subject == subject)
                return m.id;
        return QUuid();
    };

    // Select Several -> Mark as Read, then the batch star over the same two.
    vm->toggleMultiSelectMode();
    vm->toggleSelection(idOf(QStringLiteral("Batch 0")));
    vm->toggleSelection(idOf(QStringLiteral("Batch 1")));
    await(vm->markSelectedMessagesAsRead());
    await(vm->starSelectedMessages());
    auto state = serverState(user, QStringLiteral("INBOX"));
    QVERIFY(state.value(QStringLiteral("Batch 0")).second && state.value(QStringLiteral("Batch 1")).second);
    // Batch 2 was not selected, so it must still be unseen: the batch did not simply mark the
    // whole mailbox.
    QVERIFY(!state.value(QStringLiteral("Batch 2")).second);
    // serverState carries no star, so this opens its own session and collects the UIDs of the
    // flagged messages.
    const auto flaggedUids = [&] {
        LibEtPanIMAPSession s(rigSessionConfigFor(user));
        QList<quint32> out;
        if (s.connect() && s.login() && s.selectFolder(QStringLiteral("INBOX")))
            if (const auto got = s.fetchFlags(s.fetchMessagesFromUID(1, 0).value(), std::nullopt))
                for (const ReportedFlags &r : *got)
                    if (r.flagged)
                        out.append(r.uid);
        return out;
    };
    // Exactly the two selected messages are starred, listed in UID order, which is the order they
    // were appended in.
    QCOMPARE(
        flaggedUids(),
        (QList<quint32>{state.value(QStringLiteral("Batch 0")).first, state.value(QStringLiteral("Batch 1")).first}));
    // Select Several -> Mark as Unread.
    await(vm->markSelectedMessagesAsUnread());
    state = serverState(user, QStringLiteral("INBOX"));
    QVERIFY(!state.value(QStringLiteral("Batch 0")).second && !state.value(QStringLiteral("Batch 1")).second);
    // Leaving the mode clears the selection, so the next step owes nothing to it.
    vm->toggleMultiSelectMode();

    // Mark All as Read: the Archive copy of "Both" too (the unread list holds one row per message).
    await(vm->markAllMessagesAsRead(account.id));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    for (const QString &mailbox : {QStringLiteral("INBOX"), QStringLiteral("Archive")}) {
        state = serverState(user, mailbox);
        // Guards the loop, which would pass untested on an empty mailbox or a failed login.
        QVERIFY(!state.isEmpty());
        for (auto it = state.cbegin(); it != state.cend(); ++it)
            QVERIFY2(it.value().second, qPrintable(mailbox + QLatin1Char(' ') + it.key()));
    }
    // No flag change may be left waiting to be sent.
    QVERIFY(await(f.store().unsentFlags(account.id))->isEmpty());
}

void TestViewModelBatches::moveAcrossAccounts()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser a = newRigUser(QStringLiteral("vmmovea"));
    QVERIFY(createMailbox(a, QStringLiteral("Target")));
    QVERIFY(appendDated(a, QStringLiteral("INBOX"), {QDateTime::currentDateTimeUtc().addSecs(-60)},
                        QStringLiteral("MoveA")));
    ViewModelFixture f(QStringLiteral("vm-move"), true, rigMailOptions(a.password));
    InstalledStore installed(f.store());
    const EmailAccount accountA = addRigAccount(f, a, true);
    const std::optional<EmailFolder> inboxA = folderAt(f, accountA.id, QStringLiteral("INBOX"));
    const std::optional<EmailFolder> target = folderAt(f, accountA.id, QStringLiteral("Target"));
    QVERIFY(inboxA && target);
    // The folder is loaded while still empty; the sync then brings in its one message.
    f.loadFolderIntoStore(inboxA->id, 0);
    await(f.store().syncFolder(accountA, *inboxA, std::nullopt, &f.mail()));
    const QList<EmailMessage> inA = f.store().messages().value(inboxA->id);
    QCOMPARE(inA.size(), 1);
    // Account B's message, as All Mail would list it beside A's.
    const EmailAccount accountB = f.addAccount([&](EmailAccount &acc) {
        acc.emailAddress = QStringLiteral("other@example.org");
        acc.isDefault = false;
    });
    const EmailFolder inboxB = f.addFolder(accountB.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailMessage fromB = StoreFixture::message(accountB.id, inboxB.id, -120, QStringLiteral("<b@example.org>"));
    fromB.uid = 1;
    f.data().save(fromB);

    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(accountA.id);
    vm->setSelectedFolderId(std::nullopt); // All Mail: the moved message stays listed
    vm->setMessages({inA.constFirst(), fromB});
    vm->setDisplayedMessages(vm->messages());
    vm->toggleMultiSelectMode();
    vm->toggleSelection(inA.constFirst().id);
    vm->toggleSelection(fromB.id);
    // A's message is also the open one, so the test can see that the move closes it.
    vm->setSelectedMessageId(inA.constFirst().id);
    await(vm->moveSelectedMessages(*target));
    // One message moved and one skipped. The summary appears through errorMessage, although the
    // move itself succeeded.
    QCOMPARE(vm->errorMessage().value_or(QString()),
             QStringLiteral("已移动 1 封，跳过 1 封（不属于目标文件夹所在账户或已在目标文件夹）"));
    // After the batch the selected ids, the mode, the anchor and the open message are all reset.
    QVERIFY(vm->selectedMessageIds().isEmpty());
    QVERIFY(!vm->isMultiSelectMode());
    QVERIFY(!vm->selectionAnchorId());
    QVERIFY(!vm->selectedMessageId());
    QCOMPARE(vm->messages().size(), 2);

    const auto onServer = serverState(a, QStringLiteral("Target"));
    QCOMPARE(onServer.size(), 1);
    const quint32 serverUid = onServer.cbegin().value().first;
    const QUuid movedId = inA.constFirst().id;
    // Looked up by the id it had before the move: the row keeps its local id while folder and UID
    // change. A missing row gives an empty folder and -1, which fail the comparisons below.
    const auto [storedFolder, storedUid] = f.data().db().read([&](SqliteConnection &c) {
        const auto row = c.queryOne(QStringLiteral("SELECT folder_id, uid FROM email_messages WHERE id = ?"),
                                    {uuid::toText(movedId)});
        return row ? qMakePair(row->value(0).toText(), row->value(1).toInteger()) : qMakePair(QString(), qint64(-1));
    });
    QCOMPARE(storedFolder, uuid::toText(target->id));
    // UIDs belong to a mailbox, so after the move the stored one must be the UID the message has
    // in Target, not its old one from the Inbox.
    QCOMPARE(storedUid, qint64(serverUid));
    QCOMPARE(serverState(a, QStringLiteral("INBOX")).size(), 0);
}

void TestViewModelBatches::tags()
{
    ViewModelFixture f(QStringLiteral("vm-tags"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    const QList<EmailMessage> seeded = f.seedMessages(account.id, inbox.id, 2, QStringLiteral("t"), 0);
    f.loadFolderIntoStore(inbox.id, 2);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setMessages(f.store().messages().value(inbox.id));
    vm->setDisplayedMessages(vm->messages());
    vm->toggleSelection(seeded.at(0).id);
    // Reads the tags from the view model's loaded messages, so these checks cover its list; the
    // store is asked separately further down.
    auto tagsOf = [&](const QUuid &id) {
        for (const EmailMessage &m : vm->messages())
            if (m.id == id)
                return m.aiTags;
        return QStringList();
    };

    // The flag is cleared first, so that the next check shows whether the call set it.
    vm->setTagStatsDirty(false);
    // Nothing but white space trims down to an empty tag, which is ignored and leaves the
    // statistics valid.
    await(vm->addTagToSelectedMessages(QStringLiteral(" \t\n ")));
    QVERIFY(!vm->tagStatsDirty());
    // White space around a tag is trimmed, so what gets stored is x.
    await(vm->addTagToSelectedMessages(QStringLiteral("  x \n")));
    QCOMPARE(tagsOf(seeded.at(0).id), QStringList{"x"});
    QVERIFY(vm->tagStatsDirty());
    QSignalSpy storeChanges(&f.store(), &EmailStore::changed);
    await(vm->addTagToSelectedMessages(QStringLiteral("x"))); // already there: no write
    QCOMPARE(storeChanges.count(), 0);
    // Tags differ by case: X is added beside x and not treated as a duplicate.
    await(vm->addTagToSelectedMessages(QStringLiteral("X")));
    QCOMPARE(tagsOf(seeded.at(0).id), (QStringList{"x", "X"}));

    // Renaming X to the x that is already there does not merge them; the message then carries x
    // twice.
    await(vm->renameAITag(QStringLiteral("X"), QStringLiteral("x"), seeded.at(0).id));
    QCOMPARE(tagsOf(seeded.at(0).id), (QStringList{"x", "x"}));
    // The recount publishes into cachedTagStats and counts tags, not messages: one message with x
    // twice gives 2.
    vm->tagStatistics();
    QCOMPARE(vm->cachedTagStats(), (EmailViewModel::TagCounts{{QStringLiteral("x"), 2}}));
    // Removing a tag takes out both occurrences, in the view model and in the store.
    await(vm->removeAITag(QStringLiteral("x"), seeded.at(0).id));
    QVERIFY(tagsOf(seeded.at(0).id).isEmpty());
    QVERIFY(f.store().message(seeded.at(0).id)->aiTags.isEmpty());

    vm->setTagStatsDirty(false);
    await(vm->removeAITag(QStringLiteral("x"), QUuid::createUuid())); // not loaded: nothing
    QVERIFY(!vm->tagStatsDirty());
    // This message never had the tag, yet it is loaded, so the call goes through and marks the
    // statistics as dirty.
    await(vm->removeAITag(QStringLiteral("absent"), seeded.at(1).id)); // still written, dirty
    QVERIFY(vm->tagStatsDirty());
    QVERIFY(!vm->errorMessage());
}

void TestViewModelBatches::tagStatisticsSkipLockedAndLimit()
{
    ViewModelFixture f(QStringLiteral("vm-tag-stats"));
    const EmailAccount open = f.addAccount();
    const EmailAccount locked = f.addAccount([](EmailAccount &a) {
        a.isDefault = false;
        a.emailAddress = QStringLiteral("private@example.org");
        a.isPrivacyModeEnabled = true;
        a.requiresBiometricUnlock = true;
    });
    auto vm = f.makeViewModel();
    EmailViewModel::MessageList list;
    auto tagged = [](const QUuid &account, const QStringList &tags) {
        EmailMessage m;
        m.accountId = account;
        m.aiTags = tags;
        return m;
    };
    // Work stands twice in one message and counts 2, home counts 1, and secret belongs to the
    // locked account and must not appear.
    list << tagged(open.id, {QStringLiteral("work"), QStringLiteral("work")})
         << tagged(locked.id, {QStringLiteral("secret")}) << tagged(open.id, {QStringLiteral("home")});
    // Pads with untagged messages until the list is exactly at the limit, the three above
    // included, so the next one falls just outside.
    while (list.size() < EmailViewModel::tagStatsMessageLimit)
        list << tagged(open.id, {});
    list << tagged(open.id, {QStringLiteral("late")}); // the 10001st
    vm->setMessages(list);
    vm->setTagStatsDirty(true);
    vm->tagStatistics();
    // Neither secret nor late may show up: the one is locked away, the other lies past the limit.
    QCOMPARE(vm->cachedTagStats(),
             (EmailViewModel::TagCounts{{QStringLiteral("work"), 2}, {QStringLiteral("home"), 1}}));
    // Attached after the first count, so it would see just a second publication.
    QSignalSpy published(vm.get(), &EmailViewModel::cachedTagStatsChanged);
    vm->tagStatistics(); // not dirty: nothing recounted
    QCOMPARE(published.count(), 0);
    // With the flag set and no messages, the recount must replace the old counts with an empty
    // result and not keep them.
    vm->setMessages({});
    vm->setTagStatsDirty(true);
    vm->tagStatistics();
    QVERIFY(vm->cachedTagStats().isEmpty());
}

ORVELLE_TEST(TestViewModelBatches)
#include "test_view_model_batches.moc"
