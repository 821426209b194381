#pragma once
// The views the application shell hosts, made in one place: the main mail view, the settings,
// the onboarding and the About view. Until their own subsystems provide them the last three are
// simple titled pages, so the shell is whole.
// Main thread only; the caller owns what it gets.
#include "ui/mainwindow/email_view.h"

#include <QSize>
#include <functional>

class QWidget;

namespace orvelle {
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

enum class SettingsTab { quick, features, accounts, aiModel, email, rules, signatures, mcp, data };

// EmailView(): the whole mail interface; null services are the process-wide ones.
EmailView *makeEmailView(EmailView::Dependencies dependencies, QWidget *parent = nullptr);
// The tab of a settings key ("quick", "accounts", "aiModel", ...); none for an unknown key.
std::optional<SettingsTab> settingsTabFromKey(const QString &key);
// SettingsView(selectedTab:).
QWidget *makeSettingsView(SettingsTab selectedTab, QWidget *parent = nullptr);
// OnboardingView(): finishing it marks both onboarding flags of the preferences, then calls
// dismiss.
QWidget *makeOnboardingView(UserPreferences &preferences, std::function<void()> dismiss, QWidget *parent = nullptr);
// AboutView(onClose:): onClose runs when the user closes it from inside.
QWidget *makeAboutView(std::function<void()> onClose, QWidget *parent = nullptr);
// AboutView.windowSize: the About window's fixed content size.
inline constexpr QSize aboutViewWindowSize{700, 500};

// The view groups above the shell install their real views here when the desktop module loads;
// until then the stand-ins above are made.
using SettingsViewFactory = std::function<QWidget *(SettingsTab selectedTab, QWidget *parent)>;
void installSettingsViewFactory(SettingsViewFactory factory);
using AboutViewFactory = std::function<QWidget *(std::function<void()> onClose, QWidget *parent)>;
void installAboutViewFactory(AboutViewFactory factory);
using OnboardingViewFactory =
    std::function<QWidget *(UserPreferences &preferences, std::function<void()> dismiss, QWidget *parent)>;
void installOnboardingViewFactory(OnboardingViewFactory factory);

} // namespace orvelle::ui
