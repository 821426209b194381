/*
 * Checks that a change to a message reaches the database rows, the store's loaded lists and the
 * cached folder counts alike, or is refused in all of them. A typical test calls setUp for an
 * account with four folders, saves rows, loads the folders whose lists it will look at, and only
 * then calls the store. That order matters, because a folder that was not loaded has no list to
 * change. Results are read from f.store().messages() for memory and through load or scalar for the
 * database, since one can be right while the other is stale.
 */
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"
#include "store/email_store.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The account and folders that one test works with; their ids are the ones the fixture's store
// knows after setUp.
struct Setup {
    QUuid account;
    EmailFolder inbox, archive, trash, spam;
};

Setup setUp(StoreFixture &f)
{
    Setup s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.archive = f.addFolder(s.account, QStringLiteral("Archive"), EmailFolderType::archive);
    s.trash = f.addFolder(s.account, QStringLiteral("Trash"), EmailFolderType::trash);
    s.spam = f.addFolder(s.account, QStringLiteral("Junk"), EmailFolderType::spam);
    // The loads come after the last addFolder, so the store knows all four folders and their types
    // before a test asks about them.
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    return s;
}

// Makes copies of one mail: each call uses the same Message-ID, <mail@x>, and the caller varies
// folder and uid. A test that needs an unrelated message has to build it with
// StoreFixture::message and another Message-ID, as localMoveIntoUnloadedFolder does.
EmailMessage copyIn(const Setup &s, const EmailFolder &folder, quint32 uid)
{
    EmailMessage m = StoreFixture::message(s.account, folder.id, 1, QStringLiteral("<mail@x>"));
    m.uid = uid;
    return m;
}

} // namespace

// Each test opens its own fixture, so the Message-ID shared by copyIn never links rows of two
// tests.
class TestStoreUpdates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void belongsInFolder_data();
    void belongsInFolder();
    void propagationNeverClearsRead();
    void propagatedDeleteLeavesOrdinaryLists();
    void updateKeepsUserStateAndBody();
    void userStateChangeThroughUpdateIsStored_data();
    void userStateChangeThroughUpdateIsStored();
    void localMoveKeepsAiResults();
    void localMoveIntoUnloadedFolder();
    void threadIds();
    void aiFieldsWriteOnlyTheGivenColumns();
    void aiFieldsNeverBringBackADeletedRow();
    void aiFieldsChangeOnlyTheStoresList();
};

void TestStoreUpdates::belongsInFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("spam");
    QTest::addColumn<bool>("belongs");
    QTest::newRow("inbox, plain") << "inbox" << false << false << true;
    QTest::newRow("inbox, deleted") << "inbox" << true << false << false;
    QTest::newRow("trash, deleted and spam") << "trash" << true << true << true;
    // The trash takes deleted messages only; a message without that mark is not shown there.
    QTest::newRow("trash, filed elsewhere") << "trash" << false << false << false;
    // Deleted outranks spam: with both marks the message belongs in the trash and not in the spam
    // folder.
    QTest::newRow("spam, deleted and spam") << "spam" << true << true << false;
    QTest::newRow("spam, flagged") << "spam" << false << true << true;
    // An id the store has no folder for is judged like an ordinary folder, so a plain message is
    // let in.
    QTest::newRow("unknown folder, plain") << "none" << false << false << true;
}

void TestStoreUpdates::belongsInFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, deleted);
    QFETCH(bool, spam);
    QFETCH(bool, belongs);
    StoreFixture f(QStringLiteral("belongs"));
    const Setup s = setUp(f);
    EmailMessage m = copyIn(s, s.inbox, 1);
    m.isDeleted = deleted;
    m.isSpam = spam;
    // The message stays filed in the Inbox in each row and only the folder asked about changes, so
    // the answer has to come from that folder's type and the two marks.
    const QUuid id = folder == QLatin1String("trash") ? s.trash.id
        : folder == QLatin1String("spam")            ? s.spam.id
        : folder == QLatin1String("inbox")           ? s.inbox.id
                                                     : uuid::create();
    QCOMPARE(f.store().messageBelongsInFolder(m, id), belongs);
}

