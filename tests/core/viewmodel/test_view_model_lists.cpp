// The list rebuilds over a real store and database: folder pages, inclusion, de-duplication under a
// filter, kept bodies, stale results, All Mail and the virtual folders.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "store/email_store_first_reads.h"
#include "store/email_store_upkeep.h"
#include "viewmodel/first_list_reads.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// The rows made for one test. The copies carry the ids that later calls need for seeding and
// selecting.
struct Folders {
    EmailAccount account;
    EmailFolder inbox;
    EmailFolder archive;
    EmailFolder trash;
    EmailFolder spam;
};

// Creates one account with four folders of different kinds, then publishes them so that the folder
// list is known before a view model is built. Tests rely on the account having no mail yet.
Folders setUp(ViewModelFixture &f)
{
    Folders s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.archive = f.addFolder(s.account.id, QStringLiteral("Archive"), EmailFolderType::archive);
    s.trash = f.addFolder(s.account.id, QStringLiteral("Trash"), EmailFolderType::trash);
    s.spam = f.addFolder(s.account.id, QStringLiteral("Junk"), EmailFolderType::spam);
    f.publishFolders();
    return s;
}

// Runs one rebuild to its end, so the lists can be checked on the next line. With keep set, the
// rebuild leaves hasMoreMessages as it was.
void rebuild(EmailViewModel &vm, bool keep = false)
{
    await(vm.processMessagesInBackground(keep));
}
} // namespace

// Most tests follow one pattern: put mail in the database, load it into the store when a folder
// list is tested, choose account, folder or filter on the view model, rebuild, then compare the
// rows and the more-pages flag. All Mail is the case where no folder is selected, and it reads the
// database directly.
class TestViewModelLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void folderPages_data();
    void folderPages();
    void inclusionByFolderKind_data();
    void inclusionByFolderKind();
    void readAndUnreadCopyUnderUnreadShowNothing();
    void filterChangeSeesTheStoresNewList();
    void loadedBodiesAreKept();
    void readStateIsOneChangePerList();
    void staleRebuildIsDropped();
    void laterRebuildWins();
    void destroyedMidRebuild();
    void allMailFoldsCopies();
    void allMailPagesPastTheFirstThousand();
    void allMailSharesTheCachedBodies();
    void firstListAndCountComeBeforeQueuedWork();
    void firstListOfAnotherSizeIsNotKept();
    void countWaitingForTheFirstPageOfABusyStart();
    void allMailRebuildsAskedTogetherReadOnce_data();
    void allMailRebuildsAskedTogetherReadOnce();
    void allMailReadsAgainOnlyWhatChanged_data();
    void allMailReadsAgainOnlyWhatChanged();
    void allMailKeepsItsRowsWhileOlderMailIsSaved_data();
    void allMailKeepsItsRowsWhileOlderMailIsSaved();
    void virtualFolderKeepsTheFilter();
};

// A page number stands for the rows from the top to the end of that page, 200 per page: page 0
// shows 200, and page 2 would show 600 but there are 450. The last row repeats this with the flag
// kept and expects it still true, the state a new view model starts in.
void TestViewModelLists::folderPages_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("hasMore");
    QTest::newRow("first page") << 0 << false << 200 << true;
    QTest::newRow("third page holds all") << 2 << false << 450 << false;
    QTest::newRow("flag kept") << 2 << true << 450 << true;
}

void TestViewModelLists::folderPages()
{
    QFETCH(int, page);
    QFETCH(bool, keep);
    QFETCH(int, rows);
    QFETCH(bool, hasMore);
    ViewModelFixture f(QStringLiteral("vm-pages"));
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 450);
    // The whole folder is brought into the store first, so a short list after the rebuild is the
    // result of paging and not of missing data.
    f.loadFolderIntoStore(s.inbox.id, 450);
    QCOMPARE(f.store().messages().value(s.inbox.id).size(), 450);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    vm->setCurrentPage(page);
    rebuild(*vm, keep);
    QCOMPARE(vm->messages().size(), rows);
    QCOMPARE(vm->hasMoreMessages(), hasMore);
    // Newest first.
    QVERIFY(vm->messages().first().date > vm->messages().last().date);
}

// Says which messages belong to a folder, by its kind and the message's flags. Ordinary folders
// hide deleted and junk mail. Trash also takes deleted mail from other folders, and spam takes
// flagged mail from other folders unless it is deleted.
void TestViewModelLists::inclusionByFolderKind_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("isDeleted");
    QTest::addColumn<bool>("isSpam");
    QTest::addColumn<bool>("inThatFolder");
    QTest::addColumn<bool>("shown");
    QTest::newRow("inbox plain") << "inbox" << false << false << true << true;
    QTest::newRow("inbox deleted") << "inbox" << true << false << true << false;
    QTest::newRow("inbox junk") << "inbox" << false << true << true << false;
    QTest::newRow("trash deleted elsewhere") << "trash" << true << false << false << true;
    // Mail stored in the trash folder is shown there even without the deleted flag; the spam
    // folder treats its own entries the same way further down.
    QTest::newRow("trash own entry") << "trash" << false << false << true << true;
    QTest::newRow("trash other folder") << "trash" << false << false << false << false;
    QTest::newRow("spam flagged elsewhere") << "spam" << false << true << false << true;
    // Deleted wins over junk, even for a message stored in the spam folder itself.
    QTest::newRow("spam deleted") << "spam" << true << true << true << false;
    QTest::newRow("spam own entry") << "spam" << false << false << true << true;
    // With no folder record, the message sits in the archive while the id asked for is a random
    // one, and it is still shown. In that case the flags decide, not the folder id.
    QTest::newRow("unknown folder plain") << "unknown" << false << false << false << true;
    QTest::newRow("unknown folder junk") << "unknown" << false << true << false << false;
}

