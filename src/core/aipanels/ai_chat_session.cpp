/*
 * Runs one question at a time: a coroutine appends the question and an empty answer bubble, then
 * fills that bubble. send() tries the rule commands first and the question service second, and an
 * undisturbed run ends in finish(), which stop() shares. The session can be stopped, cleared or
 * destroyed during a wait, so after each one send() checks its QPointer and compares its own
 * generation number with m_requestGeneration. Bubbles are looked up by id, not held by pointer,
 * since m_messages can change while pieces arrive.
 */
#include "aipanels/ai_chat_session.h"

#include "ai/email_qa_service.h"
#include "aipanels/rule_command.h"
#include "model/localized_text.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

QString AIChatScope::title() const
{
    switch (kind) {
    case Kind::email:
        return localized::text(QStringLiteral("chat.scope.email"), QStringLiteral("当前邮件"));
    case Kind::thread:
        return localized::text(QStringLiteral("chat.scope.thread"), QStringLiteral("邮件线程"));
    case Kind::account:
        return localized::text(QStringLiteral("chat.scope.account"), QStringLiteral("全账户邮件"));
    }
    return {};
}

QString AIChatScope::icon() const
{
    switch (kind) {
    case Kind::email:
        return QStringLiteral("envelope");
    case Kind::thread:
        return QStringLiteral("bubble.left.and.bubble.right");
    case Kind::account:
        return QStringLiteral("tray.full");
    }
    return {};
}

EmailQAScope AIChatScope::qaScope(const EmailMessage &message) const
{
    switch (kind) {
    case Kind::email:
        break;
    case Kind::thread:
        return EmailQAScope::thread(threadId, accountId);
    case Kind::account:
        return EmailQAScope::account(accountId);
    }
    return EmailQAScope::message(message);
}

AIChatSession::AIChatSession(EmailMessage message, RuleCommandExecutor *rules, EmailQAService *qa, QObject *parent)
    : QObject(parent), m_message(std::move(message)), m_rules(rules), m_qa(qa)
{
    // Same field values as the first entry of availableScopes(), so the defaulted == finds the
    // initial choice in that list. The id comes from m_message because the parameter has already
    // been moved from.
    m_scope = AIChatScope{AIChatScope::Kind::email, m_message.id, {}, {}};
}

QList<AIChatScope> AIChatSession::availableScopes() const
{
    QList<AIChatScope> out{AIChatScope{AIChatScope::Kind::email, m_message.id, {}, {}}};
    // A missing or empty thread id would give a scope with nothing to select by, so such a message
    // gets the email and account scopes alone.
    if (m_message.threadId && !m_message.threadId->isEmpty())
        out.append(AIChatScope{AIChatScope::Kind::thread, {}, *m_message.threadId, m_message.accountId});
    out.append(AIChatScope{AIChatScope::Kind::account, {}, {}, m_message.accountId});
    return out;
}

void AIChatSession::selectScope(const AIChatScope &scope)
{
    // Also for the scope already chosen, also while a request runs (its pieces are then dropped).
    m_scope = scope;
    m_messages.clear();
    Q_EMIT messagesChanged();
}

bool AIChatSession::canPressSend() const
{
    if (m_isLoading)
        return true;
    for (QChar c : inputText)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return true;
    return false;
}

QStringList AIChatSession::quickPrompts()
{
    return {localized::text(QStringLiteral("chat.prompt.summarize"), QStringLiteral("帮我总结这封邮件的要点")),
            localized::text(QStringLiteral("chat.prompt.reply"), QStringLiteral("帮我生成一封回复")),
            localized::text(QStringLiteral("chat.prompt.action"), QStringLiteral("这封邮件需要我做什么？")),
            localized::text(QStringLiteral("chat.prompt.tone"), QStringLiteral("这封邮件的语气如何？")),
            localized::text(QStringLiteral("chat.prompt.rules"), QStringLiteral("列出这个账户的邮件规则"))};
}

AIChatMessage *AIChatSession::find(const QUuid &id)
{
    for (AIChatMessage &m : m_messages)
        if (m.id == id)
            return &m;
    return nullptr;
}

