/*
 * Checks how UserPreferences loads, migrates, saves and resolves AI service profiles and scenario
 * bindings. A test seeds a PrefsFixture where needed, starts the preferences on it and compares
 * the result with the settings and the secret store. The migrated flag decides the path at start:
 * without it one profile is built from the legacy settings; with it the stored list is read, and
 * an empty or unreadable list becomes the eight default profiles. Keys live in the secret store
 * under the profile's id, and stay in the settings only while that store refuses them.
 */
#include "model/localized_text.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "preferences_fixture.h"
#include "test_registry.h"

#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Every call makes a new id, so two profiles built from the same arguments still differ;
// saveProfileMatching relies on that. Model m1 and timeout 30.0 are fixed here.
AIServiceProfile makeProfile(const QString &name, AIProtocolType protocol, const QString &endpoint,
                             const QString &key = QString(), bool isDefault = false)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return AIServiceProfile::make(uuid::create(), name, protocol, endpoint, key, QStringLiteral("m1"), 30.0, isDefault,
                                  now, now);
}
QJsonArray profilesJson(const QList<AIServiceProfile> &profiles)
{
    QJsonArray a;
    for (const auto &p : profiles)
        a.append(p.toJson());
    return a;
}
} // namespace

// Qt Test calls a slot's _data partner first and then the slot once per row. Each test builds its
// own fixture, so no settings pass from one to the next. The class is declared in a .cpp, which is
// why the .moc include at the end is needed.
class TestAIProfiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstStartMigratesLegacyDefaults();
    void legacyProtocolInference_data();
    void legacyProtocolInference();
    void migratedStartWithEmptyListCreatesDefaultSet();
    void corruptElementDoesNotWipeList();
    void undecodableDataIsKeptAside();
    void bindingsDecodeElementByElement();
    void apiKeyNeverInSettingsFile();
    void clearTextKeyInStoredJsonMovesToSecretService_data();
    void clearTextKeyInStoredJsonMovesToSecretService();
    void lockedSecretServiceKeepsStoredKeys();
    void explicitClearAndDeleteRemoveKeys();
    void deleteDefaultFlagsFirst();
    void deleteAllGivesCompatibilityProfile();
    void saveProfileMatching();
    void resolution();
    void readiness_data();
    void readiness();
    void setupHintAndFailureTexts();
    void setDefaultUnknownIdLeavesNoneFlagged();
    void bindingOperations();
};

// Starts with neither the flag nor any legacy key. Migration still builds one profile, from
// fallback values: local ollama, model gemma2:2b, timeout 5.0.
void TestAIProfiles::firstStartMigratesLegacyDefaults()
{
    PrefsFixture f;
    auto prefs = f.start();
    const auto profiles = prefs->aiServiceProfiles();
    QCOMPARE(profiles.size(), 1);
    const AIServiceProfile &p = profiles.first();
    QCOMPARE(p.name, QStringLiteral("默认配置（已迁移）"));
    QCOMPARE(p.protocolType, AIProtocolType::ollama);
    QCOMPARE(p.endpoint, QStringLiteral("http://127.0.0.1:11434"));
    QCOMPARE(p.defaultModel, QStringLiteral("gemma2:2b"));
    QCOMPARE(p.timeout, 5.0);
    QVERIFY(p.apiKey.isEmpty());
    QVERIFY(p.isDefault);
    // Keeps the next start from migrating again; deleteAllGivesCompatibilityProfile depends on it.
    QVERIFY(f.defaults->boolForKey(QStringLiteral("hasMigratedAIConfig")));
    // The legacy keys stay where they were (absent here).
    QVERIFY(!f.defaults->contains(QStringLiteral("aiAPIEndpoint")));
}

void TestAIProfiles::legacyProtocolInference_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("storedEndpoint");
    QTest::newRow("Anthropic any case") << "https://API.ANTHROPIC.com/v1" << AIProtocolType::claude
                                        << "https://API.ANTHROPIC.com/v1";
    QTest::newRow("aliyun before localhost") << "http://localhost/aliyun" << AIProtocolType::dashScope
                                             << "http://localhost/aliyun";
    QTest::newRow("none of the texts") << "https://relay.example.org" << AIProtocolType::openAI
                                       << "https://relay.example.org";
    QTest::newRow("port 11434") << "http://gpu-box:11434" << AIProtocolType::ollama << "http://gpu-box:11434";
    // Present but empty differs from absent: an absent key gives the local ollama profile of the
    // first test, an empty one gives openAI with its base URL.
    QTest::newRow("empty gives openAI base") << "" << AIProtocolType::openAI
                                             << defaultBaseURL(AIProtocolType::openAI).value_or(QString());
}