void TestViewModelLists::inclusionByFolderKind()
{
    QFETCH(QString, folder);
    QFETCH(bool, isDeleted);
    QFETCH(bool, isSpam);
    QFETCH(bool, inThatFolder);
    QFETCH(bool, shown);
    ViewModelFixture f(QStringLiteral("vm-inclusion"));
    const Folders s = setUp(f);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    std::optional<EmailFolder> target;
    if (folder == QLatin1String("inbox"))
        target = s.inbox;
    else if (folder == QLatin1String("trash"))
        target = s.trash;
    else if (folder == QLatin1String("spam"))
        target = s.spam;
    // For "unknown" there is no record to take an id from, so a fresh one is made that matches no
    // folder.
    const QUuid folderId = target ? target->id : QUuid::createUuid();
    // A message that is not in the tested folder is put in the archive, a real folder of the same
    // account, so the account cannot be the reason for leaving it out.
    EmailMessage m = StoreFixture::message(s.account.id, inThatFolder ? folderId : s.archive.id, 1);
    m.isDeleted = isDeleted;
    m.isSpam = isSpam;
    QCOMPARE(vm->shouldIncludeMessage(m, target, folderId), shown);
}

// Two copies of one mail disagree about being read. Under the unread filter neither may show, so
// copies have to be folded before the filter is applied; filtering first would drop the read copy
// and list the unread one as a second row.
void TestViewModelLists::readAndUnreadCopyUnderUnreadShowNothing()
{
    ViewModelFixture f(QStringLiteral("vm-unread"));
    const Folders s = setUp(f);
    EmailMessage unread = StoreFixture::message(s.account.id, s.inbox.id, 10, QStringLiteral("<dup@x>"));
    // The message id differs from the first in letter case alone, and the two must still count as
    // copies.
    EmailMessage read = StoreFixture::message(s.account.id, s.inbox.id, 10, QStringLiteral("<DUP@x>"));
    read.isRead = true;
    EmailMessage other = StoreFixture::message(s.account.id, s.inbox.id, 20, QStringLiteral("<other@x>"));
    f.data().saveMany({unread, read, other});
    f.loadFolderIntoStore(s.inbox.id, 3);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    vm->setFilterMode(EmailViewModel::EmailFilterMode::unread);
    // Sorting unread mail first must not bring the unread copy back either.
    vm->setSortMode(EmailViewModel::EmailSortMode::unreadFirst);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 1);
    QCOMPARE(vm->messages().constFirst().id, other.id);
}

// Switching the filter may reuse the rows made from the store's list, but not once the store holds
// a newer list. The test changes the filter once with the same list and once after a message was
// marked read.
void TestViewModelLists::filterChangeSeesTheStoresNewList()
{
    ViewModelFixture f(QStringLiteral("vm-filter-cache"));
    const Folders s = setUp(f);
    // All six are seeded unread, so the unread filter at first hides nothing and a later drop to
    // five has a single cause.
    const QList<EmailMessage> seeded = f.seedMessages(s.account.id, s.inbox.id, 6, QStringLiteral("m"), 0);
    f.loadFolderIntoStore(s.inbox.id, 6);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    vm->setFilterMode(EmailViewModel::EmailFilterMode::unread);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 6);
    vm->setFilterMode(EmailViewModel::EmailFilterMode::all); // the same list: rows reused
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 6);
    // The store replaces the list when a message is read: the next filter change sees it.
    QVERIFY(await(f.store().setReadStateForMessageCopies(seeded.at(2), true)).ok());
    vm->setFilterMode(EmailViewModel::EmailFilterMode::unread);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 5);
    // The count alone could be right with the wrong message missing, so the rows are checked by id
    // as well.
    for (const EmailMessage &m : vm->messages())
        QVERIFY(m.id != seeded.at(2).id);
}

