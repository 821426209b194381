/*
 * Runs a conversation about one message, its thread or a folder. send() turns the trimmed question
 * into a history turn, asks the service with the resolved scope and the earlier answered pairs,
 * and gathers pieces in m_streaming until the final answer or error arrives. clear(), which
 * selectScope() also uses, raises m_generation; a running send() compares that number with its own
 * copy before it touches the text or the history. Observers learn of new state through changed()
 * and of each accepted piece through pieceAppended().
 */
#include "aipanels/qa_conversation.h"

#include "ai/email_qa_service.h"
#include "model/localized_text.h"
#include "platform/uuid.h"

#include <QPointer>

namespace orvelle {

QString rawValue(EmailQAScopeKind kind)
{
    switch (kind) {
    case EmailQAScopeKind::message:
        return QStringLiteral("message");
    case EmailQAScopeKind::thread:
        return QStringLiteral("thread");
    case EmailQAScopeKind::folder:
        return QStringLiteral("folder");
    }
    return {};
}

std::optional<EmailQAScopeKind> emailQAScopeKindFromRawValue(const QString &raw)
{
    // The search goes through rawValue(), so the two directions cannot drift apart, but a new kind
    // must be added to this list as well as to the switches. The match is exact: "Thread" gives
    // none.
    for (EmailQAScopeKind k : {EmailQAScopeKind::message, EmailQAScopeKind::thread, EmailQAScopeKind::folder})
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

QString title(EmailQAScopeKind kind)
{
    switch (kind) {
    case EmailQAScopeKind::message:
        return localized::text(QStringLiteral("qa.scope.message"), QStringLiteral("当前邮件"));
    case EmailQAScopeKind::thread:
        return localized::text(QStringLiteral("qa.scope.thread"), QStringLiteral("当前线程"));
    case EmailQAScopeKind::folder:
        return localized::text(QStringLiteral("qa.scope.folder"), QStringLiteral("当前文件夹"));
    }
    return {};
}

QString icon(EmailQAScopeKind kind)
{
    switch (kind) {
    case EmailQAScopeKind::message:
        return QStringLiteral("envelope");
    case EmailQAScopeKind::thread:
        return QStringLiteral("text.bubble");
    case EmailQAScopeKind::folder:
        return QStringLiteral("folder");
    }
    return {};
}

QAConversation::QAConversation(EmailMessage message, std::optional<QUuid> folderId, EmailQAService *qa, QObject *parent)
    : QObject(parent), m_message(std::move(message)), m_folderId(folderId), m_qa(qa)
{}

QList<EmailQAScopeKind> QAConversation::availableScopes() const
{
    // The message scope needs no extra data, so the list is never empty and starts with it.
    QList<EmailQAScopeKind> out{EmailQAScopeKind::message};
    // An empty thread id is no thread.
    if (m_message.threadId && !m_message.threadId->isEmpty())
        out.append(EmailQAScopeKind::thread);
    if (m_folderId)
        out.append(EmailQAScopeKind::folder);
    return out;
}

// selectScope() does not check that a kind is available, so the chosen kind may lack its thread or
// folder. None reports that, and send() turns it into an error text.
std::optional<EmailQAScope> QAConversation::resolvedScope() const
{
    switch (m_scopeKind) {
    case EmailQAScopeKind::message:
        return EmailQAScope::message(m_message);
    case EmailQAScopeKind::thread:
        if (!m_message.threadId || m_message.threadId->isEmpty())
            return std::nullopt;
        return EmailQAScope::thread(*m_message.threadId, m_message.accountId);
    case EmailQAScopeKind::folder:
        if (!m_folderId)
            return std::nullopt;
        return EmailQAScope::folder(*m_folderId);
    }
    return std::nullopt;
}

bool QAConversation::canSend() const
{
    return !question.trimmed().isEmpty();
}

QStringList QAConversation::examples()
{
    return {localized::text(QStringLiteral("qa.example.1"), QStringLiteral("这封邮件的关键信息是什么？")),
            localized::text(QStringLiteral("qa.example.2"), QStringLiteral("对方提了哪些请求？需要我做什么？")),
            localized::text(QStringLiteral("qa.example.3"), QStringLiteral("这个线程里讨论的最终结论是什么？")),
            localized::text(QStringLiteral("qa.example.4"), QStringLiteral("这个文件夹今天最重要的几封邮件？"))};
}

QList<EmailQAMessage> QAConversation::answeredHistory() const
{
    // Only question-answer pairs: a question a failure left unanswered is not sent again.
    QList<EmailQAMessage> out;
    // For the turns question A, question B, answer B, the first is skipped because another
    // question follows it, and the result is question B with answer B.
    for (qsizetype i = 0; i < m_history.size(); ++i) {
        const EmailQAMessage &turn = m_history.at(i);
        if (turn.role == EmailQAMessage::Role::user) {
            if (i + 1 < m_history.size() && m_history.at(i + 1).role == EmailQAMessage::Role::assistant) {
                out.append(turn);
                out.append(m_history.at(i + 1));
                ++i;
            }
        }
    }
    return out;
}

QCoro::Task<> QAConversation::send()
{
    // One request runs at a time. clear() leaves m_isStreaming on, so after a clear in mid-answer
    // a new question waits until the old request has ended.
    if (!canSend() || m_isStreaming)
        co_return;
    const auto scope = resolvedScope();
    if (!scope) {
        m_error = localized::text(QStringLiteral("qa.error.no_scope"), QStringLiteral("当前没有可用的作用范围。"));
        Q_EMIT changed();
        co_return;
    }
    // The object may be destroyed while the coroutine is suspended, so no member may be touched
    // after the await until this pointer is checked.
    QPointer<QAConversation> self(this);
    const QString text = question.trimmed();
    const QList<EmailQAMessage> earlier = answeredHistory();
    m_history.append(EmailQAMessage{uuid::create(), EmailQAMessage::Role::user, text});
    question.clear();
    m_streaming.clear();
    m_error.reset();
    m_isStreaming = true;
    // Copied before changed() is emitted: a slot that calls clear() from that signal already makes
    // this request an old one.
    const quint64 generation = m_generation;
    Q_EMIT changed();
    EmailQAService &qa = m_qa ? *m_qa : EmailQAService::shared();
    auto onPiece = [self, generation](const QString &piece) {
        // A piece of an older scope or a cleared conversation belongs nowhere.
        if (!self || self->m_generation != generation)
            return;
        self->m_streaming += piece;
        Q_EMIT self->pieceAppended(piece);
    };
    auto asking = qa.ask(text, *scope, earlier, onPiece, QPointer<QObject>(this));
    const auto result = co_await asking;
    if (!self)
        co_return;
    // Switched off whatever the generation is, because clear() does not do it; otherwise send()
    // would stay blocked after a clear.
    m_isStreaming = false;
    if (m_generation == generation) {
        if (result) {
            // When the final result is empty, the collected pieces become the answer. This must
            // happen before m_streaming is emptied below.
            const QString content = result.value().isEmpty() ? m_streaming : result.value();
            m_history.append(EmailQAMessage{uuid::create(), EmailQAMessage::Role::assistant, content});
        } else {
            m_error = result.error().description();
        }
    }
    m_streaming.clear();
    Q_EMIT changed();
}

void QAConversation::selectScope(EmailQAScopeKind kind)
{
    if (kind == m_scopeKind)
        return;
    // Set before clear(), whose changed() signal lets slots read the new scope at once.
    m_scopeKind = kind;
    clear();
}

void QAConversation::clear()
{
    // The running request is not cancelled; it goes on, and its pieces and result fail the
    // generation test. The typed question is kept.
    ++m_generation;
    m_history.clear();
    m_streaming.clear();
    m_error.reset();
    Q_EMIT changed();
}

} // namespace orvelle
