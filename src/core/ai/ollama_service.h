#pragma once
// Direct HTTP access to model servers a user runs locally ("/api/generate", "/api/tags",
// "/api/pull") and to OpenAI-compatible chat endpoints: connection tests, one-shot text
// optimisation, the installed-model list, model downloads with live progress, image description
// and comparison, and meeting summaries. Separate from the adapter and the chat client.
// Every timeout is an idle timeout. The request body follows the final URL: chat completions for a
// "/chat/completions" (or otherwise OpenAI-compatible) URL, the native DashScope body for a
// "/api/v1/services/" URL, the generate body otherwise. Logs carry endpoints without user-info or
// query, never a key, header or image. No state between calls; main thread only.
#include "ai/ai_error.h"
#include "model/ai_service_profile.h"
#include "model/ollama_model_info.h"
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvelle {

class UserPreferences;

// Lets the caller of OllamaService::pullModel stop a running download. Main thread only.
class OllamaPullCancellation : public QObject
{
    Q_OBJECT
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

class OllamaService
{
public:
    enum class APIType { ollama, openAI };

    // What testTextOptimization reports.
    struct OptimizationTest {
        QString text;
        double elapsedSeconds = 0;
    };

    // Status text, completed bytes, total bytes; called once per progress line, in order.
    using PullProgress = std::function<void(const QString &status, qint64 completed, qint64 total)>;
    // The prompt text of the user's frequent words; none when there are no words.
    using VocabularyHintProvider = std::function<std::optional<QString>()>;

    // None: the subsystem's shared manager and the process-wide preferences.
    explicit OllamaService(QNetworkAccessManager *network = nullptr, UserPreferences *preferences = nullptr);
    virtual ~OllamaService();
    static OllamaService &shared();

    // Installed once at start-up by the frequent-word extractor; none installed means no words.
    static void setVocabularyHintProvider(VocabularyHintProvider provider);

    // --- Endpoints (plain functions).
    static APIType detectAPIType(const QString &endpoint);
    static bool isOpenAICompatibleEndpoint(const QString &endpoint);
    static bool isDashScopeEndpoint(const QString &endpoint);
    // `type` none: detected from the endpoint.
    static Result<QUrl, AIError> buildEndpointURL(const QString &endpoint, std::optional<APIType> type = std::nullopt);
    // The reply text of a generation request; `status` none when the reply was not HTTP.
    static Result<QString, AIError> readReplyText(std::optional<int> status, const QByteArray &body);

    // --- Connection tests. A server that answers with an unexpected status gives false.
    QCoro::Task<Result<bool, AIError>> testConnection(QString endpoint, std::optional<QString> key = std::nullopt);
    QCoro::Task<Result<bool, AIError>> testOpenAICompatible(QString endpoint,
                                                            std::optional<QString> key = std::nullopt);
    QCoro::Task<Result<bool, AIError>> testGenerateAPI(QString endpoint, std::optional<QString> key = std::nullopt);
    QCoro::Task<Result<bool, AIError>> checkTagsEndpoint(QString endpoint, std::optional<QString> key = std::nullopt);

    // --- Text optimisation. `timeoutSeconds` none: 5 seconds.
    QCoro::Task<Result<QString, AIError>> optimizeText(QString text, QString endpoint, QString model,
                                                       std::optional<double> timeoutSeconds, std::optional<QString> key,
                                                       QString systemPrompt, bool useFrequentWords);
    QCoro::Task<Result<QString, AIError>> optimizeTextWithProfile(QString text, AIServiceProfile profile,
                                                                  std::optional<QString> model,
                                                                  std::optional<double> timeoutSeconds,
                                                                  QString systemPrompt, bool useFrequentWords);
    QCoro::Task<Result<QString, AIError>> optimizeTextForScenario(QString text, AIScenario scenario,
                                                                  QString systemPrompt, bool useFrequentWords);
    QCoro::Task<Result<OptimizationTest, AIError>> testTextOptimization(AIServiceProfile profile, QString systemPrompt);

    // --- Local models.
    QCoro::Task<Result<QList<OllamaModelInfo>, AIError>> listModels(QString endpoint,
                                                                    std::optional<QString> key = std::nullopt);
    QCoro::Task<Result<QStringList, AIError>> listModelNames(QString endpoint,
                                                             std::optional<QString> key = std::nullopt);
    // Ends when the server ends the stream. A progress line with an "error" text fails the download
    // with requestFailed (200, that text); `cancellation` aborts the transfer.
    QCoro::Task<Status<AIError>> pullModel(QString endpoint, QString modelName, std::optional<QString> key,
                                           PullProgress progress,
                                           std::shared_ptr<OllamaPullCancellation> cancellation = nullptr);

    // --- Images (PNG bytes) and meetings. `timeoutSeconds` none: 30 seconds.
    QCoro::Task<Result<QString, AIError>> analyzeImage(QByteArray png, QString prompt, QString endpoint, QString model,
                                                       std::optional<QString> key = std::nullopt,
                                                       std::optional<double> timeoutSeconds = std::nullopt);
    QCoro::Task<Result<QString, AIError>> analyzeImageWithProfile(QByteArray png, QString prompt,
                                                                  AIServiceProfile profile,
                                                                  std::optional<QString> model = std::nullopt,
                                                                  std::optional<double> timeoutSeconds = std::nullopt);
    QCoro::Task<Result<QString, AIError>> compareImages(QByteArray firstPng, QByteArray secondPng, QString endpoint,
                                                        QString model, std::optional<QString> key = std::nullopt,
                                                        std::optional<double> timeoutSeconds = std::nullopt);
    QCoro::Task<Result<QString, AIError>> compareImagesWithProfile(QByteArray firstPng, QByteArray secondPng,
                                                                   AIServiceProfile profile,
                                                                   std::optional<QString> model = std::nullopt,
                                                                   std::optional<double> timeoutSeconds = std::nullopt);
    QCoro::Task<Result<QString, AIError>> summarizeMeeting(QString transcript, QString endpoint, QString model,
                                                           std::optional<QString> key = std::nullopt,
                                                           std::optional<double> timeoutSeconds = std::nullopt);
    QCoro::Task<Result<QString, AIError>>
    summarizeMeetingWithProfile(QString transcript, AIServiceProfile profile,
                                std::optional<QString> model = std::nullopt,
                                std::optional<double> timeoutSeconds = std::nullopt);
    QCoro::Task<Result<QString, AIError>>
    summarizeMeetingForScenario(QString transcript, AIScenario scenario,
                                std::optional<double> timeoutSeconds = std::nullopt);

    // The Markdown of a meeting reply text (JSON object, fenced or not, else the plain-text fallback).
    static QString meetingMarkdown(const QString &replyText);

private:
    QCoro::Task<Result<bool, AIError>> testPost(QUrl url, QByteArray body, std::optional<QString> key,
                                                const char *statusLine);
    QCoro::Task<Result<QString, AIError>> describeImages(QList<QByteArray> pngs, QString prompt, QString endpoint,
                                                         QString model, std::optional<QString> key,
                                                         std::optional<double> timeoutSeconds, bool comparison);

    QNetworkAccessManager &network() const;
    UserPreferences &preferences() const;

    QNetworkAccessManager *m_network;
    UserPreferences *m_preferences;
};

} // namespace orvelle
