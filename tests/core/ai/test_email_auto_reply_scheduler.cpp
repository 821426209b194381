// Automatic replies. Without the rig: the header rules, the senders never answered and the bound
// of the remembered ids. On the loopback Dovecot/SMTP rig: user A mails user B, B's inbox is
// synced through the mail service and the store, and the really new messages are handed over;
// every rule that forbids an answer is checked to cause no AI request (and so no send).
#include "../store/store_fixture.h"
#include "../transport/rig_user.h"
#include "ai/email_auto_reply_scheduler.h"
#include "ai_mail_fixture.h"
#include "content/email_content_decoder.h"
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "transport/email_service.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

using Fields = QList<QPair<QString, QString>>;

// Serves unanswerableSenders(), where the address is the one part that varies.
EmailAccount accountOf(const QString &address)
{
    return EmailAccount({.emailAddress = address,
                         .imapHost = QStringLiteral("imap.example.org"),
                         .smtpHost = QStringLiteral("smtp.example.org"),
                         .applyPreset = false});
}

// Builds a complete plain-text message with CRLF line ends. The date is the current UTC time
// because gates() shows that a message 25 hours old gets no answer, and the C locale keeps day and
// month names in the English form mail dates require. extraHeader is one full header line without
// its line end.
QByteArray rawMail(const QString &from, const QString &to, const QString &subject, const QString &messageId,
                   const QByteArray &extraHeader = {})
{
    QByteArray out = "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8() +
        "\r\nDate: " +
        QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
        " +0000\r\nMessage-ID: " + messageId.toUtf8() + "\r\n";
    // With no extra header nothing may be added: a lone CRLF would be an empty line and end the
    // header block before the MIME fields.
    if (!extraHeader.isEmpty())
        out += extraHeader + "\r\n";
    return out + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello there\r\n";
}

} // namespace

// These tests need no mail server. Most of the rules are checked through static functions on plain
// values; resetProcessed() works with a real scheduler that has no mail service.
class TestEmailAutoReplyRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerRefusal_data();
    void headerRefusal();
    void unanswerableSenders_data();
    void unanswerableSenders();
    void resetProcessed_data();
    void resetProcessed();
    void parsesFoldedHeaderLines();
};

// The names are in lower case, the form in which EmailService::parseHeaderFields() gives them; the
// values come as a sender might write them.
void TestEmailAutoReplyRules::headerRefusal_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");
    QTest::newRow("Auto-Submitted: no") << "auto-submitted"
                                        << "no" << false;
    QTest::newRow("Auto-Submitted: No (case)") << "auto-submitted"
                                               << "No" << false;
    QTest::newRow("Auto-Submitted: auto-replied") << "auto-submitted"
                                                  << "auto-replied" << true;
    // A parameter after the semicolon must not hide the value in front of it.
    QTest::newRow("Auto-Submitted: auto-generated; owner") << "auto-submitted"
                                                           << "auto-generated; owner=x" << true;
    QTest::newRow("Precedence: bulk") << "precedence"
                                      << "bulk" << true;
    QTest::newRow("Precedence: List") << "precedence"
                                      << "List" << true;
    QTest::newRow("Precedence: junk") << "precedence"
                                      << "junk" << true;
    QTest::newRow("Precedence: first-class") << "precedence"
                                             << "first-class" << false;
    QTest::newRow("List-Id") << "list-id"
                             << "<dev.example.org>" << true;
    QTest::newRow("List-Unsubscribe") << "list-unsubscribe"
                                      << "<mailto:u@example.org>" << true;
    QTest::newRow("Return-Path: <>") << "return-path"
                                     << "<>" << true;
    // Blanks between the brackets still mean an empty return path, the mark of bounces and similar
    // machine mail.
    QTest::newRow("Return-Path: < >") << "return-path"
                                      << "< >" << true;
    QTest::newRow("Return-Path: address") << "return-path"
                                          << "<a@example.org>" << false;
    QTest::newRow("X-Auto-Response-Suppress: OOF") << "x-auto-response-suppress"
                                                   << "DR, OOF" << true;
    QTest::newRow("X-Auto-Response-Suppress: All") << "x-auto-response-suppress"
                                                   << "All" << true;
    QTest::newRow("X-Auto-Response-Suppress: AutoReply") << "x-auto-response-suppress"
                                                         << "autoreply" << true;
    // The value is a list, and one entry that concerns automatic answers is enough to refuse, as
    // in "DR, OOF". This list has none, so the mail may be answered.
    QTest::newRow("X-Auto-Response-Suppress: DR") << "x-auto-response-suppress"
                                                  << "DR, RN" << false;
}

