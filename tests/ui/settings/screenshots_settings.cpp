// Screenshots of the settings window: the quick, features, AI and data tabs, the memory sheet
// (over a few records of its own) and the About view.
#include "../ai/ai_services_seed.h"
#include "screenshot_registry.h"
#include "ui_test_fixture.h"

#include "ui/app/memory_monitor.h"
#include "ui/settings/about_view.h"
#include "ui/settings/memory_chart_views.h"
#include "ui/settings/settings_view.h"

#include <QDir>
#include <QStandardPaths>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

QWidget *settings(SettingsTab tab)
{
    auto *view = new SettingsView(tab);
    view->setWindowFlags(Qt::Widget);
    return view;
}

QWidget *memorySheet(ScreenshotContext &)
{
    const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                             .filePath(QStringLiteral("screenshot-memory.json"));
    QFile::remove(path);
    // Every skin and language starts from the same history.
    static double sample;
    static QDateTime stamp;
    sample = 180;
    // Twelve samples five minutes apart within the last hour, the newest ten seconds ago. The clock
    // moves only with a sample: the monitor reads it more than once per sample.
    auto *monitor = new MemoryMonitor(
        path, [] { return stamp; },
        [] {
            stamp = stamp.addSecs(300);
            return sample += (int(sample) % 3 == 0 ? -4.0 : 9.5);
        });
    stamp = QDateTime::currentDateTimeUtc().addSecs(-60 * 60 - 10);
    for (int i = 0; i < 12; ++i)
        monitor->refresh();
    auto *view = new MonitorChartView(*monitor);
    view->setWindowFlags(Qt::Widget);
    monitor->setParent(view);
    return view;
}

// The AI tab over the services the AI service list shows; the window reads the shared settings,
// which get their own services back when the scene ends.
QWidget *aiSettings()
{
    UserPreferences &shared = UserPreferences::shared();
    const QList<AIServiceProfile> profiles = shared.aiServiceProfiles();
    const QList<AIScenarioBinding> bindings = shared.aiScenarioBindings();
    seedAIServices(shared);
    ScreenshotRegistry::shared().atSceneEnd([profiles, bindings] {
        UserPreferences::shared().setAIServiceProfiles(profiles);
        UserPreferences::shared().setAIScenarioBindings(bindings);
    });
    return settings(SettingsTab::aiModel);
}

} // namespace

ORVELLE_SCREENSHOT(settingsQuick,
                   {QStringLiteral("settings-quick"),
                    QSize(980, 720),
                    [](ScreenshotContext &) { return settings(SettingsTab::quick); },
                    {}})
ORVELLE_SCREENSHOT(settingsFeatures,
                   {QStringLiteral("settings-features"),
                    QSize(980, 720),
                    [](ScreenshotContext &) { return settings(SettingsTab::features); },
                    {}})
ORVELLE_SCREENSHOT(
    settingsAI, {QStringLiteral("settings-ai"), QSize(980, 720), [](ScreenshotContext &) { return aiSettings(); }, {}})
ORVELLE_SCREENSHOT(settingsData,
                   {QStringLiteral("settings-data"),
                    QSize(980, 720),
                    [](ScreenshotContext &) { return settings(SettingsTab::data); },
                    {}})
ORVELLE_SCREENSHOT(settingsMemory, {QStringLiteral("settings-memory"), QSize(640, 560), memorySheet, {}})
ORVELLE_SCREENSHOT(
    settingsAbout,
    {QStringLiteral("settings-about"), QSize(700, 500), [](ScreenshotContext &) { return new AboutView(); }, {}})
