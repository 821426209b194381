/*
 * Drives EmailService against an IMAP and SMTP test server and checks the outcome from outside the
 * service. A typical test gets its own mail user from Fixture, puts messages on the server with
 * appendMessage, describes them to the service as local records, awaits the operation and reads
 * the mailbox again as a separate client. Three more things are observed: the session count kept
 * by the password provider, the moves recorded in MoveStore and the log lines caught by
 * LogCapture. Local folder records and server mailboxes are separate, so a test can name a mailbox
 * the server does not have.
 */
#include "service_test_support.h"
#include "test_registry.h"
#include "transport/email_service.h"

#include "content/email_content_decoder.h"
#include "platform/log.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// QSKIP returns from the function it stands in, so this has to be a macro used directly in a test
// slot, ahead of the first Fixture, whose constructor already talks to the server. The do/while
// makes it a single statement.
#define REQUIRE_RIG()                                                                                            \
    do {                                                                                                         \
        if (qEnvironmentVariableIsEmpty("ORVELLE_RIG_IMAP_HOST"))                                                \
            QSKIP("ORVELLE_RIG_IMAP_HOST is not set");                                                           \
    } while (0)

// Also answers account() and records the moves the service reports.
class MoveStore : public FakeStore
{
public:
    // The only account that account() returns. A request for another id gets nullopt, which is how
    // the background move test reaches the case of an unknown account.
    std::optional<EmailAccount> knownAccount;
    struct Move {
        QUuid messageId;
        QUuid targetId;
        std::optional<quint32> newUid;
    };
    QList<Move> moves;
    QList<QUuid> failedMoves;

    std::optional<EmailAccount> account(const QUuid &id) override
    {
        if (knownAccount && knownAccount->id == id)
            return knownAccount;
        return std::nullopt;
    }
    // As a coroutine it takes its arguments by value: they live in the coroutine frame, whereas a
    // reference could dangle after a suspension. It records the call and reports success, so no
    // store failure mixes into a test of the server side.
    QCoro::Task<Status<QString>> recordServerMove(QUuid messageId, EmailFolder target,
                                                  std::optional<quint32> newUid) override
    {
        moves.append({messageId, target.id, newUid});
        co_return success<QString>();
    }
    QCoro::Task<void> recordServerMoveFailure(QUuid messageId, EmailFolder, quint32) override
    {
        failedMoves.append(messageId);
        co_return;
    }
};

// One mail user with the service and store that belong to it. Members are destroyed in reverse
// order, so the service, declared last, goes first, while the account, the store and the counter
// still exist.
struct Fixture {
    RigUser user;
    EmailAccount account;
    std::shared_ptr<MoveStore> store = std::make_shared<MoveStore>();
    // Shared with the password provider, which holds its own reference; atomic, so that counting
    // stays correct even if the provider is called from another thread.
    std::shared_ptr<std::atomic<int>> sessions = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<EmailService> service;

    explicit Fixture(const QString &prefix)
    {
        // With an empty address the wait below is skipped, and it is left to the test to check for
        // that. Otherwise up to 50 logins are tried with pauses of 100 ms, 5 seconds plus the time
        // of the logins themselves.
        user = newRigUser(prefix);
        account = rigAccount(user);
        // A new user can take a moment to be accepted by the server.
        for (int attempt = 0; attempt < 50 && !user.address.isEmpty() && !canLogIn(); ++attempt)
            QTest::qWait(100);
        store->knownAccount = account;
        EmailService::Options o = rigOptions(user, store);
        // Every session reads the password once: the count is the number of sessions opened.
        auto count = sessions;
        const QString password = user.password;
        // Captures copies and not this, so the provider does not depend on the lifetime of the
        // Fixture.
        o.passwordProvider = [count, password](const QUuid &) -> Result<std::optional<QString>, QString> {
            ++*count;
            return std::optional<QString>(password);
        };
        o.store = [s = store] { return std::static_pointer_cast<EmailStoreAccess>(s); };
        service = std::make_unique<EmailService>(o);
    }
    // Opens a session of its own with the password filled in directly. It bypasses the password
    // provider, so these trial logins do not add to the session count.
    bool canLogIn() const
    {
        MailSessionConfig c;
        c.host = account.imapHost;
        c.port = account.imapPort;
        c.encryption = EmailEncryption::ssl;
        c.username = user.address;
        c.password = user.password;
        c.timeoutSeconds = 10;
        LibEtPanIMAPSession s(c);
        const bool ok = s.connect() && s.login();
        s.disconnect();
        return ok;
    }
    // Adds the folder to the local store only. Nothing is created on the server, and several tests
    // rely on that to point the service at a mailbox that does not exist.
    EmailFolder addFolder(const QString &name, EmailFolderType type)
    {
        EmailFolder f = serverFolder(account.id, name, type);
        store->folderList.append(f);
        return f;
    }
    // Builds a local record, not a server message. To reach a real message, the UID must be the
    // one appendMessage returned for that folder; starred is the local state that toggleStar
    // starts from.
    EmailMessage message(const EmailFolder &folder, quint32 uid, const QString &subject, bool starred = false) const
    {
        EmailMessage m;
        m.accountId = account.id;
        m.folderId = folder.id;
        m.uid = uid;
        m.subject = subject;
        m.isStarred = starred;
        return m;
    }
    // The mailbox as another client sees it: subject -> header dictionary.
    QHash<QString, ImapHeaderDictionary> mailbox(const QString &name) const { return rigMailbox(user, name); }
    // A UID is valid within one mailbox only, so the mailbox is selected before the fetch. A
    // failed step leaves the result empty, and the session is disconnected in either case.
    QByteArray rawMessage(const QString &mailboxName, quint32 uid) const
    {
        LibEtPanIMAPSession s(rigSessionConfig(user));
        QByteArray out;
        if (s.connect() && s.login() && s.selectFolder(mailboxName))
            if (auto raw = s.fetchMessageBodyWithUID(uid))
                out = *raw;
        s.disconnect();
        return out;
    }
};