void TestEmailAutoReplyRules::headerRefusal()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, refused);
    // The function returns a text that is empty when nothing speaks against an answer, so a
    // non-empty text means refused. The line below adds that a message without these fields is not
    // refused.
    QCOMPARE(!EmailAutoReplyScheduler::headerRefusal({{name, value}}).isEmpty(), refused);
    QVERIFY(EmailAutoReplyScheduler::headerRefusal({}).isEmpty());
}

void TestEmailAutoReplyRules::unanswerableSenders_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("unanswerable");
    // Blanks around the address and its case must not hide that the mail comes from the account
    // itself.
    QTest::newRow("own address, other case") << " Me@Example.org " << true;
    QTest::newRow("mailer-daemon") << "MAILER-DAEMON@example.net" << true;
    QTest::newRow("postmaster") << "postmaster@example.net" << true;
    QTest::newRow("no-reply") << "no-reply@shop.example" << true;
    QTest::newRow("noreply") << "noreply@shop.example" << true;
    // Without a sender there is nobody to answer.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("a person") << "ann@example.net" << false;
}

void TestEmailAutoReplyRules::unanswerableSenders()
{
    QFETCH(QString, sender);
    QFETCH(bool, unanswerable);
    QCOMPARE(EmailAutoReplyScheduler::isUnanswerableSender(sender, accountOf(QStringLiteral("me@example.org"))),
             unanswerable);
}

void TestEmailAutoReplyRules::resetProcessed_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("left");
    // The reset keeps up to 1000 ids: 1000 recorded ones stay as they are, and 1500 shrink to
    // 1000.
    QTest::newRow("1000") << 1000 << 1000;
    QTest::newRow("1500") << 1500 << 1000;
}

void TestEmailAutoReplyRules::resetProcessed()
{
    QFETCH(int, count);
    QFETCH(int, left);
    AIMailFixture f(QStringLiteral("auto-reply-reset"));
    f.preferences().setBool(Setting::emailAutoReplyEnabled, true);
    // The mail service is null, which works here because the messages below are settled before
    // anything is fetched or sent.
    EmailAutoReplyScheduler scheduler({nullptr, &f.ai(), &f.storeFixture().store(), &f.preferences()});
    const QUuid account = f.storeFixture().addAccount(true);
    // No-reply senders are recorded without a request.
    for (int i = 0; i < count; ++i) {
        // The running number makes a different message on each pass; repeated ids would leave
        // processedCount() below the expected count.
        EmailMessage m = StoreFixture::message(account, std::nullopt, i);
        m.isNoReply = true;
        await(scheduler.handleNewMessages(m));
    }
    // Recording alone does not trim: 1500 ids stay until resetProcessed() is called.
    QCOMPARE(scheduler.processedCount(), count);
    scheduler.resetProcessed();
    QCOMPARE(scheduler.processedCount(), left);
    QCOMPARE(f.requestCount(), 0);
}

void TestEmailAutoReplyRules::parsesFoldedHeaderLines()
{
    // A line that starts with a space or a tab continues the one before it and is joined with a
    // single space. Names become lower case, values keep theirs, and the space after the colon is
    // optional, as the third field shows.
    const Fields fields = EmailService::parseHeaderFields("Auto-Submitted: auto-generated;\r\n owner=\"x\"\r\nList-Id: "
                                                          "Dev\r\n\t<dev.example.org>\r\nPRECEDENCE:bulk\r\n\r\n");
    QCOMPARE(fields,
             (Fields{{QStringLiteral("auto-submitted"), QStringLiteral("auto-generated; owner=\"x\"")},
                     {QStringLiteral("list-id"), QStringLiteral("Dev <dev.example.org>")},
                     {QStringLiteral("precedence"), QStringLiteral("bulk")}}));
}

// ---- On the rig ----

class TestEmailAutoReplyRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Runs before each test and before each row of gates(), so a row cannot inherit the settings
    // of the previous one.
    void init();
    void cleanupTestCase();
    void answersOnceAndNeverTwice();
    void gates_data();
    void gates();
    void overlappingCallsSendOnce();
    void refusedSendIsTriedAgain();

