/*
 * Tests what happens to a fetched batch on its way into the store: junk verdict, rules, matching
 * against stored mail, and the lists, moves and notices that follow. Batches go through
 * saveFetchedMessages, which calls the FakePipeline installed by setUp and returns the messages
 * that are new. The pipeline object is shared with the test, which sets its switches before a save
 * and reads the recorded queue and moves afterwards. Checks combine the returned list, the loaded
 * folder lists and the database rows. A list is kept up to date in memory once loadMessages has
 * run for its folder, so tests about lists load them first.
 */
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_receive_pipeline.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Flags mail whose subject starts with "SPAM" (moving it to the first spam folder when asked),
// fails the rules for subjects containing "rule-fails", files "to-archive" mail into a folder,
// and records what reaches the AI queue and the server moves.
class FakePipeline : public EmailReceivePipeline
{
public:
    bool moveToSpam = false;
    // While this is unset, "to-archive" mail stays in its folder.
    std::optional<QUuid> archiveFolder;
    QList<EmailMessage> queued;
    QList<QPair<QUuid, QList<EmailMessage>>> moves;
    std::function<void()> duringSave;

    EmailMessage junkVerdict(EmailMessage m, const QList<EmailFolder> &folders) override
    {
        if (!m.subject.startsWith(QLatin1String("SPAM")))
            return m;
        // The flag is set whether or not the mail moves. Without moveToSpam, or without a spam
        // folder in the list, the result is flagged mail that keeps its folder.
        m.isSpam = true;
        if (moveToSpam)
            for (const EmailFolder &f : folders)
                if (f.type == EmailFolderType::spam) {
                    m.folderId = f.id;
                    break;
                }
        return m;
    }
    Result<EmailMessage, QString> matchRules(EmailMessage m) override
    {
        // Returning a string makes the Result a failure, returning the message a success. This
        // check comes first, so a subject with both markers fails and is not filed.
        if (m.subject.contains(QLatin1String("rule-fails")))
            return QStringLiteral("rules could not be read");
        // The rule does no more than change folderId; turning that into a stored row and a server
        // move is left to the save.
        if (archiveFolder && m.subject.contains(QLatin1String("to-archive")))
            m.folderId = archiveFolder;
        return m;
    }
    QList<EmailMessage> categorizeAll(QList<EmailMessage> messages) override
    {
        if (duringSave)
            duringSave();
        return messages;
    }
    // Adds up over several saves, so tests compare totals and not the last call.
    void enqueueForAnalysis(QList<EmailMessage> messages) override { queued += messages; }
    // One entry per call, with the target and the messages as they were handed over. Their UIDs
    // are still the ones of the source folder, which the junk test checks.
    void moveOnServer(QUuid, QUuid target, QList<EmailMessage> messages, QUuid) override
    {
        moves.append(qMakePair(target, messages));
    }
};

struct Setup {
    QUuid account;
    EmailFolder inbox, archive, spam;
    std::shared_ptr<FakePipeline> pipeline = std::make_shared<FakePipeline>();
};

Setup setUp(StoreFixture &f)
{
    Setup s;
    s.account = f.addAccount();
    s.inbox = f.addFolder(s.account, QStringLiteral("INBOX"), EmailFolderType::inbox);
    s.archive = f.addFolder(s.account, QStringLiteral("Archive"), EmailFolderType::archive);
    // The pipeline finds this folder by its type; the name "Junk" plays no part.
    s.spam = f.addFolder(s.account, QStringLiteral("Junk"), EmailFolderType::spam);
    f.store().setReceivePipeline(s.pipeline);
    await(f.store().loadAccounts());
    await(f.store().loadFolders());
    return s;
}

// The UID also sets the date and, unless one is given, the Message-ID: UID 7 gives date 7 and
// "<7@x>". Calling it again with the same UID makes the same mail, and a higher UID makes later
// mail. Copies under different UIDs need an explicit Message-ID and, where the date matters, an
// equal date.
EmailMessage fetched(const Setup &s, const EmailFolder &folder, quint32 uid, const QString &subject,
                     std::optional<QString> messageId = std::nullopt)
{
    EmailMessage m = StoreFixture::message(s.account, folder.id, uid, messageId ? messageId : QStringLiteral("<%1@x>").arg(uid));
    m.uid = uid;
    m.subject = subject;
    return m;
}

