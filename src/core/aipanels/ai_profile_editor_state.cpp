/*
 * Holds the form's editable values beside the profile it was opened with, and derives from both
 * the profile that is saved or used for a remote listing. Editing leaves m_profile alone, so its
 * key, id and creation date stay at hand. The coroutines share one pattern: mark the work as
 * running, emit changed(), wait for the service, leave if the QPointer shows that the state is
 * gone, then store the outcome and emit again. A successful download runs on into a fresh listing.
 */
#include "aipanels/ai_profile_editor_state.h"

#include "ai/ai_service_adapter.h"
#include "ai/ollama_service.h"
#include "model/localized_text.h"
#include "model/ollama_library.h"
#include "platform/clock.h"
#include "platform/uuid.h"

#include <QPointer>
#include <QSet>

namespace orvelle {

namespace {
QString firstSuggested(AIProtocolType p)
{
    const QStringList models = orvelle::suggestedModels(p);
    return models.isEmpty() ? QString() : models.first();
}
} // namespace

// m_newId is drawn once, so a new profile keeps the same id through each formProfile() call
// instead of getting a fresh one per save or listing.
AIProfileEditorState::AIProfileEditorState(std::optional<AIServiceProfile> profile, OllamaService *ollama,
                                           AIServiceAdapter *adapter, QObject *parent)
    : QObject(parent), m_profile(std::move(profile)), m_ollama(ollama), m_adapter(adapter), m_newId(uuid::create())
{
    if (m_profile) {
        name = m_profile->name;
        m_protocol = m_profile->protocolType;
        endpoint = m_profile->endpoint;
        defaultModel = m_profile->defaultModel;
        timeout = m_profile->timeout;
    } else {
        m_protocol = AIProtocolType::ollama;
        timeout = defaultTimeout(m_protocol);
    }
}

void AIProfileEditorState::fillDefaults()
{
    if (endpoint.isEmpty())
        endpoint = defaultBaseURL(m_protocol).value_or(QString());
    if (defaultModel.isEmpty())
        defaultModel = firstSuggested(m_protocol);
    Q_EMIT changed();
}

void AIProfileEditorState::setProtocol(AIProtocolType to)
{
    const AIProtocolType from = m_protocol;
    if (from == to)
        return;
    // An endpoint counts as untouched when it is empty or exactly equals the old protocol's
    // default or one of its gateway options; the same address with an added slash is taken as
    // typed and kept.
    const auto oldBase = defaultBaseURL(from);
    bool replaceEndpoint = endpoint.isEmpty() || (oldBase && endpoint == *oldBase);
    for (const GatewayEndpointOption &option : gatewayEndpointOptions(from))
        if (endpoint == option.baseURL)
            replaceEndpoint = true;
    if (replaceEndpoint)
        endpoint = defaultBaseURL(to).value_or(QString());
    // The model follows a stricter rule than the endpoint: even a typed name is replaced unless
    // the new protocol suggests it, and with no suggestions it becomes empty.
    if (defaultModel.isEmpty() || !orvelle::suggestedModels(to).contains(defaultModel))
        defaultModel = firstSuggested(to);
    if (timeout == defaultTimeout(from))
        timeout = defaultTimeout(to);
    m_protocol = to;
    Q_EMIT changed();
}

bool AIProfileEditorState::hasStoredKey() const
{
    return m_profile && !m_profile->apiKey.isEmpty();
}

QString AIProfileEditorState::storedKeyHint() const
{
    if (!hasStoredKey())
        return {};
    return QStringLiteral("••••") + m_profile->apiKey.right(4);
}

bool AIProfileEditorState::requiresKey() const
{
    return requiresAPIKey(m_protocol);
}

bool AIProfileEditorState::canSave() const
{
    if (name.isEmpty())
        return false;
    return !requiresKey() || !apiKey.isEmpty() || hasStoredKey();
}

AIServiceProfile AIProfileEditorState::formProfile() const
{
    const QDateTime now = clock::now();
    const QString key = !apiKey.isEmpty() ? apiKey : (m_profile ? m_profile->apiKey : QString());
    return AIServiceProfile::make(m_profile ? m_profile->id : m_newId, name, m_protocol, endpoint, key, defaultModel,
                                  timeout, m_profile ? m_profile->isDefault : false,
                                  m_profile ? m_profile->createdAt : now, now);
}

AIServiceProfile AIProfileEditorState::save() const
{
    return formProfile();
}

std::optional<QString> AIProfileEditorState::keyForRequests() const
{
    const QString key = !apiKey.isEmpty() ? apiKey : (m_profile ? m_profile->apiKey : QString());
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

QString AIProfileEditorState::resolvedOllamaEndpoint() const
{
    // An endpoint of spaces counts as empty; the local address is the last resort, for a protocol
    // without a default base URL.
    const QString trimmed = endpoint.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return defaultBaseURL(m_protocol).value_or(QStringLiteral("http://127.0.0.1:11434"));
}

QStringList AIProfileEditorState::suggestedModels() const
{
    return orvelle::suggestedModels(m_protocol);
}

bool AIProfileEditorState::canFetchRemote() const
{
    return !m_fetchingRemote && !endpoint.isEmpty() && (!requiresKey() || keyForRequests().has_value());
}

bool AIProfileEditorState::canFetchOllama() const
{
    return !m_fetchingModels && !endpoint.isEmpty();
}

QCoro::Task<> AIProfileEditorState::fetchOllamaModels()
{
    QPointer<AIProfileEditorState> self(this);
    m_fetchingModels = true;
    m_fetchingError.reset();
    Q_EMIT changed();
    OllamaService &ollama = m_ollama ? *m_ollama : OllamaService::shared();
    auto listing = ollama.listModels(resolvedOllamaEndpoint(), keyForRequests());
    const auto result = co_await listing;
    if (!self)
        co_return;
    m_fetchingModels = false;
    if (result) {
        m_downloaded = result.value();
        QSet<QString> installed;
        for (const OllamaModelInfo &m : m_downloaded)
            installed.insert(m.name.toLower());
        m_available = OllamaLibrary::downloadableModels(installed);
    } else {
        // On failure the lists from the last good fetch stay as they were; only the error text is
        // set.
        m_fetchingError = result.error().description();
    }
    Q_EMIT changed();
}

QCoro::Task<> AIProfileEditorState::downloadModel(QString model)
{
    if (m_downloading)
        co_return;
    QPointer<AIProfileEditorState> self(this);
    m_downloading = model;
    m_progress = {};
    // An invalid timer lets the first report through at once instead of measuring against the
    // previous download.
    m_sinceProgress.invalidate();
    Q_EMIT changed();
    OllamaService &ollama = m_ollama ? *m_ollama : OllamaService::shared();
    auto progress = [self](const QString &status, qint64 completed, qint64 total) {
        if (!self)
            return;
        self->m_progress = {status, completed, total};
        // Repaint at most 20 times a second; the last state shows when the download ends.
        if (!self->m_sinceProgress.isValid() || self->m_sinceProgress.elapsed() >= progressIntervalMs) {
            // Restarts only when a signal goes out: reports at 0, 20 and 60 ms signal at 0 and 60,
            // while the one at 20 just updates m_progress.
            self->m_sinceProgress.start();
            Q_EMIT self->progressChanged();
        }
    };
    // The local copy is needed after the wait, when the member is reset before isCancelled() is
    // read; the member is what cancelDownload() reaches.
    const auto cancellation = std::make_shared<OllamaPullCancellation>();
    m_downloadCancellation = cancellation;
    auto pulling = ollama.pullModel(resolvedOllamaEndpoint(), model, keyForRequests(), progress, cancellation);
    const auto result = co_await pulling;
    if (!self)
        co_return;
    m_downloading.reset();
    m_downloadCancellation.reset();
    // Not throttled, so a last report held back by the 50 ms limit is still published.
    Q_EMIT progressChanged();
    // Tested before the result, so a stop wins over an error or a success that came with it.
    if (cancellation->isCancelled()) {
        // The user stopped it: nothing failed, and the model stays unselected.
        Q_EMIT changed();
        co_return;
    }
    if (!result) {
        m_fetchingError = result.error().description();
        Q_EMIT changed();
        co_return;
    }
    defaultModel = model;
    Q_EMIT changed();
    auto refreshing = fetchOllamaModels();
    co_await refreshing;
}

void AIProfileEditorState::cancelDownload()
{
    // Only signals the pull; downloadModel() clears the download state once the pull returns.
    if (m_downloadCancellation)
        m_downloadCancellation->cancel();
}

QCoro::Task<> AIProfileEditorState::fetchRemoteModels()
{
    QPointer<AIProfileEditorState> self(this);
    // Built from the unsaved form, so a typed endpoint or key can be tried before saving; edits
    // made during the wait do not reach it.
    AIServiceProfile probe = formProfile();
    probe.isDefault = false;
    m_fetchingRemote = true;
    m_remoteError.reset();
    Q_EMIT changed();
    AIServiceAdapter &adapter = m_adapter ? *m_adapter : AIServiceAdapter::shared();
    auto listing = adapter.listModels(probe);
    const auto result = co_await listing;
    if (!self)
        co_return;
    m_fetchingRemote = false;
    if (result) {
        // A missing list and an empty one both end as the empty-answer message.
        m_remote = result.value().value_or(QStringList());
        if (m_remote.isEmpty())
            m_remoteError =
                localized::text(QStringLiteral("ai.model.fetch_remote.empty"), QStringLiteral("服务器返回为空"));
    } else {
        // Unlike the Ollama listing, a failed fetch drops the earlier names.
        m_remote.clear();
        m_remoteError = result.error().description();
    }
    Q_EMIT changed();
}

} // namespace orvelle