void TestAIProfiles::legacyProtocolInference()
{
    QFETCH(QString, endpoint);
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, storedEndpoint);
    PrefsFixture f;
    f.defaults->setString(QStringLiteral("aiAPIEndpoint"), endpoint);
    auto prefs = f.start();
    const auto profiles = prefs->aiServiceProfiles();
    QCOMPARE(profiles.size(), 1);
    QCOMPARE(profiles.first().protocolType, protocol);
    QCOMPARE(profiles.first().endpoint, storedEndpoint);
}

// With the flag set and no list stored, the built-in set is created. The order is checked too,
// because other tests take profiles by position: 1 is Ollama, 2 is OpenAI, 7 is Claude.
void TestAIProfiles::migratedStartWithEmptyListCreatesDefaultSet()
{
    PrefsFixture f;
    f.markAIMigrated();
    auto prefs = f.start();
    const auto profiles = prefs->aiServiceProfiles();
    QCOMPARE(profiles.size(), 8);
    QStringList names;
    for (const auto &p : profiles)
        names << p.name;
    QCOMPARE(names, QStringList({"Nimbrel", "Ollama (本地)", "OpenAI", "阿里云 DashScope", "智谱 AI", "MiniMax (国内)",
                                 "Google Gemini", "Claude"}));
    QCOMPARE(profiles.at(0).protocolType, AIProtocolType::nimbrel);
    QVERIFY(profiles.at(0).isDefault);
    for (qsizetype i = 1; i < profiles.size(); ++i)
        QVERIFY(!profiles.at(i).isDefault);
    QCOMPARE(prefs->defaultProfile()->name, QStringLiteral("Nimbrel"));
}

// An element with an unknown protocolType sits between two valid ones. Decoding goes element by
// element, so A and C survive in order and the middle one goes to the set-aside key. Rejecting the
// whole array would leave an empty list, which the default set would then replace.
void TestAIProfiles::corruptElementDoesNotWipeList()
{
    PrefsFixture f;
    f.markAIMigrated();
    const auto a = makeProfile(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a"));
    const auto c = makeProfile(QStringLiteral("C"), AIProtocolType::claude, QStringLiteral("https://c"));
    QJsonObject future = a.toJson();
    // A separate id, so that the element is dropped for its protocol and not for repeating A's id.
    future.insert(QStringLiteral("id"), uuid::toText(uuid::create()));
    future.insert(QStringLiteral("protocolType"), QStringLiteral("quantumAI")); // written by a newer version
    f.storeJsonData(QStringLiteral("aiServiceProfiles"), QJsonArray{a.toJson(), future, c.toJson()});
    auto prefs = f.start();
    const auto profiles = prefs->aiServiceProfiles();
    QCOMPARE(profiles.size(), 2); // no default set replaced them
    QCOMPARE(profiles.at(0).name, QStringLiteral("A"));
    QCOMPARE(profiles.at(1).name, QStringLiteral("C"));
    const auto aside = f.defaults->dataForKey(UserPreferences::setAsideProfilesKey);
    QVERIFY(aside.has_value());
    const QJsonArray kept = QJsonDocument::fromJson(*aside).array();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.at(0).toObject().value(QStringLiteral("protocolType")).toString(), QStringLiteral("quantumAI"));
}

// Here the whole value fails to parse, so there are no elements to keep. Its text is saved as a
// single string in the set-aside array, and the eight defaults fill the list.
void TestAIProfiles::undecodableDataIsKeptAside()
{
    PrefsFixture f;
    f.markAIMigrated();
    f.defaults->setData(QStringLiteral("aiServiceProfiles"), QByteArray("{not json"));
    auto prefs = f.start();
    QCOMPARE(prefs->aiServiceProfiles().size(), 8);
    const QJsonArray kept = QJsonDocument::fromJson(*f.defaults->dataForKey(UserPreferences::setAsideProfilesKey)).array();
    QCOMPARE(kept, QJsonArray{QStringLiteral("{not json")});
}