private:
    // B's inbox synced through the service and saved through the store: the really new messages.
    QList<EmailMessage> syncInbox();
    std::optional<EmailMessage> newMessage(const QString &subject);
    // A's inbox as A's mail service lists it.
    QList<EmailMessage> senderInbox();
    // A new scheduler on each call, so a test decides itself whether it continues with the same
    // memory or simulates a restart.
    std::unique_ptr<EmailAutoReplyScheduler> scheduler();

    // Holds the fake AI provider, the preferences and the store that B's side uses. It has to
    // outlive the schedulers, which get plain pointers into it.
    std::unique_ptr<AIMailFixture> m_ai;
    // A's service sends questions and reads the replies; B's service is the one the scheduler
    // under test works with.
    std::unique_ptr<EmailService> m_serviceA, m_serviceB;
    RigUser m_a, m_b;
    EmailAccount m_accountA, m_accountB;
    // m_junkB is used by the "junk" state of gates(), which moves a handed message there by its
    // folder id.
    EmailFolder m_inboxA, m_inboxB, m_junkB;
};

void TestEmailAutoReplyRig::initTestCase()
{
    // Skipping in initTestCase() skips the tests of the class, but cleanupTestCase() still runs,
    // so it has to cope with members that were not created.
    if (qEnvironmentVariable("ORVELLE_RIG_FIXTURE").isEmpty())
        QSKIP("the mail rig is not running (scripts/test-env)");
    m_a = newRigUser(QStringLiteral("reply-a"));
    m_b = newRigUser(QStringLiteral("reply-b"));
    QVERIFY(!m_a.address.isEmpty() && !m_b.address.isEmpty());
    QVERIFY(createMailbox(m_b, QStringLiteral("Junk")));
    m_ai = std::make_unique<AIMailFixture>(QStringLiteral("auto-reply-rig"));
    // The answer the provider gives to each request here; answersOnceAndNeverTwice() looks for the
    // same text in the mail that arrives at A.
    m_ai->fake.setPieces({QStringLiteral("谢谢来信，我会尽快回复。")});
    StoreFixture &s = m_ai->storeFixture();
    m_accountA = rigAccount(m_a);
    m_accountB = rigAccount(m_b);
    m_inboxA = serverFolder(m_accountA.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    m_inboxB = serverFolder(m_accountB.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    m_junkB = serverFolder(m_accountB.id, QStringLiteral("Junk"), EmailFolderType::spam);
    // The rows are written before the store loads anything, the account ahead of the folders that
    // belong to it. Only B is in the store; A is reached through its mail service alone.
    s.db().write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, m_accountB);
        EmailFolderRow::upsert(c, m_inboxB);
        EmailFolderRow::upsert(c, m_junkB);
    });
    // Makes this store the shared one for the process. cleanupTestCase() takes it away again
    // before the store is destroyed.
    s.store().installAsShared();
    await(s.store().loadAccounts());
    await(s.store().loadFolders());
    await(s.store().loadMessages(m_inboxB.id));
    m_serviceA = std::make_unique<EmailService>(rigOptions(m_a));
    m_serviceB = std::make_unique<EmailService>(rigOptions(m_b));
}

void TestEmailAutoReplyRig::init()
{
    // There is nothing to set up when initTestCase() left before creating the fixture.
    if (!m_ai)
        return;
    // gates() switches these values and does not put them back itself, so they return to the state
    // in which an answer is possible.
    UserPreferences &p = m_ai->preferences();
    p.setBool(Setting::emailAutoReplyEnabled, true);
    p.setBool(Setting::emailSuperPrivacyMode, false);
    m_ai->fake.setMode(FakeAIProvider::Mode::normal);
    // Each case starts with no sender answered.
    m_ai->storeFixture().db().write(
        [](SqliteConnection &c) { c.execute(QStringLiteral("DELETE FROM email_auto_reply_log")); });
}

void TestEmailAutoReplyRig::cleanupTestCase()
{
    // The shared access goes first, because the store it refers to is destroyed together with m_ai
    // and must not be reachable afterwards.
    EmailStoreAccess::install(nullptr);
    m_serviceA.reset();
    m_serviceB.reset();
    m_ai.reset();
}

