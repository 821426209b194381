/*
 * Drives the sidebar chat session and the question-and-answer conversation against a fake AI
 * provider and checks what they send, keep and drop. A test builds a Chat, whose store, rule
 * executor and question service the session or conversation under test then borrows. Sending
 * returns a task: some tests await it at once, while others hold it to act on a request still in
 * flight and await it later. Results are read from the message history, the flags and error text,
 * and from what the fake recorded, such as the request count and the last body.
 */
#include "../ai/ai_mail_fixture.h"
#include "../store/store_fixture.h"
#include "aipanels/ai_chat_session.h"
#include "aipanels/qa_conversation.h"
#include "aipanels/rule_command.h"
#include "database/email_account_row.h"
#include "model/localized_text.h"
#include "rules/email_rule_service.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Shared setup for one test. Member order matters: the executor refers to the rule service, and
// the rule service to the fixture's database, so they are declared in that order and destroyed in
// reverse.
struct Chat {
    AIMailFixture ai{QStringLiteral("chat")};
    QUuid account;
    EmailFolder inbox;
    EmailMessage message;
    std::unique_ptr<EmailRuleService> rules;
    std::unique_ptr<RuleCommandExecutor> executor;

    // The thread id decides whether a thread scope can be offered. Passing nullopt or an empty
    // string gives a message without a usable thread.
    explicit Chat(std::optional<QString> threadId = QStringLiteral("t-1"))
    {
        // The text lookup is process-wide, so one installed by another test would carry over.
        // Clearing it keeps the texts compared below at their built-in wording.
        localized::setLookup({});
        ai.useFamily(AIFamily::chatCompletions);
        account = ai.storeFixture().addAccount(true);
        inbox = ai.storeFixture().addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        message = StoreFixture::message(account, inbox.id, 1);
        message.threadId = threadId;
        message.subject = QStringLiteral("Budget");
        message.isBodyLoaded = true;
        ai.storeFixture().save(message);
        await(ai.storeFixture().store().loadAccounts());
        // Default hooks are enough here. The service starts with no rules for the account, which
        // the rule reply in historyOfTheSidebar depends on.
        rules = std::make_unique<EmailRuleService>(ai.storeFixture().db(), EmailRuleService::Hooks{});
        executor = std::make_unique<RuleCommandExecutor>(*rules);
    }
    // The user and assistant texts of the last request, system text left out.
    QStringList sentTurns() const
    {
        QStringList out;
        // Collects the role of each message that is not a system message, one entry per turn, so
        // callers compare the number of turns and not their wording. A body without a messages
        // array gives an empty list.
        for (const QJsonValue &v : ai.fake.lastBody().value(QStringLiteral("messages")).toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("role")).toString() != QStringLiteral("system"))
                out << o.value(QStringLiteral("role")).toString();
        }
        return out;
    }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the slot it is named after.
