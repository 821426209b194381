/*
 * Turns mail messages and texts into prompts for the chat client and its free-text replies into
 * typed results. An operation settles its configuration, prepares cleaned values, fills a prompt
 * from EmailAIPrompts and hands it to send, or to sendMessages when it needs a system message; the
 * reply then goes through a reader in EmailAIAnswers unless the plain text is wanted. A failed
 * request returns its AIError before any reader runs. The operations are coroutines that take
 * their inputs by value, so message and text stay alive in the coroutine frame across each
 * co_await. The only members are two optional pointers, resolved to shared objects at each use.
 */
#include "ai/email_ai_service.h"
#include "platform/main_thread.h"

#include "ai/chat_ai_service.h"
#include "ai/email_ai_answers.h"
#include "ai/email_ai_prompts.h"
#include "ai/mail_prompt_text.h"
#include "platform/text.h"

#include <QJsonArray>
#include <QJsonObject>

namespace orvelle {

namespace {

// The values a prompt takes from one message, cleaned and fenced.
struct MailValues {
    QString subject;
    QString sender;
    QString body;
};

// Reads the body text, cuts it to bodyLimit and fences it; subject and sender become single clean
// lines. markCut picks the cutter: ai::budgeted when true, a bare ai::graphemeHead when false. The
// fence goes on after the cut, so the limit counts only mail text and cannot cut off the closing
// marker.
QCoro::Task<MailValues> mailValues(EmailMessage message, qsizetype bodyLimit, bool markCut)
{
    auto reading = ai::bodyText(message);
    const QString body = co_await std::move(reading);
    const QString cut = markCut ? ai::budgeted(body, bodyLimit) : ai::graphemeHead(body, bodyLimit);
    co_return MailValues{ai::oneLine(message.subject), ai::oneLine(message.from.displayString()),
                         ai::fenced(cut, ai::fenceNonce())};
}

// Wraps the prompt as the whole conversation: for "Hi" the array holds one object with role "user"
// and content "Hi".
QJsonArray userMessage(const QString &prompt)
{
    return QJsonArray{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}};
}

} // namespace

EmailAIService::EmailAIService(ChatAIService *chat, UserPreferences *preferences)
    : m_chat(chat), m_preferences(preferences)
{}

EmailAIService::~EmailAIService() = default;

EmailAIService &EmailAIService::shared()
{
    // Built on the first call with both pointers null, so chat() and preferences() fall back to
    // the shared objects.
    static EmailAIService service;
    return service;
}

ChatAIService &EmailAIService::chat() const
{
    // The fallback is looked up at each call and not stored, so constructing a service does not
    // touch the shared client.
    return m_chat ? *m_chat : ChatAIService::shared();
}

UserPreferences &EmailAIService::preferences() const
{
    return m_preferences ? *m_preferences : UserPreferences::shared();
}

ResolvedAIProfile EmailAIService::configuration(AIScenario scenario, const std::optional<ResolvedAIProfile> &config,
                                                const UserPreferences *settings) const
{
    // settings serves only as a flag: no value is read from it here. A config passed without it is
    // ignored, and settings without a config still leads to the service's own preferences. The
    // result is a copy, so neither argument is needed after this returns.
    if (config && settings)
        return *config;
    return preferences().resolveProfile(scenario);
}

EmailAIService::Outcome<QString> EmailAIService::sendMessages(QJsonArray messages, ResolvedAIProfile config)
{
    // Both send and the direct callers come through here, so this one check covers every request.
    ORVELLE_ASSERT_MAIN_THREAD();
    auto sending = chat().sendChat(std::move(messages), config.profile, config.model, config.timeout);
    auto reply = co_await std::move(sending);
    // The chat client's error is passed on unchanged; on success only the text of the reply is
    // kept.
    if (!reply.ok())
        co_return reply.error();
    co_return reply->text;
}

EmailAIService::Outcome<QString> EmailAIService::send(QString prompt, ResolvedAIProfile config)
{
    // Operations whose instructions and data share one user message use this; translateHTML goes
    // to sendMessages directly.
    auto sending = sendMessages(userMessage(prompt), std::move(config));
    co_return co_await std::move(sending);
}