// Bindings are decoded like profiles: the element with an unknown scenario is dropped and the
// others keep their order. Optional fields may be missing, as the first element has no
// modelOverride and the third no profileId.
void TestAIProfiles::bindingsDecodeElementByElement()
{
    PrefsFixture f;
    const QString id = uuid::toText(uuid::create());
    f.storeJsonData(QStringLiteral("aiScenarioBindings"),
                    QJsonArray{QJsonObject{{"scenario", "email_translate"}, {"profileId", id}},
                               QJsonObject{{"scenario", "no_such_scenario"}},
                               QJsonObject{{"scenario", "email_reply"}, {"modelOverride", "x"}}});
    auto prefs = f.start();
    const auto bindings = prefs->aiScenarioBindings();
    QCOMPARE(bindings.size(), 2);
    QCOMPARE(bindings.at(0).scenario, AIScenario::emailTranslate);
    QCOMPARE(bindings.at(1).scenario, AIScenario::emailReply);

    // A fresh fixture, because bindings are read at start. Valid JSON that is an object and not an
    // array gives no bindings.
    PrefsFixture g;
    g.defaults->setData(QStringLiteral("aiScenarioBindings"), QByteArray(R"({"scenario":"email_reply"})"));
    QCOMPARE(g.start()->aiScenarioBindings().size(), 0);
}

// Follows one key from save to restart. Saving must put it in the secret store under the profile's
// id and keep it out of the settings, both as plain text and in Base64.
void TestAIProfiles::apiKeyNeverInSettingsFile()
{
    PrefsFixture f;
    auto prefs = f.start();
    auto p = makeProfile(QStringLiteral("Cloud"), AIProtocolType::openAI, QStringLiteral("https://api.example.org"),
                         QStringLiteral("sk-very-secret-42"));
    prefs->saveProfile(p);
    QVERIFY(!f.fileBytes().contains("sk-very-secret-42"));
    QVERIFY(!f.fileBytes().contains(QByteArray("sk-very-secret-42").toBase64()));
    // Checks the decoded value as well, since the Base64 form of a key changes with its position
    // in the encoded bytes. The apiKey field itself stays in the JSON.
    const QByteArray json = *f.defaults->dataForKey(QStringLiteral("aiServiceProfiles"));
    QVERIFY(!json.contains("sk-very-secret-42"));
    QVERIFY(json.contains(R"("apiKey":"")"));
    QCOMPARE(f.secrets->read(UserPreferences::aiKeyService, uuid::toText(p.id)).text(),
             QStringLiteral("sk-very-secret-42"));
    // A restart fills the key from the Secret Service.
    auto again = f.start();
    QCOMPARE(again->profile(p.id)->apiKey, QStringLiteral("sk-very-secret-42"));
}

void TestAIProfiles::clearTextKeyInStoredJsonMovesToSecretService_data()
{
    QTest::addColumn<bool>("secretServiceWorks");
    QTest::newRow("moved") << true;
    QTest::newRow("refused: kept in place") << false;
}

// A key found in the stored JSON is moved at start. If the secret store refuses it, the JSON holds
// the only lasting copy, so it must stay there, even through a later save. The profile in memory
// has the key in both rows.
void TestAIProfiles::clearTextKeyInStoredJsonMovesToSecretService()
{
    QFETCH(bool, secretServiceWorks);
    PrefsFixture f;
    f.markAIMigrated();
    const auto p = makeProfile(QStringLiteral("Old"), AIProtocolType::openAI, QStringLiteral("https://o"));
    QJsonObject o = p.toJson();
    o.insert(QStringLiteral("apiKey"), QStringLiteral("legacy-clear-key"));
    f.storeJsonData(QStringLiteral("aiServiceProfiles"), QJsonArray{o});
    if (!secretServiceWorks)
        f.secrets->setFailure(QStringLiteral("no Secret Service"));
    auto prefs = f.start();
    QCOMPARE(prefs->profile(p.id)->apiKey, QStringLiteral("legacy-clear-key"));
    // A later write of the list keeps the refused key rather than losing it.
    prefs->saveProfile(updatedProfile(*prefs->profile(p.id), {.name = QStringLiteral("Old 2")}));
    QCOMPARE(f.defaults->dataForKey(QStringLiteral("aiServiceProfiles"))->contains("legacy-clear-key"),
             !secretServiceWorks);
    // Clears the failure, so that the next read reports what the store holds and not the refusal.
    f.secrets->setFailure(QString());
    QCOMPARE(f.secrets->read(UserPreferences::aiKeyService, uuid::toText(p.id)).found(), secretServiceWorks);
}