// On failure this logs the error and returns an empty list, which is also the answer for a batch
// with nothing new. The warning in the test output tells the two apart.
QList<EmailMessage> saveFetched(StoreFixture &f, QList<EmailMessage> batch, const EmailFolder &folder)
{
    const auto saved = await(f.store().saveFetchedMessages(std::move(batch), folder));
    if (!saved)
        qWarning("save failed: %s", qPrintable(saved.error().localizedDescription()));
    return saved ? saved.value() : QList<EmailMessage>();
}

} // namespace

class TestStoreReceive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sameMessage_data();
    void sameMessage();
    void junkIsStoredNeverDropped_data();
    void junkIsStoredNeverDropped();
    void failingRuleKeepsTheBatch();
    void ruleMoveFilesAndMovesOnServer();
    void copiesInTwoFoldersKeepTheirUids();
    void storedBodyAndServerReadSurviveRefetch();
    void refetchKeepsOneIdPerMessage_data();
    void refetchKeepsOneIdPerMessage();
    void archivedElsewhereOnlyForPendingMoves();
    void listChangesDuringSortAreKept();
    void aiQueueOnlyForUnanalysedNewMail();
    void unloadedFolderStaysUnloaded();
    void changeNoticeFollowsTheWrite_data();
    void changeNoticeFollowsTheWrite();
};

// Where both messages have an id, the ids decide: equal ones match although the dates are 5 s
// apart, different ones do not match although the content is equal. Without ids the dates may
// differ slightly, with the limit somewhere between 0.5 and 2 ms. The same folder and UID match
// even beyond that limit.
void TestStoreReceive::sameMessage_data()
{
    QTest::addColumn<QString>("idA");
    QTest::addColumn<QString>("idB");
    QTest::addColumn<double>("dateDelta");
    QTest::addColumn<bool>("sameUid");
    QTest::addColumn<bool>("same");
    QTest::newRow("ids differ in case and spaces") << "<A@x>" << " <a@X>\n" << 5.0 << false << true;
    QTest::newRow("different ids, same content") << "<a@x>" << "<b@x>" << 0.0 << false << false;
    QTest::newRow("no ids, 0.5 ms apart") << "" << "" << 0.0005 << false << true;
    QTest::newRow("no ids, 2 ms apart") << "" << "" << 0.002 << false << false;
    QTest::newRow("no ids, 2 ms apart, same folder and uid") << "" << "" << 0.002 << true << true;
}

void TestStoreReceive::sameMessage()
{
    QFETCH(QString, idA);
    QFETCH(QString, idB);
    QFETCH(double, dateDelta);
    QFETCH(bool, sameUid);
    QFETCH(bool, same);
    const QUuid account = uuid::create(), folder = uuid::create();
    EmailMessage a = StoreFixture::message(account, folder, 1, idA.isEmpty() ? std::nullopt : std::optional(idA));
    EmailMessage b = StoreFixture::message(account, folder, 1 + dateDelta, idB.isEmpty() ? std::nullopt : std::optional(idB));
    b.subject = a.subject;
    // The sender differs in case, so the row 0.5 ms apart can match only if case in the address
    // does not count.
    b.from.email = a.from.email.toUpper();
    a.uid = 4;
    // Both messages are in the same folder, so equal UIDs mean the same place on the server. UIDs
    // 4 and 5 leave the decision to ids and content.
    b.uid = sameUid ? 4 : 5;
    QCOMPARE(orvelle::isSameMessage(a, b), same);
    // Another account rules out a match in each row, including the one with equal folder and UID.
    b.accountId = uuid::create();
    QVERIFY(!orvelle::isSameMessage(a, b));
}

void TestStoreReceive::junkIsStoredNeverDropped_data()
{
    QTest::addColumn<bool>("moveToSpam");
    QTest::newRow("mark as spam") << false;
    QTest::newRow("move to the spam folder") << true;
}

