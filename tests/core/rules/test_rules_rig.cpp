// New mail judged on arrival against the loopback Dovecot: junk, a rule's move and plain mail
// end in their folders on the server, and the rows follow with their folders' UIDs.
#include "../transport/rig_user.h"
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "database/email_message_rows.h"
#include "rules_fixture.h"
#include "test_registry.h"

#include "platform/uuid.h"
#include "transport/email_service.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The real pipeline, with its server moves going to the test's mail service.
class RigPipeline : public RulesReceivePipeline
{
public:
    // The service is kept by reference, so it has to exist before the pipeline is built and still
    // be alive whenever a move is requested.
    RigPipeline(EmailStore &store, Services services, EmailService &service)
        : RulesReceivePipeline(store, services), m_service(service)
    {}
    // Hands the move straight to the service and returns without waiting for it. The test learns
    // of the outcome through backgroundMoveFinished.
    void moveOnServer(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                      QUuid sourceFolderId) override
    {
        m_service.moveMessagesInBackground(accountId, targetFolderId, std::move(messages), sourceFolderId);
    }

private:
    EmailService &m_service;
};

// Builds a raw message with CRLF line ends and a blank line between headers and body. The
// Message-ID is what later finds the same mail on the server and in the rows, whichever folder it
// is in.
QByteArray mail(const QString &from, const QString &subject, const QString &messageId)
{
    return "From: " + from.toUtf8() + "\r\nTo: me@example.org\r\nSubject: " + subject.toUtf8() +
        "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: " + messageId.toUtf8() +
        "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nA plain body for the rig\r\n";
}

// Gives the first match, or nullopt when the list holds none, so callers can use the result as a
// yes or no.
std::optional<EmailMessage> withMessageId(const QList<EmailMessage> &list, const QString &messageId)
{
    for (const EmailMessage &m : list)
        if (m.messageId == messageId)
            return m;
    return std::nullopt;
}

} // namespace

class TestRulesRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Skipped here, not in initTestCase: a skip there makes Qt skip every later class of the run too.
    void init()
    {
        if (m_rigMissing)
            QSKIP("the mail rig is not running (scripts/test-env)");
    }
    void initTestCase();
    void cleanupTestCase();
    void deliveredMailEndsInItsFolders();

private:
    QList<EmailMessage> fetch(const EmailFolder &folder);

    // Members are destroyed in reverse order, so the service would go before the fixture even
    // without cleanupTestCase, which keeps the same order.
    std::unique_ptr<RulesFixture> m_fixture;
    std::unique_ptr<EmailService> m_service;
    RigUser m_user;
    EmailAccount m_account;
    EmailFolder m_inbox, m_archive, m_spam;
    bool m_rigMissing = false;
};

void TestRulesRig::initTestCase()
{
    // An unset and an empty variable count alike. Returning here leaves the fixture and the
    // service null, which cleanupTestCase tolerates because resetting a null unique_ptr does
    // nothing.
    if (qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty()) {
        m_rigMissing = true;
        return;
    }
    m_user = newRigUser(QStringLiteral("rules"));
    QVERIFY(!m_user.address.isEmpty());
    // The mailbox names must match those given to serverFolder below, or the moves would aim at
    // folders the server does not have.
    QVERIFY(createMailbox(m_user, QStringLiteral("Archive")));
    QVERIFY(createMailbox(m_user, QStringLiteral("Junk")));
    m_fixture = std::make_unique<RulesFixture>(QStringLiteral("rules-rig"));
    m_account = rigAccount(m_user);
    m_inbox = serverFolder(m_account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    m_archive = serverFolder(m_account.id, QStringLiteral("Archive"), EmailFolderType::archive);
    m_spam = serverFolder(m_account.id, QStringLiteral("Junk"), EmailFolderType::spam);
    // The rows are written before loadAccounts and loadFolders, which could not find them
    // otherwise.
    m_fixture->db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, m_account);
        for (const EmailFolder &f : {m_inbox, m_archive, m_spam})
            EmailFolderRow::upsert(c, f);
    });
    EmailStore &store = m_fixture->store();
    store.installAsShared();
    await(store.loadAccounts());
    await(store.loadFolders());

    m_service = std::make_unique<EmailService>(rigOptions(m_user));
    // Set before the test saves any mail, since the moves are decided while fetched messages are
    // being saved.
    store.setReceivePipeline(
        std::make_shared<RigPipeline>(store,
                                      RulesReceivePipeline::Services{&m_fixture->junk(), &m_fixture->categories(),
                                                                     &m_fixture->rules(), &m_fixture->senders()},
                                      *m_service));
}

void TestRulesRig::cleanupTestCase()
{
    // The shared access is cleared first, so that it does not point at the fixture's store once
    // the fixture is gone.
    EmailStoreAccess::install(nullptr);
    m_service.reset();
    m_fixture.reset();
}

