// The rule assistant against a loopback chat-completions server through the program's chat
// client: prompt bytes, reply cutting, errors passed on, test runs and the current rule code.
#include "../preferences/preferences_fixture.h"
#include "script_rules_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "ai/ai_error.h"
#include "composition/ai_rule_chat_client.h"
#include "loopback_http_server.h"
#include "platform/uuid.h"
#include "rules/email_rule_ai_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Puts the content where a chat-completions client looks for it, in choices[0].message.content.
HttpResponse chatReply(const QString &content)
{
    const QJsonObject body{{QStringLiteral("choices"),
                            QJsonArray{QJsonObject{{QStringLiteral("message"),
                                                    QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                {QStringLiteral("content"), content}}}}}}};
    return HttpResponse::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Members are built from top to bottom and destroyed in reverse. The preferences need their
// fixture, and the service, which refers to the preferences, the engine and the chat client, comes
// last and so goes first.
struct AssistantRig {
    PrefsFixture prefs;
    std::unique_ptr<UserPreferences> preferences = prefs.start();
    ScriptRig scripts;
    LoopbackHttpServer server;
    AIRuleChatClient chat;
    std::unique_ptr<EmailRuleAIService> service;

    AssistantRig()
    {
        // The server has to listen before its base address is read for the profile below.
        server.listen();
        AIServiceProfile p =
            AIServiceProfile::make(uuid::create(), QStringLiteral("loopback"), AIProtocolType::openAI,
                                   server.baseUrl() + QStringLiteral("/v1"), QString(), QStringLiteral("default-model"),
                                   30, true, QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc());
        preferences->saveProfile(p);
        preferences->setDefaultProfile(p);
        // Ties the scenario to the profile just saved, by its id. The override must win over the
        // profile's default-model; the prompt test checks that rule-model is what gets sent.
        AIScenarioBinding binding;
        binding.scenario = AIScenario::emailCompose;
        binding.profileId = p.id;
        binding.modelOverride = QStringLiteral("rule-model");
        preferences->saveScenarioBinding(binding);
        service = std::make_unique<EmailRuleAIService>(*preferences, scripts.engine(), &chat);
    }
    // The one request's message list and model.
    QJsonObject lastBody() const { return QJsonDocument::fromJson(server.requests().last().body).object(); }
};

} // namespace

class TestRuleAIService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void extractCode_data();
    void extractCode();
    void generateSendsThePrompt_data();
    void generateSendsThePrompt();
    void updateSendsTheCurrentCode();
    void chatErrorsPassUnchanged();
    void withoutClientNothingIsSent();
    void currentRulesCode_data();
    void currentRulesCode();
    void testRuleRunsInItsOwnSandbox();
    void templateFunctionsAreFound();
};

void TestRuleAIService::extractCode_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("code");
    // The prose after the closing fence has the word "end" in it, so the fence, not the last
    // "end", has to set the limit.
    QTest::newRow("fenced between prose")
        << "Here you go:\n```lua\nfunction isBig(email)\n  return true\nend\n```\nHope it helps, see the end."
        << "function isBig(email)\n  return true\nend";
    // A fence tagged LUA is not taken as a Lua fence. The cut then runs from the first "function"
    // to the last "end", which is in "The end", so the closing fence stays in the result.
    QTest::newRow("upper-case LUA fence") << "Intro\n```LUA\nfunction a(email)\nend\n```\nThe end"
                                          << "function a(email)\nend\n```\nThe end";
    // Without a closing fence the code runs to the last "end", which drops the "thanks" after it.
    QTest::newRow("no closing fence") << "```lua\nfunction a(email)\n  return {}\nend\nthanks"
                                      << "function a(email)\n  return {}\nend";
    // With no function to cut out, the reply comes back whole, just trimmed.
    QTest::newRow("prose only") << "  I cannot write that rule.\n"
                                << "I cannot write that rule.";
    // The last "end" is looked for as letters, not as a word: it is found inside "append", and the
    // cut falls right behind it.
    QTest::newRow("append moves the cut") << "function a(email)\n  return {}\nend\nUse append to add more"
                                          << "function a(email)\n  return {}\nend\nUse append";
    QTest::newRow("unfenced code") << "\n\nfunction a(email) return {} end\n"
                                   << "function a(email) return {} end";
    // Both "function" and a later "end" are needed for a cut; with one of them missing the text is
    // returned as it is.
    QTest::newRow("function without end") << "function is a word"
                                          << "function is a word";
    // The fence has no lua tag, but cutting from "function" to "end" removes it all the same.
    QTest::newRow("bare fence without tag") << "```\nfunction a() end\n```"
                                            << "function a() end";
}

