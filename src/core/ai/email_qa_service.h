#pragma once
// EmailQAService answers a question about mail: one message, a thread, a folder listing or an
// account listing. It refuses first (super privacy mode, a private account in the scope, an AI
// service that is not set up), then sends the scope's context, the caller's conversation and the
// question to the emailAnalysis provider as a stream, hands each piece to the caller and returns
// the whole answer. The context is built from the store's in-memory lists at call time; the mail
// in it is fenced data. Nothing is kept between calls; the conversation belongs to the caller.
//
// Main thread only; onChunk is called there, once per piece in arrival order, before ask returns.
// A caller object given to ask that is destroyed meanwhile ends the request (no further pieces).
// The chat client, the preferences and the store must outlive the service.
#include "ai/ai_error.h"
#include "ai/email_qa_message.h"
#include "ai/email_qa_scope.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace orvelle {

class ChatAIService;
class EmailStore;
class UserPreferences;

class EmailQAService
{
public:
    using ChunkHandler = std::function<void(const QString &piece)>;

    // None: ChatAIService::shared(), UserPreferences::shared() and EmailStore::shared().
    explicit EmailQAService(ChatAIService *chat = nullptr, UserPreferences *preferences = nullptr,
                            EmailStore *store = nullptr);
    static EmailQAService &shared();

    // Fails with an EmailQAError case or the chat stream's error; a failed stream drops the part
    // of the answer received so far.
    QCoro::Task<Result<QString, AIError>> ask(QString question, EmailQAScope scope, QList<EmailQAMessage> history,
                                              ChunkHandler onChunk, QPointer<QObject> caller = nullptr);

    // The language of the answer for an interface language code (prefix, case-sensitive).
    static QString answerLanguage(const QString &defaultLanguage);
    // The larger of 60 seconds and the scenario's timeout.
    static double streamTimeout(double resolvedTimeout);

    // The context text of a scope; for a folder, of the listing given.
    QCoro::Task<QString> buildContext(EmailQAScope scope, QList<EmailMessage> folderListing = {}) const;
    // Whether the account is in privacy mode; an unknown account is not.
    bool isAccountPrivate(const QUuid &accountId) const;

private:
    ChatAIService &chat() const;
    UserPreferences &preferences() const;
    EmailStore &store() const;

    ChatAIService *m_chat;
    UserPreferences *m_preferences;
    EmailStore *m_store;
};

} // namespace orvelle