// An empty key can mean cleared by the user or unreadable at start. The store fails only while
// start() runs, so A loads with an empty key that is marked unknown. Later saves carry that empty
// value and must not take it as a request to delete key-a.
void TestAIProfiles::lockedSecretServiceKeepsStoredKeys()
{
    PrefsFixture f;
    f.markAIMigrated();
    const auto a = makeProfile(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a"), QString(), true);
    const auto b = makeProfile(QStringLiteral("B"), AIProtocolType::claude, QStringLiteral("https://b"));
    f.storeJsonData(QStringLiteral("aiServiceProfiles"), profilesJson({a, b}));
    f.secrets->store(UserPreferences::aiKeyService, uuid::toText(a.id), QStringLiteral("key-a"));
    f.secrets->store(UserPreferences::aiKeyService, uuid::toText(b.id), QStringLiteral("key-b"));

    f.secrets->setFailure(QStringLiteral("collection is locked"));
    auto prefs = f.start();
    QVERIFY(prefs->profile(a.id)->apiKey.isEmpty());
    QVERIFY(prefs->isAPIKeyUnknown(a.id));
    f.secrets->setFailure(QString()); // unlocked later in the session

    // Rewrites the list while A's key is still empty in memory, the first chance to lose key-a;
    // the rename below is the second.
    prefs->setDefaultProfile(*prefs->profile(b.id));
    prefs->saveProfile(updatedProfile(*prefs->profile(a.id), {.name = QStringLiteral("A renamed")}));
    QCOMPARE(f.secrets->read(UserPreferences::aiKeyService, uuid::toText(a.id)).text(), QStringLiteral("key-a"));
    QCOMPARE(f.secrets->read(UserPreferences::aiKeyService, uuid::toText(b.id)).text(), QStringLiteral("key-b"));
    // A new key the user types is stored.
    prefs->saveProfile(updatedProfile(*prefs->profile(a.id), {.apiKey = QStringLiteral("key-a2")}));
    QCOMPARE(f.secrets->read(UserPreferences::aiKeyService, uuid::toText(a.id)).text(), QStringLiteral("key-a2"));
}

// The counterpart of lockedSecretServiceKeepsStoredKeys: this session knows the key, so saving it
// as empty is a real clear and removes the entry.
void TestAIProfiles::explicitClearAndDeleteRemoveKeys()
{
    PrefsFixture f;
    auto prefs = f.start();
    auto p = makeProfile(QStringLiteral("K"), AIProtocolType::openAI, QStringLiteral("https://k"), QStringLiteral("k1"));
    prefs->saveProfile(p);
    const QString account = uuid::toText(p.id);
    QVERIFY(f.secrets->read(UserPreferences::aiKeyService, account).found());
    prefs->saveProfile(updatedProfile(*prefs->profile(p.id), {.apiKey = QString()}));
    QVERIFY(f.secrets->read(UserPreferences::aiKeyService, account).notFound());
    // Stores a key again to give deleteProfile something to remove; otherwise the notFound() check
    // below would pass whatever the deletion did.
    prefs->saveProfile(updatedProfile(*prefs->profile(p.id), {.apiKey = QStringLiteral("k2")}));
    prefs->deleteProfile(*prefs->profile(p.id));
    QVERIFY(f.secrets->read(UserPreferences::aiKeyService, account).notFound());
    QVERIFY(!prefs->profile(p.id));
}

// Deleting the flagged profile passes the flag to the first one left: Nimbrel goes, 8 profiles
// become 7, and Ollama moves from position 1 to 0 and becomes the default.
void TestAIProfiles::deleteDefaultFlagsFirst()
{
    PrefsFixture f;
    f.markAIMigrated();
    auto prefs = f.start();
    const auto flagged = *prefs->defaultProfile();
    prefs->deleteProfile(flagged);
    const auto profiles = prefs->aiServiceProfiles();
    QCOMPARE(profiles.size(), 7);
    QVERIFY(profiles.first().isDefault);
    QCOMPARE(prefs->defaultProfile()->name, QStringLiteral("Ollama (本地)"));
}

// The list may become empty during a session. resolveProfile then still returns a usable
// compatibility profile, but with a new id on each call, so the id cannot serve to recognise it
// later.
void TestAIProfiles::deleteAllGivesCompatibilityProfile()
{
    PrefsFixture f;
    auto prefs = f.start();
    for (const auto &p : prefs->aiServiceProfiles())
        prefs->deleteProfile(p);
    QVERIFY(prefs->aiServiceProfiles().isEmpty());
    const ResolvedAIProfile r = prefs->resolveProfile(AIScenario::emailSummary);
    QCOMPARE(r.profile.name, QStringLiteral("兼容配置（旧版）"));
    QCOMPARE(r.profile.protocolType, AIProtocolType::ollama);
    QCOMPARE(r.model, QStringLiteral("gemma2:2b"));
    QCOMPARE(r.timeout, 5.0);
    QVERIFY(r.profile.id != prefs->resolveProfile(AIScenario::emailSummary).profile.id); // built anew each time
    QCOMPARE(*prefs->aiSetupHint(),
             QStringLiteral("还没有 AI 服务配置。翻译、摘要、AI 排版等功能需要先在「AI 与模型」里添加服务。"));
    // The next start recreates the default set.
    auto again = f.start();
    // The first start set the migrated flag, so this one finds the flag with an empty list and
    // gives 8 profiles, not the single migrated one.
    QCOMPARE(again->aiServiceProfiles().size(), 8);
}

// A profile whose id is in the list replaces that entry. With an unknown id, an entry of the same
// name, protocol and endpoint is updated in place and keeps its id and creation time. If neither
// matches, the profile is appended.
void TestAIProfiles::saveProfileMatching()
{
    PrefsFixture f;
    f.markAIMigrated();
    auto prefs = f.start();
    const AIServiceProfile stored = prefs->aiServiceProfiles().at(2); // OpenAI
    AIServiceProfile same = makeProfile(stored.name, stored.protocolType, stored.endpoint);
    prefs->saveProfile(same);
    auto profiles = prefs->aiServiceProfiles();
    QCOMPARE(profiles.size(), 8);
    QCOMPARE(profiles.at(2).id, stored.id);
    QCOMPARE(profiles.at(2).createdAt, stored.createdAt);
    QCOMPARE(profiles.at(2).defaultModel, QStringLiteral("m1"));

    // Endpoints are compared with case, so this counts as another service: 8 profiles become 9 and
    // the new one sits at position 8.
    AIServiceProfile otherCase = makeProfile(stored.name, stored.protocolType, stored.endpoint.toUpper());
    prefs->saveProfile(otherCase);
    QCOMPARE(prefs->aiServiceProfiles().size(), 9);

    // The new name breaks the match by fields, so the id alone must find the entry; otherwise a
    // tenth profile would appear.
    AIServiceProfile edit = prefs->aiServiceProfiles().at(8);
    edit.name = QStringLiteral("Edited");
    prefs->saveProfile(edit);
    QCOMPARE(prefs->aiServiceProfiles().size(), 9);
    QCOMPARE(prefs->aiServiceProfiles().at(8).name, QStringLiteral("Edited"));
}

// A binding supplies the profile and may override its model and timeout. Without a binding, or
// once its profile is gone, the default profile is used. The overrides were chosen for the bound
// service, so they must not carry over to another one: the last check would see 99.0.
void TestAIProfiles::resolution()
{
    PrefsFixture f;
    f.markAIMigrated();
    auto prefs = f.start();
    const auto claude = prefs->aiServiceProfiles().at(7);
    prefs->saveScenarioBinding({AIScenario::emailReply, claude.id, QStringLiteral("claude-x"), 99.0});
    ResolvedAIProfile r = prefs->resolveProfile(AIScenario::emailReply);
    QCOMPARE(r.profile.id, claude.id);
    QCOMPARE(r.model, QStringLiteral("claude-x"));
    QCOMPARE(r.timeout, 99.0);
    // Unbound scenario: the default profile with its own model.
    r = prefs->resolveProfile(AIScenario::emailTranslate);
    QCOMPARE(r.profile.name, QStringLiteral("Nimbrel"));
    QCOMPARE(r.model, prefs->defaultProfile()->defaultModel);
    // A binding whose profile was deleted: the default profile, overrides not applied.
    prefs->deleteProfile(claude);
    r = prefs->resolveProfile(AIScenario::emailReply);
    QCOMPARE(r.profile.name, QStringLiteral("Nimbrel"));
    QCOMPARE(r.timeout, prefs->defaultProfile()->timeout);
}

// Each failing row breaks one requirement and keeps the others, so the expected text names that
// one. tail is what follows the service name in the message; an empty tail means ready, with no
// message at all.
void TestAIProfiles::readiness_data()
{
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("key");
    QTest::addColumn<std::optional<QString>>("modelOverride");
    QTest::addColumn<QString>("tail");
    QTest::newRow("ollama without key is ready") << AIProtocolType::ollama << "http://127.0.0.1:11434" << ""
                                                 << std::optional<QString>() << "";
    // Spaces and a line break count as no key; a bare isEmpty() check would accept them.
    QTest::newRow("key of spaces") << AIProtocolType::openAI << "https://a" << "  \n" << std::optional<QString>()
                                   << "」还没有填写 API Key。翻译、摘要、AI 排版等功能需要可用的 AI 服务后才能工作。";
    // An override that is set but empty replaces the profile's m1 with nothing, while an unset
    // one, as in the other rows, leaves m1 in force.
    QTest::newRow("empty model override") << AIProtocolType::openAI << "https://a" << "k" << std::optional<QString>("")
                                          << "」还没有选择模型。请到设置里的「AI 与模型」选择或填写模型。";
    QTest::newRow("blank endpoint") << AIProtocolType::openAI << " " << "k" << std::optional<QString>()
                                    << "」还没有配置 API Endpoint。请到设置里的「AI 与模型」补充服务地址。";
}

void TestAIProfiles::readiness()
{
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, endpoint);
    QFETCH(QString, key);
    QFETCH(std::optional<QString>, modelOverride);
    QFETCH(QString, tail);
    PrefsFixture f;
    auto prefs = f.start();
    auto p = makeProfile(QStringLiteral("Svc"), protocol, endpoint, key);
    // Replaces the whole list. p is not flagged as default, so the binding below is what ties it
    // to the scenario.
    prefs->setAIServiceProfiles({p});
    prefs->saveScenarioBinding({AIScenario::emailSummary, p.id, modelOverride, std::nullopt});
    const auto text = prefs->readinessMessage(AIScenario::emailSummary);
    if (tail.isEmpty()) {
        QVERIFY(!text);
        return;
    }
    QVERIFY(text);
    QCOMPARE(*text, QStringLiteral("AI 场景「AI 邮件摘要」当前使用的服务「Svc") + tail);
}

