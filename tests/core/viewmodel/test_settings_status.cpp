// Core halves of the settings window: the AI tab's five status cases and the memory chart's
// geometry (scale, positions, labels and colour bands).
#include "test_registry.h"
#include "view_model_fixture.h"

#include "model/ai_protocol_type.h"
#include "viewmodel/ai_model_status.h"
#include "viewmodel/memory_chart_geometry.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// The profile is marked as the default and gets a fresh id; the arguments are the parts that
// decide its status.
AIServiceProfile profile(AIProtocolType protocol, const QString &endpoint, const QString &model, const QString &key)
{
    AIServiceProfile p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("Main");
    p.protocolType = protocol;
    p.endpoint = endpoint;
    p.defaultModel = model;
    p.apiKey = key;
    p.isDefault = true;
    return p;
}

// The start is a fixed UTC instant, so neither the clock nor the time zone affects the result.
// Sample i lies i * secondsApart seconds later, and the cast makes that product 64 bits wide.
QList<MemoryChartSample> samples(const QList<double> &values, int secondsApart = 60)
{
    QList<MemoryChartSample> out;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < values.size(); ++i)
        out.append({start.addSecs(qint64(i) * secondsApart), values.at(i)});
    return out;
}
} // namespace

class TestSettingsStatus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aiStatusCases_data();
    void aiStatusCases();
    void oneRecordSitsAtTheBottomLeft();
    void valueLabelsSpanAtLeast100();
    void timeLabelPositions_data();
    void timeLabelPositions();
    void colourBands_data();
    void colourBands();
    void positionsSpanThePlotArea();
};

void TestSettingsStatus::aiStatusCases_data()
{
    QTest::addColumn<QString>("setup");
    // The enum travels as an int, which needs no metatype declaration to be a test column.
    QTest::addColumn<int>("statusCase");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("titleStart");
    QTest::newRow("no profile") << "none" << int(AIModelStatus::Case::noProfile) << "exclamationmark.triangle.fill"
                                << "尚未配置 AI 服务";
    // An empty title here tells the test to expect the title to equal the detail text.
    QTest::newRow("no endpoint") << "broken" << int(AIModelStatus::Case::notReady) << "exclamationmark.triangle.fill"
                                 << "";
    // This profile has an empty key and still counts as ready.
    QTest::newRow("ollama") << "ollama" << int(AIModelStatus::Case::readyOllama) << "server.rack"
                            << "默认使用本地 Ollama";
    QTest::newRow("gateway") << "nimbrel" << int(AIModelStatus::Case::readyNimbrel) << "safari"
                             << "默认使用 Nimbrel";
    QTest::newRow("other") << "openai" << int(AIModelStatus::Case::ready) << "checkmark.circle.fill"
                           << "默认 AI 服务已配置";
}

void TestSettingsStatus::aiStatusCases()
{
    QFETCH(QString, setup);
    QFETCH(int, statusCase);
    QFETCH(QString, icon);
    QFETCH(QString, titleStart);
    ViewModelFixture f(QStringLiteral("ai-status"));
    UserPreferences &prefs = f.preferences();
    // The list is emptied first, so the "none" row needs no branch of its own below.
    prefs.setAIServiceProfiles({});
    // Model and key are filled in, so the missing endpoint is the only reason for this profile not
    // to be ready.
    if (setup == "broken")
        prefs.setAIServiceProfiles({profile(AIProtocolType::openAI, QString(), QStringLiteral("gpt"), "k")});
    else if (setup == "ollama")
        prefs.setAIServiceProfiles(
            {profile(AIProtocolType::ollama, QStringLiteral("http://127.0.0.1:11434"), QStringLiteral("qwen"), {})});
    else if (setup == "nimbrel")
        prefs.setAIServiceProfiles(
            {profile(AIProtocolType::nimbrel, QStringLiteral("https://gateway.example"), QStringLiteral("m"), "k")});
    else if (setup == "openai")
        prefs.setAIServiceProfiles(
            {profile(AIProtocolType::openAI, QStringLiteral("https://api.example/v1"), QStringLiteral("gpt"), "k")});
    const AIModelStatus status = aiModelStatus(prefs);
    QCOMPARE(int(status.statusCase), statusCase);
    QCOMPARE(status.icon, icon);
    // The column is compared for equality, so it has to hold the complete title and not just its
    // beginning.
    if (!titleStart.isEmpty())
        QCOMPARE(status.title, titleStart);
    else
        QCOMPARE(status.title, status.detail); // the readiness sentence, twice
    QVERIFY(!status.detail.isEmpty());
    if (setup == "openai")
        QVERIFY2(status.detail.endsWith(QStringLiteral("）。建议在「管理 AI 服务」里点一次测试连接。")),
                 qPrintable(status.detail));
    if (setup == "nimbrel")
        QVERIFY(status.detail.contains(QStringLiteral("Nimbrel 浏览器连接")));
    // Blue is for the local service, orange for both cases that cannot be used yet, and green for
    // the remaining two.
    QCOMPARE(int(status.color),
             setup == "ollama"                          ? int(AIModelStatus::Color::blue)
                 : setup == "none" || setup == "broken" ? int(AIModelStatus::Color::orange)
                                                        : int(AIModelStatus::Color::green));
}

