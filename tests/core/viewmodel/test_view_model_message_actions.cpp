// Single-message actions: star, delete, archive and junk against the rig (UIDs checked from a
// second session), and the refusals and failures that leave the lists as they were.
#include "database/email_account_row.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "model/localized_text.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "transport/email_store_access.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Runs the view model's star, archive, junk and delete actions and compares what they leave in its
// message list, in the fixture's store and, where a rig is at hand, in the mailbox on the server.
// The rig test takes one inbox of three messages through the actions in turn, so each step relies
// on the folders and counts left by the step before. The other two tests have no server that
// answers: they look at the error text and at lists that must stay unchanged. InstalledStore makes
// the fixture's store the shared one for a scope, and serverState reads through an IMAP session of
// its own, so its answer owes nothing to the view model.
struct InstalledStore {
    explicit InstalledStore(EmailStore &store) { store.installAsShared(); }
    // Declare the guard after the fixture. Locals are destroyed in reverse order, so the shared
    // pointer is cleared while the store it names still exists.
    ~InstalledStore() { EmailStoreAccess::install(nullptr); }
};

// A mailbox as a second client sees it: subject -> (UID, flagged).
QHash<QString, QPair<quint32, bool>> serverState(const RigUser &user, const QString &mailbox)
{
    // Stays empty when connecting, logging in or selecting fails, which looks the same as an empty
    // mailbox. A caller that checks for an absent message therefore also needs a check that
    // something else is present.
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
    // 1 to 4294967295 spans the whole 32-bit UID range, so the request covers every message in the
    // mailbox.
    const auto uids = s.fetchMessagesFromUID(1, 4294967295U);
    // An empty mailbox skips the header request. The subject is the key of the result, so two
    // messages with one subject would leave a single entry; the tests give each message its own
    // subject.
    if (uids && !uids->isEmpty())
        if (const auto headers = s.fetchBatchMessageHeadersWithUIDs(*uids))
            for (const ImapHeaderDictionary &h : *headers)
                out.insert(h.value(QStringLiteral("subject")).toString(),
                           qMakePair(quint32(h.value(QStringLiteral("uid")).toULongLong()),
                                     h.value(QStringLiteral("flagged")).toBool()));
    s.disconnect();
    return out;
}

std::optional<EmailFolder> folderOfType(ViewModelFixture &f, const QUuid &accountId, EmailFolderType type)
{
    // The first folder of the type wins, and an account without one gives nullopt, which the
    // caller must check before using the result.
    for (const EmailFolder &folder : f.store().folders(accountId))
        if (folder.type == type)
            return folder;
    return std::nullopt;
}

// Returns a copy of the first match, so the result keeps its UID, folder and flags as they were
// even after the list changes.
std::optional<EmailMessage> bySubject(const QList<EmailMessage> &list, const QString &subject)
{
    for (const EmailMessage &m : list)
        if (m.subject == subject)
            return m;
    return std::nullopt;
}
} // namespace

class TestViewModelMessageActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void againstTheRig();
    void refusalsAndFailures();
    // Qt Test pairs this slot with the test of the same name by the _data suffix and runs that
    // test once for each row it adds.
    void serverDownSpeaksTheInterfaceLanguage_data();
    void serverDownSpeaksTheInterfaceLanguage();
};