// A failed sync becomes a warning and an empty list, so the caller's own size or Message-ID check
// is what fails the test.
QList<EmailMessage> TestRulesRig::fetch(const EmailFolder &folder)
{
    const auto fetched = await(m_service->syncMessages(m_account, folder));
    if (!fetched) {
        qWarning("sync failed: %s", qPrintable(fetched.error().localizedDescription()));
        return {};
    }
    return fetched.value();
}

void TestRulesRig::deliveredMailEndsInItsFolders()
{
    m_fixture->junk().blockSender(m_account.id, QStringLiteral("spammer@bad.example"), std::nullopt);
    RuleConditions c;
    // The mail below says "Archive me" with a capital, so the rule only fires if the comparison
    // ignores case.
    c.subjectContains = QStringLiteral("archive me");
    RuleActions a;
    a.moveToFolder = m_archive.id;
    m_fixture->saveRule(m_fixture->makeRule(m_account.id, QStringLiteral("archive"), c, a, 1));

    const QString junkId = QStringLiteral("<junk@rules.rig>");
    const QString ruleId = QStringLiteral("<rule@rules.rig>");
    const QString plainId = QStringLiteral("<plain@rules.rig>");
    QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"),
                          mail(QStringLiteral("spammer@bad.example"), QStringLiteral("Hi"), junkId)));
    QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"),
                          mail(QStringLiteral("ann@example.org"), QStringLiteral("Please Archive me"), ruleId)));
    QVERIFY(appendMessage(m_user, QStringLiteral("INBOX"),
                          mail(QStringLiteral("ann@example.org"), QStringLiteral("Lunch"), plainId)));

    // The spy must exist before the save: a move that finished earlier would not be counted.
    QSignalSpy moved(m_service.get(), &EmailService::backgroundMoveFinished);
    const QList<EmailMessage> arrived = fetch(m_inbox);
    QCOMPARE(arrived.size(), 3);
    QVERIFY(await(m_fixture->store().saveFetchedMessages(arrived, m_inbox)));
    // Two moves are due, one to Junk and one to Archive; the plain mail causes none. The macro
    // keeps the event loop running while it waits, up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(moved.count(), 2, 30000);

    // On the server.
    const QList<EmailMessage> inbox = fetch(m_inbox);
    const QList<EmailMessage> archive = fetch(m_archive);
    const QList<EmailMessage> spam = fetch(m_spam);
    // The inbox has to have lost both moved mails; a copy made without removing the source would
    // fail here.
    QVERIFY(withMessageId(inbox, plainId) && !withMessageId(inbox, junkId) && !withMessageId(inbox, ruleId));
    QVERIFY(withMessageId(archive, ruleId));
    QVERIFY(withMessageId(spam, junkId));

    // Each row in its folder, with that folder's UID.
    auto row = [&](const QString &messageId) {
        // Reads the database by Message-ID across all folders, so a row left behind in the inbox
        // shows up as a second one.
        const QList<EmailMessage> rows = m_fixture->db().read([&](SqliteConnection &db) {
            QList<EmailMessage> out;
            for (const SqliteRow &r :
                 db.query(QStringLiteral("SELECT * FROM email_messages WHERE message_id = ?"), {messageId}))
                out.append(EmailMessageRows::decodeMessage(r, db));
            return out;
        });
        return rows;
    };
    // UIDs belong to a folder, so a row that still had its inbox UID would point at the wrong mail
    // after the move. The checks above have shown that each mail is in its server list, which
    // makes the dereference below valid. A failed QCOMPARE leaves only this lambda.
    const auto expect = [&](const QString &messageId, const EmailFolder &folder, const QList<EmailMessage> &server) {
        const QList<EmailMessage> rows = row(messageId);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().folderId, std::optional<QUuid>(folder.id));
        QCOMPARE(rows.first().uid, withMessageId(server, messageId)->uid);
    };
    expect(plainId, m_inbox, inbox);
    expect(ruleId, m_archive, archive);
    expect(junkId, m_spam, spam);
    QVERIFY(row(junkId).first().isSpam);

    // A later sync of every folder adds no copy.
    for (const auto &[folder, list] :
         {std::pair{m_inbox, inbox}, std::pair{m_archive, archive}, std::pair{m_spam, spam}})
        QVERIFY(await(m_fixture->store().saveFetchedMessages(list, folder)));
    // One more save with a freshly fetched inbox, after the lists already in hand.
    QVERIFY(await(m_fixture->store().saveFetchedMessages(fetch(m_inbox), m_inbox)));
    for (const QString &id : {junkId, ruleId, plainId})
        QCOMPARE(row(id).size(), 1);
}

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file needs
// its generated code compiled in the same unit.
ORVELLE_TEST(TestRulesRig)
#include "test_rules_rig.moc"