// Takes one preferences object through four states: local ollama, a cloud service without a key,
// the same service with a key, and that state in English. Whole sentences are compared, so a
// change of wording has to be made here too.
void TestAIProfiles::setupHintAndFailureTexts()
{
    PrefsFixture f;
    auto prefs = f.start(); // the migrated ollama profile
    QCOMPARE(*prefs->aiSetupHint(),
             QStringLiteral("当前默认 AI 服务是「默认配置（已迁移）」。如果没有启动本地 Ollama，或模型「gemma2:2b」还没下载，"
                            "翻译/摘要/AI 排版会失败；也可以在「AI 与模型」里配置云端服务并填写 API Key。"));
    QCOMPARE(prefs->aiFailureMessage(QStringLiteral("翻译"), QStringLiteral("超时"), AIScenario::emailTranslate),
             QStringLiteral("翻译失败：当前使用的是本地 AI 服务「默认配置（已迁移）」。请确认 Ollama 已启动、模型「gemma2:2b」已下载，"
                            "或在设置里的「AI 与模型」配置云端服务/API Key 后设为默认。原始错误：超时"));
    auto cloud = makeProfile(QStringLiteral("Cloud"), AIProtocolType::openAI, QStringLiteral("https://c"), QString(), true);
    prefs->setAIServiceProfiles({cloud});
    // With the key missing, the message asks for one and leaves out the raw error x. Once a key is
    // set, the raw error appears again.
    QCOMPARE(prefs->aiFailureMessage(QStringLiteral("AI 排版优化"), QStringLiteral("x"), AIScenario::emailSummary),
             QStringLiteral("AI 排版优化失败：当前 AI 服务「Cloud」缺少 API Key。请到设置里的「AI 与模型」填写 API Key 并测试连接。"));
    cloud.apiKey = QStringLiteral("k");
    prefs->setAIServiceProfiles({cloud});
    QCOMPARE(prefs->aiFailureMessage(QStringLiteral("翻译"), QStringLiteral("HTTP 500"), AIScenario::emailTranslate),
             QStringLiteral("翻译失败：HTTP 500。请到设置里的「AI 与模型」测试当前服务「Cloud」。"));
    QVERIFY(!prefs->aiSetupHint());
    // In English the whole sentence is English, the service's name as the user gave it.
    StringTables::installLanguage(QStringLiteral("en"));
    // The lookup and the default locale are process-wide, and a failing QCOMPARE returns at once,
    // so a guard resets both on either way out. Otherwise later tests could compare Chinese texts
    // with English ones.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    QCOMPARE(prefs->aiFailureMessage(localized::text(QStringLiteral("ai.operation.translate")),
                                     QStringLiteral("HTTP 500"), AIScenario::emailTranslate),
             QStringLiteral("Translation failed: HTTP 500. Test the service “Cloud” under Settings › “AI & Models”."));
}

