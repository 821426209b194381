#pragma once
// The mail AI services on real parts: a loopback provider, the chat client on its own manager,
// settings on a private file with an in-memory secret store, and a store on a fresh database.
// The chat client records the timeout of every stream it opens. Golden files live in
// tests/core/ai/golden; ORVELLE_UPDATE_GOLDEN=1 rewrites them instead of comparing.
#include "ai/ai_service_adapter.h"
#include "ai/chat_ai_service.h"
#include "ai/email_ai_service.h"
#include "ai/email_qa_service.h"
#include "fake_ai_provider.h"
#include "preferences/user_preferences.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <memory>

namespace orvelle::test {

class StoreFixture;

class RecordingChatAIService : public ChatAIService
{
public:
    using ChatAIService::ChatAIService;
    std::unique_ptr<ChatAIStream> streamChat(QJsonArray messages, AIServiceProfile profile,
                                             std::optional<QString> model, std::optional<double> timeoutSeconds,
                                             std::optional<QString> systemPrompt) override
    {
        streamTimeouts.append(timeoutSeconds.value_or(-1));
        return ChatAIService::streamChat(std::move(messages), std::move(profile), std::move(model), timeoutSeconds,
                                         std::move(systemPrompt));
    }
    QList<double> streamTimeouts;
};

// Which wire family the default profile speaks.
enum class AIFamily { chatCompletions, anthropic };

class AIMailFixture
{
public:
    explicit AIMailFixture(const QString &name);
    ~AIMailFixture();

    FakeAIProvider fake;
    StoreFixture &storeFixture() { return *m_store; }
    UserPreferences &preferences() { return *m_preferences; }
    RecordingChatAIService &chat() { return *m_chat; }
    EmailAIService &ai() { return *m_ai; }
    EmailQAService &qa() { return *m_qa; }

    // Makes one default profile of the family pointing at the fake (API key set, model "m").
    void useFamily(AIFamily family, double timeout = 30);
    // The messages of the last request as the provider got them, system text first when the family
    // carries it outside the list.
    QJsonArray lastMessages() const;
    // The text of the last user message of the last request.
    QString lastUserText() const;
    int requestCount() const { return int(fake.server.requests().size()); }

private:
    std::unique_ptr<StoreFixture> m_store;
    QNetworkAccessManager m_network;
    std::unique_ptr<AIServiceAdapter> m_adapter;
    std::unique_ptr<RecordingChatAIService> m_chat;
    std::unique_ptr<UserPreferences> m_preferences;
    std::unique_ptr<EmailAIService> m_ai;
    std::unique_ptr<EmailQAService> m_qa;
    AIFamily m_family = AIFamily::chatCompletions;
};

// Compares text with golden/<name> byte for byte (or rewrites it); on a difference the message
// names the first differing offset.
bool matchesGolden(const QString &name, const QString &text, QString *why);

// The fixed nonce the tests install.
inline const QString kTestNonce = QStringLiteral("0123456789ab");

} // namespace orvelle::test