// Message bodies loaded into the view model have to survive a rebuild from the store, whose own
// rows do not have them. The merge covers the text, the loaded flag, the time it was cached and
// the preview together.
void TestViewModelLists::loadedBodiesAreKept()
{
    ViewModelFixture f(QStringLiteral("vm-bodies"));
    const Folders s = setUp(f);
    const QList<EmailMessage> seeded = f.seedMessages(s.account.id, s.inbox.id, 3);
    f.loadFolderIntoStore(s.inbox.id, 3);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    rebuild(*vm);
    // The body is written to the view model's list alone, not to the store or the database, so
    // after the rebuild it can have come from nowhere but the previous list.
    EmailViewModel::MessageList withBody = vm->messages();
    withBody[0].htmlBody = QStringLiteral("<p>héllo</p>");
    withBody[0].isBodyLoaded = true;
    withBody[0].bodyCachedAt = clock::fromSeconds(1'600'000'000.0);
    withBody[0].preview = QStringLiteral("héllo");
    vm->setMessages(withBody);

    // Created after the first rebuild, so the counts below belong to the second one.
    StoreLogCapture logs;
    rebuild(*vm);
    QCOMPARE(logs.count(QStringLiteral("保留邮件正文")), 1);
    // The number is in characters: 3 for the opening tag, 5 for the word and 4 for the closing tag
    // make 12. In UTF-8 it would be 13 bytes because of the é.
    QCOMPARE(logs.count(QStringLiteral("bodyChars=12")), 1);
    const EmailMessage kept = vm->messages().constFirst();
    QCOMPARE(kept.htmlBody, QStringLiteral("<p>héllo</p>"));
    QVERIFY(kept.isBodyLoaded);
    QCOMPARE(kept.bodyCachedAt, clock::fromSeconds(1'600'000'000.0));
    QCOMPARE(kept.preview, QStringLiteral("héllo"));
    // A neighbour that had no body must not be marked as loaded.
    QVERIFY(!vm->messages().at(1).isBodyLoaded);
}

// Marking a message read touches its copies in a list too, but signals once for each list that
// changed, however many rows did. A list without a match sends nothing, which spares the views a
// needless refresh.
void TestViewModelLists::readStateIsOneChangePerList()
{
    ViewModelFixture f(QStringLiteral("vm-readstate"));
    auto vm = f.makeViewModel();
    const QUuid account = QUuid::createUuid();
    const EmailMessage a = StoreFixture::message(account, std::nullopt, 1, QStringLiteral("<a@x>"));
    EmailMessage copy = StoreFixture::message(account, std::nullopt, 2, QStringLiteral("<a@x>"));
    const EmailMessage other = StoreFixture::message(account, std::nullopt, 3, QStringLiteral("<b@x>"));
    vm->setMessages({a, copy, other});
    vm->setSearchResults({other});
    QSignalSpy messages(vm.get(), &EmailViewModel::messagesChanged);
    QSignalSpy results(vm.get(), &EmailViewModel::searchResultsChanged);
    // The first two rows share a message id, so one call marks both and sends one signal.
    vm->applyReadStateToLoadedLists(true, a, {});
    QCOMPARE(messages.count(), 1);
    QCOMPARE(results.count(), 0); // nothing matched there
    QVERIFY(vm->messages().at(0).isRead && vm->messages().at(1).isRead);
    QVERIFY(!vm->messages().at(2).isRead);
    // Ids in the last argument are marked in addition to the message and its copies. Here that
    // reaches the third row and the search result, so each list signals once more.
    vm->applyReadStateToLoadedLists(true, a, {other.id});
    QCOMPARE(messages.count(), 2);
    QCOMPARE(results.count(), 1);
    QVERIFY(vm->searchResults().constFirst().isRead);
}

// A rebuild whose selection was left meanwhile must change neither the rows nor the more-pages
// flag when it ends. The latch holds the inbox job at a known point, the archive is selected and
// shown, and then the old job is let go.
void TestViewModelLists::staleRebuildIsDropped()
{
    ViewModelFixture f(QStringLiteral("vm-stale"));
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 5, QStringLiteral("inbox"));
    f.seedMessages(s.account.id, s.archive.id, 3, QStringLiteral("archive"));
    f.loadFolderIntoStore(s.inbox.id, 5);
    f.loadFolderIntoStore(s.archive.id, 3);
    // Holds the first job and lets later ones pass, which is why the archive rebuild below can
    // finish while the inbox job waits. Declared before the view model, so it outlives the probe
    // kept in the view model's services.
    JobLatch latch(1);
    auto vm = f.makeViewModel([&](EmailViewModel::Services &services) { services.listJobProbe = latch.probe(); });
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    StoreLogCapture logs;
    bool firstDone = false;
    // The coroutine lambdas stay alive until their tasks end.
    auto firstJob = [&]() -> QCoro::Task<> {
        co_await vm->processMessagesInBackground(false);
        firstDone = true;
    };
    auto first = firstJob();
    // Wait until the job has really entered; changing the folder earlier could let it start with
    // the new selection, and nothing would be stale.
    QVERIFY(spinUntil([&] { return latch.entered() == 1; }));
    // The user moves to B while A's job is held.
    vm->setSelectedFolderId(s.archive.id);
    // Moves the generation on together with the folder, as a change of selection, so the held job
    // carries an old number.
    vm->setLoadGeneration(vm->loadGeneration() + 1);
    vm->setHasMoreMessages(true);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 3);
    QVERIFY(!vm->hasMoreMessages());
    // The inbox has five messages, so its result would set the flag to false.
    vm->setHasMoreMessages(true); // so a late write of A's flag would show
    latch.release();
    QVERIFY(spinUntil([&] { return firstDone; }));
    QCOMPARE(vm->messages().size(), 3);
    QCOMPARE(vm->messages().constFirst().folderId, s.archive.id);
    QVERIFY(vm->hasMoreMessages());
    // One dropped result gives one such log line; the archive rebuild must not add another.
    QCOMPARE(logs.count(QStringLiteral("⏭️")), 1);
}

// Here folder and generation stay the same and just the page differs, so neither can tell the two
// results apart. The order in which the rebuilds were asked for has to decide, not the order in
// which they finish.
void TestViewModelLists::laterRebuildWins()
{
    ViewModelFixture f(QStringLiteral("vm-overlap"));
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 250);
    f.loadFolderIntoStore(s.inbox.id, 250);
    JobLatch latch(1);
    auto vm = f.makeViewModel([&](EmailViewModel::Services &services) { services.listJobProbe = latch.probe(); });
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    bool firstDone = false;
    // The coroutine lambdas stay alive until their tasks end.
    auto firstJob = [&]() -> QCoro::Task<> {
        co_await vm->processMessagesInBackground(false);
        firstDone = true;
    };
    auto first = firstJob();
    QVERIFY(spinUntil([&] { return latch.entered() == 1; }));
    // A later rebuild of the same selection with another page finishes first.
    vm->setCurrentPage(1);
    // Page 1 covers up to 400 rows, so all 250 show and nothing is left. The held job was for page
    // 0; its 200 rows with a flag of true would undo both.
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 250);
    latch.release();
    QVERIFY(spinUntil([&] { return firstDone; }));
    QCOMPARE(vm->messages().size(), 250);
    QVERIFY(!vm->hasMoreMessages());
}

