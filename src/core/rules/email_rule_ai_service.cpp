/*
 * Turns a user's plain request into a Lua mail rule by way of a chat model, and tries rule code
 * out on a made-up message. Generating and updating each build a Chinese prompt, one around the
 * rule template and the other around the rule's present code, then share one send step that cuts
 * the Lua out of the reply. Chat errors come back unchanged in the Result. New code is handed to
 * the caller untested, so testing it is a separate call.
 */
#include "rules/email_rule_ai_service.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "rules/email_rule_engine.h"

#include <QFile>
#include <QJsonObject>

namespace orvelle {

namespace {

// Both fallbacks are Lua comments because they stand where code would in the prompt: a missing
// template or function does not stop the request.
const QString kNoTemplate = QStringLiteral("-- 未找到规则模板");
const QString kNoFunction = QStringLiteral("-- 未找到规则函数");

} // namespace

EmailRuleAIService &EmailRuleAIService::shared()
{
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static EmailRuleAIService *service = new EmailRuleAIService(UserPreferences::shared(), EmailRuleEngine::shared());
    return *service;
}

EmailRuleAIService::EmailRuleAIService(UserPreferences &preferences, EmailRuleEngine &ruleEngine, RuleChatClient *chat)
    : m_preferences(preferences), m_ruleEngine(ruleEngine), m_chat(chat)
{}

QString EmailRuleAIService::generatePrompt(const QString &request, const QString &templateText)
{
    const QStringList requirements{
        QStringLiteral("要求："),
        QStringLiteral("1. 生成的代码必须是有效的 Lua 语法"),
        QStringLiteral("2. 函数应该接收 email 表作为参数"),
        QStringLiteral("3. 函数应该返回布尔值或表"),
        QStringLiteral("4. 如果需要修改现有规则，请提供完整的函数代码"),
        QStringLiteral("5. 只返回 Lua 代码，不要包含其他解释"),
        QString(),
        QStringLiteral("邮件对象结构："),
        QStringLiteral("- email.subject: 主题"),
        QStringLiteral("- email.from.email: 发件人邮箱"),
        QStringLiteral("- email.from.name: 发件人名称"),
        QStringLiteral("- email.textBody: 纯文本正文"),
        QStringLiteral("- email.preview: 预览文本"),
        QStringLiteral("- email.hasAttachments: 是否有附件"),
        QStringLiteral("- email.tags: 标签列表"),
        QString(),
        QStringLiteral("请生成符合要求的 Lua 规则代码："),
    };
    // Joined with + rather than arg(), so a "%1" in the user's text or the template stays as
    // typed.
    return QStringLiteral("请根据以下描述生成一个 Lua 规则函数。") + QStringLiteral("\n\n") +
        QStringLiteral("用户需求：") + request + QStringLiteral("\n\n") + QStringLiteral("现有规则模板参考：") +
        QStringLiteral("\n") + templateText + QStringLiteral("\n\n") + requirements.join(QLatin1Char('\n'));
}

QString EmailRuleAIService::updatePrompt(const QString &ruleName, const QString &currentCode, const QString &request)
{
    const QStringList requirements{
        QStringLiteral("要求："),
        QStringLiteral("1. 保持函数名称和基本结构不变"),
        QStringLiteral("2. 只修改必要的部分"),
        QStringLiteral("3. 确保代码语法正确"),
        QStringLiteral("4. 只返回完整的函数代码，不要包含其他解释"),
        QString(),
        QStringLiteral("请生成修改后的 Lua 规则代码："),
    };
    return QStringLiteral("请根据以下修改要求更新 Lua 规则函数。") + QStringLiteral("\n\n") +
        QStringLiteral("规则名称：") + ruleName + QStringLiteral("\n\n") + QStringLiteral("现有规则代码：") +
        QStringLiteral("\n") + currentCode + QStringLiteral("\n\n") + QStringLiteral("修改要求：") + request +
        QStringLiteral("\n\n") + requirements.join(QLatin1Char('\n'));
}

QCoro::Task<Result<QString, RuleChatError>> EmailRuleAIService::ask(QString prompt)
{
    // Rules have no scenario of their own here: changing the profile, model or timeout for
    // emailCompose changes this too.
    const ResolvedAIProfile resolved = m_preferences.resolveProfile(AIScenario::emailCompose);
    const QJsonArray messages{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}};
    // A client given to the constructor wins; otherwise the installed one is looked up on each
    // request.
    RuleChatClient &chat = m_chat ? *m_chat : RuleChatClient::installed();
    // The task, like the messages and profile passed to it, is a local of this coroutine and so
    // outlives the wait.
    auto sending = chat.sendChat(messages, resolved.profile, resolved.model, resolved.timeout);
    auto reply = co_await sending;
    if (!reply.ok())
        co_return reply.error();
    co_return extractCode(reply.value());
}

