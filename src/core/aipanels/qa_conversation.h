#pragma once
// The question-and-answer overlay over the reader: a short conversation about the message, its
// thread or the folder in view. Each scope change or clear starts a new generation: pieces and
// answers of an older one are dropped. The history sent leaves out questions that a failure left
// unanswered, so the roles alternate. An empty thread id counts as none. Main thread.
#include "ai/email_qa_message.h"
#include "ai/email_qa_scope.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <optional>

namespace orvelle {

class EmailQAService;

enum class EmailQAScopeKind { message, thread, folder };
QString rawValue(EmailQAScopeKind kind);
std::optional<EmailQAScopeKind> emailQAScopeKindFromRawValue(const QString &raw);
QString title(EmailQAScopeKind kind);
QString icon(EmailQAScopeKind kind);

class QAConversation : public QObject
{
    Q_OBJECT
public:
    QAConversation(EmailMessage message, std::optional<QUuid> folderId, EmailQAService *qa = nullptr,
                   QObject *parent = nullptr);

    QString question;
    const QList<EmailQAMessage> &history() const { return m_history; }
    const QString &streamingAnswer() const { return m_streaming; }
    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString> &errorText() const { return m_error; }
    EmailQAScopeKind scopeKind() const { return m_scopeKind; }

    QList<EmailQAScopeKind> availableScopes() const;
    std::optional<EmailQAScope> resolvedScope() const;
    bool canSend() const;
    static QStringList examples();

    QCoro::Task<> send();
    void selectScope(EmailQAScopeKind kind);
    void clear();

Q_SIGNALS:
    void changed();
    void pieceAppended(const QString &piece);

private:
    QList<EmailQAMessage> answeredHistory() const;

    EmailMessage m_message;
    std::optional<QUuid> m_folderId;
    EmailQAService *m_qa;
    QList<EmailQAMessage> m_history;
    QString m_streaming;
    bool m_isStreaming = false;
    std::optional<QString> m_error;
    EmailQAScopeKind m_scopeKind = EmailQAScopeKind::message;
    quint64 m_generation = 0;
};

} // namespace orvelle
