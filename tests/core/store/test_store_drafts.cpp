// Local drafts: saving into the local Drafts folder, loading and listing by the draft rule, the
// deleted-draft set, and deletion of a draft the server also holds (against the rig).
#include "store_fixture.h"
#include "test_registry.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"

#include <QProcess>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The store as the mail service sees it (folders for resolving a message's server folder).
class StoreAdapter final : public EmailStoreAccess
{
public:
    // Keeps only a reference, so the store has to outlive the adapter. In the rig test the fixture
    // is declared before the adapter and so is destroyed after it.
    explicit StoreAdapter(EmailStore &store) : m_store(store) {}
    QList<EmailFolder> folders(const QUuid &accountId) override { return m_store.folders(accountId); }
    // Turns the store's way of failing into the mail service's way. An exception derived from
    // std::exception becomes a failed Status carrying its text, and a save that returns becomes an
    // empty success. The value the store hands back is not passed on.
    QCoro::Task<Status<QString>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) override
    {
        try {
            // Both parameters are moved from here, so neither may be read after this line.
            auto saving = m_store.saveFetchedMessages(std::move(messages), std::move(folder));
            co_await saving;
        } catch (const std::exception &e) {
            co_return Status<QString>(QString::fromUtf8(e.what()));
        }
        co_return success<QString>();
    }

private:
    EmailStore &m_store;
};