// Read state travels one way between copies: an unread snapshot leaves a read copy read, while its
// star and tags are still taken over.
void TestStoreUpdates::propagationNeverClearsRead()
{
    StoreFixture f(QStringLiteral("propagate"));
    const Setup s = setUp(f);
    EmailMessage inInbox = copyIn(s, s.inbox, 1);
    EmailMessage inArchive = copyIn(s, s.archive, 2);
    inArchive.isRead = true;
    f.saveMany({inInbox, inArchive});
    await(f.store().loadMessages(s.inbox.id));
    await(f.store().loadMessages(s.archive.id));
    StoreLogCapture logs;
    EmailMessage source = inInbox; // unread, now starred and tagged
    source.isStarred = true;
    source.tags = {QStringLiteral("todo")};
    const auto ids = await(f.store().syncUserStateForMessageCopies(source));
    QVERIFY(ids);
    // The result names each row touched, the source's own included.
    QCOMPARE(ids.value(), (QSet<QUuid>{inInbox.id, inArchive.id}));
    QCOMPARE(f.scalar(QStringLiteral("SELECT is_read FROM email_messages WHERE id = ?"), {uuid::toText(inArchive.id)}), 1);
    // Two rows, because the source was starred only in the snapshot: its stored row needed the
    // star as much as the archive copy did.
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_starred = 1")), 2);
    QVERIFY(f.store().messages().value(s.archive.id).first().isRead);
    QVERIFY(f.store().messages().value(s.archive.id).first().isStarred);
    QCOMPARE(f.load(inArchive.id)->tags, (QStringList{QStringLiteral("todo")}));
    // The refused change is logged once, with the number of read copies the unread snapshot met,
    // here 1 for the archive row.
    QCOMPARE(logs.count(QStringLiteral("syncUserStateForMessageCopies 收到过期未读快照，命中 1 行已读副本")), 1);
}

void TestStoreUpdates::propagatedDeleteLeavesOrdinaryLists()
{
    StoreFixture f(QStringLiteral("propdelete"));
    const Setup s = setUp(f);
    const EmailMessage m = copyIn(s, s.inbox, 1);
    f.save(m);
    await(f.store().loadMessages(s.inbox.id));
    EmailMessage deleted = m;
    deleted.isDeleted = true;
    // The deleted mark takes the row out of the Inbox list and its cached count, which falls to 0,
    // but the row itself stays stored with is_deleted = 1.
    QVERIFY(await(f.store().syncUserStateForMessageCopies(deleted)));
    QVERIFY(f.store().messages().value(s.inbox.id).isEmpty());
    QCOMPARE(f.cache().count(s.inbox.id), std::optional<qint64>(0));
    QCOMPARE(f.scalar(QStringLiteral("SELECT is_deleted FROM email_messages WHERE id = ?"), {uuid::toText(m.id)}), 1);
}

void TestStoreUpdates::updateKeepsUserStateAndBody()
{
    StoreFixture f(QStringLiteral("update"));
    const Setup s = setUp(f);
    EmailMessage m = copyIn(s, s.inbox, 1);
    m.textBody = QStringLiteral("loaded body");
    m.isBodyLoaded = true;
    m.isStarred = true;
    f.save(m);
    await(f.store().loadMessages(s.inbox.id));
    // A stale AI result: no body, flags as they were before the user starred it.
    EmailMessage result = m;
    result.textBody.reset();
    result.isBodyLoaded = false;
    result.isStarred = false;
    result.isSpam = true;
    result.aiSummary = QStringLiteral("summary");
    // Without UserStateChange::apply, the snapshot's star and junk marks are ignored in both
    // directions: the cleared star stays set and the new junk mark is not taken. The missing body
    // does not erase the loaded one either, so of these changes only the summary gets through.
    QVERIFY(await(f.store().updateMessage(result)));
    const EmailMessage loaded = f.store().messages().value(s.inbox.id).first();
    QVERIFY(loaded.isStarred && !loaded.isSpam);
    QCOMPARE(loaded.textBody, std::optional<QString>(QStringLiteral("loaded body")));
    const auto back = f.load(m.id);
    QVERIFY(back->isStarred && !back->isSpam);
    QCOMPARE(back->aiSummary, std::optional<QString>(QStringLiteral("summary")));
}