void TestStoreReceive::junkIsStoredNeverDropped()
{
    QFETCH(bool, moveToSpam);
    StoreFixture f(QStringLiteral("junk"));
    Setup s = setUp(f);
    s.pipeline->moveToSpam = moveToSpam;
    // Both lists are loaded before the save, so the sizes checked below show what the save itself
    // did to them.
    await(f.store().loadMessages(s.inbox.id));
    await(f.store().loadMessages(s.spam.id));
    const EmailMessage junk = fetched(s, s.inbox, 7, QStringLiteral("SPAM offer"));
    const EmailMessage good = fetched(s, s.inbox, 8, QStringLiteral("Hello"));
    const auto fresh = saveFetched(f, {junk, good}, s.inbox);
    // Junk counts as new mail too: it is returned together with the good message.
    QCOMPARE(fresh.size(), 2);
    // Not in the inbox list, but in the Spam list, in memory and after a fresh load.
    QCOMPARE(f.store().messages().value(s.inbox.id).size(), 1);
    // In the "mark as spam" row the pipeline leaves the mail's folder as Inbox, so the is_spam
    // flag alone has to bring it into the Spam list.
    QCOMPARE(f.store().messages().value(s.spam.id).size(), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT is_spam FROM email_messages WHERE id = ?"), {uuid::toText(junk.id)}), 1);
    // A second store on the same database starts without lists, so the Spam list it loads shows
    // that the stored row is enough to find the junk again.
    EmailStore fresh2(f.db(), f.cache());
    await(fresh2.loadFolders());
    await(fresh2.loadMessages(s.spam.id));
    QCOMPARE(fresh2.messages().value(s.spam.id).size(), 1);
    QCOMPARE(fresh2.messages().value(s.spam.id).first().id, junk.id);
    // Moved into Spam: the row keeps no Inbox UID and the server move carries the Inbox UID.
    if (moveToSpam) {
        QCOMPARE(s.pipeline->moves.size(), 1);
        QCOMPARE(s.pipeline->moves.first().first, s.spam.id);
        QCOMPARE(s.pipeline->moves.first().second.first().uid, std::optional<quint32>(7));
        // A UID is valid within one folder. Kept on a row in Spam, 7 could name some other mail
        // there, so the column is NULL until the server move reports a new UID.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ? AND uid IS NULL AND "
                                         "folder_id = ?"),
                          {uuid::toText(junk.id), uuid::toText(s.spam.id)}),
                 1);
        // The next inbox fetch, before the server move finished, does not bring it back.
        const auto again = saveFetched(f, {fetched(s, s.inbox, 7, QStringLiteral("SPAM offer"))}, s.inbox);
        QVERIFY(again.isEmpty());
        // Still the junk and the good message: the refetched UID 7 added no row.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 2);
    } else {
        // The folder did not change, so there is nothing to move on the server.
        QVERIFY(s.pipeline->moves.isEmpty());
    }
}

// The second of three messages fails its rules. It has to be stored all the same, and the messages
// around it must not be lost with it.
void TestStoreReceive::failingRuleKeepsTheBatch()
{
    StoreFixture f(QStringLiteral("rulefail"));
    Setup s = setUp(f);
    // Capturing starts after setUp, so the counts cover the save alone.
    StoreLogCapture logs;
    const auto fresh = saveFetched(f,
                                   {fetched(s, s.inbox, 1, QStringLiteral("first")),
                                    fetched(s, s.inbox, 2, QStringLiteral("rule-fails here")),
                                    fetched(s, s.inbox, 3, QStringLiteral("third"))},
                                   s.inbox);
    QCOMPARE(fresh.size(), 3);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 3);
    // Log lines are matched by their text: "rule processing failed" once, for the second message,
    // and "saved 3 new messages in the background" once, for the whole batch. Rewording them in
    // the store means changing them here.
    QCOMPARE(logs.count(QStringLiteral("规则处理失败")), 1);
    QCOMPARE(logs.count(QStringLiteral("后台保存了 3 封新邮件")), 1);
}