// An id that is not in the list clears the old flag and sets no new one. defaultProfile() then
// falls back to the first profile, so callers still get Nimbrel.
void TestAIProfiles::setDefaultUnknownIdLeavesNoneFlagged()
{
    PrefsFixture f;
    f.markAIMigrated();
    auto prefs = f.start();
    // Created after start(), so signals sent during start-up are not counted.
    QSignalSpy spy(prefs.get(), &UserPreferences::settingChanged);
    prefs->setDefaultProfile(makeProfile(QStringLiteral("Ghost"), AIProtocolType::openAI, QStringLiteral("https://g")));
    QCOMPARE(spy.count(), 2);
    for (const auto &p : prefs->aiServiceProfiles())
        QVERIFY(!p.isDefault);
    QCOMPARE(prefs->defaultProfile()->name, QStringLiteral("Nimbrel"));
    const auto third = prefs->aiServiceProfiles().at(2);
    prefs->setDefaultProfile(third);
    QCOMPARE(prefs->defaultProfile()->id, third.id);
}

// The stored list may hold several bindings for one scenario. Saving changes the first match, a to
// c, and leaves the later b alone. Removing takes out both, so 3 bindings become 1 and b cannot
// come into force in place of the first.
void TestAIProfiles::bindingOperations()
{
    PrefsFixture f;
    const QString id = uuid::toText(uuid::create());
    f.storeJsonData(QStringLiteral("aiScenarioBindings"),
                    QJsonArray{QJsonObject{{"scenario", "email_reply"}, {"modelOverride", "a"}},
                               QJsonObject{{"scenario", "email_summary"}},
                               QJsonObject{{"scenario", "email_reply"}, {"modelOverride", "b"}}});
    auto prefs = f.start();
    prefs->saveScenarioBinding({AIScenario::emailReply, std::nullopt, QStringLiteral("c"), std::nullopt});
    auto bindings = prefs->aiScenarioBindings();
    QCOMPARE(bindings.size(), 3);
    QCOMPARE(*bindings.at(0).modelOverride, QStringLiteral("c"));
    QCOMPARE(*bindings.at(2).modelOverride, QStringLiteral("b"));
    prefs->removeScenarioBinding(AIScenario::emailReply);
    bindings = prefs->aiScenarioBindings();
    QCOMPARE(bindings.size(), 1);
    QCOMPARE(bindings.at(0).scenario, AIScenario::emailSummary);
    const QJsonArray stored =
        QJsonDocument::fromJson(*f.defaults->dataForKey(QStringLiteral("aiScenarioBindings"))).array();
    // Fields without a value are left out of the JSON; writing them as null would make this
    // comparison fail.
    const QJsonArray expected{QJsonObject{{"scenario", "email_summary"}}};
    QCOMPARE(stored, expected);
}

ORVELLE_TEST(TestAIProfiles)
#include "test_ai_profiles.moc"
