/*
 * Checks the preset data and model rules attached to each AI protocol type. One table lists the
 * expected raw value, address path, timeout, authentication header and first model per type, and
 * presets() compares the lookup functions with each row. Separate slots cover what a table row
 * cannot show, such as the order of the type list and relations between two types. A second table
 * checks which model names count as able to read images. The tests read URLs as text and do not
 * contact a service.
 */
#include "model/ai_protocol_type.h"
#include "test_registry.h"

#include <QTest>
#include <QUrl>

using namespace orvelle;

// Qt Test stores column values by their meta type, so the enum is declared as one. The macro must
// stand at global scope, which is why the name is fully qualified.
Q_DECLARE_METATYPE(orvelle::AIProtocolType)

class TestAIProtocolType : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A new protocol type needs a row here as well as a new count in caseListAndRawValues(),
    // because the rows are written out by hand and not taken from allAIProtocolTypes().
    void presets_data()
    {
        QTest::addColumn<AIProtocolType>("type");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("basePath"); // "-" = no base
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("headerName");
        QTest::addColumn<QString>("emptyKeyValue");
        QTest::addColumn<bool>("openAIStyle");
        QTest::addColumn<bool>("keyPage");
        QTest::addColumn<QString>("firstModel");

        const QString bearer = QStringLiteral("Authorization");
        // The header value expected for an empty key. The trailing space belongs to it, since
        // presets() appends a key directly to this text.
        const QString bare = QStringLiteral("Bearer ");
        // Converts the plain literals to the column types. Qt Test checks each value's type
        // against its column, so an int such as 30 has to become a double before it is streamed
        // in.
        auto row = [&](const char *name, AIProtocolType t, const char *raw, const char *path, double timeout,
                       const QString &header, const QString &value, bool openAI, bool page, const char *model) {
            QTest::newRow(name) << t << QString::fromLatin1(raw) << QString::fromLatin1(path) << timeout << header
                                << value << openAI << page << QString::fromLatin1(model);
        };
        row("openAI", AIProtocolType::openAI, "openai", "/v1", 30, bearer, bare, true, false, "gpt-4o-mini");
        // The "-" path means that defaultBaseURL() returns nothing, which is different from the
        // empty path in the ollama row, where a base exists but has no path.
        row("azureOpenAI", AIProtocolType::azureOpenAI, "azure_openai", "-", 30, bearer, bare, true, false,
            "gpt-4o-mini");
        row("dashScope", AIProtocolType::dashScope, "dashscope", "/compatible-mode/v1", 60, bearer, bare, true, true,
            "qwen-flash");
        // This type still gets a Bearer header although it needs no key and is not counted as
        // OpenAI compatible.
        row("ollama", AIProtocolType::ollama, "ollama", "", 5, bearer, bare, false, false, "gemma2:2b");
        // The key goes into its own header without a prefix, so an empty key gives an empty value
        // and "k1" stays "k1". The gemini row follows the same pattern with another header name.
        row("claude", AIProtocolType::claude, "claude", "/v1", 60, QStringLiteral("x-api-key"), QString(), false,
            false, "claude-3-5-sonnet-20241022");
        // The raw value differs from the enum name; caseListAndRawValues() checks that the short
        // form is refused.
        row("nimbrel", AIProtocolType::nimbrel, "nimbrel_im", "/v1", 30, bearer, bare, true, false,
            "nimbrel-auto-flash");
        row("gemini", AIProtocolType::gemini, "gemini", "/v1beta", 60, QStringLiteral("x-goog-api-key"), QString(),
            false, false, "gemini-3-pro-preview");
        row("openRouter", AIProtocolType::openRouter, "openrouter", "/api/v1", 30, bearer, bare, true, false,
            "openai/gpt-4o-mini");
        row("zhipuAI", AIProtocolType::zhipuAI, "zhipu_ai", "/api/paas/v4", 60, bearer, bare, true, true,
            "glm-4-flash");
        // This row and the next differ in type and raw value alone. The table does not compare
        // hosts, so presetEdges() checks that their base URLs differ.
        row("miniMaxCN", AIProtocolType::miniMaxCN, "minimax_cn", "/v1", 60, bearer, bare, true, true,
            "MiniMax-M2.5");
        row("miniMaxGlobal", AIProtocolType::miniMaxGlobal, "minimax_global", "/v1", 60, bearer, bare, true, true,
            "MiniMax-M2.5");
        row("deepSeek", AIProtocolType::deepSeek, "deepseek", "/v1", 60, bearer, bare, true, true,
            "deepseek-v4-flash");
        row("moonshot", AIProtocolType::moonshot, "moonshot", "/v1", 60, bearer, bare, true, true, "moonshot-v1-8k");
        row("doubao", AIProtocolType::doubao, "doubao", "/api/v3", 60, bearer, bare, true, true,
            "doubao-1-5-pro-32k-250115");
        row("stepFun", AIProtocolType::stepFun, "stepfun", "/v1", 60, bearer, bare, true, true, "step-1-8k");
        row("xiaomi", AIProtocolType::xiaomi, "xiaomi", "/v1", 60, bearer, bare, true, true, "mimo-7b");
        row("xAI", AIProtocolType::xAI, "xai", "/v1", 30, bearer, bare, true, true, "grok-2-latest");
        row("mistral", AIProtocolType::mistral, "mistral", "/v1", 30, bearer, bare, true, true,
            "mistral-large-latest");
        // The empty model name stands for an empty suggestion list, and the base is absent as
        // well.
        row("custom", AIProtocolType::custom, "custom", "-", 60, bearer, bare, true, false, "");
    }
    void presets()
    {
        QFETCH(AIProtocolType, type);
        QFETCH(QString, raw);
        QFETCH(QString, basePath);
        QFETCH(double, timeout);
        QFETCH(QString, headerName);
        QFETCH(QString, emptyKeyValue);
        QFETCH(bool, openAIStyle);
        QFETCH(bool, keyPage);
        QFETCH(QString, firstModel);

        QCOMPARE(rawValue(type), raw);
        // Reading the raw value back must give the same type, so two types cannot share one raw
        // value without failing here.
        QCOMPARE(aiProtocolTypeFromRawValue(raw), std::optional(type));
        QCOMPARE(defaultTimeout(type), timeout);
        QCOMPARE(authHeaderName(type), headerName);
        QCOMPARE(authHeaderValue(type, QString()), emptyKeyValue);
        // With the key "k1" the result is "Bearer k1" for the Bearer types and plain "k1" for
        // those with their own key header.
        QCOMPARE(authHeaderValue(type, QStringLiteral("k1")), emptyKeyValue + QStringLiteral("k1"));
        QCOMPARE(isOpenAICompatible(type), openAIStyle);
        QCOMPARE(apiKeyPageURL(type).has_value(), keyPage);
        QCOMPARE(requiresAPIKey(type), type != AIProtocolType::ollama);
        // value(0) returns an empty string when the list is empty, where at(0) would be out of
        // range; the custom type depends on this.
        QCOMPARE(suggestedModels(type).value(0), firstModel);
        QVERIFY(!displayName(type).isEmpty());
        QVERIFY(!iconName(type).isEmpty());

        const auto base = defaultBaseURL(type);
        // Types without a base stop here because there is no URL to examine. Both such rows also
        // expect no key page, so the check at the end has nothing to test for them.
        if (basePath == QLatin1String("-")) {
            QVERIFY(!base);
            return;
        }
        QVERIFY(base);
        const QUrl url(*base);
        QVERIFY(url.isValid());
        // The path is compared exactly, so an extra slash at the end of a base URL fails the test.
        QCOMPARE(url.path(), basePath);
        // The local service is the one type reached over plain http, at a loopback address. The
        // other types with a base must use https and name a host.
        if (type == AIProtocolType::ollama) {
            QCOMPARE(*base, QStringLiteral("http://127.0.0.1:11434"));
        } else {
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QVERIFY(!url.host().isEmpty());
        }
        if (const auto page = apiKeyPageURL(type))
            QCOMPARE(QUrl(*page).scheme(), QStringLiteral("https"));
    }

    void caseListAndRawValues()
    {
        // The count matches the rows in presets_data(). Adding a type to the list changes it and
        // fails here, a reminder to extend that table too.
        QCOMPARE(allAIProtocolTypes().size(), 19);
        QCOMPARE(allAIProtocolTypes().first(), AIProtocolType::openAI);
        QCOMPARE(allAIProtocolTypes().last(), AIProtocolType::custom);
        // Lookup is case sensitive, and an unknown text gives an empty optional rather than a
        // fallback type.
        QCOMPARE(aiProtocolTypeFromRawValue(QStringLiteral("Ollama")), std::nullopt);
        QCOMPARE(aiProtocolTypeFromRawValue(QStringLiteral("nimbrel")), std::nullopt);
        QCOMPARE(aiProtocolTypeFromRawValue(QStringLiteral("nimbrel_im")), std::optional(AIProtocolType::nimbrel));
        QCOMPARE(displayName(AIProtocolType::custom), QStringLiteral("自定义（中转站）"));
        QCOMPARE(iconName(AIProtocolType::claude), QStringLiteral("brain.head.profile"));
    }

    void presetEdges()
    {
        QVERIFY(suggestedModels(AIProtocolType::custom).isEmpty());
        QCOMPARE(suggestedModels(AIProtocolType::azureOpenAI).size(), 3);
        QCOMPARE(suggestedModels(AIProtocolType::miniMaxCN), suggestedModels(AIProtocolType::miniMaxGlobal));
        QVERIFY(defaultBaseURL(AIProtocolType::miniMaxCN) != defaultBaseURL(AIProtocolType::miniMaxGlobal));
        // "Bearer " is six letters and one space, so an empty key must leave the trailing space in
        // place.
        QCOMPARE(authHeaderValue(AIProtocolType::openAI, QString()).size(), 7);

        const auto options = gatewayEndpointOptions(AIProtocolType::nimbrel);
        // Checked before the entries are read, since at() requires a valid index. The order
        // matters too: the cn entry comes first and must equal the default base URL.
        QCOMPARE(options.size(), 2);
        QCOMPARE(options.at(0).titleKey, QStringLiteral("ai.service.nimbrel.endpoint.cn"));
        QCOMPARE(options.at(1).titleKey, QStringLiteral("ai.service.nimbrel.endpoint.global"));
        // The plain string is wrapped so that both sides of the comparison are optionals of the
        // same type.
        QCOMPARE(std::optional(options.at(0).baseURL), defaultBaseURL(AIProtocolType::nimbrel));
        QVERIFY(options.at(1).baseURL.endsWith(QLatin1String("/v1")));
        QVERIFY(options.at(0).baseURL != options.at(1).baseURL);
        // The other types offer no choice of endpoint and must return an empty list.
        for (AIProtocolType t : allAIProtocolTypes())
            if (t != AIProtocolType::nimbrel)
                QVERIFY(gatewayEndpointOptions(t).isEmpty());
    }

    // Many types have one name that qualifies and a similar one that does not, such as glm-4v-plus
    // against glm-4-flash or step-1v-8k against step-1-8k. This pins down the part of the name
    // that decides.
    void vision_data()
    {
        QTest::addColumn<AIProtocolType>("type");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("vision");
        // Capitals in the model name must not change the answer; the openRouter and mistral rows
        // test this as well.
        QTest::newRow("openAI capitals") << AIProtocolType::openAI << QStringLiteral("GPT-4O-mini") << true;
        QTest::newRow("openAI 3.5") << AIProtocolType::openAI << QStringLiteral("gpt-3.5-turbo") << false;
        QTest::newRow("azure turbo") << AIProtocolType::azureOpenAI << QStringLiteral("gpt-4-turbo") << true;
        QTest::newRow("dashScope vl") << AIProtocolType::dashScope << QStringLiteral("qwen-vl-max") << true;
        QTest::newRow("dashScope plus") << AIProtocolType::dashScope << QStringLiteral("qwen-plus") << false;
        QTest::newRow("ollama llava") << AIProtocolType::ollama << QStringLiteral("llava:7b") << true;
        QTest::newRow("ollama gemma") << AIProtocolType::ollama << QStringLiteral("gemma2:2b") << false;
        QTest::newRow("claude 3") << AIProtocolType::claude << QStringLiteral("claude-3-opus-20240229") << true;
        QTest::newRow("claude 2") << AIProtocolType::claude << QStringLiteral("claude-2.1") << false;
        QTest::newRow("nimbrel 4o") << AIProtocolType::nimbrel << QStringLiteral("gpt-4o") << true;
        QTest::newRow("openRouter vl") << AIProtocolType::openRouter << QStringLiteral("qwen/qwen2.5-VL-72b") << true;
        QTest::newRow("custom plain") << AIProtocolType::custom << QStringLiteral("deepseek-chat") << false;
        QTest::newRow("gemini 2") << AIProtocolType::gemini << QStringLiteral("gemini-2.5-pro") << true;
        // The family name alone is not enough: gemini-2.5-pro qualifies and gemini-pro does not.
        QTest::newRow("gemini pro") << AIProtocolType::gemini << QStringLiteral("gemini-pro") << false;
        QTest::newRow("zhipu 4v") << AIProtocolType::zhipuAI << QStringLiteral("glm-4v-plus") << true;
        QTest::newRow("zhipu flash") << AIProtocolType::zhipuAI << QStringLiteral("glm-4-flash") << false;
        QTest::newRow("minimax m2") << AIProtocolType::miniMaxGlobal << QStringLiteral("MiniMax-M2.5") << true;
        // The name contains a part that qualifies under other types, yet the answer is false, so
        // the protocol type is weighed as well as the name.
        QTest::newRow("deepSeek vision") << AIProtocolType::deepSeek << QStringLiteral("deepseek-vision-gpt-4o") << false;
        QTest::newRow("moonshot kimi") << AIProtocolType::moonshot << QStringLiteral("kimi-latest") << true;
        QTest::newRow("moonshot v1") << AIProtocolType::moonshot << QStringLiteral("moonshot-v1-8k") << false;
        QTest::newRow("doubao pro") << AIProtocolType::doubao << QStringLiteral("doubao-pro-32k-241215") << true;
        QTest::newRow("doubao lite") << AIProtocolType::doubao << QStringLiteral("doubao-1-5-lite-32k-250115") << false;
        QTest::newRow("stepFun 1v") << AIProtocolType::stepFun << QStringLiteral("step-1v-8k") << true;
        QTest::newRow("stepFun 1") << AIProtocolType::stepFun << QStringLiteral("step-1-8k") << false;
        QTest::newRow("xiaomi vl") << AIProtocolType::xiaomi << QStringLiteral("mimo-vl") << true;
        QTest::newRow("xAI grok-2") << AIProtocolType::xAI << QStringLiteral("grok-2-latest") << true;
        QTest::newRow("xAI beta") << AIProtocolType::xAI << QStringLiteral("grok-beta") << false;
        QTest::newRow("mistral pixtral") << AIProtocolType::mistral << QStringLiteral("Pixtral-large-latest") << true;
        QTest::newRow("mistral large") << AIProtocolType::mistral << QStringLiteral("mistral-large-latest") << false;
    }
    void vision()
    {
        QFETCH(AIProtocolType, type);
        QFETCH(QString, model);
        QFETCH(bool, vision);
        // Type and model are passed together because the same name can give different answers
        // under different types.
        QCOMPARE(supportsVision(type, model), vision);
    }
};

// The moc include after this line supplies the meta-object code for the class, which is defined in
// this source file and not in a header.
ORVELLE_TEST(TestAIProtocolType)
#include "test_ai_protocol_type.moc"
