// The script rules sheet with the AI assistant, over a loopback chat-completions provider and a
// real rules folder: a request writes a new function into the file's text or replaces a named one,
// a test run reports the engine's verdict, Save writes the file and reloads, a provider failure
// shows its text and leaves the code as it was.
#include "../../core/preferences/preferences_fixture.h"
#include "../../core/rules/script_rules_support.h"
#include "rules_ui_support.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "composition/ai_rule_chat_client.h"
#include "loopback_http_server.h"
#include "platform/uuid.h"
#include "rules/email_rule_ai_service.h"
#include "ui/rulesui/email_rule_management_view.h"
#include "ui/rulesui/rule_script_assistant_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Wraps the text the way a chat-completions provider does, as choices[0].message.content.
HttpResponse chatReply(const QString &content)
{
    const QJsonObject body{{QStringLiteral("choices"),
                            QJsonArray{QJsonObject{{QStringLiteral("message"),
                                                    QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                {QStringLiteral("content"), content}}}}}}};
    return HttpResponse::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// markInvoices comes first, so replacing it also shows whether the function after it survives.
// Both functions leave mail alone, so a visible effect can only come from a newer script.
const QByteArray kRules = "function markInvoices(email)\n"
                          "  return false\n"
                          "end\n"
                          "\n"
                          "function processEmail(email)\n"
                          "  return {}\n"
                          "end\n";

// Member order matters. The assistant is given the preferences, the engine and the chat client,
// and the view is given the assistant; being declared later, they are destroyed first.
struct Rig {
    PrefsFixture prefs;
    std::unique_ptr<UserPreferences> preferences = prefs.start();
    ScriptRig scripts;
    LoopbackHttpServer server;
    AIRuleChatClient chat;
    std::unique_ptr<EmailRuleAIService> assistant;
    std::unique_ptr<RuleScriptAssistantView> view;
    // The reply to every request. The handler reads it when a request arrives, so a test sets it
    // just before pressing the button.
    HttpResponse next = chatReply(QString());

    Rig()
    {
        server.setHandler([this](const HttpRequest &) { return next; });
        // The server listens before its base URL is read for the profile below.
        server.listen();
        AIServiceProfile p =
            AIServiceProfile::make(uuid::create(), QStringLiteral("loopback"), AIProtocolType::openAI,
                                   server.baseUrl() + QStringLiteral("/v1"), QString(), QStringLiteral("rule-model"),
                                   30, true, QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc());
        preferences->saveProfile(p);
        // The assistant is not told which profile to use; it gets only the preferences, so the
        // loopback profile is made the default there.
        preferences->setDefaultProfile(p);
        // Installed before the view is built, because the tests expect the file's text in the
        // editor without waiting for it.
        scripts.install(kRules);
        assistant = std::make_unique<EmailRuleAIService>(*preferences, scripts.engine(), &chat);
        view = std::make_unique<RuleScriptAssistantView>(assistant.get(), &scripts.engine());
        view->show();
    }
    void run(QPushButton *button)
    {
        // The spy exists before the click, so a finish that happens during the click is counted as
        // well.
        QSignalSpy finished(view.get(), &RuleScriptAssistantView::finished);
        // click() does nothing on a disabled button; without this check the failure would show up
        // only as a timeout.
        QVERIFY(button->isEnabled());
        button->click();
        // wait() sees only signals still to come, hence the look at the count first.
        QVERIFY(finished.size() > 0 || finished.wait(10000));
    }
    // Gives the content of the last message in the latest request. Call it only after a run that
    // reached the server, since last() needs a non-empty list.
    QString lastPrompt() const
    {
        const QJsonObject body = QJsonDocument::fromJson(server.requests().last().body).object();
        return body.value(QStringLiteral("messages"))
            .toArray()
            .last()
            .toObject()
            .value(QStringLiteral("content"))
            .toString();
    }
};

} // namespace