// Makes a complete message with CR LF line ends. The subject doubles as the key in mailbox(), so
// messages in one mailbox need different subjects; the random Message-ID keeps them apart for the
// server.
QByteArray message(const QString &subject, const QString &to)
{
    return "From: fixture@example.org\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8()
        + "@fixture.example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody of "
        + subject.toUtf8() + "\r\n";
}

// A subject that is absent from the mailbox gives an empty dictionary and so false, the same
// answer as for a flag that is not set.
bool flag(const ImapHeaderDictionary &h, const char *key)
{
    return h.value(QString::fromLatin1(key)).toBool();
}

// Unfolded value of one header of a raw message.
QString header(const QByteArray &raw, const QString &name)
{
    // Without a blank line the whole input is treated as headers. Folded lines are joined before
    // the search, so a value continued on a second line comes back in one piece with a single
    // space at the fold. Names match in any case, the first hit wins, and a missing header gives
    // an empty string.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    QString block = QString::fromUtf8(raw.left(end < 0 ? raw.size() : end));
    block.replace(QRegularExpression(QStringLiteral("\r\n[ \t]+")), QStringLiteral(" "));
    for (const QString &line : block.split(QStringLiteral("\r\n")))
        if (line.startsWith(name + QLatin1Char(':'), Qt::CaseInsensitive))
            return line.mid(name.size() + 1).trimmed();
    return QString();
}

} // namespace