std::unique_ptr<EmailAutoReplyScheduler> TestEmailAutoReplyRig::scheduler()
{
    // The order is mail service, AI service, store, preferences, the same as in resetProcessed().
    // The scheduler remembers no messages yet, but the log in the database stays, which is the
    // situation after a restart.
    return std::make_unique<EmailAutoReplyScheduler>(EmailAutoReplyScheduler::Services{
        m_serviceB.get(), &m_ai->ai(), &m_ai->storeFixture().store(), &m_ai->preferences()});
}

QList<EmailMessage> TestEmailAutoReplyRig::syncInbox()
{
    const auto fetched = await(m_serviceB->syncMessages(m_accountB, m_inboxB));
    // A failed sync or save gives an empty list just like an inbox without new mail; the warning
    // tells the two apart in the test output.
    if (!fetched) {
        qWarning("sync failed: %s", qPrintable(fetched.error().localizedDescription()));
        return {};
    }
    // The service returns what it fetched, and the store returns the part it did not have yet.
    // Only that part is handed to a scheduler, so saving is what makes a message count as new
    // once.
    const auto saved = await(m_ai->storeFixture().store().saveFetchedMessages(fetched.value(), m_inboxB));
    if (!saved) {
        qWarning("save failed: %s", qPrintable(saved.error().localizedDescription()));
        return {};
    }
    return saved.value();
}

std::optional<EmailMessage> TestEmailAutoReplyRig::newMessage(const QString &subject)
{
    // One call consumes the whole sync: other new messages in it are saved too and will not be
    // returned as new next time. Look for a message once and keep the result.
    for (const EmailMessage &m : syncInbox())
        if (m.subject == subject)
            return m;
    return std::nullopt;
}

QList<EmailMessage> TestEmailAutoReplyRig::senderInbox()
{
    // Nothing is saved on A's side, so a listing can be repeated while polling and can be used to
    // count replies. A failed listing is empty, and the polling loops then try again.
    const auto listed = await(m_serviceA->syncMessages(m_accountA, m_inboxA));
    return listed ? listed.value() : QList<EmailMessage>();
}

void TestEmailAutoReplyRig::answersOnceAndNeverTwice()
{
    // The random part keeps this question and its reply apart from other mail in the same
    // mailboxes.
    const QString subject = QStringLiteral("Question ") + uuid::toText(uuid::create());
    EmailSendRequest question;
    question.to = {EmailContact(QStringLiteral("B"), m_b.address)};
    question.subject = subject;
    question.body = QStringLiteral("Are you free on Friday?");
    const auto asked = await(m_serviceA->sendMessage(m_accountA, question));
    QVERIFY2(asked.ok(), asked.ok() ? "" : qPrintable(asked.error().localizedDescription()));
    // Accepting the mail over SMTP does not mean it is in the inbox yet, so the test waits up to
    // 20 seconds for it before B syncs.
    QTRY_VERIFY_WITH_TIMEOUT(rigMailbox(m_b, QStringLiteral("INBOX")).contains(subject), 20000);

    const std::optional<EmailMessage> received = newMessage(subject);
    QVERIFY(received);
    // The reply is checked against this id below, so a message without one would make the
    // comparison meaningless.
    QVERIFY(received->messageId);
    auto first = scheduler();
    await(first->handleNewMessages(*received));
    // One hand-over costs exactly one request, and the message counts as processed once the call
    // has finished.
    QCOMPARE(m_ai->requestCount(), 1);
    QVERIFY(first->isProcessed(received->id));

    const QString replySubject = QStringLiteral("Re: ") + subject;
    std::optional<EmailMessage> reply;
    // The macro runs the lambda again until it returns true. The extra parentheses keep its commas
    // from splitting the macro arguments, and the reply is captured on the way out for the checks
    // that follow.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const EmailMessage &m : senderInbox())
                                     if (m.subject == replySubject)
                                         reply = m;
                                 return reply.has_value();
                             }()),
                             20000);
    QCOMPARE(reply->inReplyTo, received->messageId);
    QCOMPARE(reply->from.email.toLower(), m_b.address.toLower());
    const auto fields = await(m_serviceA->fetchHeaderFields(
        m_accountA, m_inboxA, *reply, {QStringLiteral("AUTO-SUBMITTED"), QStringLiteral("REFERENCES")}));
    QVERIFY(fields.ok());
    // The lists are compared in order: References stands before Auto-Submitted, although it was
    // asked for second. The value "auto-replied" is one that headerRefusal() refuses, so two
    // mailboxes with automatic replies do not go on answering each other.
    QCOMPARE(fields.value(),
             (Fields{{QStringLiteral("references"), *received->messageId},
                     {QStringLiteral("auto-submitted"), QStringLiteral("auto-replied")}}));
    const auto raw = await(m_serviceA->fetchRawMessage(m_accountA, m_inboxA, *reply));
    QVERIFY(raw.ok());
    const EmailBodyContent body = EmailContentDecoder::decodeBody(raw.value());
    // The reply is plain text with the provider's answer in it, with no HTML part and no
    // attachment.
    QVERIFY(body.textBody && body.textBody->contains(QStringLiteral("谢谢来信，我会尽快回复。")));
    QVERIFY(!body.htmlBody);
    QVERIFY(EmailContentDecoder::attachmentMetas(raw.value()).isEmpty());

    // Handed over again, to this scheduler and to a fresh one (a restart): nothing more.
    await(first->handleNewMessages(*received));
    // The fresh scheduler has no memory of the first answer, so what stops it must come from
    // stored state.
    auto fresh = scheduler();
    await(fresh->handleNewMessages(*received));
    QCOMPARE(m_ai->requestCount(), 1);
    QVERIFY(fresh->isProcessed(received->id));
    // One row per account and sender, with the address in lower case; the handed-over repeats must
    // not add another.
    QCOMPARE(m_ai->storeFixture().scalar(QStringLiteral("SELECT COUNT(*) FROM email_auto_reply_log WHERE "
                                                        "account_id = ? AND sender_email = ?"),
                                         {uuid::toText(m_accountB.id), m_a.address.toLower()}),
             1);
    // A sync finds nothing new, so nothing is handed over.
    QVERIFY(syncInbox().isEmpty());
    // Counts in A's mailbox instead of trusting the request counter, since a second mail could
    // also be sent without a second request.
    int replies = 0;
    for (const EmailMessage &m : senderInbox())
        replies += m.subject == replySubject ? 1 : 0;
    QCOMPARE(replies, 1);
}

