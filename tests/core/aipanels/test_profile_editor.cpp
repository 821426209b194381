/*
 * Checks the form state behind the AI service profile editor. A state starts from nothing or from
 * a stored profile, its fields are changed as a user would change them, and save() turns them into
 * a profile. The other half covers model lists and downloads, where the state calls a remote
 * adapter or a local model service passed in as a pointer and the servers are loopback fakes.
 * Those calls return tasks, which the await helpers finish by running the event loop.
 */
#include "../ai/fake_local_model_server.h"
#include "ai/ai_network.h"
#include "ai/ai_service_adapter.h"
#include "ai/ollama_service.h"
#include "aipanels/ai_profile_editor_state.h"
#include "loopback_http_server.h"
#include "model/localized_text.h"
#include "model/ollama_library.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Blocks the test but keeps the event loop running, so a server living in the same thread can
// still answer.
template<typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
// The overload for tasks without a result. As it is not a template, it is preferred for them.
void await(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// A saved default profile with no endpoint or timeout of its own. Both times are fixed in the
// past, so a later save must give a newer update time.
AIServiceProfile stored(AIProtocolType type, const QString &key)
{
    return AIServiceProfile::make(uuid::create(), QStringLiteral("Stored"), type, std::nullopt, key, QString(),
                                  std::nullopt, true, clock::fromSeconds(1.7e9), clock::fromSeconds(1.7e9));
}
} // namespace

class TestProfileEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function, so a lookup left by another test cannot change
    // the texts compared here.
    void init() { localized::setLookup({}); }

    void newProfileStartsOnTheLocalServer()
    {
        AIProfileEditorState s(std::nullopt);
        QCOMPARE(s.protocolType(), AIProtocolType::ollama);
        QCOMPARE(s.timeout, defaultTimeout(AIProtocolType::ollama));
        // The fields start empty. This call writes the protocol's default address and first
        // suggested model into them.
        s.fillDefaults();
        QVERIFY(s.endpoint.contains(QStringLiteral("11434")));
        QCOMPARE(s.defaultModel, suggestedModels(AIProtocolType::ollama).value(0));
        QVERIFY(!s.requiresKey());
        QVERIFY(!s.canSave());
        // Saving needs only a name that is not empty. The name is not trimmed first, so one space
        // is enough.
        s.name = QStringLiteral(" ");
        QVERIFY(s.canSave());
    }

    void protocolChange_data()
    {
        QTest::addColumn<bool>("typedEndpoint");
        QTest::addColumn<bool>("typedModel");
        QTest::addColumn<bool>("movedTimeout");
        // Each row changes at most one field before the switch, so a failure points to the rule
        // for that field.
        QTest::newRow("defaults follow") << false << false << false;
        QTest::newRow("typed endpoint stays") << true << false << false;
        QTest::newRow("typed model replaced") << false << true << false;
        QTest::newRow("moved timeout stays") << false << false << true;
    }
    void protocolChange()
    {
        QFETCH(bool, typedEndpoint);
        QFETCH(bool, typedModel);
        QFETCH(bool, movedTimeout);
        AIProfileEditorState s(std::nullopt);
        s.fillDefaults();
        if (typedEndpoint)
            s.endpoint = QStringLiteral("https://relay.example.com/v1");
        if (typedModel)
            s.defaultModel = QStringLiteral("my-own-model");
        if (movedTimeout)
            s.timeout = 42.5;
        // The three fields follow different rules. A typed endpoint and a moved timeout stay, but
        // the model is replaced even when typed.
        s.setProtocol(AIProtocolType::openAI);
        QCOMPARE(s.endpoint,
                 typedEndpoint ? QStringLiteral("https://relay.example.com/v1")
                               : defaultBaseURL(AIProtocolType::openAI).value_or(QString()));
        QCOMPARE(s.defaultModel, suggestedModels(AIProtocolType::openAI).value(0));
        QCOMPARE(s.timeout, movedTimeout ? 42.5 : defaultTimeout(AIProtocolType::openAI));
    }

    void gatewayEndpointsAreReplacedOnLeaving()
    {
        const auto options = gatewayEndpointOptions(AIProtocolType::nimbrel);
        QVERIFY(options.size() == 2);
        AIProfileEditorState s(std::nullopt);
        s.setProtocol(AIProtocolType::nimbrel);
        // This address is one of the gateway's own options. Unlike a freely typed one it means
        // nothing to another protocol, so leaving the gateway replaces it.
        s.endpoint = options.at(1).baseURL;
        s.setProtocol(AIProtocolType::claude);
        QCOMPARE(s.endpoint, defaultBaseURL(AIProtocolType::claude).value_or(QString()));
    }

    void storedKeyIsNeverTheFieldText()
    {
        const AIServiceProfile p = stored(AIProtocolType::openAI, QStringLiteral("sk-live-abcd9876"));
        AIProfileEditorState s(p);
        // The form never shows the stored key. It offers only a hint made of four dots and the
        // last four characters, here 9876.
        QVERIFY(s.apiKey.isEmpty());
        QCOMPARE(s.storedKeyHint(), QStringLiteral("••••9876"));
        // Saving is possible with an empty key field because a key is already stored.
        QVERIFY(s.canSave());
        // An empty field keeps the stored key; a typed one replaces it.
        QCOMPARE(s.save().apiKey, QStringLiteral("sk-live-abcd9876"));
        s.apiKey = QStringLiteral("sk-new");
        QCOMPARE(s.save().apiKey, QStringLiteral("sk-new"));
        AIProfileEditorState fresh(std::nullopt);
        fresh.setProtocol(AIProtocolType::claude);
        fresh.name = QStringLiteral("C");
        // A new profile has no stored key to fall back on, so for a protocol that needs one the
        // field must be filled.
        QVERIFY(!fresh.canSave());
        fresh.apiKey = QStringLiteral("k");
        QVERIFY(fresh.canSave());
    }

    void editSaveEditShowsTheSavedValues()
    {
        AIServiceProfile p = stored(AIProtocolType::openAI, QStringLiteral("sk-1"));
        AIProfileEditorState first(p);
        first.defaultModel = QStringLiteral("gpt-x");
        // An emptied endpoint is saved as empty and not as the default address. fillDefaults()
        // shows the default again when the profile is next edited.
        first.endpoint.clear();
        first.timeout = 12;
        const AIServiceProfile saved = first.save();
        // Editing keeps the identity of the profile: the id, the default flag and the creation
        // time stay, and only the update time moves.
        QCOMPARE(saved.id, p.id);
        QCOMPARE(saved.isDefault, true);
        QCOMPARE(saved.createdAt, p.createdAt);
        QVERIFY(saved.updatedAt > p.createdAt);
        QCOMPARE(saved.endpoint, QString());
        AIProfileEditorState second(saved);
        QCOMPARE(second.defaultModel, QStringLiteral("gpt-x"));
        QCOMPARE(second.timeout, 12.0);
        second.fillDefaults();
        QCOMPARE(second.endpoint, defaultBaseURL(AIProtocolType::openAI).value_or(QString()));
    }

    void remoteModels()
    {
        // The handler captures this object by reference, so assigning to it later changes the next
        // reply. It is declared before the server because the handler uses it.
        QJsonObject listing;
        LoopbackHttpServer server([&](const HttpRequest &) {
            return HttpResponse::json(QJsonDocument(listing).toJson(QJsonDocument::Compact));
        });
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        AIServiceAdapter adapter(&network);
        // No local model service is passed, since this test uses only the remote adapter.
        AIProfileEditorState s(std::nullopt, nullptr, &adapter);
        s.setProtocol(AIProtocolType::custom);
        s.endpoint = server.baseUrl() + QStringLiteral("/v1");
        s.apiKey = QStringLiteral("unsaved-key");
        listing = QJsonObject{{QStringLiteral("data"), QJsonArray{}}};
        await(s.fetchRemoteModels());
        // An empty list is reported as an error, saying that the server returned nothing, so the
        // user does not face an empty menu without a reason.
        QCOMPARE(s.remoteModelsError(), std::optional<QString>(QStringLiteral("服务器返回为空")));
        QVERIFY(s.remoteModels().isEmpty());
        // The form's unsaved key is used.
        QCOMPARE(server.requests().last().header("authorization"), QByteArray("Bearer unsaved-key"));
        listing = QJsonObject{{QStringLiteral("data"),
                               QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("b")}},
                                          QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}}}}};
        await(s.fetchRemoteModels());
        // A successful fetch clears the error of the one before.
        QVERIFY(!s.remoteModelsError());
        QCOMPARE(s.remoteModels().size(), 2);
        server.setHandler([](const HttpRequest &) { return HttpResponse::json("{}", 500); });
        await(s.fetchRemoteModels());
        // A failed fetch also drops the two models found earlier, so an old list is not shown
        // beside the error.
        QVERIFY(s.remoteModels().isEmpty());
        QVERIFY(s.remoteModelsError());
    }

    void localModelsAndDownload()
    {
        FakeLocalModelServer fake;
        QNetworkAccessManager network;
        OllamaService ollama(&network);
        AIProfileEditorState s(std::nullopt, &ollama);
        // A blank address does not stop the user from fetching.
        s.endpoint = QStringLiteral("   ");
        QVERIFY(s.canFetchOllama());
        s.endpoint = fake.base();
        await(s.fetchOllamaModels());
        QVERIFY(!s.fetchingError());
        QCOMPARE(s.downloadedModels().size(), 2);
        // Models that are already installed must not be offered for download. Names are compared
        // in lower case.
        for (const OllamaModelInfo &m : s.availableLibraryModels())
            QVERIFY(m.name.toLower() != QStringLiteral("qwen2.5:7b") &&
                    m.name.toLower() != QStringLiteral("gemma2:2b"));
        QCOMPARE(s.availableLibraryModels().size(),
                 OllamaLibrary::downloadableModels({QStringLiteral("qwen2.5:7b"), QStringLiteral("gemma2:2b")}).size());
        // Progress is throttled: a burst of reports repaints once.
        QList<QByteArray> chunks{"{\"status\":\"pulling manifest\"}\n"};
        for (int i = 1; i <= 40; ++i)
            chunks.append(
                QStringLiteral("{\"status\":\"downloading\",\"completed\":%1,\"total\":4000}\n").arg(i * 100).toUtf8());
        chunks.append("{\"status\":\"success\"}\n");
        fake.setResponse(QStringLiteral("/api/pull"), fake.pullStream(chunks));
        QSignalSpy repaints(&s, &AIProfileEditorState::progressChanged);
        // The name is copied before the download starts, because the list it comes from leaves out
        // installed models and may change.
        const QString model = s.availableLibraryModels().first().name;
        // The task is held so that a second download can be tried while the first runs. The model
        // name is set before the call returns.
        auto downloading = s.downloadModel(model);
        QCOMPARE(s.downloadingModel(), std::optional<QString>(model));
        await(s.downloadModel(QStringLiteral("other"))); // ignored while one runs
        await(std::move(downloading));
        QVERIFY(repaints.size() < 10);
        QVERIFY(!s.downloadingModel());
        // A finished download also becomes the model of the profile.
        QCOMPARE(s.defaultModel, model);
        // Exactly one pull request shows that the second download was not sent or queued.
        QCOMPARE(fake.requestsTo(QStringLiteral("/api/pull")).size(), 1);
        // A failed pull shows its error.
        fake.setResponse(QStringLiteral("/api/pull"), HttpResponse::json(R"({"error":"no such model"})", 404));
        await(s.downloadModel(QStringLiteral("missing:1b")));
        QVERIFY(s.fetchingError());
        QVERIFY(!s.downloadingModel());
    }

    void runningDownloadCanBeCancelled()
    {
        FakeLocalModelServer fake;
        QNetworkAccessManager network;
        OllamaService ollama(&network);
        AIProfileEditorState s(std::nullopt, &ollama);
        s.endpoint = fake.base();
        // A model chosen beforehand, to show that a cancelled download does not replace it.
        s.defaultModel = QStringLiteral("qwen2.5:7b");
        // A large model: the server reports progress, then keeps the transfer open.
        HttpResponse pull = fake.pullStream({"{\"status\":\"pulling manifest\"}\n",
                                             "{\"status\":\"downloading\",\"completed\":100,\"total\":9000000000}\n"});
        // The reply stays open after its two lines, so the download cannot end by itself.
        pull.holdOpen = true;
        fake.setResponse(QStringLiteral("/api/pull"), pull);
        QSignalSpy hungUp(&fake.server, &LoopbackHttpServer::clientHungUp);
        auto downloading = s.downloadModel(QStringLiteral("llama3.1:70b"));
        // A known total shows that the transfer has begun, so the cancel happens in the middle of
        // it.
        QVERIFY(QTest::qWaitFor([&] { return s.downloadProgress().total > 0; }, 5000));
        s.cancelDownload();
        await(std::move(downloading));
        QVERIFY(!s.downloadingModel());
        // Stopped by the user: no error, the earlier model stays, and the server saw the hang-up.
        QVERIFY(!s.fetchingError());
        QCOMPARE(s.defaultModel, QStringLiteral("qwen2.5:7b"));
        // The hang-up may already have been seen while the task was awaited, and wait() notices
        // only new signals, so the count is checked first.
        QVERIFY(hungUp.size() > 0 || hungUp.wait(5000));
        // Nothing to cancel afterwards.
        s.cancelDownload();
        QVERIFY(!s.downloadingModel());
    }
};

ORVELLE_TEST(TestProfileEditor)

#include "test_profile_editor.moc"