// The view model is destroyed while a folder rebuild and an All Mail rebuild are both in their
// jobs. Their coroutines must still run to the end, without using the model that is gone.
void TestViewModelLists::destroyedMidRebuild()
{
    ViewModelFixture f(QStringLiteral("vm-destroyed"));
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 20);
    f.loadFolderIntoStore(s.inbox.id, 20);
    // A limit of three keeps both jobs held, with none slipping past.
    JobLatch latch(3);
    auto vm = f.makeViewModel([&](EmailViewModel::Services &services) { services.listJobProbe = latch.probe(); });
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedFolderId(s.inbox.id);
    bool folderDone = false;
    // The raw pointer is captured by value, because the unique pointer is empty after the reset
    // and must not be read by the coroutine.
    auto folderJob = [&, model = vm.get()]() -> QCoro::Task<> {
        co_await model->processMessagesInBackground(false);
        folderDone = true;
    };
    auto folder = folderJob();
    // Clearing the folder turns the next rebuild into an All Mail one, which takes a different
    // path through the database.
    vm->setSelectedFolderId(std::nullopt);
    bool allMailDone = false;
    auto allMailJob = [&, model = vm.get()]() -> QCoro::Task<> {
        co_await model->processMessagesInBackground(false);
        allMailDone = true;
    };
    auto allMail = allMailJob();
    QVERIFY(spinUntil([&] { return latch.entered() == 2; }));
    vm.reset();
    latch.release();
    // Both flags are needed: a coroutine left hanging would be as wrong as one that touched freed
    // memory.
    QVERIFY(spinUntil([&] { return folderDone && allMailDone; }));
}

// All Mail shows one row for a mail stored in several folders. The star is on the archive copy
// alone, and the folded row must show it whatever folder the other copy is in.
void TestViewModelLists::allMailFoldsCopies()
{
    ViewModelFixture f(QStringLiteral("vm-allmail"));
    const Folders s = setUp(f);
    EmailMessage inInbox = StoreFixture::message(s.account.id, s.inbox.id, 10, QStringLiteral("<both@x>"));
    EmailMessage inArchive = StoreFixture::message(s.account.id, s.archive.id, 10, QStringLiteral("<both@x>"));
    inArchive.isStarred = true;
    EmailMessage single = StoreFixture::message(s.account.id, s.archive.id, 5, QStringLiteral("<one@x>"));
    // Written to the database without loading the store, since All Mail reads its rows from there.
    f.data().saveMany({inInbox, inArchive, single});
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 2);
    QCOMPARE(vm->messages().constFirst().messageId, QStringLiteral("<both@x>"));
    QVERIFY(vm->messages().constFirst().isStarred);
    QVERIFY(!vm->hasMoreMessages());
    // No account: an empty list and no more pages.
    vm->setSelectedAccountId(std::nullopt);
    // Set to true first, so that the false below must come from the rebuild.
    vm->setHasMoreMessages(true);
    rebuild(*vm);
    QVERIFY(vm->messages().isEmpty());
    QVERIFY(!vm->hasMoreMessages());
}