void TestRuleAIService::extractCode()
{
    QFETCH(QString, reply);
    QFETCH(QString, code);
    QCOMPARE(EmailRuleAIService::extractCode(reply), code);
}

void TestRuleAIService::generateSendsThePrompt_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("code");
    QTest::newRow("fenced") << "Sure!\n```lua\nfunction isBoss(email)\n  return true\nend\n```\nDone."
                            << "function isBoss(email)\n  return true\nend";
    QTest::newRow("unfenced") << "function isBoss(email) return true end"
                              << "function isBoss(email) return true end";
    QTest::newRow("prose") << "Sorry, I can't."
                           << "Sorry, I can't.";
}

void TestRuleAIService::generateSendsThePrompt()
{
    QFETCH(QString, reply);
    QFETCH(QString, code);
    AssistantRig rig;
    // The reply is captured by value, because the handler runs later, when the request arrives.
    rig.server.setHandler([reply](const HttpRequest &) { return chatReply(reply); });
    const auto result = await(rig.service->generateRule(QStringLiteral("标记老板的邮件")));
    // The error is read only if the result failed, since a good result has none to describe.
    QVERIFY2(result.ok(), result.ok() ? "" : qPrintable(result.error().description));
    QCOMPARE(result.value(), code);

    QCOMPARE(rig.server.requests().size(), 1);
    QCOMPARE(rig.server.requests().first().path, QStringLiteral("/v1/chat/completions"));
    const QJsonObject body = rig.lastBody();
    QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("rule-model"));
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    // The template is taken from the engine rather than copied here, so a change to it does not
    // break the comparison; a change to the fixed wording around it does.
    const QString templateText = EmailRuleEngine::ruleTemplate().value();
    const QString expected =
        QStringLiteral("请根据以下描述生成一个 Lua 规则函数。\n\n用户需求：标记老板的邮件\n\n现有规则模板参考：\n") +
        templateText +
        QStringLiteral("\n\n要求：\n1. 生成的代码必须是有效的 Lua 语法\n2. 函数应该接收 email 表作为参数\n"
                       "3. 函数应该返回布尔值或表\n4. 如果需要修改现有规则，请提供完整的函数代码\n"
                       "5. 只返回 Lua 代码，不要包含其他解释\n\n邮件对象结构：\n- email.subject: 主题\n"
                       "- email.from.email: 发件人邮箱\n- email.from.name: 发件人名称\n"
                       "- email.textBody: 纯文本正文\n- email.preview: 预览文本\n"
                       "- email.hasAttachments: 是否有附件\n- email.tags: 标签列表\n\n请生成符合要求的 Lua 规则代码：");
    // Compares the whole prompt as UTF-8, so a changed blank, line break or punctuation mark in it
    // fails the test.
    QCOMPARE(messages[0].toObject().value(QStringLiteral("content")).toString().toUtf8(), expected.toUtf8());
    // Nothing was installed.
    QCOMPARE(rig.scripts.engine().listRuleFiles(), QStringList());
}