void TestStoreReceive::ruleMoveFilesAndMovesOnServer()
{
    StoreFixture f(QStringLiteral("rulemove"));
    Setup s = setUp(f);
    s.pipeline->archiveFolder = s.archive.id;
    // Loaded first so that the empty Inbox list checked below means the mail was filed elsewhere.
    // For a folder without a list, value() would be empty as well.
    await(f.store().loadMessages(s.inbox.id));
    const EmailMessage m = fetched(s, s.inbox, 9, QStringLiteral("please to-archive"));
    const auto fresh = saveFetched(f, {m}, s.inbox);
    QCOMPARE(fresh.size(), 1);
    // The returned message already carries the folder chosen by the rule, not the one it was
    // fetched from.
    QCOMPARE(fresh.first().folderId, std::optional<QUuid>(s.archive.id));
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND uid IS NULL"),
                      {uuid::toText(s.archive.id)}),
             1);
    QCOMPARE(s.pipeline->moves.size(), 1);
    QVERIFY(f.store().messages().value(s.inbox.id).isEmpty());
    // The server reports the new UID: the row and the pending move follow.
    QVERIFY(await(f.store().recordServerMove(m.id, s.archive, 31)));
    // The row had no UID since the rule moved it; now it has the one from Archive.
    QCOMPARE(f.scalar(QStringLiteral("SELECT uid FROM email_messages WHERE id = ?"), {uuid::toText(m.id)}), 31);
    // A move that stayed pending would go on hiding this mail from Inbox fetches, as
    // archivedElsewhereOnlyForPendingMoves shows.
    QVERIFY(!f.store().isPendingMoveFrom(m, s.inbox.id));
}

void TestStoreReceive::copiesInTwoFoldersKeepTheirUids()
{
    StoreFixture f(QStringLiteral("twofolders"));
    Setup s = setUp(f);
    const EmailMessage inInbox = fetched(s, s.inbox, 10, QStringLiteral("Report"), QStringLiteral("<r@x>"));
    EmailMessage inArchive = fetched(s, s.archive, 3, QStringLiteral("Report"), QStringLiteral("<r@x>"));
    // fetched() derives the date from the UID, so the copies would be dated 10 and 3. They are
    // made equal here, as for one mail in two folders.
    inArchive.date = inInbox.date;
    QCOMPARE(saveFetched(f, {inInbox}, s.inbox).size(), 1);
    // The copy is new although its Message-ID is already stored for Inbox: each folder gets a row
    // of its own.
    QCOMPARE(saveFetched(f, {inArchive}, s.archive).size(), 1);
    // Fetched again in the inbox: stays listed there (an all-mail copy hides nothing).
    await(f.store().loadMessages(s.inbox.id));
    EmailMessage again = inInbox;
    // Same folder, UID and Message-ID under a new id, as a poll delivers it. It has to be matched
    // to the Inbox row and not to the Archive one.
    again.id = uuid::create();
    QVERIFY(saveFetched(f, {again}, s.inbox).isEmpty());
    QCOMPARE(f.store().messages().value(s.inbox.id).size(), 1);
    // One row per folder, so each query has one answer. A refetch matched to the wrong copy would
    // show as a changed UID here or in the next check.
    QCOMPARE(f.scalar(QStringLiteral("SELECT uid FROM email_messages WHERE folder_id = ?"), {uuid::toText(s.inbox.id)}), 10);
    QCOMPARE(f.scalar(QStringLiteral("SELECT uid FROM email_messages WHERE folder_id = ?"), {uuid::toText(s.archive.id)}), 3);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 2);
}

void TestStoreReceive::storedBodyAndServerReadSurviveRefetch()
{
    StoreFixture f(QStringLiteral("refetch"));
    Setup s = setUp(f);
    EmailMessage m = fetched(s, s.inbox, 5, QStringLiteral("Body"));
    m.tags = {QStringLiteral("mine")};
    // The server's flags start as false and false. The report further down, true and false,
    // differs in the first one alone, which is why the read state is taken over while the star set
    // in between stays.
    m.serverFlags = EmailMessage::ServerFlags{false, false};
    QCOMPARE(saveFetched(f, {m}, s.inbox).size(), 1);
    // Written straight to the table, as state the header fetch knows nothing about. No list is
    // loaded in this test, so no copy in memory goes out of step.
    f.db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE email_messages SET text_body = 'stored body', is_body_loaded = 1, "
                                 "is_starred = 1 WHERE id = ?"),
                  {uuid::toText(m.id)});
    });
    // Read on another device: the header fetch says read; nothing else changed.
    EmailMessage again = m;
    again.id = uuid::create();
    // A different tag from the stored one, so the final check can tell which side was kept.
    again.tags = {QStringLiteral("server")};
    again.isRead = true;
    QVERIFY(saveFetched(f, {again}, s.inbox).isEmpty());
    // The fetched copy leaves the flags to the receive's flag report, which takes the server's read.
    QVERIFY(!f.load(m.id)->isRead);
    QVERIFY(await(f.store().takeServerFlags(s.inbox, {ReportedFlags{5, true, false}}, {})));
    const auto back = f.load(m.id);
    QVERIFY(back->isRead);
    QVERIFY(back->isStarred);
    QCOMPARE(back->textBody, std::optional<QString>(QStringLiteral("stored body")));
    QCOMPARE(back->tags, (QStringList{QStringLiteral("mine")})); // user state: the stored tags
}