void TestSettingsStatus::oneRecordSitsAtTheBottomLeft()
{
    // The plot keeps a margin of 20 on each side, so in a chart of 400 by 250 the bottom left
    // corner is x 20 and y 250 - 20 = 230.
    const MemoryChartGeometry g = memoryChartGeometry(samples({300.7}), 400, 250);
    QCOMPARE(g.points.size(), 1);
    QCOMPARE(g.points.at(0), QPointF(20, 230));
    QVERIFY(!g.drawsLine);
    // The value 300.7 is labelled 300, so the fraction is dropped and not rounded. Even a single
    // value gets a range of 100, in four steps of 25.
    QCOMPARE(g.valueLabels, (QStringList{"300", "325", "350", "375", "400"}));
    QCOMPARE(g.timeLabelIndices, QList<int>{0});
    QVERIFY(memoryChartGeometry({}, 400, 250).points.isEmpty());
}

void TestSettingsStatus::valueLabelsSpanAtLeast100()
{
    // The values span only 10, so the range is widened upwards: the minimum stays at 500 and the
    // maximum becomes 600.
    const MemoryChartGeometry g = memoryChartGeometry(samples({500, 510, 505}), 400, 250);
    QCOMPARE(g.minMemory, 500.0);
    QCOMPARE(g.maxMemory, 600.0);
    // Grid lines run from the lowest value to the highest. As y grows downwards, the first is at
    // 230 and the last at 20.
    QCOMPARE(g.gridY.first(), 230.0);
    QCOMPARE(g.gridY.last(), 20.0);
    QVERIFY(g.drawsLine);
}

void TestSettingsStatus::timeLabelPositions_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("indices");
    // Twelve samples get five labels two apart, in line with 12 / 5 rounded down, so the last
    // label belongs to sample 8 and not to sample 11. With five samples or fewer each one is
    // labelled.
    QTest::newRow("twelve") << 12 << QList<int>{0, 2, 4, 6, 8};
    QTest::newRow("three") << 3 << QList<int>{0, 1, 2};
    QTest::newRow("five") << 5 << QList<int>{0, 1, 2, 3, 4};
}

void TestSettingsStatus::timeLabelPositions()
{
    QFETCH(int, count);
    QFETCH(QList<int>, indices);
    // The round brackets make count copies of 400.0; braces would be read as a list of two
    // elements.
    QList<double> values(count, 400.0);
    QCOMPARE(memoryChartGeometry(samples(values), 400, 250).timeLabelIndices, indices);
}

void TestSettingsStatus::colourBands_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("point");
    QTest::addColumn<int>("line");
    // Each limit belongs to the band above it: 2047.9 is still green and 2048.0 is already orange.
    QTest::newRow("below 2048") << 2047.9 << int(MemoryBand::green) << int(MemoryBand::green);
    QTest::newRow("2048") << 2048.0 << int(MemoryBand::orange) << int(MemoryBand::orange);
    QTest::newRow("4096") << 4096.0 << int(MemoryBand::red) << int(MemoryBand::red);
    // Points have a fourth band from 6144 on, while the line stays red.
    QTest::newRow("6144") << 6144.0 << int(MemoryBand::purple) << int(MemoryBand::red);
}

void TestSettingsStatus::colourBands()
{
    QFETCH(double, value);
    QFETCH(int, point);
    QFETCH(int, line);
    QCOMPARE(int(memoryPointBand(value)), point);
    QCOMPARE(int(memoryLineBand(value)), line);
    // Two equal samples leave no doubt about which value decides the line's band, and the geometry
    // must agree with the two band functions.
    const MemoryChartGeometry g = memoryChartGeometry(samples({value, value}), 400, 250);
    QCOMPARE(int(g.lineBand), line);
    QCOMPARE(int(g.pointBands.at(0)), point);
}

void TestSettingsStatus::positionsSpanThePlotArea()
{
    // A width of 440 leaves 400 between the margins, so three samples lie at x 20, 220 and 420.
    // The values span 200, which needs no widening: 100 sits at the bottom and 300 at the top.
    const MemoryChartGeometry g = memoryChartGeometry(samples({100, 300, 200}), 440, 250);
    QCOMPARE(g.points.at(0), QPointF(20, 230));
    QCOMPARE(g.points.at(2).x(), 420.0);
    QCOMPARE(g.points.at(1), QPointF(220, 20));
}

ORVELLE_TEST(TestSettingsStatus)
#include "test_settings_status.moc"
