/*
 * Runs one question from the privacy checks to the finished answer. ask() gathers the accounts in
 * the scope, refuses if one is private, builds the context, then loops over the stream while
 * passing pieces on. The checks come before the context is built, so a refused question reads no
 * bodies and sends nothing. ask() can suspend while building the context and at each piece, and
 * after each of these waits it checks whether the caller still exists.
 */
#include "ai/email_qa_service.h"

#include "ai/chat_ai_service.h"
#include "ai/email_ai_prompts.h"
#include "ai/email_qa_context.h"
#include "ai/email_qa_error.h"
#include "ai/mail_prompt_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSet>

namespace orvelle {

namespace {

QJsonObject entry(const QString &role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// The result when the caller has gone: it has the form of a cancelled network request, not of a
// refusal.
AIError abandoned()
{
    return AIError::transportFailed(QNetworkReply::OperationCanceledError, QStringLiteral("请求已取消"));
}

} // namespace

EmailQAService::EmailQAService(ChatAIService *chat, UserPreferences *preferences, EmailStore *store)
    : m_chat(chat), m_preferences(preferences), m_store(store)
{}

EmailQAService &EmailQAService::shared()
{
    static EmailQAService service;
    return service;
}

ChatAIService &EmailQAService::chat() const
{
    // Resolved at each use, not in the constructor, so creating the service does not touch the
    // shared instances.
    return m_chat ? *m_chat : ChatAIService::shared();
}

UserPreferences &EmailQAService::preferences() const
{
    return m_preferences ? *m_preferences : UserPreferences::shared();
}

EmailStore &EmailQAService::store() const
{
    return m_store ? *m_store : EmailStore::shared();
}

QString EmailQAService::answerLanguage(const QString &defaultLanguage)
{
    // Matched by prefix, so "en-US" gives English. Codes without an entry, including "zh-Hans" and
    // an empty one, fall through to Simplified Chinese.
    static const std::pair<QLatin1String, QLatin1String> table[] = {
        {QLatin1String("en"), QLatin1String("English")},
        {QLatin1String("ja"), QLatin1String("Japanese")},
        {QLatin1String("ko"), QLatin1String("Korean")},
        {QLatin1String("yue"), QLatin1String("Cantonese (written Chinese)")},
    };
    for (const auto &[prefix, language] : table)
        if (defaultLanguage.startsWith(prefix))
            return language;
    return QStringLiteral("Simplified Chinese");
}

double EmailQAService::streamTimeout(double resolvedTimeout)
{
    // A resolved 30 becomes 60, while 120 stays 120.
    return std::max(60.0, resolvedTimeout);
}

bool EmailQAService::isAccountPrivate(const QUuid &accountId) const
{
    const std::optional<EmailAccount> account = store().account(accountId);
    return account && account->isPrivacyModeEnabled;
}

// The scope and listing are taken by value because a coroutine can outlive its caller's arguments.
// A folder scope uses the listing it is given instead of reading the store again, so the text
// covers the same messages whose accounts ask() checked.
QCoro::Task<QString> EmailQAService::buildContext(EmailQAScope scope, QList<EmailMessage> folderListing) const
{
    switch (scope.kind()) {
    case EmailQAScope::Kind::message: {
        auto building = EmailQAContext::messageContext(scope.scopeMessage());
        co_return co_await std::move(building);
    }
    case EmailQAScope::Kind::thread: {
        auto thread = EmailQAContext::threadMessages(store().messages(), scope.threadId(), scope.accountId());
        auto building = EmailQAContext::threadContext(std::move(thread));
        co_return co_await std::move(building);
    }
    case EmailQAScope::Kind::folder:
        co_return EmailQAContext::listingContext(folderListing);
    case EmailQAScope::Kind::account:
        co_return EmailQAContext::listingContext(
            EmailQAContext::accountMessages(store().messages(), scope.accountId()));
    }
    co_return QString();
}

QCoro::Task<Result<QString, AIError>> EmailQAService::ask(QString question, EmailQAScope scope,
                                                          QList<EmailQAMessage> history, ChunkHandler onChunk,
                                                          QPointer<QObject> caller)
{
    // Must be read before the first wait: later a null pointer could mean either that no caller
    // was given or that it has been destroyed.
    const bool tiedToCaller = !caller.isNull();
    if (preferences().boolValue(Setting::emailSuperPrivacyMode))
        co_return EmailQAError::privacyModeBlocked();

    QList<EmailMessage> listing;
    QList<QUuid> accounts;
    switch (scope.kind()) {
    case EmailQAScope::Kind::message:
        accounts << scope.scopeMessage().accountId;
        break;
    case EmailQAScope::Kind::thread:
    case EmailQAScope::Kind::account:
        accounts << scope.accountId();
        break;
    case EmailQAScope::Kind::folder:
        listing = store().messages(scope.folderId(), EmailQAContext::listingLimit, 0);
        for (const EmailMessage &m : listing)
            accounts << m.accountId;
        break;
    }
    // A folder listing can name the same account many times; 40 messages from two accounts need
    // two lookups. One private account refuses the whole question.
    QSet<QUuid> checked;
    for (const QUuid &account : accounts) {
        if (checked.contains(account))
            continue;
        checked.insert(account);
        if (isAccountPrivate(account))
            co_return EmailQAError::accountPrivacyBlocked();
    }
    if (const std::optional<QString> readiness = preferences().readinessMessage(AIScenario::emailAnalysis))
        co_return EmailQAError::configMissing(*readiness);

    auto building = buildContext(scope, listing);
    const QString context = co_await std::move(building);
    if (tiedToCaller && !caller)
        co_return abandoned();

    // Read after the wait, so the request uses the settings in force when it is sent.
    const ResolvedAIProfile config = preferences().resolveProfile(AIScenario::emailAnalysis);
    const QString language = answerLanguage(preferences().textValue(Setting::defaultLanguage));
    QJsonArray messages;
    messages.append(entry(QStringLiteral("system"), EmailAIPrompts::questionSystem(language)));
    messages.append(entry(QStringLiteral("user"),
                          EmailAIPrompts::questionContext(scope.title(), ai::fenced(context, ai::fenceNonce()))));
    // The history must not already contain the current question, which is appended after it and
    // would otherwise appear twice.
    for (const EmailQAMessage &turn : history)
        messages.append(entry(EmailQAMessage::rawValue(turn.role), turn.content));
    messages.append(entry(QStringLiteral("user"), question));

    log::info("🤖", "QA",
              QStringLiteral("发送请求: profile=") + config.profile.name + QStringLiteral(", model=") + config.model);
    std::unique_ptr<ChatAIStream> stream =
        chat().streamChat(messages, config.profile, config.model, streamTimeout(config.timeout));
    ChatAIStream *running = stream.get();
    QMetaObject::Connection hangUp;
    // The stream is the context object, so the connection ends with it and the lambda cannot run
    // on a deleted stream. Qt clears QPointers before it emits destroyed, so a loop resumed by
    // cancel() already sees the caller as null.
    if (caller)
        hangUp = QObject::connect(caller.data(), &QObject::destroyed, running, [running] { running->cancel(); });

    QString answer;
    while (true) {
        auto taking = running->next();
        auto piece = co_await std::move(taking);
        // Checked before the piece is looked at, because onChunk may use the caller that has just
        // been destroyed.
        if (tiedToCaller && !caller)
            co_return abandoned();
        if (!piece.ok()) {
            QObject::disconnect(hangUp);
            co_return piece.error();
        }
        // A successful result without a value marks the end of the stream. Below, the first *
        // opens the result and the second the optional.
        if (!piece->has_value())
            break;
        answer += **piece;
        if (onChunk)
            onChunk(**piece);
    }
    QObject::disconnect(hangUp);
    // Whitespace alone counts as no answer, even though its pieces were already handed to onChunk.
    // Otherwise the answer is returned untrimmed.
    if (text::trimmed(answer).isEmpty())
        co_return EmailQAError::emptyResponse();
    co_return answer;
}

} // namespace orvelle