EmailAIService::Outcome<QString> EmailAIService::generateAutoReply(EmailMessage message,
                                                                   std::optional<QString> replyTemplate)
{
    // The stored template is read only when no argument is given. An argument that is present but
    // empty skips the preference and ends at the built-in text: "" stays "" here and the next test
    // replaces it.
    QString chosen = replyTemplate ? *replyTemplate : preferences().textValue(Setting::emailAutoReplyTemplate);
    if (chosen.isEmpty())
        chosen = QStringLiteral("标准自动回复");
    // Resolved before the first co_await, so a preference changed while the body is being read
    // does not affect this request.
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailReply);
    auto preparing = mailValues(message, bodyBudget, true);
    const MailValues v = co_await std::move(preparing);
    auto sending = send(EmailAIPrompts::autoReply(v.subject, v.sender, v.body, chosen), config);
    co_return co_await std::move(sending);
}

EmailAIService::Outcome<QStringList> EmailAIService::generateTags(EmailMessage message,
                                                                  std::optional<ResolvedAIProfile> config,
                                                                  const UserPreferences *settings)
{
    // config and settings are used only here, before any suspension; the coroutine works with the
    // resolved copy afterwards.
    const ResolvedAIProfile resolved = configuration(AIScenario::emailSummary, config, settings);
    auto preparing = mailValues(message, bodyBudget, true);
    const MailValues v = co_await std::move(preparing);
    auto sending = send(EmailAIPrompts::tags(v.subject, v.sender, v.body), resolved);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    // The reader returns tags and not an error, so a caller cannot tell an unreadable answer from
    // a real result by the error state.
    co_return EmailAIAnswers::tags(*reply);
}

EmailAIService::Outcome<EmailPriority> EmailAIService::detectPriority(EmailMessage message,
                                                                      std::optional<ResolvedAIProfile> config,
                                                                      const UserPreferences *settings)
{
    // Priority shares the emailSummary scenario with tags and summary, so one profile setting
    // governs all three.
    const ResolvedAIProfile resolved = configuration(AIScenario::emailSummary, config, settings);
    auto preparing = mailValues(message, bodyBudget, true);
    const MailValues v = co_await std::move(preparing);
    auto sending = send(EmailAIPrompts::priority(v.subject, v.sender, v.body), resolved);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::priority(*reply);
}

EmailAIService::Outcome<QString> EmailAIService::generateSummary(EmailMessage message,
                                                                 std::optional<ResolvedAIProfile> config,
                                                                 const UserPreferences *settings)
{
    const ResolvedAIProfile resolved = configuration(AIScenario::emailSummary, config, settings);
    auto preparing = mailValues(message, bodyBudget, true);
    const MailValues v = co_await std::move(preparing);
    auto sending = send(EmailAIPrompts::summary(v.subject, v.sender, v.body), resolved);
    // The summary is the reply itself, so there is no reader and send's result is returned as it
    // is, error included.
    co_return co_await std::move(sending);
}

EmailAIService::Outcome<bool> EmailAIService::isDuplicate(EmailMessage message, QList<EmailMessage> recentMessages)
{
    // A local match is tried first and answers without a request: another id, the same sender
    // address and a subject equal apart from case. "Invoice 12" and "INVOICE 12" from one address
    // give true at once. The id test keeps the message from matching itself when it is in the
    // list.
    const QString subject = message.subject.toLower();
    for (const EmailMessage &recent : recentMessages) {
        if (recent.id != message.id && recent.from.email == message.from.email && recent.subject.toLower() == subject)
            co_return true;
    }
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailSummary);
    QStringList recentSubjects;
    // The local comparison covers the whole list, but the prompt takes only the first ten subjects
    // in list order: of 25 messages, those at 0 to 9. The caller's order therefore decides what
    // the model sees.
    for (qsizetype i = 0; i < recentMessages.size() && i < 10; ++i)
        recentSubjects.append(ai::oneLine(recentMessages.at(i).subject));
    auto preparing = mailValues(message, bodyBudget, true);
    const MailValues v = co_await std::move(preparing);
    auto sending = send(EmailAIPrompts::duplicate(v.subject, v.sender, v.body, recentSubjects), config);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::duplicate(*reply);
}

EmailAIService::Outcome<QString> EmailAIService::polish(QString text, PolishMode mode)
{
    // The parameter text does not hide the namespace text here, because name lookup before "::"
    // considers only namespaces, types and templates. The trimmed copy is both tested and sent.
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        co_return AIError::emptyInput(QStringLiteral("正文内容为空"));
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailCompose);
    auto sending = send(EmailAIPrompts::polish(mode, trimmed), config);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::polished(*reply);
}

