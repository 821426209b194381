#pragma once
// EmailAIService: the mail client's AI prompts. Each operation turns a message or a text into one
// fixed prompt, sends it through the chat client with the configuration of its AI scenario and
// reads the free-text answer into a typed result. Answers in the wrong form give neutral results;
// only request failures (and the empty-input refusals) are errors, as AIError.
//
// Mail text in the prompts is fenced data (one-line values cleaned, bodies between nonce markers,
// never in a system message) and the body text is cut to 6000 characters where it went whole.
// What translateHTML and beautifyHTML return is untrusted mail HTML, for the mail-body view only.
//
// No state between calls; main thread only (large HTML is turned into text on the thread pool and
// awaited). The chat client and the preferences must outlive the service.
#include "ai/ai_error.h"
#include "model/email_message.h"
#include "model/email_priority.h"
#include "platform/result.h"
#include "preferences/user_preferences.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvelle {

class ChatAIService;

class EmailAIService
{
public:
    enum class PolishMode { chineseFormal, englishEmail, translateToChinese, translateToEnglish };

    // The most grapheme clusters of a body sent where a prompt takes the body whole.
    static constexpr qsizetype bodyBudget = 6000;
    static constexpr qsizetype previewLimit = 300;
    static constexpr qsizetype actionItemsBodyLimit = 2000;

    // None: ChatAIService::shared() and UserPreferences::shared().
    explicit EmailAIService(ChatAIService *chat = nullptr, UserPreferences *preferences = nullptr);
    virtual ~EmailAIService();
    static EmailAIService &shared();

    template<typename T> using Outcome = QCoro::Task<Result<T, AIError>>;

    // Writing (in the operations' slot order with the analysis ones below).
    virtual Outcome<QString> generateAutoReply(EmailMessage message,
                                               std::optional<QString> replyTemplate = std::nullopt);

    // Analysis. A configuration is used as given only together with a settings object; otherwise
    // the operation resolves its scenario from its own preferences.
    virtual Outcome<QStringList> generateTags(EmailMessage message,
                                              std::optional<ResolvedAIProfile> config = std::nullopt,
                                              const UserPreferences *settings = nullptr);
    virtual Outcome<EmailPriority> detectPriority(EmailMessage message,
                                                  std::optional<ResolvedAIProfile> config = std::nullopt,
                                                  const UserPreferences *settings = nullptr);
    virtual Outcome<QString> generateSummary(EmailMessage message,
                                             std::optional<ResolvedAIProfile> config = std::nullopt,
                                             const UserPreferences *settings = nullptr);
    virtual Outcome<bool> isDuplicate(EmailMessage message, QList<EmailMessage> recentMessages);

    // Fails with the empty-input error "正文内容为空" when the text is blank; nothing is sent.
    virtual Outcome<QString> polish(QString text, PolishMode mode);
    // Same empty-input error. The answer is untrusted mail HTML.
    virtual Outcome<QString> translateHTML(QString html, QString targetLanguage = QStringLiteral("中文"));
    virtual Outcome<QStringList> suggestActions(EmailMessage message);
    // Fails with the empty-input error "邮件正文为空" when the HTML is blank. The text body is not
    // read. The answer is untrusted mail HTML.
    virtual Outcome<QString> beautifyHTML(QString html, std::optional<QString> textBody = std::nullopt,
                                          std::optional<QString> styleNote = std::nullopt);

    // Metadata only (subject, sender, 300 characters of preview, attachment mark).
    virtual Outcome<std::pair<QStringList, EmailPriority>>
    analyzeTagsAndPriority(QString subject, QString preview, QString fromEmail, std::optional<QString> fromName,
                           bool hasAttachments, AIServiceProfile profile, QString model, double timeout);
    // An empty body gives an empty list without a request.
    virtual Outcome<QStringList> extractActionItems(EmailMessage message,
                                                    std::optional<ResolvedAIProfile> config = std::nullopt);

private:
    ResolvedAIProfile configuration(AIScenario scenario, const std::optional<ResolvedAIProfile> &config,
                                    const UserPreferences *settings) const;
    Outcome<QString> send(QString prompt, ResolvedAIProfile config);
    Outcome<QString> sendMessages(QJsonArray messages, ResolvedAIProfile config);
    ChatAIService &chat() const;
    UserPreferences &preferences() const;

    ChatAIService *m_chat;
    UserPreferences *m_preferences;
};

} // namespace orvelle