// Each row changes one field, but the test compares all three on both messages, so an update that
// disturbs the other two fails as well.
void TestStoreUpdates::userStateChangeThroughUpdateIsStored_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("not junk") << "notJunk";
    QTest::newRow("unread") << "unread";
    QTest::newRow("tags") << "tags";
}

void TestStoreUpdates::userStateChangeThroughUpdateIsStored()
{
    QFETCH(QString, change);
    StoreFixture f(QStringLiteral("applyupdate"));
    const Setup s = setUp(f);
    EmailMessage m = copyIn(s, s.spam, 1);
    m.isSpam = true;
    m.isRead = true;
    // The archive is never loaded here, so the change to this copy can be seen in the database
    // only.
    EmailMessage copy = copyIn(s, s.archive, 2);
    copy.isSpam = true;
    copy.isRead = true;
    f.saveMany({m, copy});
    await(f.store().loadMessages(s.spam.id));
    EmailMessage changed = m;
    if (change == QLatin1String("notJunk"))
        changed.isSpam = false;
    else if (change == QLatin1String("unread"))
        changed.isRead = false;
    else
        changed.tags = {QStringLiteral("keep")};
    // With apply the change counts as the user's own and goes to the copies too. Even read to
    // unread is stored, which syncUserStateForMessageCopies refuses to take from a snapshot.
    QVERIFY(await(f.store().updateMessage(changed, EmailStore::UserStateChange::apply)));
    for (const QUuid &id : {m.id, copy.id}) {
        const auto back = f.load(id);
        QCOMPARE(back->isSpam, changed.isSpam);
        QCOMPARE(back->isRead, changed.isRead);
        QCOMPARE(back->tags, changed.tags);
    }
}

void TestStoreUpdates::localMoveKeepsAiResults()
{
    StoreFixture f(QStringLiteral("move"));
    const Setup s = setUp(f);
    EmailMessage m = copyIn(s, s.inbox, 7);
    m.aiCategory = EmailCategory::promotions;
    m.aiActionItems = {QStringLiteral("reply")};
    f.save(m);
    // Both folders are loaded, so the move has a list to take the message from and one to add it
    // to.
    await(f.store().loadMessages(s.inbox.id));
    await(f.store().loadMessages(s.archive.id));
    const auto moved = await(f.store().moveMessageLocally(m, s.inbox.id, s.archive.id));
    QVERIFY(moved);
    QCOMPARE(moved.value().folderId, std::optional<QUuid>(s.archive.id));
    QVERIFY(!moved.value().uid); // the Inbox UID does not name it in Archive
    QVERIFY(f.store().messages().value(s.inbox.id).isEmpty());
    QCOMPARE(f.store().messages().value(s.archive.id).size(), 1);
    // The row keeps its id through the move, so it is found under m.id with a new folder and no
    // uid, and with the AI results it had before.
    const auto back = f.load(m.id);
    QCOMPARE(back->folderId, std::optional<QUuid>(s.archive.id));
    QCOMPARE(back->aiCategory, std::optional<EmailCategory>(EmailCategory::promotions));
    QCOMPARE(back->aiActionItems, (QStringList{QStringLiteral("reply")}));
    QVERIFY(!back->uid);
    // Same source and destination: nothing happens.
    QCOMPARE(await(f.store().moveMessageLocally(m, s.archive.id, s.archive.id)).value().uid, m.uid);
}