void TestRuleAIService::updateSendsTheCurrentCode()
{
    AssistantRig rig;
    // Three parts, of which just isBoss may reach the prompt: the comment before it and
    // processEmail after it must be left out.
    rig.scripts.write(QStringLiteral("default_rules.lua"),
                      "-- mine\nfunction isBoss(email)\n  return email.from.email == 'b@x'\nend\n\n"
                      "function processEmail(email)\n  return {}\nend\n");
    rig.server.setHandler([](const HttpRequest &) {
        return chatReply(QStringLiteral("```lua\nfunction isBoss(email)\n  return false\nend\n```"));
    });
    const auto result = await(rig.service->updateRule(QStringLiteral("isBoss"), QStringLiteral("也包括 CEO")));
    QVERIFY(result.ok());
    QCOMPARE(result.value(), QStringLiteral("function isBoss(email)\n  return false\nend"));
    // Three line breaks stand before the change request: one ends the function's code and two
    // belong to the prompt. The placeholder further down has no line break of its own, so only two
    // follow it.
    const QString expected = QStringLiteral(
        "请根据以下修改要求更新 Lua 规则函数。\n\n规则名称：isBoss\n\n现有规则代码：\n"
        "function isBoss(email)\n  return email.from.email == 'b@x'\nend\n\n\n修改要求：也包括 CEO\n\n要求：\n"
        "1. 保持函数名称和基本结构不变\n2. 只修改必要的部分\n3. 确保代码语法正确\n"
        "4. 只返回完整的函数代码，不要包含其他解释\n\n请生成修改后的 Lua 规则代码：");
    const QJsonArray messages = rig.lastBody().value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages[0].toObject().value(QStringLiteral("content")).toString().toUtf8(), expected.toUtf8());

    // An unknown rule sends the placeholder as its code.
    await(rig.service->updateRule(QStringLiteral("absent"), QStringLiteral("x")));
    // Reads the second request, since lastBody() takes the latest one the server has received.
    const QString sent = rig.lastBody()
                             .value(QStringLiteral("messages"))
                             .toArray()[0]
                             .toObject()
                             .value(QStringLiteral("content"))
                             .toString();
    QVERIFY(sent.contains(QStringLiteral("现有规则代码：\n-- 未找到规则函数\n\n修改要求：x")));
}

void TestRuleAIService::chatErrorsPassUnchanged()
{
    AssistantRig rig;
    rig.server.setHandler([](const HttpRequest &) { return HttpResponse::json(R"({"error":"overloaded"})", 503); });
    const auto result = await(rig.service->generateRule(QStringLiteral("x")));
    QVERIFY(!result.ok());
    // The pointer form of any_cast gives null for another type instead of throwing, so the check
    // below fails cleanly before the error is used.
    const auto *error = std::any_cast<AIError>(&result.error().detail);
    QVERIFY(error);
    QCOMPARE(error->errorCase(), AIError::Case::requestFailed);
    QCOMPARE(error->statusCode(), 503);
    // The description is the one the chat error itself gives, with nothing added by the rule
    // service.
    QCOMPARE(result.error().description, error->description());
}

void TestRuleAIService::withoutClientNothingIsSent()
{
    AssistantRig rig;
    // Built without a chat client, unlike the rig's own service, and install(nullptr) leaves no
    // installed one to fall back on. The call then has to fail with a message before a request
    // goes out.
    EmailRuleAIService service(*rig.preferences, rig.scripts.engine());
    RuleChatClient::install(nullptr);
    const auto result = await(service.generateRule(QStringLiteral("x")));
    QVERIFY(!result.ok());
    QCOMPARE(result.error().description, QStringLiteral("AI 服务不可用"));
    QVERIFY(rig.server.requests().isEmpty());
}

