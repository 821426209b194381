#pragma once
// The AI chat beside one message: the conversation (bubbles), the scope it is about (the message,
// its thread, or the account) and the send operation. Every input goes to the rule commands
// first; anything else is asked through the mail question service, its answer streamed piece by
// piece into a placeholder bubble found by its id (a piece for a bubble that is gone is dropped).
// The session owns the running request: stop() or destroying the session ends it at once (the
// connection is closed) without an error; a stopped answer keeps the pieces shown so far. The
// answers are untrusted text; views show them as plain text only. Main thread.
#include "ai/email_qa_message.h"
#include "ai/email_qa_scope.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle {

class EmailQAService;
class RuleCommandExecutor;

// The system clipboard, installed by the desktop layer: plain text only.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void setPlainText(const QString &text) = 0;
};

struct AIChatScope {
    enum class Kind { email, thread, account };
    Kind kind = Kind::email;
    QUuid messageId;
    QString threadId;
    QUuid accountId;
    QString title() const;
    QString icon() const;
    EmailQAScope qaScope(const EmailMessage &message) const;
    bool operator==(const AIChatScope &) const = default;
};

struct AIChatMessage {
    enum class Role { user, assistant, system };
    QUuid id;
    Role role = Role::user;
    QString content;
    bool isStreaming = false;
    bool operator==(const AIChatMessage &) const = default;
};

class AIChatSession : public QObject
{
    Q_OBJECT
public:
    // Both must outlive the session; none means the shared question service.
    AIChatSession(EmailMessage message, RuleCommandExecutor *rules, EmailQAService *qa = nullptr,
                  QObject *parent = nullptr);

    const EmailMessage &message() const { return m_message; }
    const QList<AIChatMessage> &messages() const { return m_messages; }
    bool isLoading() const { return m_isLoading; }
    const AIChatScope &selectedScope() const { return m_scope; }
    QList<AIChatScope> availableScopes() const;
    void selectScope(const AIChatScope &scope);

    QString inputText;
    // Whether the send button is live: input other than spaces and tabs, or a request running.
    bool canPressSend() const;
    static QStringList quickPrompts();

    QCoro::Task<> send();
    QCoro::Task<> sendQuickPrompt(QString prompt);
    // Ends the running request, if any: its answer keeps what arrived (an answer with nothing in
    // it is removed) and the session is idle again.
    void stop();
    void copy(const QUuid &bubble, Clipboard &clipboard) const;

Q_SIGNALS:
    // The list of bubbles changed (added, removed, finished).
    void messagesChanged();
    // A piece was appended to a bubble's text.
    void pieceAppended(const QUuid &bubble, const QString &piece);
    void loadingChanged();
    void scrollToBottomRequested();

private:
    AIChatMessage *find(const QUuid &id);
    void finish(const QUuid &id, std::optional<QString> replacement);

    EmailMessage m_message;
    RuleCommandExecutor *m_rules;
    EmailQAService *m_qa;
    QList<AIChatMessage> m_messages;
    bool m_isLoading = false;
    // The running request's owner: deleting it hangs up. The generation tells a request that
    // resumes after a stop that it is no longer the session's.
    QObject *m_request = nullptr;
    QUuid m_requestAnswer;
    quint64 m_requestGeneration = 0;
    AIChatScope m_scope;
};

} // namespace orvelle