// The rows are three ways in which a loaded list and the table can stand to each other before a
// poll: in agreement, with one row under another id, and with rows the list lacks.
void TestStoreReceive::refetchKeepsOneIdPerMessage_data()
{
    QTest::addColumn<QString>("listed");
    QTest::newRow("listed from its row") << "row";
    QTest::newRow("listed under an id its row no longer has") << "stale";
    QTest::newRow("stored after the list was loaded") << "unlisted";
}

// A poll fetches stored mail again, each message under a fresh id: every loaded copy keeps
// (or takes) the id of its row.
void TestStoreReceive::refetchKeepsOneIdPerMessage()
{
    QFETCH(QString, listed);
    StoreFixture f(QStringLiteral("one-id"));
    Setup s = setUp(f);
    QList<EmailMessage> first;
    for (quint32 uid = 1; uid <= 4; ++uid)
        first << fetched(s, s.inbox, uid, QStringLiteral("Mail %1").arg(uid));
    QCOMPARE(saveFetched(f, first, s.inbox).size(), 4);
    if (listed == QLatin1String("unlisted")) {
        await(f.store().loadMessages(s.inbox.id));
        // Saved through the fixture after the list was loaded, so the list has four messages while
        // the table has six.
        for (quint32 uid = 5; uid <= 6; ++uid) {
            EmailMessage later = fetched(s, s.inbox, uid, QStringLiteral("Mail %1").arg(uid));
            f.save(later);
        }
    } else {
        await(f.store().loadMessages(s.inbox.id));
        if (listed == QLatin1String("stale"))
            f.db().write([&](SqliteConnection &c) {
                // Gives the row of UID 2 a new id behind the store's back. The loaded copy keeps
                // the old one, which no row has now.
                c.execute(QStringLiteral("UPDATE email_messages SET id = ? WHERE id = ?"),
                          {uuid::toText(uuid::create()), uuid::toText(first.at(1).id)});
            });
    }
    // Six rows in the "unlisted" case, four in the others. The poll below fetches each stored UID
    // again, so it must bring nothing new.
    const qint64 rows = f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages"));

    QList<EmailMessage> poll;
    for (quint32 uid = 1; uid <= quint32(rows); ++uid) {
        EmailMessage again = fetched(s, s.inbox, uid, QStringLiteral("Mail %1").arg(uid));
        again.id = uuid::create();
        poll << again;
    }
    QVERIFY(saveFetched(f, poll, s.inbox).isEmpty());
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), rows);
    const QList<EmailMessage> list = f.store().messages().value(s.inbox.id);
    // Without this the loop below would pass on an empty list.
    QVERIFY(!list.isEmpty());
    QSet<QUuid> ids;
    for (const EmailMessage &m : list) {
        // The same id twice would mean that a message is listed as two entries.
        QVERIFY2(!ids.contains(m.id), qPrintable(m.subject));
        ids.insert(m.id);
        QVERIFY(m.uid);
        // Id, folder and UID must belong to one row. A copy still listed under its stale id would
        // give a count of 0.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ? AND folder_id = ? AND "
                                         "uid = ?"),
                          {uuid::toText(m.id), uuid::toText(s.inbox.id), qint64(*m.uid)}),
                 1);
    }
}