// Page sizes continue past 1000 rows without a cap. Each step asks for 200 * (page + 1) rows, and
// page 5 asks for exactly the 1200 that exist, so a full page alone must not be taken as a sign
// that more follow.
void TestViewModelLists::allMailPagesPastTheFirstThousand()
{
    ViewModelFixture f(QStringLiteral("vm-allmail-1200"));
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 1200);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    struct Step {
        int page;
        qsizetype rows;
        bool more;
    };
    for (const Step step : {Step{0, 200, true}, Step{3, 800, true}, Step{4, 1000, true}, Step{5, 1200, false}}) {
        vm->setCurrentPage(step.page);
        rebuild(*vm);
        QCOMPARE(vm->messages().size(), step.rows);
        QCOMPARE(vm->hasMoreMessages(), step.more);
    }
}

// The All Mail rows are read apart from the store's cache of the folder; a body equal to the
// cached copy's is held once, and a body that changed in the file since is shown as the file has it.
void TestViewModelLists::allMailSharesTheCachedBodies()
{
    ViewModelFixture f(QStringLiteral("vm-allmail-bodies"));
    const Folders s = setUp(f);
    QList<EmailMessage> saved;
    for (int i = 0; i < 3; ++i) {
        EmailMessage m = StoreFixture::message(s.account.id, s.inbox.id, 100 - i, QStringLiteral("<body%1@x>").arg(i));
        m.htmlBody = QStringLiteral("<p>%1</p>").arg(QString(20000, QLatin1Char('a' + i)));
        m.textBody = QStringLiteral("text %1").arg(i);
        m.isBodyLoaded = true;
        saved << m;
    }
    f.data().saveMany(saved);
    f.loadFolderIntoStore(s.inbox.id, 3);
    const QString changed = QStringLiteral("<p>changed in the file</p>");
    // Changes the row behind the store's back: the cached message keeps its old body while the
    // file has the new one. The third row of the result must show the file's text.
    f.store().database().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET html_body = ? WHERE id = ?"),
                  {changed, uuid::toText(saved.at(2).id)});
    });
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 3);
    for (const EmailMessage &row : vm->messages()) {
        const std::optional<EmailMessage> cached = f.store().message(row.id);
        QVERIFY(cached && cached->htmlBody && row.htmlBody);
        if (row.id == saved.at(2).id) {
            QCOMPARE(*row.htmlBody, changed);
            continue;
        }
        QCOMPARE(*row.htmlBody, *cached->htmlBody);
        // Comparing the data pointers tests sharing, not equality. Two equal strings read
        // separately would pass the line above and still hold the 20000 characters twice.
        QCOMPARE(row.htmlBody->constData(), cached->htmlBody->constData());
        QCOMPARE(row.textBody->constData(), cached->textBody->constData());
    }
}

void TestViewModelLists::allMailRebuildsAskedTogetherReadOnce_data()
{
    // 0: nothing, 1: a message written and announced, 2: another page, 3: a change announced
    // with nothing written
    QTest::addColumn<int>("between");
    QTest::addColumn<int>("reads");
    QTest::newRow("same list, same data") << 0 << 1;
    QTest::newRow("the store changed in between") << 1 << 2;
    QTest::newRow("another page") << 2 << 2;
    QTest::newRow("a change notice, nothing written") << 3 << 1;
}

// Starts one rebuild, changes something before it has finished, and starts a second. The second
// may share the first one's read just when the request is the same and no mail was written in
// between.
void TestViewModelLists::allMailRebuildsAskedTogetherReadOnce()
{
    QFETCH(int, between);
    QFETCH(int, reads);
    ViewModelFixture f(QStringLiteral("vm-allmail-once"));
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 300);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    rebuild(*vm);
    // Another list was shown since: the rebuilds below must read.
    vm->setMessages({});
    StoreLogCapture logs;
    int done = 0;
    // The counter is captured and the model passed as an argument, because arguments are copied
    // into the coroutine while captures stay in the lambda, which must therefore outlive both
    // tasks.
    auto job = [&done](EmailViewModel *model) -> QCoro::Task<> {
        co_await model->processMessagesInBackground(false);
        ++done;
    };
    auto first = job(vm.get());
    const EmailMessage newest =
        StoreFixture::message(s.account.id, s.inbox.id, 1e9, QStringLiteral("<newest@x>")); // after every seed
    // This save goes straight to the database and does not pass through the store, so the store's
    // notice is sent by hand below.
    if (between == 1)
        f.data().save(newest);
    if (between == 1 || between == 3)
        Q_EMIT f.store().changed(); // as a save does
    if (between == 2)
        vm->setCurrentPage(1);
    auto second = job(vm.get());
    QVERIFY(spinUntil([&] { return done == 2; }));
    // The log line is written once per read of the database, which makes the number of reads
    // visible without a hook in the code.
    QCOMPARE(logs.count(QStringLiteral("开始 DB 直查聚合")), reads);
    // Page 1 asks for 400 rows and gets the 300 that exist; the other cases stay at one page of
    // 200, also with the new message in front.
    QCOMPARE(vm->messages().size(), between == 2 ? 300 : 200);
    // What was written before the second rebuild is listed.
    QCOMPARE(vm->messages().constFirst().messageId == newest.messageId, between == 1);
}