void TestRuleAIService::currentRulesCode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    const QString none = QStringLiteral("-- 未找到规则函数");
    // The name is matched as the beginning of a function name, and the first match in the file
    // wins: isNews gives isNewsletter, although isNews itself follows further down.
    QTest::newRow("a name that begins another, first in the file") << "isNews"
                                                                   << "function isNewsletter(email)\n  return 1\nend\n";
    QTest::newRow("the longer name") << "isNewsletter"
                                     << "function isNewsletter(email)\n  return 1\nend\n";
    QTest::newRow("the middle function") << "helper"
                                         << "function helper(email)\n  return 3\nend\n";
    // The function is there, but its "end" closes the file without a line break. The lookup needs
    // that line break, so the function counts as not found.
    QTest::newRow("last end without a line break") << "last" << none;
    QTest::newRow("absent") << "missing" << none;
    QTest::newRow("case differs") << "Helper" << none;
}

void TestRuleAIService::currentRulesCode()
{
    QFETCH(QString, name);
    QFETCH(QString, code);
    AssistantRig rig;
    // Asked before the rules file is written, every name gives the placeholder. The second call,
    // on the same service, has to find what was written in between.
    QCOMPARE(rig.service->currentRulesCode(name), QStringLiteral("-- 未找到规则函数"));
    rig.scripts.write(QStringLiteral("default_rules.lua"),
                      "function isNewsletter(email)\n  return 1\nend\n\nfunction isNews(email)\n  return 2\nend\n\n"
                      "function helper(email)\n  return 3\nend\n\nfunction last(email)\n  return 4\nend");
    QCOMPARE(rig.service->currentRulesCode(name), code);
}

void TestRuleAIService::testRuleRunsInItsOwnSandbox()
{
    AssistantRig rig;
    rig.scripts.install("function processEmail(email) return {tags = {'installed'}} end\n");
    // The pair holds whether the rule loaded and ran, and the error text, which is absent on
    // success.
    const auto good = await(rig.service->testRule(
        QStringLiteral("function processEmail(email) return {isSpam = email.subject == 'Test' and "
                       "email.preview == 'Test email' and email.folderId == nil} end")));
    QCOMPARE(good.first, true);
    QCOMPARE(good.second, std::nullopt);
    // A syntax error fails while loading and the endless loop below while running; the prefix of
    // the message tells the two apart.
    const auto bad = await(rig.service->testRule(QStringLiteral("function processEmail(")));
    QCOMPARE(bad.first, false);
    QVERIFY(bad.second->startsWith(QStringLiteral("加载规则失败: ")));
    // This loop never ends by itself, so the answer comes only because the run is cut off.
    const auto runaway = await(rig.service->testRule(QStringLiteral("function processEmail() while true do end end")));
    QCOMPARE(runaway.first, false);
    QVERIFY(runaway.second->startsWith(QStringLiteral("执行规则失败: ")));
    EmailMessage m = EmailRuleAIService::sampleMessage();
    // After three test runs the engine still applies the rule installed at the start, so testing
    // code replaced nothing.
    QCOMPARE(rig.scripts.engine().processEmailNow(m).tags, QStringList{QStringLiteral("installed")});
    QVERIFY(!m.folderId);
    QVERIFY(m.from.name == std::nullopt);
}

void TestRuleAIService::templateFunctionsAreFound()
{
    AssistantRig rig;
    // The test writes no rules file of its own; after loading, the template's functions must be
    // there to find.
    rig.scripts.engine().loadRulesNow();
    for (const QString &name : {QStringLiteral("isNewsletter"), QStringLiteral("processEmail")}) {
        const QString code = rig.service->currentRulesCode(name);
        QVERIFY2(code.startsWith(QStringLiteral("function ") + name + QLatin1Char('(')), qPrintable(code));
        // The lookup depends on this shape: a function in the template whose "end" is not alone on
        // a line with a line break after it would not be found.
        QVERIFY(code.endsWith(QStringLiteral("\nend\n")));
    }
    QCOMPARE(EmailRuleAIService::ruleTemplate(), EmailRuleEngine::ruleTemplate().value());
}

ORVELLE_TEST(TestRuleAIService)
#include "test_rule_ai_service.moc"