// withFunction() is a table test of the text editing alone; the other tests drive the widgets,
// most of them through a fresh Rig.
class TestRuleScriptAssistant : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void withFunction_data();
    void withFunction();
    void newRuleIsAppendedToTheFile();
    void namedRuleIsReplaced();
    void testAndSave();
    void providerFailureKeepsTheCode();
    void ruleEditorOpensTheSheet();
};

void TestRuleScriptAssistant::withFunction_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    // Has no line break at its end, while each expected result has one after the inserted code.
    const QString code = QStringLiteral("function b(email)\n  return true\nend");
    QTest::newRow("new into empty") << QString() << QString() << code + u'\n';
    // The unfinished last line is completed first and then a blank line added, so two breaks stand
    // between "end" and the new function.
    QTest::newRow("new after text without line break")
        << QStringLiteral("function a()\nend") << QString() << QStringLiteral("function a()\nend\n\n") + code + u'\n';
    // Only the lines from "function b" to its "end" change; the comment above and function c below
    // stay, and no blank line is added.
    QTest::newRow("named replaced in place")
        << QStringLiteral("-- head\nfunction b(email)\n  return false\nend\nfunction c()\nend\n") << QStringLiteral("b")
        << QStringLiteral("-- head\n") + code + QStringLiteral("\nfunction c()\nend\n");
    // The text already ends with a line break, so one more is enough for the same blank line.
    QTest::newRow("named but missing is appended") << QStringLiteral("function a()\nend\n") << QStringLiteral("b")
                                                   << QStringLiteral("function a()\nend\n\n") + code + u'\n';
    // The "end" here has no line break after it and does not count as the closing line. The old
    // function stays and the new one follows it; when Lua runs such a file, the later definition
    // takes effect.
    QTest::newRow("named without closing line is appended")
        << QStringLiteral("function b(email)\nend") << QStringLiteral("b")
        << QStringLiteral("function b(email)\nend\n\n") + code + u'\n';
}

void TestRuleScriptAssistant::withFunction()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, result);
    // The same text as in withFunction_data(); the two must be changed together.
    const QString code = QStringLiteral("function b(email)\n  return true\nend");
    QCOMPARE(RuleScriptAssistantView::withFunction(text, name, code), result);
}