void TestViewModelLists::allMailReadsAgainOnlyWhatChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("reads");
    QTest::newRow("nothing") << QStringLiteral("nothing") << 0;
    QTest::newRow("a change notice, nothing written") << QStringLiteral("notice") << 0;
    // A write to another table must not count as a change of mail, so a mere "the database was
    // written" test would be too coarse.
    QTest::newRow("an unrelated row written") << QStringLiteral("contact") << 0;
    QTest::newRow("a message written") << QStringLiteral("message") << 1;
    QTest::newRow("a message marked read in the database") << QStringLiteral("read") << 1;
    QTest::newRow("another process wrote") << QStringLiteral("other process") << 1;
    QTest::newRow("another list shown meanwhile") << QStringLiteral("other list") << 1;
    QTest::newRow("another filter") << QStringLiteral("filter") << 1;
    QTest::newRow("another account") << QStringLiteral("account") << 1;
}

// A second rebuild with the list already shown reads the database again just when its rows could
// differ. Each case makes one change, then checks both the number of reads and that the list
// agrees with the database.
void TestViewModelLists::allMailReadsAgainOnlyWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(int, reads);
    ViewModelFixture f(QStringLiteral("vm-allmail-again"));
    const Folders s = setUp(f);
    // 150 unread messages, fewer than a page, so a later rebuild can be expected to say that there
    // are no more, and a row turned read stands out.
    QList<EmailMessage> seeded = f.seedMessages(s.account.id, s.inbox.id, 150, QStringLiteral("m"), 0);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 150);
    QVERIFY(!vm->hasMoreMessages());
    const QString oldest = uuid::toText(seeded.constLast().id);
    const EmailMessage arrived =
        StoreFixture::message(s.account.id, s.archive.id, 1e9, QStringLiteral("<arrived@x>")); // the newest
    if (change == QLatin1String("notice")) {
        Q_EMIT f.store().changed();
    } else if (change == QLatin1String("contact")) {
        f.data().db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES ('c', 'C', 'c@x', 0)"));
        });
    } else if (change == QLatin1String("message")) {
        f.data().save(arrived);
    } else if (change == QLatin1String("read")) {
        f.data().db().write([&oldest](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"), {oldest});
        });
    } else if (change == QLatin1String("other process")) {
        // A separate process with its own connection sends no signal and passes through none of
        // this program's code, so the change has to be noticed from the database file itself.
        QProcess writer;
        // With -c, the arguments after the script start at sys.argv[1]: the database path, then
        // the message id. Without an isolation level the module commits each statement at once, so
        // no commit call is needed.
        writer.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sqlite3, sys\n"
                            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                            "c.execute('UPDATE email_messages SET is_read = 1 WHERE id = ?', (sys.argv[2],))\n"),
             f.data().db().path(), oldest});
        QVERIFY2(writer.waitForFinished(20000), "python3 is needed for this test");
        QCOMPARE(writer.exitCode(), 0);
    } else if (change == QLatin1String("other list")) {
        vm->setMessages({});
    } else if (change == QLatin1String("filter")) {
        vm->setFilterMode(EmailViewModel::EmailFilterMode::starred);
    } else if (change == QLatin1String("account")) {
        const EmailAccount other = f.addAccount();
        vm->setSelectedAccountId(other.id);
    }
    vm->setHasMoreMessages(true); // a rebuild that reads nothing still gives the list's own flag
    StoreLogCapture logs;
    rebuild(*vm);
    QCOMPARE(logs.count(QStringLiteral("开始 DB 直查聚合")), reads);
    QVERIFY(!vm->hasMoreMessages());
    // The list is what the database holds now.
    if (change == QLatin1String("filter") || change == QLatin1String("account")) {
        QVERIFY(vm->messages().isEmpty());
        return;
    }
    // The arrived message is in the archive, and All Mail counts it with the inbox: 150 + 1.
    QCOMPARE(vm->messages().size(), change == QLatin1String("message") ? 151 : 150);
    QCOMPARE(vm->messages().constFirst().messageId == arrived.messageId, change == QLatin1String("message"));
    const bool markedRead = change == QLatin1String("read") || change == QLatin1String("other process");
    QCOMPARE(vm->messages().constLast().isRead, markedRead);
}

void TestViewModelLists::allMailKeepsItsRowsWhileOlderMailIsSaved_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<int>("reads");
    QTest::newRow("a batch of older mail") << QStringLiteral("older") << 0;
    QTest::newRow("two batches of older mail") << QStringLiteral("older twice") << 0;
    QTest::newRow("a newer mail among older") << QStringLiteral("newer") << 1;
    QTest::newRow("an older copy of a listed mail elsewhere") << QStringLiteral("copy") << 1;
    QTest::newRow("older mail, then a listed mail marked read") << QStringLiteral("then read") << 1;
}