void TestViewModelMessageActions::againstTheRig()
{
    // Without the rig the test counts as skipped, not failed, and nothing below may run because it
    // needs a real mailbox.
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("vmactions"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Three messages with rising dates, 300, 200 and 100 seconds back. The steps below find them
    // as Act 0, Act 1 and Act 2 and use up one each.
    QVERIFY(appendDated(user, QStringLiteral("INBOX"), {now.addSecs(-300), now.addSecs(-200), now.addSecs(-100)},
                        QStringLiteral("Act")));
    ViewModelFixture f(QStringLiteral("vm-actions"), true, rigMailOptions(user.password));
    InstalledStore installed(f.store());
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    // The account goes straight into the database, so the store learns of it only through the
    // loadAccounts that follows. The two lines cannot be swapped.
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    // Held in a local: a range over *temporary would end the temporary before the loop runs.
    const auto folders = await(f.mail().fetchFolders(account));
    QVERIFY(folders);
    // The server's folders must be in the store before the lookups by type below, because
    // folderOfType reads the store and not the fetched list.
    for (const EmailFolder &folder : *folders)
        await(f.store().findOrMergeFolder(folder));
    const std::optional<EmailFolder> inbox = folderOfType(f, account.id, EmailFolderType::inbox);
    const std::optional<EmailFolder> archive = folderOfType(f, account.id, EmailFolderType::archive);
    const std::optional<EmailFolder> junk = folderOfType(f, account.id, EmailFolderType::spam);
    // The optionals are dereferenced from here on, so a rig without an archive or junk folder has
    // to stop the test at this point.
    QVERIFY(inbox && archive && junk);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    // Account, folders and selected folder are set before the load, which takes no arguments and
    // so depends on this selection.
    vm->setSelectedFolderId(inbox->id);
    await(vm->loadMessagesAsync());
    QCOMPARE(vm->messages().size(), 3);

    // "e": archived on the server and locally, under the UID the server gave it there.
    const EmailMessage first = *bySubject(vm->messages(), QStringLiteral("Act 0"));
    // Selected on purpose: the check that nothing is selected afterwards proves something only if
    // the archived message was the selected one.
    vm->setSelectedMessageId(first.id);
    await(vm->archiveMessage(first));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    QCOMPARE(vm->messages().size(), 2);
    QVERIFY(!vm->selectedMessageId());
    // A fresh session is opened for each look at the server, so the result shows the mailbox as it
    // is after the action has finished.
    const auto inArchive = serverState(user, archive->path);
    QVERIFY(inArchive.contains(QStringLiteral("Act 0")));
    // The archive's messages are brought into the store first; messages() is keyed by folder, and
    // value() on a folder with no entry returns an empty list.
    f.loadFolderIntoStore(archive->id, 1);
    const std::optional<EmailMessage> archived =
        bySubject(f.store().messages().value(archive->id), QStringLiteral("Act 0"));
    QVERIFY(archived);
    // A UID identifies a message only within its mailbox, so the local copy must carry the
    // archive's number. The star that follows is sent for this copy and would miss its message
    // under a wrong UID.
    QCOMPARE(archived->uid, std::optional<quint32>(inArchive.value(QStringLiteral("Act 0")).first));
    // A star then flags that UID in the archive.
    await(vm->toggleStar(*archived));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    // value() returns UID 0 and not flagged for a missing subject, so this one check fails both
    // when the star is missing and when the message is.
    QVERIFY(serverState(user, archive->path).value(QStringLiteral("Act 0")).second);

    // Delete from the keyboard: local only.
    const EmailMessage second = *bySubject(vm->messages(), QStringLiteral("Act 1"));
    // The second argument picks the scope: false removes the message locally and leaves the
    // server's copy alone, true also deletes it there.
    await(vm->deleteMessage(second, false));
    QCOMPARE(vm->messages().size(), 1);
    QVERIFY(serverState(user, QStringLiteral("INBOX")).contains(QStringLiteral("Act 1")));
    // The local delete keeps the row and marks it with is_deleted = 1, so the row can still be
    // read by its id.
    QVERIFY(f.data().db().read([&](SqliteConnection &c) {
        return c.scalar(QStringLiteral("SELECT is_deleted FROM email_messages WHERE id = ?"), {uuid::toText(second.id)})
                   .toInteger() == 1;
    }));

    // Junk and back.
    const EmailMessage third = *bySubject(vm->messages(), QStringLiteral("Act 2"));
    await(vm->markAsJunk(third));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    QVERIFY(serverState(user, junk->path).contains(QStringLiteral("Act 2")));
    f.loadFolderIntoStore(junk->id, 1);
    const std::optional<EmailMessage> junked = bySubject(f.store().messages().value(junk->id), QStringLiteral("Act 2"));
    QVERIFY(junked && junked->isSpam);
    // The copy read from the junk folder is passed, not the older one named third, which still
    // describes the message as it was in the inbox.
    await(vm->markAsNotJunk(*junked));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    const auto back = serverState(user, QStringLiteral("INBOX"));
    QVERIFY(back.contains(QStringLiteral("Act 2")));

    // Deleting on the server expunges only that UID.
    const auto before = serverState(user, QStringLiteral("INBOX"));
    // Reloads the inbox so that the lookup finds the message as it came back. The copies taken
    // before the round trip through junk describe earlier places.
    await(f.store().loadMessages(inbox->id, false));
    const std::optional<EmailMessage> returned =
        bySubject(f.store().messages().value(inbox->id), QStringLiteral("Act 2"));
    QVERIFY(returned);
    QVERIFY(!returned->isSpam);
    await(vm->deleteMessage(*returned, true));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    const auto after = serverState(user, QStringLiteral("INBOX"));
    // Exactly one message fewer. The two checks after it say which one went and which one stayed,
    // and the second also rules out an empty result from a failed session.
    QCOMPARE(after.size(), before.size() - 1);
    QVERIFY(!after.contains(QStringLiteral("Act 2")));
    QVERIFY(after.contains(QStringLiteral("Act 1")));
}

void TestViewModelMessageActions::refusalsAndFailures()
{
    ViewModelFixture f(QStringLiteral("vm-actions-offline"));
    const EmailAccount account = f.addAccount(); // no password: every server call fails
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    // Two messages without any server behind them; the counts of 2 below all go back to this line.
    const QList<EmailMessage> seeded = f.seedMessages(account.id, inbox.id, 2, QStringLiteral("o"), 0);
    f.loadFolderIntoStore(inbox.id, 2);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(std::nullopt); // the start-up chose the default account
    vm->setMessages(f.store().messages().value(inbox.id));
    // A copy by value, so at(0) and at(1) keep naming the same messages while the actions below
    // change the view model's own list.
    const EmailViewModel::MessageList shown = vm->messages();

    // No account selected: nothing at all.
    await(vm->toggleStar(shown.at(0)));
    await(vm->deleteMessage(shown.at(0), false));
    await(vm->archiveMessage(shown.at(0)));
    QCOMPARE(vm->messages().size(), 2);
    QVERIFY(!vm->errorMessage());
    // Even with no account the bulk delete leaves multi-select mode and drops the selection, while
    // the list keeps both messages. Mode and selection must be set up first or the checks would
    // hold trivially.
    vm->setIsMultiSelectMode(true);
    vm->setDisplayedMessages(shown);
    vm->toggleSelection(shown.at(0).id);
    await(vm->deleteSelectedMessages(false));
    QVERIFY(!vm->isMultiSelectMode());
    QVERIFY(vm->selectedMessageIds().isEmpty());
    QCOMPARE(vm->messages().size(), 2);

    // From here an account is selected, so the actions get past the silent refusal above and have
    // to report an error.
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    // The server refuses the star: the lists stay as they were.
    await(vm->toggleStar(shown.at(0)));
    QVERIFY(vm->errorMessage() && vm->errorMessage()->startsWith(QStringLiteral("操作失败: ")));
    QVERIFY(!vm->messages().at(0).isStarred);
    // The store is checked as well as the view model, since a star kept in one of them alone would
    // leave the two out of step.
    QVERIFY(!f.store().message(shown.at(0).id)->isStarred);
    // The account has only an inbox, so the search for an archive folder fails. The new text must
    // replace the star's error, which is still set.
    await(vm->archiveMessage(shown.at(0)));
    QCOMPARE(vm->errorMessage().value_or(QString()), QStringLiteral("找不到归档文件夹"));
    // The account has no junk folder either, yet the message's own missing folder is what gets
    // reported, so that check comes first. The same call on a message with a folder then reaches
    // the junk folder error. The reset touches only this copy.
    EmailMessage homeless = shown.at(1);
    homeless.folderId.reset();
    await(vm->markAsJunk(homeless));
    QCOMPARE(vm->errorMessage().value_or(QString()), QStringLiteral("邮件没有所属文件夹"));
    await(vm->markAsJunk(shown.at(1)));
    QCOMPARE(vm->errorMessage().value_or(QString()), QStringLiteral("找不到垃圾邮件文件夹"));
    // A failed delete on the server must leave the message in the list; the same message is then
    // deleted locally to show the difference.
    await(vm->deleteMessage(shown.at(1), true));
    QVERIFY(vm->errorMessage()->startsWith(QStringLiteral("删除失败: ")));
    QCOMPARE(vm->messages().size(), 2);
    // A local delete needs no server.
    vm->setSelectedMessageId(shown.at(1).id);
    await(vm->deleteMessage(shown.at(1), false));
    QCOMPARE(vm->messages().size(), 1);
    QVERIFY(!vm->selectedMessageId());
    Q_UNUSED(seeded);
}

void TestViewModelMessageActions::serverDownSpeaksTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : {"en", "ja", "ko"})
        QTest::newRow(language) << QString::fromLatin1(language);
}