void TestStoreUpdates::localMoveIntoUnloadedFolder()
{
    StoreFixture f(QStringLiteral("moveunloaded"));
    const Setup s = setUp(f);
    const EmailMessage m = copyIn(s, s.inbox, 7);
    const EmailMessage stays = StoreFixture::message(s.account, s.archive.id, 20, QStringLiteral("<other@x>"));
    f.saveMany({m, stays});
    // Caches the archive's count, 1 for the message already there, without loading its list; the
    // move then has a number to raise.
    await(f.store().refreshFolderCounts());
    QVERIFY(await(f.store().moveMessageLocally(m, s.inbox.id, s.archive.id)));
    // A list holding only the moved copy would hide the folder's other mail.
    QVERIFY(!f.store().messages().contains(s.archive.id));
    // 1 stored before plus 1 moved in gives 2, although there is no list to count.
    QCOMPARE(f.cache().count(s.archive.id), std::optional<qint64>(2));
    // The first real load finds both messages, so the move did reach the database.
    await(f.store().loadMessages(s.archive.id));
    QCOMPARE(f.store().messages().value(s.archive.id).size(), 2);
}

void TestStoreUpdates::threadIds()
{
    StoreFixture f(QStringLiteral("threads"));
    const Setup s = setUp(f);
    const EmailMessage m = copyIn(s, s.inbox, 1);
    const EmailMessage copy = copyIn(s, s.archive, 2);
    f.saveMany({m, copy});
    await(f.store().loadMessages(s.inbox.id));
    // Only m is passed and only the Inbox is loaded, yet both stored copies get T1.
    await(f.store().updateThreadIds(QStringLiteral("T1"), m, std::nullopt));
    QCOMPARE(f.store().messages().value(s.inbox.id).first().threadId, std::optional<QString>(QStringLiteral("T1")));
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE thread_id = 'T1'")), 2);
    // Set up after the first call, so it counts the repeat alone: an id the rows already have must
    // not announce a change.
    QSignalSpy spy(&f.store(), &EmailStore::messagesChanged);
    await(f.store().updateThreadIds(QStringLiteral("T1"), m, std::nullopt));
    QCOMPARE(spy.count(), 0);
}

void TestStoreUpdates::aiFieldsWriteOnlyTheGivenColumns()
{
    StoreFixture f(QStringLiteral("ai-fields"));
    const Setup s = setUp(f);
    EmailMessage m = StoreFixture::message(s.account, s.inbox.id, 1);
    m.aiSummary = QStringLiteral("kept");
    m.tags = {QStringLiteral("mine")};
    f.save(m);
    await(f.store().loadMessages(s.inbox.id));
    // The user reads it meanwhile; the AI write must not carry the old unread state back.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"), {uuid::toText(m.id)});
    });
    // The statement above went around the store, so its list still has the message as unread. An
    // AI write that stored that whole copy would set is_read back to 0.
    QSignalSpy published(&f.store(), &EmailStore::folderMessagesChanged);
    EmailStore::AIFieldChanges changes;
    // A field left unset in changes is not written: priority and AI tags are given, so the summary
    // keeps its old text.
    changes.aiPriority = EmailPriority::urgent;
    changes.aiTags = QStringList{QStringLiteral("合同")};
    const auto written = await(f.store().updateAIFields(m.id, changes));
    QVERIFY(written.ok());
    QCOMPARE(*written, EmailStore::AIFieldsWrite::written);
    const EmailMessage row = *f.load(m.id);
    QVERIFY(row.isRead);
    QCOMPARE(row.aiPriority, EmailPriority::urgent);
    QCOMPARE(row.aiTags, QStringList{QStringLiteral("合同")});
    QCOMPARE(row.aiSummary, QStringLiteral("kept"));
    // The user's tags and the AI tags are stored apart, so the new AI tag does not replace mine.
    QCOMPARE(row.tags, QStringList{QStringLiteral("mine")});
    // Two fields written in one call publish the folder's list once.
    QCOMPARE(published.size(), 1);
    const EmailMessage loaded = f.store().messages().value(s.inbox.id).first();
    QCOMPARE(loaded.aiPriority, EmailPriority::urgent);
    QCOMPARE(loaded.aiSummary, QStringLiteral("kept"));
}