// While older mail is being fetched, the first page of All Mail does not change, so it should not
// be read again for each batch. The batches go through the store, which knows what it saved, and
// the cases with one read are those where a shown row may be affected.
void TestViewModelLists::allMailKeepsItsRowsWhileOlderMailIsSaved()
{
    QFETCH(QString, saved);
    QFETCH(int, reads);
    ViewModelFixture f(QStringLiteral("vm-allmail-older"));
    const Folders s = setUp(f);
    const QList<EmailMessage> seeded = f.seedMessages(s.account.id, s.inbox.id, 500, QStringLiteral("m"), 0);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    rebuild(*vm);
    QVERIFY(vm->hasMoreMessages());
    QList<QUuid> shown;
    for (const EmailMessage &m : vm->messages())
        shown.append(m.id);
    QVERIFY(!shown.isEmpty());
    // Fetched the way a first sync goes on: 50 at a time, each older than all the mail before it.
    int next = 0;
    // Builds the next 50 messages. The counter lives outside the lambda, so a second call goes on
    // with older dates, lower uids and new message ids instead of repeating the first batch.
    const auto olderBatch = [&] {
        QList<EmailMessage> batch;
        for (int i = 0; i < 50; ++i, ++next) {
            EmailMessage m = StoreFixture::message(s.account.id, s.inbox.id, -60.0 * (1000 + next),
                                                   QStringLiteral("<older-%1@example.org>").arg(next));
            m.subject = QStringLiteral("older %1").arg(next);
            m.uid = quint32(100000 - next);
            batch.append(m);
        }
        return batch;
    };
    QList<EmailMessage> batch = olderBatch();
    EmailFolder into = s.inbox;
    if (saved == QLatin1String("newer")) {
        // One message in the middle of the batch is newer than the seeded ones, so looking at the
        // first or last of a batch would miss it.
        batch[10] = StoreFixture::message(s.account.id, s.inbox.id, 60.0, QStringLiteral("<newer@example.org>"));
        batch[10].uid = 200000;
    } else if (saved == QLatin1String("copy")) {
        // The message is old, but it shares its id with a mail on the page, and folding the two
        // may alter that row. Being older is therefore not enough to skip the read.
        batch[10].messageId = seeded.at(3).messageId;
        into = s.archive;
        for (EmailMessage &m : batch)
            m.folderId = s.archive.id;
    }
    QVERIFY(await(f.store().saveFetchedMessages(batch, into)));
    if (saved == QLatin1String("older twice"))
        QVERIFY(await(f.store().saveFetchedMessages(olderBatch(), s.inbox)));
    if (saved == QLatin1String("then read"))
        f.data().db().write([&shown](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"),
                      {uuid::toText(shown.constLast())});
        });
    StoreLogCapture logs;
    rebuild(*vm);
    QCOMPARE(logs.count(QStringLiteral("开始 DB 直查聚合")), reads);
    QVERIFY(vm->hasMoreMessages());
    if (saved == QLatin1String("newer"))
        QCOMPARE(vm->messages().constFirst().messageId, std::optional<QString>(QStringLiteral("<newer@example.org>")));
    else
        QCOMPARE(vm->messages().constFirst().id, shown.constFirst());
    if (saved == QLatin1String("then read"))
        QVERIFY(vm->messages().constLast().isRead);
    // The account's count follows every saved row, at the latest once the recounts' spacing is over.
    const qint64 expected = saved == QLatin1String("copy") ? 549 : saved == QLatin1String("older twice") ? 600 : 550;
    QVERIFY2(spinUntil([&] {
                 // Each pass moves the fixture's clock on by 100 ms, so a delayed recount comes
                 // due without waiting in real time.
                 f.clock()->advance(std::chrono::milliseconds(100));
                 return vm->totalMessageCountForAccount() == expected;
             }),
             qPrintable(QString::number(vm->totalMessageCountForAccount())));
}

// A virtual folder and a filter apply together. Messages 0, 2 and 4 are starred and 0 and 1 are
// read, so starred gives three rows, and starred with unread leaves 2 and 4.
void TestViewModelLists::virtualFolderKeepsTheFilter()
{
    ViewModelFixture f(QStringLiteral("vm-virtual"));
    const Folders s = setUp(f);
    QList<EmailMessage> list;
    for (int i = 0; i < 6; ++i) {
        EmailMessage m = StoreFixture::message(s.account.id, s.inbox.id, i, QStringLiteral("<v%1@x>").arg(i));
        m.isStarred = i % 2 == 0;
        m.isRead = i < 2;
        list << m;
    }
    f.data().saveMany(list);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setSelectedVirtualFolder(EmailVirtualFolderKind::starred);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 3);
    vm->setFilterMode(EmailViewModel::EmailFilterMode::unread);
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 2);
    QVERIFY(!vm->hasMoreMessages());
}