// Runs the rig's fixture program to its end and is true only for a normal exit with code 0. The
// caller's out buffer is left as it was when the program does not start or times out, but it is
// filled when the program ends with an error code.
bool runFixture(const QStringList &args, QByteArray *out = nullptr, const QByteArray &input = {})
{
    QProcess p;
    p.start(qEnvironmentVariable("ORVELLE_RIG_FIXTURE"), args);
    if (!p.waitForStarted(10000))
        return false;
    // An empty input writes nothing, and the channel is still closed below. A child that reads its
    // input to the end would otherwise wait until the timeout.
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    // After two minutes without an exit the function gives up. The QProcess destructor then kills
    // the child, so none is left running behind the test.
    if (!p.waitForFinished(120000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    // An exit code means something only after a normal exit, so the status is tested first and a
    // crash counts as failure.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Builds the row in memory only; the caller stores it with fx.save. The flag passed in is the
// column value alone, and whether the store treats the row as a draft also depends on the folder
// it lies in.
EmailMessage draftRow(const QUuid &accountId, const QUuid &folderId, bool isDraftColumn)
{
    EmailMessage m = StoreFixture::message(accountId, folderId, 5, QStringLiteral("<d@example.org>"));
    m.isDraft = isDraftColumn;
    return m;
}

QList<EmailContact> contacts(const QString &address)
{
    return {EmailContact(std::nullopt, address)};
}

} // namespace

// Each test slot builds its own StoreFixture and waits for the store's tasks in place with await.
// A draft lives in several places at once: the database row, the in-memory list of the local
// Drafts folder, the cached count and the deleted set. The tests check that these agree after each
// save or delete.
class TestStoreDrafts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The length columns count visible characters, not QString units. A 12 character body gives a
    // 12 character preview. The rows of 200 and 250 stand on either side of the cut, and both end
    // at 200.
    void saveDraftBuildsTheDraft_data()
    {
        QTest::addColumn<bool>("accountLoaded");
        QTest::addColumn<int>("bodyLength");
        QTest::addColumn<int>("previewLength");
        QTest::addColumn<int>("attachments");

        QTest::newRow("loaded account, short body") << true << 12 << 12 << 0;
        QTest::newRow("body of exactly 200 characters") << true << 200 << 200 << 0;
        QTest::newRow("long body is cut at 200 characters") << true << 250 << 200 << 0;
        QTest::newRow("account not loaded: empty sender") << false << 10 << 10 << 0;
        QTest::newRow("attachments stored, flag stays false") << true << 10 << 10 << 2;
    }
    void saveDraftBuildsTheDraft()
    {
        QFETCH(bool, accountLoaded);
        QFETCH(int, bodyLength);
        QFETCH(int, previewLength);
        QFETCH(int, attachments);

        StoreFixture fx(QStringLiteral("savedraft"));
        const QUuid account = fx.addAccount();
        // Without this call the account exists in the database but not in the store's memory.
        // Saving must still succeed then, with an empty sender address instead of an error.
        if (accountLoaded)
            await(fx.store().loadAccounts());
        // Characters outside the BMP count once each.
        QString body;
        // Even positions add a surrogate pair of two QString units, odd positions a single unit. A
        // body of 200 characters is therefore 300 units long, and a preview cut at 200 units
        // instead of 200 characters would fail the rows of 200 and 250.
        for (int i = 0; i < bodyLength; ++i)
            body += (i % 2) ? QStringLiteral("字") : QString::fromUtf8("\xF0\x9F\x98\x80");
        QList<EmailAttachment> files;
        for (int i = 0; i < attachments; ++i) {
            EmailAttachment a;
            a.filename = QStringLiteral("file%1.txt").arg(i);
            a.mimeType = QStringLiteral("text/plain");
            files.append(a);
        }
        const QUuid draftId = uuid::create();
        const auto r = await(fx.store().saveDraft(draftId, account, contacts(QStringLiteral("to@example.org")), {}, {},
                                                  QStringLiteral("Hello"), body, std::nullopt, files));
        QVERIFY(r.ok());

        const auto drafts = fx.store().localDraftsFolder(account);
        QVERIFY(drafts);
        // The folder was never loaded with loadMessages, so the entry in this list was put there
        // by saveDraft itself.
        const auto list = fx.store().messages().value(drafts->id);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().id, draftId);
        // A count that is missing turns into -1, which cannot be mistaken for a real count of
        // zero.
        QCOMPARE(fx.cache().count(drafts->id).value_or(-1), 1);

        const auto stored = fx.load(draftId);
        QVERIFY(stored);
        QCOMPARE(stored->folderId, std::optional<QUuid>(drafts->id));
        QCOMPARE(stored->from.email, accountLoaded ? QStringLiteral("me@example.org") : QString());
        QVERIFY(stored->isDraft);
        QVERIFY(stored->isRead);
        // The flag stays false even in the row with two attachments. The attachments are looked up
        // in their own table at the end of the test, where that row must give 2.
        QVERIFY(!stored->hasAttachments);
        // A draft saved only here has no place on a server yet, so it carries neither a UID nor a
        // Message-ID.
        QVERIFY(!stored->uid);
        QVERIFY(!stored->messageId);
        QCOMPARE(stored->textBody, std::optional<QString>(body));
        // The first check compares the stored preview with the listed one in QString units. The
        // second counts graphemes, so for the 250 character body it expects 200 although the
        // preview holds 300 units.
        QCOMPARE(stored->preview.size(), list.first().preview.size());
        QCOMPARE(text::graphemeCount(list.first().preview), qsizetype(previewLength));
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_attachments WHERE message_id = ?"),
                           {uuid::toText(draftId)}),
                 qint64(attachments));
    }

    // Saves one draft, then another, then the first again, so three saves leave two rows. The
    // draft saved last must lead both the in-memory list and the result of listDrafts.
    void savingTwiceKeepsOneRowAtTheFront()
    {
        StoreFixture fx(QStringLiteral("savetwice"));
        const QUuid account = fx.addAccount();
        // Despite its name this draft is saved second. It is older only than the second save of
        // draftId, which is why draftId has to move back to the front.
        const QUuid older = uuid::create();
        const QUuid draftId = uuid::create();
        // The clock stands still and is moved on by hand between the saves. Their times are
        // certain to differ, and the expected order does not depend on how fast the test runs.
        clock::setFixed(QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
        QVERIFY(await(fx.store().saveDraft(draftId, account, {}, {}, {}, QStringLiteral("v1"), QStringLiteral("a"),
                                           std::nullopt, {})).ok());
        clock::advance(1000);
        QVERIFY(await(fx.store().saveDraft(older, account, {}, {}, {}, QStringLiteral("other"), QStringLiteral("b"),
                                           std::nullopt, {})).ok());
        clock::advance(1000);
        QVERIFY(await(fx.store().saveDraft(draftId, account, {}, {}, {}, QStringLiteral("v2"), QStringLiteral("c"),
                                           std::nullopt, {})).ok());
        clock::reset();
        const auto drafts = fx.store().localDraftsFolder(account);
        QVERIFY(drafts);
        const auto list = fx.store().messages().value(drafts->id);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.first().id, draftId);
        QCOMPARE(list.first().subject, QStringLiteral("v2"));
        // The lists could hide a second row with the same id, so the table itself is counted.
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ?"), {uuid::toText(draftId)}),
                 1);
        const auto listed = await(fx.store().listDrafts(account));
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.first().id, draftId);
    }

    // The saved body is the draft's body: an emptied one stays empty, and nothing is left to fetch.
    void emptiedBodyStaysEmpty()
    {
        StoreFixture fx(QStringLiteral("emptybody"));
        const QUuid account = fx.addAccount();
        const QUuid draftId = uuid::create();
        QVERIFY(await(fx.store().saveDraft(draftId, account, {}, {}, {}, QStringLiteral("s"),
                                           QStringLiteral("first text"), QStringLiteral("<p>first</p>"), {}))
                    .ok());
        // The second save passes a null text and no HTML over a draft that had both. Nothing of
        // the first body may survive, neither in the two body fields nor in the preview made from
        // it.
        QVERIFY(
            await(fx.store().saveDraft(draftId, account, {}, {}, {}, QStringLiteral("s"), QString(), std::nullopt, {}))
                .ok());
        const auto stored = fx.load(draftId);
        QVERIFY(stored);
        // A missing text and an empty text are both accepted here, while the HTML body below must
        // be absent.
        QCOMPARE(stored->textBody.value_or(QString()), QString());
        QCOMPARE(stored->htmlBody, std::optional<QString>());
        QCOMPARE(stored->preview, QString());
        QVERIFY(stored->isBodyLoaded);
    }

    void deleteThenSaveAgainIsVisible()
    {
        StoreFixture fx(QStringLiteral("deletesave"));
        const QUuid account = fx.addAccount();
        const QUuid draftId = uuid::create();
        QVERIFY(await(fx.store().saveDraft(draftId, account, {}, {}, {}, QStringLiteral("s"), QStringLiteral("b"),
                                           std::nullopt, {})).ok());
        QVERIFY(await(fx.store().deleteDraft(draftId)).ok());
        // Deleting does two things: it removes the row and remembers the id in the deleted set.
        // The checks that follow make sure the in-memory list and the count lost the draft too.
        QVERIFY(fx.store().isDeletedDraft(draftId));
        QVERIFY(!fx.load(draftId));
        const auto drafts = fx.store().localDraftsFolder(account);
        QVERIFY(fx.store().messages().value(drafts->id).isEmpty());
        QCOMPARE(fx.cache().count(drafts->id).value_or(-1), 0);
        QVERIFY(await(fx.store().saveDraft(draftId, account, {}, {}, {}, QStringLiteral("s"), QStringLiteral("b"),
                                           std::nullopt, {})).ok());
        // Saving under the same id has to take it out of the deleted set again. Otherwise the new
        // row would exist while the store still counted it as deleted.
        QVERIFY(!fx.store().isDeletedDraft(draftId));
    }

    // Makes the database refuse the delete and checks that the store ends where it began: row
    // present, list unchanged, id not in the deleted set.
    void failedDeleteRollsBackTheDeletedSet()
    {
        StoreFixture fx(QStringLiteral("deletefail"));
        const QUuid account = fx.addAccount();
        const QUuid draftId = uuid::create();
        QVERIFY(await(fx.store().saveDraft(draftId, account, {}, {}, {}, QStringLiteral("s"), QStringLiteral("b"),
                                           std::nullopt, {})).ok());
        // The trigger aborts a DELETE on the message table before the row goes. Its text has to
        // come out in the error's description, which shows that the failure is this one and not
        // some other.
        fx.db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON email_messages "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        });
        const auto r = await(fx.store().deleteDraft(draftId));
        QVERIFY(!r.ok());
        QVERIFY(r.error().description.contains(QStringLiteral("disk full")));
        // An id left in the set after the failure would mark as deleted a draft whose row is still
        // stored.
        QVERIFY(!fx.store().isDeletedDraft(draftId));
        QVERIFY(fx.load(draftId));
        QCOMPARE(fx.store().messages().value(fx.store().localDraftsFolder(account)->id).size(), 1);
    }

    // A message counts as a draft through a Drafts folder, through the local drafts path or
    // through its own column, and each of the first three rows has just one of these. The last row
    // has none and must be treated as ordinary mail.
    void draftRule_data()
    {
        QTest::addColumn<int>("folderType");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDraftColumn");
        QTest::addColumn<bool>("isDraft");

        QTest::newRow("server Drafts folder, column 0") << int(EmailFolderType::drafts) << QStringLiteral("Drafts")
                                                        << false << true;
        QTest::newRow("local drafts path") << int(EmailFolderType::custom) << EmailStore::localDraftsFolderPath << false
                                           << true;
        QTest::newRow("column set in the inbox") << int(EmailFolderType::inbox) << QStringLiteral("INBOX") << true
                                                 << true;
        QTest::newRow("ordinary inbox mail") << int(EmailFolderType::inbox) << QStringLiteral("INBOX") << false << false;
    }
    void draftRule()
    {
        QFETCH(int, folderType);
        QFETCH(QString, path);
        QFETCH(bool, isDraftColumn);
        QFETCH(bool, isDraft);

        StoreFixture fx(QStringLiteral("draftrule"));
        const QUuid account = fx.addAccount();
        const EmailFolder f = fx.addFolder(account, path, EmailFolderType(folderType));
        const EmailMessage m = draftRow(account, f.id, isDraftColumn);
        fx.save(m);

        // Loading by id and listing by account must follow the same rule, so both are checked
        // against the one expected value.
        QCOMPARE(await(fx.store().loadDraft(m.id)).has_value(), isDraft);
        QCOMPARE(await(fx.store().listDrafts(account)).size(), isDraft ? 1 : 0);
        // Not a draft: the row stays (the id is still hidden for this run).
        QVERIFY(await(fx.store().deleteDraft(m.id)).ok());
        // The delete reports success in all four rows, but the row is gone only where the rule
        // says draft. Ordinary inbox mail is still stored afterwards.
        QCOMPARE(fx.load(m.id).has_value(), !isDraft);
        QVERIFY(fx.store().isDeletedDraft(m.id));
    }

    void listDraftsOfAnAccountWithoutDraftsLogsNothing()
    {
        StoreFixture fx(QStringLiteral("nodrafts"));
        const QUuid account = fx.addAccount();
        StoreLogCapture capture;
        QVERIFY(await(fx.store().listDrafts(account)).isEmpty());
        // An empty list alone would not show whether the listing worked or failed, so the log must
        // also be free of the failure line.
        QCOMPARE(capture.count(QStringLiteral("获取草稿列表失败")), 0);
    }

    void serverDraftOfAnUnloadedAccountIsKept()
    {
        StoreFixture fx(QStringLiteral("serverdraft"));
        const QUuid account = fx.addAccount();
        const EmailFolder drafts = fx.addFolder(account, QStringLiteral("Drafts"), EmailFolderType::drafts);
        // The column is 0, so this message is a draft through its folder alone. The UID set next
        // marks it as one the server holds, which sends the delete through the mail service.
        EmailMessage m = draftRow(account, drafts.id, false);
        m.uid = 7;
        fx.save(m);
        // The account is not in memory: the server cannot be asked, so the draft must stay.
        const auto r = await(fx.store().deleteDraft(m.id));
        QVERIFY(!r.ok());
        // The domain shows that the refusal came from the mail side and not from the database. The
        // checks below make sure that nothing was removed or marked on the way.
        QCOMPARE(r.error().domain, QStringLiteral("EmailService"));
        QVERIFY(fx.load(m.id));
        QVERIFY(!fx.store().isDeletedDraft(m.id));
    }

    // Puts a draft on the server, syncs it into the store, deletes it through the store and syncs
    // again. The second sync finds something only if the delete did not reach the server.
    void deletedServerDraftDoesNotComeBack()
    {
        if (qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty())
            QSKIP("needs the mail rig (scripts/test-env)");
        QByteArray out;
        QVERIFY(runFixture({QStringLiteral("new-user"), QStringLiteral("--prefix"), QStringLiteral("store2draft")}, &out));
        // The program prints the address and the password separated by one space. The line end is
        // trimmed first, as it would otherwise become part of the password.
        const QList<QByteArray> parts = out.trimmed().split(' ');
        QCOMPARE(parts.size(), 2);
        const QString address = QString::fromUtf8(parts[0]);
        const QString password = QString::fromUtf8(parts[1]);
        runFixture({QStringLiteral("create"), QStringLiteral("--user"), address, QStringLiteral("Drafts")});
        // Header lines end in CR LF and an empty line separates them from the body. The Message-ID
        // contains a new UUID, so messages from repeated runs cannot be taken for each other.
        const QByteArray source = "From: " + address.toUtf8() + "\r\nTo: friend@example.org\r\nSubject: Unsent plan\r\n"
            "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() + "\r\n"
            "Message-ID: <draft-" + uuid::toText(uuid::create()).toUtf8() + "@example.org>\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nHalf written.\r\n";
        QVERIFY(runFixture({QStringLiteral("append"), QStringLiteral("--user"), address, QStringLiteral("--mailbox"),
                            QStringLiteral("Drafts"), QStringLiteral("--flags"), QStringLiteral("\\Draft"),
                            QStringLiteral("-")},
                           nullptr, source));

        StoreFixture fx(QStringLiteral("rigdraft"));
        auto adapter = std::make_shared<StoreAdapter>(fx.store());
        EmailService::Options options;
        // Gives the same password whatever account id is asked for, which is enough with a single
        // account. It is captured by value, so the provider does not depend on the local variable.
        options.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>(password);
        };
        options.proxyProvider = [] { return MailProxySettings{}; };
        // The lambda holds a shared pointer, so the adapter lives at least as long as the options
        // that contain it.
        options.store = [adapter] { return std::static_pointer_cast<EmailStoreAccess>(adapter); };
        options.database = &fx.db();
        options.imapTimeoutSeconds = 30;
        EmailService service(options);
        EmailStore::Services services;
        // Deleting a draft the server also holds needs the mail service, and the store gets it
        // here.
        services.mailService = &service;
        fx.store().setServices(services);

        const EmailAccount account({.emailAddress = address,
                                    .serviceType = EmailServiceType::custom,
                                    .imapHost = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST"),
                                    .imapPort = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT"),
                                    .imapEncryption = EmailEncryption::ssl,
                                    .smtpHost = qEnvironmentVariable("ORVELLE_RIG_SMTP_HOST"),
                                    .smtpPort = qEnvironmentVariableIntValue("ORVELLE_RIG_SMTP_TLS_PORT"),
                                    .smtpEncryption = EmailEncryption::ssl,
                                    .applyPreset = false});
        QVERIFY(await(fx.store().addAccount(account)).ok());
        // The id made here may not be the one that stays, since the call can answer with a merged
        // folder. The steps below therefore use the returned folder.
        const auto folder = await(fx.store().findOrMergeFolder(
            EmailFolder(uuid::create(), account.id, QStringLiteral("Drafts"), EmailFolderType::drafts,
                        QStringLiteral("Drafts"), 0, 0)));
        QVERIFY(folder.ok());

        // Fetches from the server, stores the result and returns what was fetched, not what was
        // new. A failed fetch prints a warning and gives an empty list, so the first call, which
        // expects one message, fails on it.
        auto sync = [&]() -> QList<EmailMessage> {
            const auto fetched = await(service.syncMessages(account, *folder));
            if (!fetched.ok()) {
                qWarning("sync failed: %s", qPrintable(fetched.error().localizedDescription()));
                return {};
            }
            await(fx.store().saveFetchedMessages(*fetched, *folder));
            return *fetched;
        };
        QCOMPARE(sync().size(), 1);
        const auto drafts = await(fx.store().listDrafts(account.id));
        QCOMPARE(drafts.size(), 1);
        // The UID proves that the draft is known as a server message, so the delete below takes
        // the server's way and not the local one.
        QVERIFY(drafts.first().uid);

        QVERIFY(await(fx.store().deleteDraft(drafts.first().id)).ok());
        QVERIFY(!fx.load(drafts.first().id));

        // The next sync lists nothing, and nothing is stored again under a new id.
        QCOMPARE(sync().size(), 0);
        QVERIFY(await(fx.store().listDrafts(account.id)).isEmpty());
        // Counts by subject and without a folder condition, so a copy stored under another id or
        // in another folder would be found as well.
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE subject = 'Unsent plan'")), 0);
    }
};

ORVELLE_TEST(TestStoreDrafts)
#include "test_store_drafts.moc"
