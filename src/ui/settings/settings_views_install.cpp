// Puts the settings window and the About view into the shell's view factory when the desktop
// module loads, in place of the shell's stand-ins.
#include "ui/app/app_views.h"
#include "ui/settings/about_view.h"
#include "ui/settings/settings_view.h"

namespace orvelle::ui {

namespace {
const bool installed = [] {
    installSettingsViewFactory(
        [](SettingsTab tab, QWidget *parent) -> QWidget * { return SettingsView::makeEmbedded(tab, parent); });
    installAboutViewFactory([](std::function<void()> onClose, QWidget *parent) -> QWidget * {
        return new AboutView(std::move(onClose), parent);
    });
    return true;
}();
} // namespace

} // namespace orvelle::ui