void TestEmailAutoReplyRig::gates_data()
{
    QTest::addColumn<QString>("from"); // "A", "B" or an address
    QTest::addColumn<QString>("to");   // "B" or an address
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("state"); // a change of the handed message or the settings
    QTest::addColumn<int>("requests");  // AI requests expected (1: answered)
    const QByteArray none;
    // The counter-check for the rows that expect nothing: the same path with a harmless header
    // does lead to an answer, so the zeros below come from the gates and not from a broken set-up.
    QTest::newRow("answered: Auto-Submitted: no") << "A"
                                                  << "B" << QByteArray("Auto-Submitted: no") << "" << 1;
    QTest::newRow("Auto-Submitted: auto-generated") << "A"
                                                    << "B" << QByteArray("Auto-Submitted: auto-generated") << "" << 0;
    QTest::newRow("Auto-Submitted: auto-replied") << "A"
                                                  << "B" << QByteArray("Auto-Submitted: auto-replied") << "" << 0;
    QTest::newRow("Precedence: bulk") << "A"
                                      << "B" << QByteArray("Precedence: bulk") << "" << 0;
    QTest::newRow("Precedence: list") << "A"
                                      << "B" << QByteArray("Precedence: list") << "" << 0;
    QTest::newRow("Precedence: junk") << "A"
                                      << "B" << QByteArray("Precedence: junk") << "" << 0;
    QTest::newRow("List-Id") << "A"
                             << "B" << QByteArray("List-Id: Dev <dev.example.org>") << "" << 0;
    QTest::newRow("List-Unsubscribe") << "A"
                                      << "B" << QByteArray("List-Unsubscribe: <mailto:u@example.org>") << "" << 0;
    QTest::newRow("Return-Path: <>") << "A"
                                     << "B" << QByteArray("Return-Path: <>") << "" << 0;
    QTest::newRow("X-Auto-Response-Suppress: OOF") << "A"
                                                   << "B" << QByteArray("X-Auto-Response-Suppress: OOF") << "" << 0;
    QTest::newRow("own address") << "B"
                                 << "B" << none << "" << 0;
    QTest::newRow("mailer-daemon") << "MAILER-DAEMON@example.net"
                                   << "B" << none << "" << 0;
    QTest::newRow("postmaster") << "postmaster@example.net"
                                << "B" << none << "" << 0;
    QTest::newRow("no-reply") << "no-reply@example.net"
                              << "B" << none << "" << 0;
    // B's address does not appear among the recipients, although the message lies in B's inbox.
    QTest::newRow("Bcc only") << "A"
                              << "someone@example.net" << none << "" << 0;
    QTest::newRow("25 h old") << "A"
                              << "B" << none << "old" << 0;
    QTest::newRow("Junk folder") << "A"
                                 << "B" << none << "junk" << 0;
    QTest::newRow("private account") << "A"
                                     << "B" << none << "private" << 0;
    QTest::newRow("super privacy") << "A"
                                   << "B" << none << "super privacy" << 0;
    QTest::newRow("switch off") << "A"
                                << "B" << none << "off" << 0;
    QTest::newRow("read") << "A"
                          << "B" << none << "read" << 0;
    QTest::newRow("sender answered 3 days ago") << "A"
                                                << "B" << none << "answered" << 0;
    // When the headers cannot be read, the header rules cannot be checked, so the message is left
    // alone for the time being and not answered on a guess.
    QTest::newRow("header fetch failing") << "A"
                                          << "B" << none << "fetch fails" << 0;
}

