// Puts the onboarding into the shell's view factory and the provider picker into the settings
// window's slot when the desktop module loads.
#include "store/email_store.h"
#include "ui/app/app_views.h"
#include "ui/onboarding/email_provider_picker.h"
#include "ui/onboarding/onboarding_view.h"
#include "ui/settings/settings_view_slots.h"

namespace orvelle::ui {

namespace {
const bool installed = [] {
    installOnboardingViewFactory(
        [](UserPreferences &preferences, std::function<void()> dismiss, QWidget *parent) -> QWidget * {
            return new OnboardingView(preferences, EmailStore::shared(), std::move(dismiss), parent);
        });
    settings_slots::installProviderPicker(
        [](std::function<void(EmailServiceType)> onSelect, QWidget *parent) -> QWidget * {
            return new EmailProviderPicker(std::move(onSelect), parent);
        });
    return true;
}();
} // namespace

} // namespace orvelle::ui