QCoro::Task<Result<QString, RuleChatError>> EmailRuleAIService::generateRule(QString request)
{
    auto asking = ask(generatePrompt(request, ruleTemplate()));
    co_return co_await asking;
}

QCoro::Task<Result<QString, RuleChatError>> EmailRuleAIService::updateRule(QString ruleName, QString request)
{
    auto asking = ask(updatePrompt(ruleName, currentRulesCode(ruleName), request));
    co_return co_await asking;
}

// Fresh ids and one shared timestamp; no body is set here, so a rule that reads the text meets
// whatever the default is.
EmailMessage EmailRuleAIService::sampleMessage()
{
    EmailMessage::Fields f;
    f.id = uuid::create();
    f.accountId = uuid::create();
    f.subject = QStringLiteral("Test");
    f.from = EmailContact(std::nullopt, QStringLiteral("sender@example.com"));
    f.preview = QStringLiteral("Test email");
    const QDateTime now = clock::now();
    f.date = now;
    f.syncedAt = now;
    f.updatedAt = now;
    return EmailMessage(f);
}

// Success means only that the code ran on the sample without throwing; what the rule returned is
// not looked at.
QCoro::Task<EmailRuleAIService::TestResult> EmailRuleAIService::testRule(QString code)
{
    try {
        auto testing = m_ruleEngine.testRuleCode(code, sampleMessage());
        co_await testing;
    } catch (const EmailRuleEngineError &e) {
        // The engine's own error is caught first so that its description() is reported rather than
        // a general what().
        co_return TestResult{false, e.description()};
    } catch (const std::exception &e) {
        co_return TestResult{false, QString::fromUtf8(e.what())};
    }
    co_return TestResult{true, std::nullopt};
}

QString EmailRuleAIService::currentRulesCode(const QString &ruleName) const
{
    QFile file(m_ruleEngine.defaultRulesFile());
    if (!file.open(QIODevice::ReadOnly))
        return kNoFunction;
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype head = text.indexOf(QStringLiteral("function ") + ruleName);
    if (head < 0)
        return kNoFunction;
    // Only an unindented "end" on its own line closes the function, so indented inner ends are
    // passed over.
    const QString closing = QStringLiteral("\nend\n");
    const qsizetype end = text.indexOf(closing, head);
    if (end < 0)
        return kNoFunction;
    // For "x\nfunction f()\n  return true\nend\n", head is 2 and end is 28, so 28 + 5 - 2 = 31
    // characters are taken, final newline included.
    return text.mid(head, end + closing.size() - head);
}

QString EmailRuleAIService::ruleTemplate()
{
    return EmailRuleEngine::ruleTemplate().value_or(kNoTemplate);
}

QString EmailRuleAIService::extractCode(const QString &reply)
{
    const QString opening = QStringLiteral("```lua");
    const QString fence = QStringLiteral("```");
    const qsizetype open = reply.indexOf(opening);
    if (open >= 0) {
        const QString after = reply.mid(open + opening.size());
        const qsizetype close = after.indexOf(fence);
        // A fence that never closes, as in a reply cut short, falls through to the keyword search.
        if (close >= 0)
            return after.left(close).trimmed();
    }
    const qsizetype function = reply.indexOf(QStringLiteral("function"));
    if (function >= 0) {
        const QString from = reply.mid(function);
        // The last "end" is used because inner blocks have their own: "Sure: function f() return
        // true end. Bye" gives "function f() return true end".
        const qsizetype end = from.lastIndexOf(QStringLiteral("end"));
        if (end >= 0)
            return from.left(end + 3).trimmed();
    }
    // With no function found the whole reply counts as success, even if it is prose or empty.
    return reply.trimmed();
}

} // namespace orvelle
