// Screenshots of the home view (with cards and empty), the dashboard, the feature tour's first and
// last pages and the welcome sheet.
#include "home_samples.h"
#include "screenshot_registry.h"
#include "ui_test_fixture.h"

#include "ui/onboarding/email_dashboard_view.h"
#include "ui/onboarding/email_home_view.h"
#include "ui/onboarding/feature_intro_view.h"
#include "ui/onboarding/welcome_view.h"

#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The model and view are both children of the returned holder, so deleting the holder frees them.
// The view keeps to the model passed by reference, which is filled first so that the view is built
// over data already in place.
template<typename View> QWidget *overSamples(QList<EmailMessage> messages)
{
    auto *holder = new QWidget;
    auto *model = new HomeDashboardModel(homeEnvironment(), holder);
    model->setMessages(std::move(messages));
    auto *layout = new QVBoxLayout(holder);
    // Without zero margins the style's default spacing would frame the view and shrink it within
    // the requested size.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new View(*model, holder));
    return holder;
}

QWidget *tourPage(int page)
{
    auto *tour = new ui::FeatureIntroView;
    // Plain widget flags replace any window or dialog type the tour sets for itself, so it can be
    // shown as ordinary content.
    tour->setWindowFlags(Qt::Widget);
    tour->setCurrentIndex(page);
    return tour;
}

// Reports true only once both opacity and scale have reached 1.0, so a page still fading or
// growing in does not count. A widget of another type fails the cast and gives false.
bool settled(QWidget *w)
{
    auto *tour = qobject_cast<ui::FeatureIntroView *>(w);
    return tour && tour->opacity() >= 1.0 && tour->scale() >= 1.0;
}

} // namespace

// The last field is the readiness check: the tour entries pass settled, the others nullptr. Tour
// pages count from zero, so feature-intro-4 asks for index 3. The home-empty entry still holds one
// message, but without a summary.
ORVELLE_SCREENSHOT(home,
                   {QStringLiteral("home"), QSize(760, 1000),
                    [](ScreenshotContext &) { return overSamples<ui::EmailHomeView>(homeSamples()); }, nullptr})
ORVELLE_SCREENSHOT(homeEmpty,
                   {QStringLiteral("home-empty"), QSize(760, 640),
                    [](ScreenshotContext &) { return overSamples<ui::EmailHomeView>({homeMessage(5, false)}); },
                    nullptr})
ORVELLE_SCREENSHOT(dashboard,
                   {QStringLiteral("dashboard"), QSize(900, 1100),
                    [](ScreenshotContext &) { return overSamples<ui::EmailDashboardView>(homeSamples()); }, nullptr})
ORVELLE_SCREENSHOT(featureIntro1,
                   {QStringLiteral("feature-intro-1"), QSize(700, 550), [](ScreenshotContext &) { return tourPage(0); },
                    settled})
ORVELLE_SCREENSHOT(featureIntro4,
                   {QStringLiteral("feature-intro-4"), QSize(700, 550), [](ScreenshotContext &) { return tourPage(3); },
                    settled})
ORVELLE_SCREENSHOT(welcome,
                   {QStringLiteral("welcome"), QSize(600, 500),
                    [](ScreenshotContext &c) -> QWidget * {
                        // Preferences come from the context's fixture and are passed by address,
                        // not created here.
                        auto *w = new ui::WelcomeView(&c.fixture.preferences());
                        w->setWindowFlags(Qt::Widget);
                        return w;
                    },
                    nullptr})
