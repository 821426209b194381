// Screenshots of the AI settings screens: the service list (with profiles and empty), the delete
// confirmation and the scenario mapping.
#include "ai_services_seed.h"
#include "aipanels/ai_connection_tester.h"
#include "aipanels/nimbrel_browser_login_connector.h"
#include "loopback_http_server.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "screenshot_registry.h"
#include "ui/ai/ai_profile_edit_view.h"
#include "ui/ai/ai_scenario_mapping_view.h"
#include "ui/ai/ai_service_management_view.h"
#include "ui_test_fixture.h"

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A stand-in gateway that keeps every login pending, so the panel shows its waiting state.
void pendingGateway()
{
    // Built on the first call and then held by the static pointer, so later scenes share one
    // server and one port. It is not deleted, so a login that outlives its scene still finds it
    // listening.
    static LoopbackHttpServer *server = [] {
        auto *s =
            new LoopbackHttpServer([](const HttpRequest &) { return HttpResponse::json(R"({"status":"pending"})"); });
        s->listen();
        return s;
    }();
    // The address is shared by the whole process and must be set before the view comes on screen,
    // because showing the view starts the login.
    NimbrelBrowserLoginConnector::setWebBase(server->baseUrl());
}

// One tester for all service scenes. The view is returned to the caller, so a tester local to the
// scene's function would be gone while the view still exists.
AiConnectionTester &tester()
{
    static AiConnectionTester instance;
    return instance;
}

void seedProfiles(UserPreferences &preferences)
{
    seedAIServices(preferences);
}

QWidget *services(ScreenshotContext &c, bool withProfiles)
{
    // Both branches write the list, so the scene does not depend on what the preferences held
    // before.
    if (withProfiles)
        seedProfiles(c.fixture.preferences());
    else
        c.fixture.preferences().setAIServiceProfiles({});
    pendingGateway();
    auto *view = new ui::AIServiceManagementView(c.fixture.preferences(), tester());
    view->state().shown();
    // The outcome is set directly, as a passed test would leave it, so the scene needs no
    // connection.
    if (withProfiles)
        view->state().setOutcome(localized::text(QStringLiteral("ai.service.test.success")), true);
    return view;
}

QWidget *deleteConfirm(ScreenshotContext &)
{
    // The sheet needs only a name, so no profile is stored for this scene.
    return new ui::DeleteConfirmSheet(QStringLiteral("OpenAI"));
}

QWidget *mapping(ScreenshotContext &c)
{
    // The seed binds the reply scenario to its third profile with 20 seconds, so that row shows
    // settings of its own.
    seedProfiles(c.fixture.preferences());
    return new ui::AIScenarioMappingView(c.fixture.preferences());
}

// A new profile starts on Ollama, so that scene opens the blank form; another protocol is shown by
// editing a finished profile, whose stored key gives the form a masked ending to show.
QWidget *editor(ScreenshotContext &, AIProtocolType protocol)
{
    if (protocol == AIProtocolType::ollama)
        return new ui::AIProfileEditView(std::nullopt);
    const QDateTime now = clock::now();
    const AIServiceProfile p =
        AIServiceProfile::make(uuid::create(), QStringLiteral("Nimbrel"), protocol, std::nullopt,
                               QStringLiteral("nb-0000000000004242"), QString(), std::nullopt, true, now, now);
    return new ui::AIProfileEditView(p);
}

} // namespace

// The last field is the readiness check; it is empty here because these scenes do not wait for an
// answer.
ORVELLE_SCREENSHOT(aiProfileEditorOllama,
                   {QStringLiteral("ai-profile-editor-ollama"),
                    QSize(620, 720),
                    [](ScreenshotContext &c) { return editor(c, AIProtocolType::ollama); },
                    {}})
ORVELLE_SCREENSHOT(aiProfileEditorNimbrel,
                   {QStringLiteral("ai-profile-editor-nimbrel"),
                    QSize(620, 720),
                    [](ScreenshotContext &c) { return editor(c, AIProtocolType::nimbrel); },
                    {}})
ORVELLE_SCREENSHOT(
    aiServices,
    {QStringLiteral("ai-services"), QSize(680, 620), [](ScreenshotContext &c) { return services(c, true); }, {}})
ORVELLE_SCREENSHOT(
    aiServicesEmpty,
    {QStringLiteral("ai-services-empty"), QSize(680, 620), [](ScreenshotContext &c) { return services(c, false); }, {}})
ORVELLE_SCREENSHOT(aiDeleteConfirm, {QStringLiteral("ai-delete-confirm"), QSize(380, 300), deleteConfirm, {}})
ORVELLE_SCREENSHOT(aiScenarioMapping, {QStringLiteral("ai-scenario-mapping"), QSize(640, 1100), mapping, {}})