// A slow AI result can arrive after its message was deleted, so the write may only change an
// existing row and must not insert one.
void TestStoreUpdates::aiFieldsNeverBringBackADeletedRow()
{
    StoreFixture f(QStringLiteral("ai-fields-gone"));
    const Setup s = setUp(f);
    const EmailMessage m = StoreFixture::message(s.account, s.inbox.id, 1);
    f.save(m);
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("DELETE FROM email_messages WHERE id = ?"), {uuid::toText(m.id)});
    });
    StoreLogCapture logs;
    EmailStore::AIFieldChanges changes;
    changes.aiPriority = EmailPriority::high;
    const auto written = await(f.store().updateAIFields(m.id, changes));
    // A missing row is an answer and not an error: the call succeeds with the value gone, and a
    // caller has to look at the value to know whether anything was stored.
    QVERIFY(written.ok());
    QCOMPARE(*written, EmailStore::AIFieldsWrite::gone);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 0);
    // The dropped result leaves one log line, so it does not vanish silently.
    QCOMPARE(logs.count(QStringLiteral("⚠️ [EmailStore] AI 结果未写入（邮件已不存在）: ")), 1);
}

// An AI result changes the message's row of the store's list: a copy of the list handed out before
// keeps what it held, and a list nobody else holds is changed where it is, not copied.
void TestStoreUpdates::aiFieldsChangeOnlyTheStoresList()
{
    StoreFixture f(QStringLiteral("ai-fields-list"));
    const Setup s = setUp(f);
    QList<EmailMessage> saved;
    for (int i = 0; i < 5; ++i) {
        saved << StoreFixture::message(s.account, s.inbox.id, 1 + i);
        f.save(saved.last());
    }
    await(f.store().loadMessages(s.inbox.id));
    // Searches by id because the list's order need not be that of saved. The id must be in the
    // list, or end() is dereferenced.
    const auto rowOf = [](const QList<EmailMessage> &list, const QUuid &id) {
        return *std::find_if(list.cbegin(), list.cend(), [&id](const EmailMessage &m) { return m.id == id; });
    };
    // QList shares its data until one side is written to, so this copy and the store's list start
    // out as the same block. The first AI write has to detach from it.
    const QList<EmailMessage> handedOut = f.store().messages().value(s.inbox.id);
    QSignalSpy published(&f.store(), &EmailStore::folderMessagesChanged);
    EmailStore::AIFieldChanges changes;
    changes.aiPriority = EmailPriority::high;
    QVERIFY(await(f.store().updateAIFields(saved.at(3).id, changes)).ok());
    QCOMPARE(published.size(), 1);
    QCOMPARE(rowOf(f.store().messages().value(s.inbox.id), saved.at(3).id).aiPriority, EmailPriority::high);
    // The copy still has no priority, while the store's row has high; the next check shows that a
    // neighbouring row was left alone.
    QCOMPARE(rowOf(handedOut, saved.at(3).id).aiPriority, std::optional<EmailPriority>());
    QCOMPARE(rowOf(f.store().messages().value(s.inbox.id), saved.at(1).id).aiPriority, std::optional<EmailPriority>());

    // The first write separated the store's list from handedOut, so now nobody else holds it. The
    // address is taken through constFind and constData because value() would add a second holder
    // and non-const access could detach by itself.
    const EmailMessage *rows = f.store().messages().constFind(s.inbox.id)->constData();
    changes.aiPriority = EmailPriority::low;
    QVERIFY(await(f.store().updateAIFields(saved.at(1).id, changes)).ok());
    // The same address means the row was changed in place; a copy made for each AI result would
    // cost the whole list every time.
    QCOMPARE(f.store().messages().constFind(s.inbox.id)->constData(), rows);
    QCOMPARE(rowOf(f.store().messages().value(s.inbox.id), saved.at(1).id).aiPriority, EmailPriority::low);
    // One notice for each of the two writes: changing the list in place must still be published.
    QCOMPARE(published.size(), 2);
}

ORVELLE_TEST(TestStoreUpdates)
#include "test_store_updates.moc"