EmailAIService::Outcome<QString> EmailAIService::translateHTML(QString html, QString targetLanguage)
{
    const QString trimmed = text::trimmed(html);
    if (trimmed.isEmpty())
        co_return AIError::emptyInput(QStringLiteral("正文内容为空"));
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailTranslate);
    // The instructions go in the system message and the HTML alone in the user message, which is
    // why send, with its single user message, is not used.
    const QJsonArray messages{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                    {QStringLiteral("content"), EmailAIPrompts::translateSystem(targetLanguage)}},
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), trimmed}}};
    auto sending = sendMessages(messages, config);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::translatedHTML(*reply);
}

EmailAIService::Outcome<QStringList> EmailAIService::suggestActions(EmailMessage message)
{
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailSummary);
    auto preparing = mailValues(message, bodyBudget, true);
    const MailValues v = co_await std::move(preparing);
    auto sending = send(EmailAIPrompts::suggestions(v.subject, v.sender, v.body), config);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::suggestions(*reply);
}

EmailAIService::Outcome<QString> EmailAIService::beautifyHTML(QString html, std::optional<QString> textBody,
                                                              std::optional<QString> styleNote)
{
    Q_UNUSED(textBody);
    const QString trimmed = text::trimmed(html);
    if (trimmed.isEmpty())
        co_return AIError::emptyInput(QStringLiteral("邮件正文为空"));
    // Only a missing note brings in the default; an empty one is used as given and leaves the
    // style slot empty.
    const QString note = styleNote ? *styleNote : EmailAIPrompts::defaultStyleNote();
    // The plain version is derived from the HTML itself, so the two texts in the prompt describe
    // the same content.
    auto converting = ai::plainTextOfHtml(html);
    const QString plain = co_await std::move(converting);
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailCompose);
    auto sending = send(EmailAIPrompts::beautify(note, trimmed, plain), config);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::beautifiedHTML(*reply);
}

EmailAIService::Outcome<std::pair<QStringList, EmailPriority>>
EmailAIService::analyzeTagsAndPriority(QString subject, QString preview, QString fromEmail,
                                       std::optional<QString> fromName, bool hasAttachments, AIServiceProfile profile,
                                       QString model, double timeout)
{
    // A name "Ann" gives "Ann <address>"; without a name the bare address is used. The joined
    // string is cleaned below as one line.
    const QString sender = fromName ? *fromName + QStringLiteral(" <") + fromEmail + QStringLiteral(">") : fromEmail;
    // The preview is cleaned before it is cut, so previewLimit counts clusters of the cleaned line
    // and not of the raw text.
    const QString prompt =
        EmailAIPrompts::tagsAndPriority(ai::oneLine(subject), ai::oneLine(sender),
                                        ai::graphemeHead(ai::oneLine(preview), previewLimit), hasAttachments);
    // The caller supplies profile, model and timeout, so no scenario is resolved and the
    // preferences are not read.
    auto sending = send(prompt, ResolvedAIProfile{std::move(profile), std::move(model), timeout});
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::tagsAndPriority(*reply);
}

EmailAIService::Outcome<QStringList> EmailAIService::extractActionItems(EmailMessage message,
                                                                        std::optional<ResolvedAIProfile> config)
{
    // Unlike configuration(), a config given here counts on its own, without a settings object.
    const ResolvedAIProfile resolved = config ? *config : preferences().resolveProfile(AIScenario::emailAnalysis);
    // The steps of mailValues are done by hand, because the body must be tested for emptiness
    // before it is fenced; a fenced body would no longer be empty. The limit here is also the
    // smaller actionItemsBodyLimit, cut without the budget marking.
    auto reading = ai::bodyText(message);
    const QString body = co_await std::move(reading);
    if (body.isEmpty())
        co_return QStringList();
    const QString prompt =
        EmailAIPrompts::actionItems(ai::oneLine(message.subject), ai::oneLine(message.from.displayString()),
                                    ai::fenced(ai::graphemeHead(body, actionItemsBodyLimit), ai::fenceNonce()));
    auto sending = send(prompt, resolved);
    auto reply = co_await std::move(sending);
    if (!reply.ok())
        co_return reply.error();
    co_return EmailAIAnswers::actionItems(*reply);
}

} // namespace orvelle