void AIChatSession::finish(const QUuid &id, std::optional<QString> replacement)
{
    // The bubble may be gone after selectScope() or a stop; the loading flag is still cleared, or
    // send() would refuse every later question.
    if (AIChatMessage *bubble = find(id)) {
        if (replacement)
            bubble->content = *replacement;
        bubble->isStreaming = false;
    }
    m_isLoading = false;
    Q_EMIT messagesChanged();
    Q_EMIT loadingChanged();
}

QCoro::Task<> AIChatSession::sendQuickPrompt(QString prompt)
{
    inputText = prompt;
    auto sending = send();
    co_await sending;
}

QCoro::Task<> AIChatSession::send()
{
    const QString text = inputText.trimmed();
    if (text.isEmpty() || m_isLoading)
        co_return;
    QPointer<AIChatSession> self(this);
    inputText.clear();
    m_messages.append({uuid::create(), AIChatMessage::Role::user, text, false});
    const QUuid answer = uuid::create();
    m_messages.append({answer, AIChatMessage::Role::assistant, QString(), true});
    m_isLoading = true;
    // Kept in the coroutine: if stop() raises the counter from 5 to 6 during a wait, this run
    // still holds 5 and leaves without touching the newer state.
    const quint64 generation = ++m_requestGeneration;
    m_requestAnswer = answer;
    Q_EMIT messagesChanged();
    Q_EMIT loadingChanged();
    Q_EMIT scrollToBottomRequested();

    if (m_rules) {
        auto handling = m_rules->handle(text, m_message);
        const std::optional<QString> reply = co_await handling;
        // self is tested first, because m_requestGeneration cannot be read from a destroyed
        // session.
        if (!self || generation != self->m_requestGeneration)
            co_return;
        if (reply) {
            finish(answer, *reply);
            Q_EMIT scrollToBottomRequested();
            co_return;
        }
    }

    // The history: everything before this question and its placeholder.
    QList<EmailQAMessage> history;
    // With one earlier exchange the list holds four bubbles and i takes 0 and 1; with only the new
    // pair, or after selectScope() emptied the list, the loop does not run.
    for (qsizetype i = 0; i + 2 < m_messages.size(); ++i) {
        const AIChatMessage &m = m_messages.at(i);
        if (m.role == AIChatMessage::Role::system)
            continue;
        EmailQAMessage turn;
        turn.role = m.role == AIChatMessage::Role::user ? EmailQAMessage::Role::user : EmailQAMessage::Role::assistant;
        turn.content = m.content;
        history.append(turn);
    }
    // Read after the rule wait, so a scope chosen during it applies to this question.
    const EmailQAScope scope = m_scope.qaScope(m_message);
    EmailQAService &qa = m_qa ? *m_qa : EmailQAService::shared();
    auto onPiece = [self, answer](const QString &piece) {
        if (!self)
            return;
        AIChatMessage *bubble = self->find(answer);
        if (!bubble)
            return;
        bubble->content += piece;
        Q_EMIT self->pieceAppended(answer, piece);
        Q_EMIT self->scrollToBottomRequested();
    };
    // The request's owner is the caller: when it goes (a stop, or the session going), the
    // request ends.
    m_request = new QObject(this);
    auto asking = qa.ask(text, scope, history, onPiece, QPointer<QObject>(m_request));
    const auto result = co_await asking;
    // A stale run must not reach the delete below: m_request may already belong to a newer
    // question.
    if (!self || generation != self->m_requestGeneration)
        co_return;
    delete m_request;
    m_request = nullptr;
    // Success keeps the streamed text; an error replaces it, including pieces already shown, with
    // its description.
    if (result)
        finish(answer, std::nullopt);
    else
        finish(answer, result.error().description());
}

void AIChatSession::stop()
{
    if (!m_isLoading)
        return;
    // Raised before the delete, so that a coroutine resumed by the owner's destruction already
    // finds itself outdated.
    ++m_requestGeneration;
    delete m_request;
    m_request = nullptr;
    // Once the empty bubble is removed, finish() finds nothing to mark and just resets the loading
    // state and signals.
    m_messages.removeIf([this](const AIChatMessage &m) { return m.id == m_requestAnswer && m.content.isEmpty(); });
    finish(m_requestAnswer, std::nullopt);
}

void AIChatSession::copy(const QUuid &bubble, Clipboard &clipboard) const
{
    for (const AIChatMessage &m : m_messages)
        if (m.id == bubble)
            clipboard.setPlainText(m.content);
}

} // namespace orvelle