void TestStoreReceive::archivedElsewhereOnlyForPendingMoves()
{
    StoreFixture f(QStringLiteral("archived"));
    Setup s = setUp(f);
    const EmailMessage m = fetched(s, s.inbox, 4, QStringLiteral("Moved away"));
    QCOMPARE(saveFetched(f, {m}, s.inbox).size(), 1);
    await(f.store().loadMessages(s.inbox.id));
    // The user archives it; the server still has it in the inbox when the next fetch runs.
    const auto moved = await(f.store().moveMessageLocally(f.store().messages().value(s.inbox.id).first(), s.inbox.id,
                                                          s.archive.id));
    QVERIFY(moved);
    StoreLogCapture logs;
    // The server move is not recorded yet, so it counts as pending. UID 4 with "<4@x>" is
    // recognised as the archived mail and dropped: not new, not listed, and no second row.
    QVERIFY(saveFetched(f, {fetched(s, s.inbox, 4, QStringLiteral("Moved away"))}, s.inbox).isEmpty());
    QVERIFY(f.store().messages().value(s.inbox.id).isEmpty());
    // The log line says that the Inbox fetch dropped one message.
    QCOMPARE(logs.count(QStringLiteral("收件箱拉取剔除 1 封")), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages")), 1);
    // Once the server move is recorded, a copy the server lists in the inbox shows again.
    QVERIFY(await(f.store().recordServerMove(m.id, s.archive, 12)));
    const auto back = saveFetched(f, {fetched(s, s.inbox, 40, QStringLiteral("Moved away"))}, s.inbox);
    QCOMPARE(back.size(), 1);
    QCOMPARE(f.store().messages().value(s.inbox.id).size(), 1);
}

namespace {
// Other main-thread work that runs while the batch is sorted off the main thread: it starts when
// the merge logs the start of the sort.
std::function<void()> atSortStart;
// The sink is a plain function and cannot capture anything, so the work to run is passed in
// through atSortStart. It waits for the log text "starting background sort"; if that text changes,
// the work does not run and the test notices.
void sortStartSink(const QString &line)
{
    if (line.contains(QStringLiteral("开始后台排序")) && atSortStart) {
        // Cleared before the call, so that a log line written by the work itself cannot start it
        // again.
        auto run = std::move(atSortStart);
        atSortStart = nullptr;
        run();
    }
}
} // namespace

// Removes a message from the list while the merge is sorting a batch. The sorted result must not
// bring it back, nor lose the other message or the new one.
void TestStoreReceive::listChangesDuringSortAreKept()
{
    StoreFixture f(QStringLiteral("sortgap"));
    Setup s = setUp(f);
    const EmailMessage old = fetched(s, s.inbox, 1, QStringLiteral("old"));
    const EmailMessage other = fetched(s, s.inbox, 3, QStringLiteral("other"));
    QCOMPARE(saveFetched(f, {old, other}, s.inbox).size(), 2);
    await(f.store().loadMessages(s.inbox.id));
    atSortStart = [&] { f.store().removeMessageFromMemory(old, s.inbox.id); };
    log::setSink(&sortStartSink);
    const auto saved = await(f.store().saveFetchedMessages({fetched(s, s.inbox, 2, QStringLiteral("new"))}, s.inbox));
    // Reset before the first check, because a failed check returns from the function and the
    // waiting callback refers to its locals.
    log::setSink(nullptr);
    QVERIFY(saved);
    // Shows that the removal really ran during the sort; otherwise the test would cover nothing.
    QVERIFY(!atSortStart);
    QStringList subjects;
    for (const EmailMessage &m : f.store().messages().value(s.inbox.id))
        subjects << m.subject;
    // Newest first: "other" has date 3 and "new" date 2. "old", with date 1, stays removed.
    QCOMPARE(subjects, (QStringList{QStringLiteral("other"), QStringLiteral("new")}));
}

void TestStoreReceive::aiQueueOnlyForUnanalysedNewMail()
{
    StoreFixture f(QStringLiteral("aiqueue"));
    Setup s = setUp(f);
    // It arrives with AI tags already set, so it is new to the store but has no need of the queue.
    EmailMessage analysed = fetched(s, s.inbox, 1, QStringLiteral("analysed"));
    analysed.aiTags = {QStringLiteral("work")};
    const EmailMessage plain = fetched(s, s.inbox, 2, QStringLiteral("plain"));
    QCOMPARE(saveFetched(f, {analysed, plain}, s.inbox).size(), 2);
    QCOMPARE(s.pipeline->queued.size(), 1);
    QCOMPARE(s.pipeline->queued.first().id, plain.id);
    // All stored already: nothing new, nothing queued.
    QVERIFY(saveFetched(f, {plain}, s.inbox).isEmpty());
    // queued adds up over saves, so a total of one means that the second save queued nothing.
    QCOMPARE(s.pipeline->queued.size(), 1);
}

void TestStoreReceive::unloadedFolderStaysUnloaded()
{
    StoreFixture f(QStringLiteral("unloaded"));
    Setup s = setUp(f);
    QSignalSpy folderChanges(&f.store(), &EmailStore::folderMessagesChanged);
    // Batches of a first sync into a folder nobody has opened: saved, but no partial list is made.
    for (quint32 batch = 0; batch < 3; ++batch) {
        // The UIDs run on from batch to batch, 1 to 50, 51 to 100 and 101 to 150, so all 150
        // messages are distinct and each batch is entirely new.
        QList<EmailMessage> fetchedBatch;
        for (quint32 i = 1; i <= 50; ++i)
            fetchedBatch.append(fetched(s, s.inbox, batch * 50 + i, QStringLiteral("m%1").arg(batch * 50 + i)));
        QCOMPARE(saveFetched(f, fetchedBatch, s.inbox).size(), 50);
        // contains() and not an empty value(), which would look the same for a list that exists
        // but has no messages.
        QVERIFY(!f.store().messages().contains(s.inbox.id));
    }
    QCOMPARE(
        f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"), {uuid::toText(s.inbox.id)}),
        150);
    // Without a list there is no change to report for the folder, even though 150 rows were
    // written.
    QVERIFY(folderChanges.isEmpty());
    // Opening the folder later lists the stored mail from the database.
    await(f.store().loadMessages(s.inbox.id));
    // Waits in the event loop, so the list may be completed after loadMessages has returned.
    QTRY_COMPARE(f.store().messages().value(s.inbox.id).size(), 150);
    QVERIFY(!folderChanges.isEmpty());
    // The signal carries the account first and the folder second.
    QCOMPARE(folderChanges.last().at(1).value<QUuid>(), s.inbox.id);
    QCOMPARE(folderChanges.last().at(0).value<QUuid>(), s.account);
}

// Lists read from the database (All Mail, the unified inbox) rebuild on the store's change notice,
// so one comes after the new rows are written, whether the folder's list is loaded or not.
void TestStoreReceive::changeNoticeFollowsTheWrite_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::newRow("folder list loaded") << true;
    QTest::newRow("folder list not loaded") << false;
}