class TestChatSessions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void historyOfTheSidebar()
    {
        Chat c;
        // Two pieces show that streamed text is joined in order: "Fi" and "rst" must end up as one
        // answer, "First".
        c.ai.fake.setPieces({QStringLiteral("Fi"), QStringLiteral("rst")});
        AIChatSession session(c.message, c.executor.get(), &c.ai.qa());
        // The outer spaces must be gone from the stored question, while the text inside stays as
        // typed.
        session.inputText = QStringLiteral("  What is it?  ");
        await(session.send());
        QCOMPARE(session.messages().size(), 2);
        QCOMPARE(session.messages().at(0).content, QStringLiteral("What is it?"));
        QCOMPARE(session.messages().at(1).content, QStringLiteral("First"));
        QVERIFY(!session.messages().at(1).isStreaming);
        // The first question went out with no earlier turns (the service adds its context).
        const qsizetype alone = c.sentTurns().size();
        // A rule reply comes at once and counts in the history.
        const int requests = c.ai.requestCount();
        // This prompt is answered by the rule executor and not by the provider, so the request
        // count must stay where it was. The command and its reply still become two history
        // entries.
        await(session.sendQuickPrompt(AIChatSession::quickPrompts().last()));
        QCOMPARE(c.ai.requestCount(), requests);
        // Only the start of the reply is compared. It says that this account does not have
        // something yet, which fits a fixture without rules.
        QVERIFY(session.messages().last().content.startsWith(QStringLiteral("这个账户还没有")));
        session.inputText = QStringLiteral("And then?");
        await(session.send());
        // Question, answer, rule command and its reply before the new question; never itself.
        QCOMPARE(c.sentTurns().size(), alone + 4);
        QCOMPARE(c.ai.lastUserText().contains(QStringLiteral("And then?")), true);
    }

    // The button check and the send check differ. Spaces and tabs disable the button, line breaks
    // alone do not, and send() still refuses text that is blank once trimmed.
    void inputRules()
    {
        Chat c;
        AIChatSession session(c.message, c.executor.get(), &c.ai.qa());
        session.inputText = QStringLiteral(" \t ");
        QVERIFY(!session.canPressSend());
        session.inputText = QStringLiteral("\n\n");
        QVERIFY(session.canPressSend());
        await(session.send());
        QVERIFY(session.messages().isEmpty());
        // Refused input stays in the field, and neither a message nor a request is made.
        QCOMPARE(session.inputText, QStringLiteral("\n\n"));
        QCOMPARE(c.ai.requestCount(), 0);
    }

    void failureReplacesThePieces()
    {
        Chat c;
        // The reply breaks off part way, so some text may already have been shown when the failure
        // is noticed.
        c.ai.fake.setMode(FakeAIProvider::Mode::truncated);
        AIChatSession session(c.message, c.executor.get(), &c.ai.qa());
        session.inputText = QStringLiteral("Hello?");
        await(session.send());
        QVERIFY(!session.isLoading());
        const AIChatMessage answer = session.messages().last();
        QVERIFY(!answer.isStreaming);
        QVERIFY(!answer.content.isEmpty());
        // "Hello" is the fake's answer when no pieces are set, as qaScopesAndSending shows. The
        // final content must therefore be an error text and not the partial or full answer.
        QVERIFY(answer.content != QStringLiteral("Hello"));
    }

    void scopeChangeDropsLatePiecesAndSendsWait()
    {
        Chat c;
        // The delay keeps the first request running while the test makes a second send and changes
        // the scope.
        c.ai.fake.setDelayMs(150);
        c.ai.fake.setPieces({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        AIChatSession session(c.message, c.executor.get(), &c.ai.qa());
        // Three scopes are offered because the default message has a thread id. noThreadTwoScopes
        // covers the case with two.
        QCOMPARE(session.availableScopes().size(), 3);
        session.inputText = QStringLiteral("Q1");
        // The task starts running at the call and returns at its first suspension, so isLoading()
        // is already true on the next line. Holding the task lets the test act before it ends.
        auto sending = session.send();
        QVERIFY(session.isLoading());
        session.inputText = QStringLiteral("ignored");
        // A send during a running one returns without taking the input, so the typed text is not
        // lost.
        await(session.send());
        QCOMPARE(session.inputText, QStringLiteral("ignored"));
        // Changing the scope empties the history at once. Pieces of the old answer that come later
        // must not be added to the new scope's list, which is why it is checked again after the
        // first send has ended.
        session.selectScope(session.availableScopes().last());
        QVERIFY(session.messages().isEmpty());
        await(std::move(sending));
        QVERIFY(session.messages().isEmpty());
        QVERIFY(!session.isLoading());
    }

    void noThreadTwoScopes()
    {
        // A missing thread id and a present but empty one must be treated alike.
        for (const std::optional<QString> &thread : {std::optional<QString>(), std::optional<QString>(QString())}) {
            Chat c(thread);
            AIChatSession session(c.message, c.executor.get(), &c.ai.qa());
            QCOMPARE(session.availableScopes().size(), 2);
            // Without a folder id the conversation loses the folder scope too, leaving the message
            // as its one scope.
            QAConversation qa(c.message, std::nullopt, &c.ai.qa());
            QCOMPARE(qa.availableScopes(), QList<EmailQAScopeKind>{EmailQAScopeKind::message});
        }
    }

    void destroyingTheSessionHangsUp()
    {
        Chat c;
        c.ai.fake.setMode(FakeAIProvider::Mode::stalled);
        // Held by pointer so that the test can destroy the session while its send is suspended.
        auto session = std::make_unique<AIChatSession>(c.message, c.executor.get(), &c.ai.qa());
        session->inputText = QStringLiteral("Q");
        auto sending = session->send();
        // The request must have reached the server first; otherwise there would be no connection
        // to hang up.
        QTRY_COMPARE_WITH_TIMEOUT(c.ai.requestCount(), 1, 10000);
        QSignalSpy hungUp(&c.ai.fake.server, &LoopbackHttpServer::clientHungUp);
        QElapsedTimer t;
        t.start();
        session.reset();
        QVERIFY(hungUp.wait(2000));
        // The short limit shows that destroying the session closes the connection itself, and that
        // the close does not come from some later timeout.
        QVERIFY2(t.elapsed() < 100, qPrintable(QString::number(t.elapsed())));
        // The task outlives the session. It must still finish, without using the destroyed object.
        await(std::move(sending));
    }

    void stopHangsUpAndKeepsWhatArrived_data()
    {
        QTest::addColumn<bool>("pieceFirst");
        // The two rows stop the answer before any text has come and after "Part" has been shown.
        QTest::newRow("while thinking") << false;
        QTest::newRow("while streaming") << true;
    }
    void stopHangsUpAndKeepsWhatArrived()
    {
        QFETCH(bool, pieceFirst);
        Chat c;
        c.ai.fake.setMode(FakeAIProvider::Mode::stalled);
        c.ai.fake.setPieces({QStringLiteral("Part")});
        c.ai.fake.setStallAfterPieces(pieceFirst ? 2 : 0);
        AIChatSession session(c.message, c.executor.get(), &c.ai.qa());
        session.inputText = QStringLiteral("Q");
        auto sending = session.send();
        QTRY_COMPARE_WITH_TIMEOUT(c.ai.requestCount(), 1, 10000);
        // Waiting for the text makes sure that stop() meets an answer that has begun; the arrival
        // of the request alone does not prove that.
        if (pieceFirst)
            QTRY_COMPARE_WITH_TIMEOUT(session.messages().last().content, QStringLiteral("Part"), 10000);
        QSignalSpy hungUp(&c.ai.fake.server, &LoopbackHttpServer::clientHungUp);
        QElapsedTimer t;
        t.start();
        session.stop();
        // Loading ends inside stop() itself, before the server notices the hang-up and before the
        // send task is awaited.
        QVERIFY(!session.isLoading());
        QVERIFY(hungUp.wait(2000));
        QVERIFY2(t.elapsed() < 100, qPrintable(QString::number(t.elapsed())));
        await(std::move(sending));
        // The question stays; an answer that had begun keeps its text, an empty one goes.
        QCOMPARE(session.messages().size(), pieceFirst ? 2 : 1);
        QCOMPARE(session.messages().first().content, QStringLiteral("Q"));
        if (pieceFirst) {
            QCOMPARE(session.messages().last().content, QStringLiteral("Part"));
            QVERIFY(!session.messages().last().isStreaming);
        }
        // The next question goes out at once.
        c.ai.fake.setMode(FakeAIProvider::Mode::normal);
        session.inputText = QStringLiteral("Again");
        await(session.send());
        // One request was stopped and one is new, which makes two: stopping did not cause a retry.
        QCOMPARE(c.ai.requestCount(), 2);
        QVERIFY(!session.isLoading());
    }

    void qaScopesAndSending()
    {
        Chat c;
        // A random folder id is enough for the folder scope to be offered, although no such folder
        // is stored.
        QAConversation qa(c.message, QUuid::createUuid(), &c.ai.qa());
        QCOMPARE(
            qa.availableScopes(),
            (QList<EmailQAScopeKind>{EmailQAScopeKind::message, EmailQAScopeKind::thread, EmailQAScopeKind::folder}));
        qa.question = QStringLiteral(" \n ");
        // Here a line break counts as blank already in canSend(), unlike canPressSend() of the
        // sidebar session.
        QVERIFY(!qa.canSend());
        qa.question = QStringLiteral("Key facts?");
        await(qa.send());
        const qsizetype alone = c.sentTurns().size();
        QCOMPARE(qa.history().size(), 2);
        QCOMPARE(qa.history().last().content, QStringLiteral("Hello"));
        // The finished answer has moved into the history, so the streaming text must be empty or
        // the answer would appear twice.
        QVERIFY(qa.streamingAnswer().isEmpty());
        // A failure leaves the question unanswered; the next history leaves it out.
        c.ai.fake.setMode(FakeAIProvider::Mode::serverError);
        qa.question = QStringLiteral("Fails");
        await(qa.send());
        QVERIFY(qa.errorText());
        // Two entries from the first pair plus the failed question make three. The failure itself
        // is kept in errorText() and not in the history.
        QCOMPARE(qa.history().size(), 3);
        c.ai.fake.setMode(FakeAIProvider::Mode::normal);
        qa.question = QStringLiteral("Third");
        await(qa.send());
        // A new successful send clears the earlier error.
        QVERIFY(!qa.errorText());
        // The first pair only: the failed question is not sent again.
        QCOMPARE(c.sentTurns().size(), alone + 2);
    }

    void qaThinkingAndScopeSwitch()
    {
        Chat c;
        c.ai.fake.setDelayMs(150);
        QAConversation qa(c.message, QUuid::createUuid(), &c.ai.qa());
        qa.question = QStringLiteral("Q");
        auto sending = qa.send();
        QVERIFY(qa.isStreaming());
        // Streaming with an empty answer is the thinking state, before the first piece has
        // arrived.
        QVERIFY(qa.streamingAnswer().isEmpty());
        // Switching the scope drops the running question as well as its answer, so after the old
        // task ends the history is empty and nothing is left streaming.
        qa.selectScope(EmailQAScopeKind::folder);
        await(std::move(sending));
        QVERIFY(qa.history().isEmpty());
        QVERIFY(qa.streamingAnswer().isEmpty());
        QVERIFY(!qa.isStreaming());
    }

    void qaWithoutScopeSendsNothing()
    {
        Chat c(std::nullopt);
        QAConversation qa(c.message, std::nullopt, &c.ai.qa());
        // The message has no thread, so this selects a scope that is not available. Sending must
        // then report that no scope can be used, make no request and keep the question in the
        // field.
        qa.selectScope(EmailQAScopeKind::thread);
        qa.question = QStringLiteral("Q");
        await(qa.send());
        QCOMPARE(qa.errorText(), std::optional<QString>(QStringLiteral("当前没有可用的作用范围。")));
        QCOMPARE(c.ai.requestCount(), 0);
        QCOMPARE(qa.question, QStringLiteral("Q"));
    }

    void privateFolderIsRefusedBeforeAnyRequest()
    {
        Chat c;
        // A folder whose listing holds a private account's mail.
        EmailAccount priv({.emailAddress = QStringLiteral("secret@example.net"),
                           .imapHost = QStringLiteral("i"),
                           .smtpHost = QStringLiteral("s"),
                           .applyPreset = false});
        priv.isPrivacyModeEnabled = true;
        // The account is written straight to the database because it needs the privacy flag, which
        // the fixture's own helper is not given here.
        c.ai.storeFixture().db().write([&](SqliteConnection &db) { EmailAccountRow::upsert(db, priv); });
        const EmailFolder folder =
            c.ai.storeFixture().addFolder(priv.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
        EmailMessage secret = StoreFixture::message(priv.id, folder.id, 9);
        c.ai.storeFixture().save(secret);
        // The store is loaded after the rows are written, from accounts to folders to messages, so
        // that the folder listing holds the private message when the question is sent.
        await(c.ai.storeFixture().store().loadAccounts());
        await(c.ai.storeFixture().store().loadFolders());
        await(c.ai.storeFixture().store().loadMessages(folder.id));
        QAConversation qa(secret, folder.id, &c.ai.qa());
        qa.selectScope(EmailQAScopeKind::folder);
        qa.question = QStringLiteral("Anything?");
        await(qa.send());
        QVERIFY(qa.errorText());
        // The error alone would not be enough. The count proves that the refusal came before any
        // mail text left for the provider.
        QCOMPARE(c.ai.requestCount(), 0);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
ORVELLE_TEST(TestChatSessions)

#include "test_chat_sessions.moc"