void TestViewModelMessageActions::serverDownSpeaksTheInterfaceLanguage()
{
    // Nothing listens at the account's port: the star, the archive and the folder list say so in
    // the interface language, with what to do, and no Chinese or English of the layers below.
    QFETCH(QString, language);
    // Installed before the fixture and before the expected text is built, so both the view model's
    // messages and the comparison use this language.
    StringTables::installLanguage(language);
    // The lookup and the default locale are global to the process. The guard restores them even
    // when a failing check returns early, so later tests do not inherit the row's language.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    quint16 closed = 0;
    {
        // Listening without a port number lets the system pick a free one. The probe closes at the
        // end of the block, so a connection to that port is then refused at once instead of timing
        // out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    // A password is supplied so that the actions get as far as the connection; without one they
    // would fail for another reason than the closed port.
    ViewModelFixture f(QStringLiteral("vm-server-down"), true, rigMailOptions(QStringLiteral("secret")));
    InstalledStore installed(f.store());
    const EmailAccount account = f.addAccount([closed](EmailAccount &a) {
        a.imapHost = QStringLiteral("127.0.0.1");
        a.imapPort = closed;
        a.imapEncryption = EmailEncryption::none;
    });
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    // The archive folder has to exist, or archiving would stop at the missing folder error and
    // never try the server.
    f.addFolder(account.id, QStringLiteral("Archive"), EmailFolderType::archive);
    f.publishFolders();
    EmailMessage stored = StoreFixture::message(account.id, inbox.id, 1);
    stored.uid = 7;
    f.data().save(stored);
    f.loadFolderIntoStore(inbox.id, 1);
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    vm->setMessages(f.store().messages().value(inbox.id));
    const EmailMessage message = vm->messages().constFirst();
    // Built from the same string table with the same host and port, so the test needs no copy of
    // the sentence for each language.
    const QString refused = localized::format(localized::text(QStringLiteral("account.test.refused")),
                                              {QStringLiteral("127.0.0.1"), QString::number(closed)});

    QStringList shown;
    await(vm->toggleStar(message));
    shown << vm->errorMessage().value_or(QString());
    // Cleared between actions so that an action that reports nothing adds an empty string, which
    // then fails the check for the refusal text, instead of repeating the previous error.
    vm->setErrorMessage(std::nullopt);
    await(vm->archiveMessage(message));
    shown << vm->errorMessage().value_or(QString());
    vm->setErrorMessage(std::nullopt);
    await(vm->loadFolders(account, false));
    shown << vm->errorMessage().value_or(QString());
    static const QRegularExpression cjk(QStringLiteral(R"([\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}])"));
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{4,}"));
    for (const QString &sentence : shown) {
        QVERIFY2(sentence.contains(refused), qPrintable(sentence));
        // The script check applies to English alone, since Japanese and Korean sentences are
        // themselves written in the scripts it looks for. Those rows are checked for stray English
        // words instead.
        if (language == QLatin1String("en"))
            QVERIFY2(!cjk.match(sentence).hasMatch(), qPrintable(sentence));
        else
            QVERIFY2(!english.match(sentence).hasMatch(), qPrintable(sentence));
    }
    QVERIFY(!f.store().message(message.id)->isStarred);
}

ORVELLE_TEST(TestViewModelMessageActions)
#include "test_view_model_message_actions.moc"