void TestStoreReceive::changeNoticeFollowsTheWrite()
{
    QFETCH(bool, loaded);
    StoreFixture f(QStringLiteral("notice"));
    Setup s = setUp(f);
    if (loaded)
        await(f.store().loadMessages(s.inbox.id));
    // Lets notices from the loads arrive before the connection is made, so that they are not
    // counted for the save.
    QTest::qWait(10);
    // Each notice records whether the row was stored when it came.
    QList<bool> stored;
    // Declared after the store and the list, so it is destroyed first. That ends the connection
    // before anything the lambda refers to is gone.
    QObject context;
    QObject::connect(&f.store(), &EmailStore::changed, &context, [&] {
        // The query runs inside the notice, so it shows what a listener reading the database would
        // find at that moment.
        stored.append(f.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ? AND uid = 7"),
                               {uuid::toText(s.inbox.id)}) == 1);
    });
    QCOMPARE(saveFetched(f, {fetched(s, s.inbox, 7, QStringLiteral("new"))}, s.inbox).size(), 1);
    // Notices that come before the write are allowed, as long as one follows it. The wait covers a
    // notice that is delivered later through the event loop.
    QTRY_VERIFY2(stored.contains(true), qPrintable(QStringLiteral("notices: %1").arg(stored.size())));
    // The notice must not create a list: a folder that was not loaded stays that way.
    QCOMPARE(f.store().messages().contains(s.inbox.id), loaded);
}

ORVELLE_TEST(TestStoreReceive)
#include "test_store_receive.moc"