void TestRuleScriptAssistant::newRuleIsAppendedToTheFile()
{
    Rig rig;
    QCOMPARE(rig.view->fileName(), QStringLiteral("default_rules.lua"));
    QCOMPARE(rig.view->codeEditor()->toPlainText(), QString::fromUtf8(kRules));
    QVERIFY(!rig.view->askButton()->isEnabled()); // nothing asked yet
    // The reply holds a sentence and a fenced block; only the code inside the fence may reach the
    // editor.
    rig.next =
        chatReply(QStringLiteral("Sure:\n```lua\nfunction isBig(email)\n  return email.hasAttachments\nend\n```"));
    rig.view->requestField()->setText(QStringLiteral("mark mail with attachments"));
    rig.run(rig.view->askButton());
    QVERIFY(rig.lastPrompt().contains(QStringLiteral("用户需求：mark mail with attachments")));
    // kRules ends with a line break, so the single one added here makes the blank line between the
    // functions.
    QCOMPARE(rig.view->codeEditor()->toPlainText(),
             QString::fromUtf8(kRules) +
                 QStringLiteral("\nfunction isBig(email)\n  return email.hasAttachments\nend\n"));
    // Not installed before Save.
    QFile file(rig.scripts.path(QStringLiteral("default_rules.lua")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kRules);
}

void TestRuleScriptAssistant::namedRuleIsReplaced()
{
    Rig rig;
    // This reply has no fence, so bare code has to be accepted as well.
    rig.next = chatReply(QStringLiteral("function markInvoices(email)\n  return email.subject == \"Invoice\"\nend"));
    // A name of an existing function turns the request from adding a rule into changing that one.
    rig.view->ruleNameField()->setText(QStringLiteral("markInvoices"));
    rig.view->requestField()->setText(QStringLiteral("only the subject Invoice"));
    rig.run(rig.view->askButton());
    // The change request carries the function's current code.
    QVERIFY(rig.lastPrompt().contains(QStringLiteral("规则名称：markInvoices")));
    QVERIFY(rig.lastPrompt().contains(QStringLiteral("function markInvoices(email)\n  return false\nend\n")));
    // The new body stands where the old one was, with the blank line and processEmail after it
    // untouched.
    QCOMPARE(rig.view->codeEditor()->toPlainText(),
             QStringLiteral("function markInvoices(email)\n  return email.subject == \"Invoice\"\nend\n\n"
                            "function processEmail(email)\n  return {}\nend\n"));
}

void TestRuleScriptAssistant::testAndSave()
{
    Rig rig;
    // A broken script fails its test with the engine's text, and nothing is written.
    rig.view->codeEditor()->setPlainText(QStringLiteral("function processEmail(email)\n  return {\nend\n"));
    rig.run(rig.view->testButton());
    // Only the prefix is compared, since the rest is the engine's own message about the unclosed
    // brace.
    QVERIFY2(rig.view->statusLabel()->text().startsWith(QStringLiteral("测试失败：")),
             qPrintable(rig.view->statusLabel()->text()));
    const QString good = QStringLiteral("function processEmail(email)\n  return { isImportant = true }\nend\n");
    rig.view->codeEditor()->setPlainText(good);
    rig.run(rig.view->testButton());
    QCOMPARE(rig.view->statusLabel()->text(), QStringLiteral("测试通过"));
    // Saving reports its end through the same finished() signal as asking and testing, so run()
    // serves all three.
    rig.run(rig.view->saveButton());
    QCOMPARE(rig.view->statusLabel()->text(), QStringLiteral("已保存，规则已重新载入。"));
    QFile file(rig.scripts.path(QStringLiteral("default_rules.lua")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), good);
    // The saved rules are the installed ones now.
    EmailMessage message = EmailRuleAIService::sampleMessage();
    // The processEmail installed at the start returns an empty table, so the flag can come only
    // from the script just saved and reloaded.
    QVERIFY(rig.scripts.engine().processEmailNow(message).isImportant);
}

void TestRuleScriptAssistant::providerFailureKeepsTheCode()
{
    Rig rig;
    // An error status with a JSON error body, in place of a chat reply.
    rig.next = HttpResponse::json(R"({"error":{"message":"quota exceeded"}})", 429);
    rig.view->requestField()->setText(QStringLiteral("anything"));
    // finished() must come on failure too, or this would run into the timeout.
    rig.run(rig.view->askButton());
    QVERIFY(!rig.view->statusLabel()->text().isEmpty());
    QCOMPARE(rig.view->codeEditor()->toPlainText(), QString::fromUtf8(kRules));
    // The request text is still in the field, so the user can ask again straight away.
    QVERIFY(rig.view->askButton()->isEnabled());
}

void TestRuleScriptAssistant::ruleEditorOpensTheSheet()
{
    ScriptRig scripts;
    UiTestFixture fixture;
    RulesScreen screen(fixture, 5);
    QWidget *rules = screen.makeView(false);
    rules->show();
    auto *button = rules->findChild<QPushButton *>(QStringLiteral("ruleScripts"));
    QVERIFY(button);
    button->click();
    // Searched from the window, not from the rules view, so the sheet is found whichever of the
    // two is its parent. The click has already returned, so the sheet must open without blocking.
    auto *sheet = rules->window()->findChild<QDialog *>(QStringLiteral("ruleScriptSheet"));
    QVERIFY(sheet);
    QVERIFY(sheet->findChild<RuleScriptAssistantView *>());
    sheet->reject();
    // Deleted by hand before the screen, fixture and script rig go out of scope, because no smart
    // pointer holds the view here.
    delete rules;
}

ORVELLE_TEST(TestRuleScriptAssistant)
#include "test_rule_script_assistant.moc"