void TestEmailAutoReplyRig::gates()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QByteArray, header);
    QFETCH(QString, state);
    QFETCH(int, requests);
    const QString subject = QStringLiteral("Gate ") + uuid::toText(uuid::create());
    // "A" and "B" stand for the rig users, whose addresses are not known until initTestCase() has
    // run; other values are used as they are.
    const QString sender = from == QLatin1String("A") ? m_a.address : from == QLatin1String("B") ? m_b.address : from;
    const QString recipient = to == QLatin1String("B") ? m_b.address : to;
    QVERIFY(appendMessage(m_b, QStringLiteral("INBOX"),
                          rawMail(sender, recipient, subject,
                                  QStringLiteral("<%1@rig>").arg(uuid::toText(uuid::create())), header)) > 0);
    std::optional<EmailMessage> received = newMessage(subject);
    QVERIFY(received);
    // The state changes below go to this copy, so the stored message stays as it was synced and
    // can be handed over later in its true form.
    EmailMessage handed = *received;
    EmailStore &store = m_ai->storeFixture().store();
    UserPreferences &p = m_ai->preferences();
    if (state == QLatin1String("old")) {
        // 25 hours are 90000 seconds. Both dates are moved, so the message is old whichever of
        // them is looked at.
        handed.receivedDate = clock::now().addSecs(-25 * 3600);
        handed.date = *handed.receivedDate;
    } else if (state == QLatin1String("junk")) {
        handed.folderId = m_junkB.id;
    } else if (state == QLatin1String("private")) {
        // Privacy is a property of the stored account and not of the message, so it is changed in
        // the store.
        EmailAccount account = *store.account(m_accountB.id);
        account.isPrivacyModeEnabled = true;
        QVERIFY(await(store.updateAccount(account)).ok());
    } else if (state == QLatin1String("super privacy")) {
        p.setBool(Setting::emailSuperPrivacyMode, true);
    } else if (state == QLatin1String("off")) {
        p.setBool(Setting::emailAutoReplyEnabled, false);
    } else if (state == QLatin1String("read")) {
        handed.isRead = true;
    } else if (state == QLatin1String("answered")) {
        m_ai->storeFixture().db().write([&](SqliteConnection &c) {
            // 3 * 86400 = 259200 seconds ago. The address is written in lower case, the form
            // answersOnceAndNeverTwice() finds in the log.
            c.execute(
                QStringLiteral("INSERT INTO email_auto_reply_log (account_id, sender_email, replied_at, message_id) "
                               "VALUES (?, ?, ?, NULL)"),
                {uuid::toText(m_accountB.id), m_a.address.toLower(), clock::nowSeconds() - 3 * 86400});
        });
    } else if (state == QLatin1String("fetch fails")) {
        handed.uid = 999999; // the server answers nothing for it
    }

    // The provider counts on through the rows, so the difference is what belongs to this one.
    const int before = m_ai->requestCount();
    auto s = scheduler();
    await(s->handleNewMessages(handed));
    QCOMPARE(m_ai->requestCount() - before, requests);

    // init() resets the preferences and the log but not the account, so the row puts the account
    // back itself; otherwise the rows after it would be refused for the wrong reason.
    if (state == QLatin1String("private")) {
        EmailAccount account = *store.account(m_accountB.id);
        account.isPrivacyModeEnabled = false;
        QVERIFY(await(store.updateAccount(account)).ok());
    }
    if (state == QLatin1String("fetch fails")) {
        // Nothing was recorded: the message as stored is answered when handed over later.
        QVERIFY(!s->isProcessed(handed.id));
        // The stored message has its real uid, so this time the headers can be read and the same
        // scheduler answers it.
        await(s->handleNewMessages(*received));
        QCOMPARE(m_ai->requestCount() - before, 1);
        QVERIFY(s->isProcessed(received->id));
    }
}

