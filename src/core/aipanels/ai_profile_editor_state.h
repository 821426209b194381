#pragma once
// The state of the AI service profile editor: name, protocol, endpoint, key, model and timeout,
// kept consistent across protocol changes, and its model area (suggested models, the models an
// OpenAI-compatible server reports, and the local model server's installed and downloadable
// models with a download and its progress). The editor stores nothing; save() answers the
// finished profile.
//
// A stored key is never the key field's text: the field starts empty and shows the stored key
// only as "••••" and its last four characters; a key typed in this session replaces it, an empty
// field keeps it. Download progress is published at most 20 times a second. Main thread.
#include "model/ai_service_profile.h"
#include "model/ollama_model_info.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace orvelle {

class AIServiceAdapter;
class OllamaPullCancellation;
class OllamaService;

class AIProfileEditorState : public QObject
{
    Q_OBJECT
public:
    static constexpr int progressIntervalMs = 50;
    struct Progress {
        QString status;
        qint64 completed = 0;
        qint64 total = 0;
    };

    // Both services must outlive the state; none means the shared ones.
    explicit AIProfileEditorState(std::optional<AIServiceProfile> profile, OllamaService *ollama = nullptr,
                                  AIServiceAdapter *adapter = nullptr, QObject *parent = nullptr);

    bool isNew() const { return !m_profile; }
    // Coming on screen: an empty endpoint or model takes the protocol's default.
    void fillDefaults();

    QString name;
    QString endpoint;
    // The key typed in this session (never the stored one).
    QString apiKey;
    bool isAPIKeyVisible = false;
    QString defaultModel;
    double timeout = 0;

    AIProtocolType protocolType() const { return m_protocol; }
    // The user's choice of protocol: endpoint, model and timeout follow where they were defaults.
    void setProtocol(AIProtocolType protocol);

    bool hasStoredKey() const;
    // "••••" and the stored key's last four characters; empty without a stored key.
    QString storedKeyHint() const;
    bool requiresKey() const;
    bool canSave() const;
    AIServiceProfile save() const;

    // The model area.
    QString resolvedOllamaEndpoint() const;
    QStringList suggestedModels() const;
    const QList<OllamaModelInfo> &downloadedModels() const { return m_downloaded; }
    const QList<OllamaModelInfo> &availableLibraryModels() const { return m_available; }
    bool isFetchingModels() const { return m_fetchingModels; }
    const std::optional<QString> &fetchingError() const { return m_fetchingError; }
    const std::optional<QString> &downloadingModel() const { return m_downloading; }
    const Progress &downloadProgress() const { return m_progress; }
    const QStringList &remoteModels() const { return m_remote; }
    bool isFetchingRemoteModels() const { return m_fetchingRemote; }
    const std::optional<QString> &remoteModelsError() const { return m_remoteError; }
    bool canFetchRemote() const;
    bool canFetchOllama() const;

    QCoro::Task<> fetchOllamaModels();
    QCoro::Task<> downloadModel(QString model);
    // Stops the running download; it ends without an error and the model is not selected.
    void cancelDownload();
    QCoro::Task<> fetchRemoteModels();

Q_SIGNALS:
    void changed();
    // A download's progress (throttled).
    void progressChanged();

private:
    // The profile as the form stands (the key resolved), dated now.
    AIServiceProfile formProfile() const;
    std::optional<QString> keyForRequests() const;

    std::optional<AIServiceProfile> m_profile;
    OllamaService *m_ollama;
    AIServiceAdapter *m_adapter;
    AIProtocolType m_protocol = AIProtocolType::ollama;
    QUuid m_newId;

    QList<OllamaModelInfo> m_downloaded;
    QList<OllamaModelInfo> m_available;
    bool m_fetchingModels = false;
    std::optional<QString> m_fetchingError;
    std::optional<QString> m_downloading;
    std::shared_ptr<OllamaPullCancellation> m_downloadCancellation;
    Progress m_progress;
    QElapsedTimer m_sinceProgress;
    QStringList m_remote;
    bool m_fetchingRemote = false;
    std::optional<QString> m_remoteError;
};

} // namespace orvelle