void TestViewModelLists::firstListAndCountComeBeforeQueuedWork()
{
    // The reads started before the window exists answer its first All Mail list and the account's
    // count while the database is still busy with what the start queued after them.
    ViewModelFixture f(QStringLiteral("vm-first-reads"), false);
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 450);
    f.seedMessages(s.account.id, s.archive.id, 30, QStringLiteral("a"));
    startFirstListReads([&f]() -> EmailDatabase & { return f.data().db(); });
    // The early reads must be complete before the database is held; otherwise they would wait
    // behind the hold and nothing could answer the list.
    finishFirstListReads();
    // From here to the release the database does no other work, so rows and count that appear in
    // between can have come from the early reads alone: 450 + 30 = 480 for the count, 200 for the
    // first page.
    DatabaseHold busy(f.data().db());
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->processMessagesInBackground(false); // runs on by itself
    vm->refreshTotalMessageCount();
    QVERIFY(spinUntil([&] { return vm->messages().size() == 200 && vm->totalMessageCountForAccount() == 480; }));
    QVERIFY(vm->hasMoreMessages());
    busy.release();
    // Taken once: the next rebuild reads the database, and finds the rows unchanged.
    f.seedMessages(s.account.id, s.archive.id, 1, QStringLiteral("late"));
    rebuild(*vm);
    QCOMPARE(vm->messages().size(), 200);
    vm->refreshTotalMessageCount();
    QVERIFY(spinUntil([&] { return vm->totalMessageCountForAccount() == 481; }));
    // The early results are kept outside the fixture, so they are cleared for the tests that
    // follow.
    EmailStoreFirstReads::reset();
}

void TestViewModelLists::countWaitingForTheFirstPageOfABusyStart()
{
    // A start whose window thread is busy past the first page's wait: the store stops waiting and
    // the account count's own wait runs out in the same pass of the event loop. The count goes on
    // once and shows; the store's notice, queued for a wait that is over, touches nothing.
    using namespace std::chrono_literals;
    ViewModelFixture f(QStringLiteral("vm-count-busy-start"), false);
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 30);
    EmailStore::Services services = f.store().services();
    // The other start-up steps are pushed an hour away, so that they neither read nor recount
    // while the waits are being tested.
    services.preloadPause = 1h;
    services.maintenanceDelay = 1h;
    services.cleanupDelay = 1h;
    f.store().setServices(services);
    auto vm = f.makeViewModel();
    {
        // Nothing the start queues is read until both waits have run out.
        DatabaseHold busy(f.data().db());
        f.store().upkeep().startStartupSequence();
        QVERIFY(f.store().isAwaitingFirstPage());
        // The count starts waiting later than the store, so the store's wait ends first.
        QTest::qWait(400);
        vm->setSelectedAccountId(s.account.id);
        vm->refreshTotalMessageCount(true);
        QTest::qWait(50);
        // Sleeping blocks the event loop, unlike qWait, so both waits expire without being
        // handled. The sleep starts about 450 ms after the store began to wait and lasts 600 ms
        // longer than that wait, so the store's limit is well past when events run again.
        QThread::msleep(std::chrono::milliseconds(EmailStore::firstPageWait).count() + 600);
        // Both expired waits are handled in this pass, while the database is still held; the hold
        // ends with the block.
        QTest::qWait(100);
        QVERIFY(!f.store().isAwaitingFirstPage());
    }
    QVERIFY(spinUntil([&] { return vm->totalMessageCountForAccount() == 30; }));
    // Gives a late notice time to arrive, so that a second run of the count or a wrong value would
    // still be seen.
    QTest::qWait(100);
    QCOMPARE(vm->totalMessageCountForAccount(), 30);
}

void TestViewModelLists::firstListOfAnotherSizeIsNotKept()
{
    // The first list asked for is another (a filter, so more rows): the early rows are dropped, and
    // the default list asked for later is read, with the mail stored since.
    ViewModelFixture f(QStringLiteral("vm-first-reads-other"), false);
    const Folders s = setUp(f);
    f.seedMessages(s.account.id, s.inbox.id, 20);
    startFirstListReads([&f]() -> EmailDatabase & { return f.data().db(); });
    finishFirstListReads();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(s.account.id);
    vm->setFilterMode(EmailViewModel::EmailFilterMode::unread);
    // Asks for the unread list first, which the early rows do not fit. They must be dropped here
    // and not saved for a later request.
    rebuild(*vm);
    QVERIFY(!vm->messages().isEmpty());
    f.seedMessages(s.account.id, s.archive.id, 1, QStringLiteral("late"));
    vm->setFilterMode(EmailViewModel::EmailFilterMode::all);
    rebuild(*vm);
    // 20 seeded and one late message. The early rows would give 20, so 21 shows that this list was
    // read anew.
    QCOMPARE(vm->messages().size(), 21);
    EmailStoreFirstReads::reset();
}

// As in any source file that declares a Q_OBJECT class, the moc code is included after the class.
ORVELLE_TEST(TestViewModelLists)
#include "test_view_model_lists.moc"