void TestEmailAutoReplyRig::overlappingCallsSendOnce()
{
    const QString subject = QStringLiteral("Overlap ") + uuid::toText(uuid::create());
    QVERIFY(appendMessage(m_b, QStringLiteral("INBOX"),
                          rawMail(m_a.address, m_b.address, subject,
                                  QStringLiteral("<overlap-%1@rig>").arg(uuid::toText(uuid::create())))) > 0);
    const std::optional<EmailMessage> received = newMessage(subject);
    QVERIFY(received);
    const int before = m_ai->requestCount();
    auto s = scheduler();
    // Both calls are made before either result is awaited. Waiting for the first one here would
    // turn this into the repeated hand-over that answersOnceAndNeverTwice() already covers.
    auto one = s->handleNewMessages(*received);
    auto two = s->handleNewMessages(*received);
    await(std::move(one));
    await(std::move(two));
    QCOMPARE(m_ai->requestCount() - before, 1);
    QVERIFY(s->isProcessed(received->id));
    const QString replySubject = QStringLiteral("Re: ") + subject;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const EmailMessage &m : senderInbox())
                                     if (m.subject == replySubject)
                                         return true;
                                 return false;
                             }()),
                             20000);
    // Counted after the first reply has arrived; an empty inbox would prove nothing about a second
    // one.
    int replies = 0;
    for (const EmailMessage &m : senderInbox())
        replies += m.subject == replySubject ? 1 : 0;
    QCOMPARE(replies, 1);
}

void TestEmailAutoReplyRig::refusedSendIsTriedAgain()
{
    // The rig names a recipient that its SMTP server turns down. Used as the sender of the mail,
    // it makes the reply fail at the send, after the text has been generated.
    const QString refused = qEnvironmentVariable("ORVELLE_RIG_SMTP_REJECT_RCPT");
    QVERIFY(!refused.isEmpty());
    const QString subject = QStringLiteral("Refused ") + uuid::toText(uuid::create());
    QVERIFY(appendMessage(m_b, QStringLiteral("INBOX"),
                          rawMail(refused, m_b.address, subject,
                                  QStringLiteral("<refused-%1@rig>").arg(uuid::toText(uuid::create())))) > 0);
    const std::optional<EmailMessage> received = newMessage(subject);
    QVERIFY(received);
    const int before = m_ai->requestCount();
    auto s = scheduler();
    // Captures the log from here on, so the count below covers the first attempt alone.
    StoreLogCapture logs;
    await(s->handleNewMessages(*received));
    QCOMPARE(m_ai->requestCount() - before, 1);
    // A failed send must not mark the message as processed, or the second hand-over would be
    // ignored.
    QVERIFY(!s->isProcessed(received->id));
    QCOMPARE(logs.count(QStringLiteral("❌ [EmailAutoReplyScheduler] 自动回复失败: ")), 1);
    await(s->handleNewMessages(*received));
    // The retry asks the provider again; the text from the first attempt is not kept.
    QCOMPARE(m_ai->requestCount() - before, 2);
    QVERIFY(!s->isProcessed(received->id));
    // init() emptied the table, so a count over all rows is enough to show that neither attempt
    // was logged as an answer.
    QCOMPARE(m_ai->storeFixture().scalar(QStringLiteral("SELECT COUNT(*) FROM email_auto_reply_log")), 0);
}

// Both classes are registered, and the moc output is included last because classes with Q_OBJECT
// in a .cpp file need it after their definitions.
ORVELLE_TEST(TestEmailAutoReplyRules)
ORVELLE_TEST(TestEmailAutoReplyRig)
#include "test_email_auto_reply_scheduler.moc"