class TestServiceOperations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Marks five messages in two folders through one batch, with one of them listed twice. The six
    // entries must cost two sessions, one per folder, and not one per message.
    void readFlagsAcrossTwoFolders()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("flags"));
        QVERIFY(!fx.user.address.isEmpty());
        const EmailFolder inbox = fx.addFolder(QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = fx.addFolder(QStringLiteral("Archive"), EmailFolderType::archive);
        QList<EmailMessage> batch;
        for (int i = 0; i < 3; ++i) {
            const QString s = QStringLiteral("in-%1").arg(i);
            const quint32 uid = appendMessage(fx.user, QStringLiteral("INBOX"), message(s, fx.user.address));
            QVERIFY(uid > 0);
            batch.append(fx.message(inbox, uid, s));
        }
        for (int i = 0; i < 2; ++i) {
            const QString s = QStringLiteral("ar-%1").arg(i);
            const quint32 uid = appendMessage(fx.user, QStringLiteral("Archive"), message(s, fx.user.address));
            QVERIFY(uid > 0);
            batch.append(fx.message(archive, uid, s));
        }
        batch.append(batch.first()); // a second copy of one message: marked once
        // This message is on the server but not in the batch. It shows that the service marks the
        // listed UIDs and not the whole mailbox.
        const quint32 untouched = appendMessage(fx.user, QStringLiteral("INBOX"), message(QStringLiteral("other"), fx.user.address));
        QVERIFY(untouched > 0);

        const auto result = await(fx.service->batchMarkAsRead(fx.account, batch));
        // The ternary is needed because the text argument may be evaluated on success too, when
        // there is no error to ask for.
        QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().localizedDescription()));
        QCOMPARE(fx.sessions->load(), 2); // one session per folder
        const auto inboxState = fx.mailbox(QStringLiteral("INBOX"));
        const auto archiveState = fx.mailbox(QStringLiteral("Archive"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(flag(inboxState.value(QStringLiteral("in-%1").arg(i)), "seen"));
        for (int i = 0; i < 2; ++i)
            QVERIFY(flag(archiveState.value(QStringLiteral("ar-%1").arg(i)), "seen"));
        QVERIFY(!flag(inboxState.value(QStringLiteral("other")), "seen"));
    }

    void readFlagFailures_data()
    {
        QTest::addColumn<bool>("missingMailbox");
        QTest::addColumn<int>("unresolved");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("sessions");
        // The batch holds one good message, two in a missing mailbox if the first column says so,
        // and as many without a folder as the second column says. Failures are counted together:
        // the second row gives 2 + 1 = 3. A refused mailbox decides the kind of error, so the
        // configuration error appears only in the row without one. The missing mailbox costs a
        // session of its own, hence 2 against 1.
        QTest::newRow("server refuses the mailbox") << true << 0 << QStringLiteral("网络错误: 有 2 封邮件未能同步到服务器") << 2;
        QTest::newRow("server and unknown folder") << true << 1 << QStringLiteral("网络错误: 有 3 封邮件未能同步到服务器") << 2;
        QTest::newRow("only unknown folder") << false << 2 << QStringLiteral("配置无效: 有 2 封邮件未能同步到服务器") << 1;
    }
    void readFlagFailures()
    {
        REQUIRE_RIG();
        QFETCH(bool, missingMailbox);
        QFETCH(int, unresolved);
        QFETCH(QString, description);
        QFETCH(int, sessions);
        Fixture fx(QStringLiteral("flagfail"));
        const EmailFolder inbox = fx.addFolder(QStringLiteral("INBOX"), EmailFolderType::inbox);
        const quint32 good = appendMessage(fx.user, QStringLiteral("INBOX"), message(QStringLiteral("good"), fx.user.address));
        QVERIFY(good > 0);
        QList<EmailMessage> batch{fx.message(inbox, good, QStringLiteral("good"))};
        if (missingMailbox) {
            const EmailFolder gone = fx.addFolder(QStringLiteral("Gone-") + QUuid::createUuid().toString(QUuid::Id128).left(6),
                                                  EmailFolderType::custom);
            batch << fx.message(gone, 1, QStringLiteral("a")) << fx.message(gone, 2, QStringLiteral("b"));
        }
        // No folderId is set, so the service cannot tell which mailbox to open and spends no
        // session on these.
        for (int i = 0; i < unresolved; ++i) {
            EmailMessage nowhere;
            nowhere.accountId = fx.account.id;
            batch << nowhere;
        }
        const auto result = await(fx.service->batchMarkAsRead(fx.account, batch));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().localizedDescription(), description);
        QCOMPARE(fx.sessions->load(), sessions);
        // The failures do not keep the good message from being marked.
        QVERIFY(flag(fx.mailbox(QStringLiteral("INBOX")).value(QStringLiteral("good")), "seen"));
    }

    void singleReadState()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("readstate"));
        const EmailFolder inbox = fx.addFolder(QStringLiteral("INBOX"), EmailFolderType::inbox);
        const quint32 uid = appendMessage(fx.user, QStringLiteral("INBOX"), message(QStringLiteral("one"), fx.user.address));
        QVERIFY(uid > 0);
        // Capture starts before the first operation, so the counts below cover the whole run: one
        // reuse for two operations means that the first opened the session and the second took it
        // from the pool.
        LogCapture log;
        QVERIFY(await(fx.service->markAsRead(fx.account, inbox, fx.message(inbox, uid, QStringLiteral("one")))).ok());
        QVERIFY(flag(fx.mailbox(QStringLiteral("INBOX")).value(QStringLiteral("one")), "seen"));
        // A flag that went through keeps its session for the next operation.
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (")), 0);
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);
        QVERIFY(await(fx.service->setReadState(fx.account, inbox, fx.message(inbox, uid, QStringLiteral("one")), false)).ok());
        QVERIFY(!flag(fx.mailbox(QStringLiteral("INBOX")).value(QStringLiteral("one")), "seen"));
        QCOMPARE(log.count(QStringLiteral("复用 IMAP 会话")), 1);
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (")), 0);

        // Local-only folders and messages without UID never reach the server.
        const int before = fx.sessions->load();
        // The service treats this folder as local and reports success without a login. A missing
        // UID in a server folder is an error instead, found before a session is opened; the
        // unchanged count covers both.
        EmailFolder localSent(QUuid::createUuid(), fx.account.id, QStringLiteral("已发送"), EmailFolderType::sent,
                              QStringLiteral("__LocalSent__"), 0, 0);
        QVERIFY(await(fx.service->markAsRead(fx.account, localSent, fx.message(localSent, 1, QStringLiteral("x")))).ok());
        EmailMessage noUid = fx.message(inbox, 1, QStringLiteral("x"));
        noUid.uid.reset();
        const auto refused = await(fx.service->markAsRead(fx.account, inbox, noUid));
        QCOMPARE(refused.error().localizedDescription(), QStringLiteral("配置无效: 邮件 UID 不存在"));
        QCOMPARE(fx.sessions->load(), before);
    }

    void folderListing()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("list"));
        for (const char *name : {"Sent Messages", "Deleted Messages", "Junk E-mail", "Work", "INBOX/Receipts"})
            QVERIFY(createMailbox(fx.user, QString::fromUtf8(name)));
        LogCapture log;
        const auto folders = await(fx.service->fetchFolders(fx.account));
        QVERIFY2(folders.ok(), folders.ok() ? "" : qPrintable(folders.error().localizedDescription()));
        QHash<QString, EmailFolderType> types;
        for (const EmailFolder &f : *folders) {
            QVERIFY(!types.contains(f.name));
            types.insert(f.name, f.type);
            QCOMPARE(f.accountId, fx.account.id);
        }
        using T = EmailFolderType;
        // Several mailboxes may share a type: Sent and Sent Messages are both sent. A mailbox
        // below INBOX is custom, not another inbox. The loop asks for these twelve names and
        // ignores further ones in the listing.
        const QList<QPair<QString, T>> expected{
            {"INBOX", T::inbox},          {"Sent", T::sent},          {"Drafts", T::drafts},
            {"Trash", T::trash},          {"Junk", T::spam},          {"Archive", T::archive},
            {"Sent Messages", T::sent},   {"Deleted Messages", T::trash}, {"Junk E-mail", T::spam},
            {"Work", T::custom},          {"INBOX/Receipts", T::custom}, {QStringLiteral("草稿箱"), T::custom}};
        for (const auto &[name, type] : expected) {
            QVERIFY2(types.contains(name), qPrintable(name));
            QCOMPARE(types.value(name), type);
        }
        // The listing's session waits in the pool: the sync that follows goes on with its login.
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (fetchFolders)")), 0);
        QVERIFY(fx.service->pooledSessionCount(fx.account.id) >= 1);

        // The special-use attributes come from the server itself.
        auto session = await(fx.service->createIMAPSession(fx.account));
        QVERIFY(session.ok());
        const auto listed = await(fx.service->runOnSession(*session, [](LibEtPanIMAPSession &s) {
            auto r = s.fetchFolderListings();
            return r.ok() ? r.value() : QList<ImapMailboxListing>();
        }));
        // The session was taken by hand, so it is also closed by hand, and ahead of the checks: a
        // failing QVERIFY returns from the test and would skip this line.
        await(fx.service->disconnectSession(*session, QString()));
        QVERIFY(!listed.isEmpty());
        bool sawJunk = false;
        for (const ImapMailboxListing &l : listed)
            if (l.name == QLatin1String("Junk"))
                sawJunk = l.attributes.contains("\\JUNK");
        QVERIFY(sawJunk);
    }

    void search()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("search"));
        const EmailFolder inbox = fx.addFolder(QStringLiteral("INBOX"), EmailFolderType::inbox);
        for (int i = 0; i < 3; ++i)
            QVERIFY(appendMessage(fx.user, QStringLiteral("INBOX"), message(QStringLiteral("needle %1").arg(i), fx.user.address)) > 0);
        QVERIFY(appendMessage(fx.user, QStringLiteral("INBOX"), message(QStringLiteral("hay"), fx.user.address)) > 0);
        // A limit of 0 means no limit: all three needles come back, while the limit of 2 further
        // down cuts the list.
        const auto all = await(fx.service->searchMessages(fx.account, inbox, QStringLiteral("needle"), 0));
        QVERIFY(all.ok());
        QCOMPARE(all->size(), 3);
        for (const EmailMessage &m : *all) {
            QCOMPARE(m.accountId, fx.account.id);
            QCOMPARE(m.folderId, std::optional<QUuid>(inbox.id));
            QVERIFY(m.subject.startsWith(QLatin1String("needle")));
        }
        const auto two = await(fx.service->searchMessages(fx.account, inbox, QStringLiteral("needle"), 2));
        QVERIFY(two.ok());
        QCOMPARE(two->size(), 2);
        const auto none = await(fx.service->searchMessages(fx.account, inbox, QStringLiteral("nothing-like-this"), 10));
        QVERIFY(none.ok() && none->isEmpty());
        // An empty query is answered with an empty success, without opening a session.
        const int before = fx.sessions->load();
        QVERIFY(await(fx.service->searchMessages(fx.account, inbox, QString(), 10))->isEmpty());
        QCOMPARE(fx.sessions->load(), before);
        EmailFolder missing = serverFolder(fx.account.id, QStringLiteral("Nope-") + QUuid::createUuid().toString(QUuid::Id128).left(6));
        const auto refused = await(fx.service->searchMessages(fx.account, missing, QStringLiteral("needle"), 10));
        QVERIFY(!refused.ok());
        QVERIFY(refused.error().localizedDescription().startsWith(QStringLiteral("连接失败: 选择文件夹失败: ")));
    }

    void starDeleteJunkAndMovedCopy()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("actions"));
        const EmailFolder inbox = fx.addFolder(QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder junk = fx.addFolder(QStringLiteral("Junk"), EmailFolderType::spam);
        QHash<QString, quint32> uid;
        for (const char *s : {"A", "B", "C"}) {
            uid[QString::fromLatin1(s)] = appendMessage(fx.user, QStringLiteral("INBOX"), message(QString::fromLatin1(s), fx.user.address));
            QVERIFY(uid[QString::fromLatin1(s)] > 0);
        }
        // D is a neighbour in the target folder. Later it shows that the star on the moved copy of
        // C does not reach another message there.
        QVERIFY(appendMessage(fx.user, QStringLiteral("Junk"), message(QStringLiteral("D"), fx.user.address)) > 0);

        // Star A: only A flagged; then the local "starred" state clears it again.
        QVERIFY(await(fx.service->toggleStar(fx.account, fx.message(inbox, uid["A"], QStringLiteral("A")))).ok());
        auto state = fx.mailbox(QStringLiteral("INBOX"));
        QVERIFY(flag(state.value(QStringLiteral("A")), "flagged"));
        QVERIFY(!flag(state.value(QStringLiteral("B")), "flagged"));
        QVERIFY(!flag(state.value(QStringLiteral("C")), "flagged"));
        // toggleStar goes by the record it is given: with isStarred true it removes the flag, with
        // false it sets it.
        QVERIFY(await(fx.service->toggleStar(fx.account, fx.message(inbox, uid["A"], QStringLiteral("A"), true))).ok());
        QVERIFY(!flag(fx.mailbox(QStringLiteral("INBOX")).value(QStringLiteral("A")), "flagged"));

        // Delete B: A and C stay.
        QVERIFY(await(fx.service->deleteMessage(fx.account, fx.message(inbox, uid["B"], QStringLiteral("B")))).ok());
        state = fx.mailbox(QStringLiteral("INBOX"));
        QVERIFY(!state.contains(QStringLiteral("B")));
        QVERIFY(state.contains(QStringLiteral("A")) && state.contains(QStringLiteral("C")));

        // Junk C: it moves, the store records its new UID, and a star on that copy flags C only.
        const EmailMessage c = fx.message(inbox, uid["C"], QStringLiteral("C"));
        const auto moved = await(fx.service->moveToJunk(fx.account, c));
        QVERIFY2(moved.ok(), moved.ok() ? "" : qPrintable(moved.error().localizedDescription()));
        QVERIFY(moved->has_value());
        QCOMPARE(fx.store->moves.size(), 1);
        QCOMPARE(fx.store->moves[0].messageId, c.id);
        QCOMPARE(fx.store->moves[0].targetId, junk.id);
        QCOMPARE(fx.store->moves[0].newUid, *moved);
        QVERIFY(!fx.mailbox(QStringLiteral("INBOX")).contains(QStringLiteral("C")));
        // The move gives C a new UID, as a UID belongs to its mailbox. With the old folder or UID
        // the next star could miss C or hit another message, so the copy takes the new values of
        // both.
        EmailMessage movedCopy = c;
        movedCopy.folderId = junk.id;
        movedCopy.uid = fx.store->moves[0].newUid;
        QVERIFY(await(fx.service->toggleStar(fx.account, movedCopy)).ok());
        state = fx.mailbox(QStringLiteral("Junk"));
        QCOMPARE(state.value(QStringLiteral("C")).value(QStringLiteral("uid")).toUInt(), **moved);
        QVERIFY(flag(state.value(QStringLiteral("C")), "flagged"));
        QVERIFY(!flag(state.value(QStringLiteral("D")), "flagged"));

        // And back: the copy in Junk returns to the inbox.
        movedCopy.isStarred = true;
        QVERIFY(await(fx.service->moveFromJunk(fx.account, movedCopy)).ok());
        QVERIFY(fx.mailbox(QStringLiteral("INBOX")).contains(QStringLiteral("C")));
        QVERIFY(!fx.mailbox(QStringLiteral("Junk")).contains(QStringLiteral("C")));
        QCOMPARE(fx.store->moves.size(), 2);
    }

    // The store has no folders here. The errors show the order of the checks: with a UID the
    // missing folder is reported, and without one the UID error comes first, although the folder
    // is missing as well.
    void junkMoveNeedsFolders()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("nojunk"));
        EmailMessage m;
        m.accountId = fx.account.id;
        m.uid = 1;
        auto r = await(fx.service->moveToJunk(fx.account, m));
        QCOMPARE(r.error().localizedDescription(), QStringLiteral("配置无效: 找不到垃圾邮件文件夹"));
        r = await(fx.service->moveFromJunk(fx.account, m));
        QCOMPARE(r.error().localizedDescription(), QStringLiteral("配置无效: 找不到收件箱"));
        m.uid.reset();
        r = await(fx.service->moveToJunk(fx.account, m));
        QCOMPARE(r.error().localizedDescription(), QStringLiteral("配置无效: 邮件 UID 不存在"));
        QCOMPARE(fx.sessions->load(), 0);
    }

    void moveCreatesMissingTargetAndReportsFailures()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("move"));
        const EmailFolder inbox = fx.addFolder(QStringLiteral("INBOX"), EmailFolderType::inbox);
        // Known locally but absent from the server. The first MOVE therefore fails, and the
        // service creates the mailbox and moves again without dropping the session, as the two log
        // counts below confirm.
        const EmailFolder fresh = fx.addFolder(QStringLiteral("Projects-") + QUuid::createUuid().toString(QUuid::Id128).left(6),
                                               EmailFolderType::custom);
        const quint32 uid = appendMessage(fx.user, QStringLiteral("INBOX"), message(QStringLiteral("M"), fx.user.address));
        QVERIFY(uid > 0);
        LogCapture log;
        const auto moved = await(fx.service->moveMessage(fx.account, fx.message(inbox, uid, QStringLiteral("M")), fresh));
        QVERIFY2(moved.ok(), moved.ok() ? "" : qPrintable(moved.error().localizedDescription()));
        QCOMPARE(log.count(QStringLiteral("MOVE 失败，尝试在服务器创建目标 mailbox「") + fresh.name), 1);
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (moveMessage)")), 0);
        QVERIFY(fx.mailbox(fresh.name).contains(QStringLiteral("M")));
        QCOMPARE(fx.store->moves.size(), 1);
        QCOMPARE(fx.store->moves[0].newUid, *moved);

        // A source mailbox that does not exist: networkError, nothing recorded.
        const EmailFolder gone = fx.addFolder(QStringLiteral("Gone-") + QUuid::createUuid().toString(QUuid::Id128).left(6),
                                              EmailFolderType::custom);
        const auto failed = await(fx.service->moveMessage(fx.account, fx.message(gone, 5, QStringLiteral("x")), inbox));
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().code(), EmailServiceError::Code::networkError);
        QCOMPARE(fx.store->moves.size(), 1);

        // Same folder and local-only folders: no session.
        const int before = fx.sessions->load();
        // A move into the folder the message is already in returns the UID it was given, here 7. A
        // local folder as target is accepted too, but neither case records a move in the store.
        const auto same = await(fx.service->moveMessage(fx.account, fx.message(inbox, 7, QStringLiteral("y")), inbox));
        QVERIFY(same.ok());
        QCOMPARE(*same, std::optional<quint32>(7));
        EmailFolder localDrafts(QUuid::createUuid(), fx.account.id, QStringLiteral("草稿"), EmailFolderType::drafts,
                                QStringLiteral("__LocalDrafts__"), 0, 0);
        QVERIFY(await(fx.service->moveMessage(fx.account, fx.message(inbox, 7, QStringLiteral("y")), localDrafts)).ok());
        QCOMPARE(fx.sessions->load(), before);
        QCOMPARE(fx.store->moves.size(), 1);
        EmailMessage unknown;
        unknown.accountId = fx.account.id;
        QCOMPARE(await(fx.service->moveMessage(fx.account, unknown, inbox)).error().localizedDescription(),
                 QStringLiteral("配置无效: 找不到源文件夹"));
    }

    void backgroundMove()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("bgmove"));
        const EmailFolder inbox = fx.addFolder(QStringLiteral("INBOX"), EmailFolderType::inbox);
        const EmailFolder archive = fx.addFolder(QStringLiteral("Archive"), EmailFolderType::archive);
        const EmailFolder gone = fx.addFolder(QStringLiteral("Gone-") + QUuid::createUuid().toString(QUuid::Id128).left(6),
                                              EmailFolderType::custom);
        QList<EmailMessage> batch;
        for (const char *s : {"P", "Q"}) {
            const quint32 uid = appendMessage(fx.user, QStringLiteral("INBOX"), message(QString::fromLatin1(s), fx.user.address));
            QVERIFY(uid > 0);
            batch.append(fx.message(inbox, uid, QString::fromLatin1(s)));
        }
        // The message that will fail is put between the two good ones, so the test also shows that
        // the work goes on after a failure.
        batch.insert(1, fx.message(gone, 3, QStringLiteral("lost")));
        batch.append(fx.message(archive, 9, QStringLiteral("already there"))); // skipped

        LogCapture log;
        // The spy has to be connected before the move starts. Arguments 2 and 3 are the numbers of
        // moved and failed messages, argument 4 the ids of the failed ones. Of the four entries
        // two move and one fails; the one already in Archive is in neither number.
        QSignalSpy finished(fx.service.get(), &EmailService::backgroundMoveFinished);
        bool completed = false;
        fx.service->moveMessagesInBackground(fx.account.id, archive.id, batch, std::nullopt, [&completed] { completed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(completed, 60000);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][2].toInt(), 2);
        QCOMPARE(finished[0][3].toInt(), 1);
        QCOMPARE(finished[0][4].value<QList<QUuid>>(), QList<QUuid>{batch[1].id});
        QCOMPARE(log.count(QStringLiteral("后台 IMAP 移动完成: 成功 2 封、失败 1 封 → Archive")), 1);
        QCOMPARE(log.count(QStringLiteral("后台 IMAP 移动失败: lost → Archive")), 1);
        QCOMPARE(fx.store->moves.size(), 2);
        const auto state = fx.mailbox(QStringLiteral("Archive"));
        QVERIFY(state.contains(QStringLiteral("P")) && state.contains(QStringLiteral("Q")));

        // Unknown account: logged, completion runs; an empty batch completes at once.
        bool unknownDone = false;
        fx.service->moveMessagesInBackground(QUuid::createUuid(), archive.id, batch, std::nullopt, [&] { unknownDone = true; });
        QTRY_VERIFY(unknownDone);
        QCOMPARE(log.count(QStringLiteral("后台 IMAP 移动跳过: 账户不存在 ")), 1);
        bool emptyDone = false;
        fx.service->moveMessagesInBackground(fx.account.id, archive.id, {}, std::nullopt, [&] { emptyDone = true; });
        // No waiting here: for an empty batch the completion has run by the time the call returns.
        QVERIFY(emptyDone);
    }

    void sendWithAttachmentsAndReply()
    {
        REQUIRE_RIG();
        Fixture sender(QStringLiteral("sender"));
        Fixture recipient(QStringLiteral("rcpt"));
        QVERIFY(!sender.user.address.isEmpty() && !recipient.user.address.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Since 7 and 256 have no common factor, 256 steps pass through every byte value. The 3000
        // bytes thus contain NUL, CR and LF many times, which would not survive being sent as
        // plain text.
        QByteArray binary;
        for (int i = 0; i < 3000; ++i)
            binary.append(char(i * 7 % 256));
        const QByteArray textFile = QByteArrayLiteral("第一行\nsecond line\n");
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return f.fileName();
        };
        EmailAttachment a1;
        a1.filename = QStringLiteral("data.bin");
        a1.mimeType = QStringLiteral("application/octet-stream");
        a1.localPath = write(a1.filename, binary);
        EmailAttachment a2;
        // The file on disk is called notes.txt, so the name that arrives shows that the mail
        // carries filename and not the name in the path.
        a2.filename = QStringLiteral("笔记.txt");
        a2.mimeType = QStringLiteral("text/plain");
        a2.localPath = write(QStringLiteral("notes.txt"), textFile);

        const QString subject = QStringLiteral("Plan ") + QUuid::createUuid().toString(QUuid::Id128).left(6);
        EmailSendRequest first;
        first.to = {EmailContact(QStringLiteral("Rcpt"), recipient.user.address)};
        first.subject = subject;
        first.body = QStringLiteral("Here is the plan.\nSee attachments.");
        first.attachments = {a1, a2};
        const auto sent = await(sender.service->sendMessage(sender.account, first));
        QVERIFY2(sent.ok(), sent.ok() ? "" : qPrintable(sent.error().localizedDescription()));

        QHash<QString, ImapHeaderDictionary> inbox;
        // Delivery can lag behind the accepted send, so the mailbox is read again until the
        // subject appears, for up to 20 seconds. The assignment inside the condition keeps the
        // last listing for the lines that follow.
        QTRY_VERIFY_WITH_TIMEOUT((inbox = recipient.mailbox(QStringLiteral("INBOX"))).contains(subject), 20000);
        const ImapHeaderDictionary h1 = inbox.value(subject);
        const QString messageId = h1.value(QStringLiteral("message-id")).toString();
        QVERIFY(!messageId.isEmpty());
        const QByteArray raw1 = recipient.rawMessage(QStringLiteral("INBOX"), h1.value(QStringLiteral("uid")).toUInt());
        const EmailBodyContent body1 = EmailContentDecoder::decodeBody(raw1);
        QVERIFY(body1.textBody && body1.textBody->contains(QStringLiteral("Here is the plan.")));
        const QList<EmailAttachmentMeta> metas = EmailContentDecoder::attachmentMetas(raw1);
        QCOMPARE(metas.size(), 2);
        QHash<QString, QByteArray> received;
        // Each attachment is fetched by its part path and decoded with the encoding named in its
        // metadata. The comparison with the original bytes then covers the whole way through MIME
        // building, sending, part numbering and decoding.
        for (const EmailAttachmentMeta &meta : metas) {
            MailSessionConfig c = recipient.service->imapConfig(recipient.account, recipient.user.password);
            LibEtPanIMAPSession s(c);
            QVERIFY(s.connect() && s.login() && s.selectFolder(QStringLiteral("INBOX")));
            const auto part = s.fetchMessagePartWithUID(h1.value(QStringLiteral("uid")).toUInt(), meta.partPath);
            QVERIFY(part.ok() && part->has_value());
            received.insert(meta.filename, EmailContentDecoder::decodeTransferEncoding(**part, meta.encoding));
            s.disconnect();
        }
        QCOMPARE(received.value(QStringLiteral("data.bin")), binary);
        QCOMPARE(received.value(QStringLiteral("笔记.txt")), textFile);

        // The reply threads on the first message.
        EmailSendRequest reply;
        reply.to = {EmailContact(std::nullopt, recipient.user.address)};
        reply.subject = QStringLiteral("Re: ") + subject;
        reply.body = QStringLiteral("Agreed.");
        // The request sets inReplyTo but no references. The checks below expect the same id in
        // both headers, so References has to be filled from it.
        reply.inReplyTo = messageId;
        QVERIFY(await(sender.service->sendMessage(sender.account, reply)).ok());
        QTRY_VERIFY_WITH_TIMEOUT((inbox = recipient.mailbox(QStringLiteral("INBOX"))).contains(reply.subject), 20000);
        const ImapHeaderDictionary h2 = inbox.value(reply.subject);
        QCOMPARE(h2.value(QStringLiteral("in-reply-to")).toString(), messageId);
        const QByteArray raw2 = recipient.rawMessage(QStringLiteral("INBOX"), h2.value(QStringLiteral("uid")).toUInt());
        QCOMPARE(header(raw2, QStringLiteral("In-Reply-To")), messageId);
        QCOMPARE(header(raw2, QStringLiteral("References")), messageId);
        const EmailBodyContent body2 = EmailContentDecoder::decodeBody(raw2);
        QVERIFY(body2.textBody && body2.textBody->contains(QStringLiteral("Agreed.")));
        QVERIFY(EmailContentDecoder::attachmentMetas(raw2).isEmpty());
    }

    void sendFailures()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("sendfail"));
        EmailAttachment missing;
        missing.filename = QStringLiteral("budget.xlsx");
        missing.mimeType = QStringLiteral("application/vnd.ms-excel");
        // A random name in the temp directory that the test does not create. The unreadable file
        // is found before a connection is made, and the mail is refused as a whole instead of
        // going out without it.
        missing.localPath = QDir::temp().filePath(QUuid::createUuid().toString(QUuid::Id128));
        EmailSendRequest request;
        request.to = {EmailContact(std::nullopt, fx.user.address)};
        request.subject = QStringLiteral("with a lost file");
        request.attachments = {missing};
        const auto lost = await(fx.service->sendMessage(fx.account, request));
        QVERIFY(!lost.ok());
        QCOMPARE(lost.error().localizedDescription(), QStringLiteral("配置无效: 无法读取附件「budget.xlsx」，邮件未发送"));
        QCOMPARE(fx.sessions->load(), 0); // nothing was connected

        // The lost file has to go, or the send would stop there again and not reach the server's
        // answer. The refused address sits in cc next to a good one in to, and that one refusal
        // fails the send.
        request.attachments.clear();
        request.cc = {EmailContact(std::nullopt, qEnvironmentVariable("ORVELLE_RIG_SMTP_REJECT_RCPT"))};
        const auto rejected = await(fx.service->sendMessage(fx.account, request));
        QVERIFY(!rejected.ok());
        QCOMPARE(rejected.error().code(), EmailServiceError::Code::invalidConfiguration);
        QVERIFY(rejected.error().text().startsWith(QStringLiteral("邮件服务器拒绝了收件人地址")));

        EmailService::Options o = rigOptions(fx.user, fx.store);
        // A lookup that succeeds but holds no password, as opposed to one that fails. It is
        // reported as an authentication error, ahead of the recipient that the server would
        // refuse.
        o.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> { return std::optional<QString>(); };
        EmailService noPassword(o);
        const auto unauth = await(noPassword.sendMessage(fx.account, request));
        QCOMPARE(unauth.error().localizedDescription(), QStringLiteral("认证失败: 密码未找到"));
    }
};

ORVELLE_TEST(TestServiceOperations)
#include "test_service_operations.moc"
