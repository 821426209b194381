/*
 * Makes the shell's views, choosing at each call between an installed factory and a simple
 * built-in page. The settings, About and onboarding makers first look at their factory slot; if it
 * is empty they build a centred page and, where the view can be closed or finished, add a button
 * that runs the caller's callback. The mail view has no slot and is always built directly.
 * Settings tabs travel as string keys, with one table serving both directions. Installing a
 * factory affects later calls only; views already made stay as they are.
 */
#include "ui/app/app_views.h"

#include "preferences/app_version_manager.h"
#include "preferences/user_preferences.h"
#include "ui/common/placeholder_view.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

// The one table of tab keys; settingsTabFromKey searches it in reverse, so the two directions
// cannot disagree.
QString tabKey(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::quick:
        return QStringLiteral("quick");
    case SettingsTab::features:
        return QStringLiteral("features");
    case SettingsTab::accounts:
        return QStringLiteral("accounts");
    case SettingsTab::aiModel:
        return QStringLiteral("aiModel");
    case SettingsTab::email:
        return QStringLiteral("email");
    case SettingsTab::rules:
        return QStringLiteral("rules");
    case SettingsTab::signatures:
        return QStringLiteral("signatures");
    case SettingsTab::mcp:
        return QStringLiteral("mcp");
    case SettingsTab::data:
        return QStringLiteral("data");
    }
    // Reached only by a value outside the enumeration; the switch has no default, which lets the
    // compiler warn when a new tab lacks a key.
    return QStringLiteral("quick");
}

// A centred page: a title, a line of detail and an optional button.
QWidget *page(const QString &objectName, const QString &title, const QString &detail, QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(objectName);
    auto *layout = new QVBoxLayout(view);
    // This stretch and the one added last share the spare height equally and so centre the
    // content; addButton relies on the last one being the final layout item.
    layout->addStretch();
    QLabel *heading = plainLabel(title, view);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(textStyleFont(TextStyle::title2));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    QLabel *line = plainLabel(detail, view);
    line->setObjectName(QStringLiteral("detail"));
    line->setAlignment(Qt::AlignCenter);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(line);
    layout->addStretch();
    return markPlaceholderView(view);
}

// Takes only a view built by page(), since the cast below assumes its vertical layout.
QPushButton *addButton(QWidget *view, const QString &objectName, const QString &text)
{
    auto *button = new QPushButton(text, view);
    button->setObjectName(objectName);
    auto *layout = static_cast<QVBoxLayout *>(view->layout());
    // Inserts before the closing stretch: page() leaves four items (stretch, title, detail,
    // stretch), so the first button goes to index 3, right under the detail line.
    layout->insertWidget(layout->count() - 1, button, 0, Qt::AlignCenter);
    return button;
}

// The slot is a function-local static, so it exists whenever it is first used, even by an install
// call that runs during static initialisation. The two slots below work the same way.
SettingsViewFactory &settingsFactory()
{
    static SettingsViewFactory factory;
    return factory;
}

AboutViewFactory &aboutFactory()
{
    static AboutViewFactory factory;
    return factory;
}

OnboardingViewFactory &onboardingFactory()
{
    static OnboardingViewFactory factory;
    return factory;
}

} // namespace

// An empty function clears the slot and brings the built-in page back.
void installSettingsViewFactory(SettingsViewFactory factory)
{
    settingsFactory() = std::move(factory);
}

void installAboutViewFactory(AboutViewFactory factory)
{
    aboutFactory() = std::move(factory);
}

void installOnboardingViewFactory(OnboardingViewFactory factory)
{
    onboardingFactory() = std::move(factory);
}

EmailView *makeEmailView(EmailView::Dependencies dependencies, QWidget *parent)
{
    return new EmailView(std::move(dependencies), parent);
}

std::optional<SettingsTab> settingsTabFromKey(const QString &key)
{
    // A new tab must be added to this list as well, or its key will not be recognised. The
    // comparison is case-sensitive.
    for (SettingsTab tab :
         {SettingsTab::quick, SettingsTab::features, SettingsTab::accounts, SettingsTab::aiModel, SettingsTab::email,
          SettingsTab::rules, SettingsTab::signatures, SettingsTab::mcp, SettingsTab::data})
        if (tabKey(tab) == key)
            return tab;
    return std::nullopt;
}

QWidget *makeSettingsView(SettingsTab selectedTab, QWidget *parent)
{
    if (settingsFactory())
        return settingsFactory()(selectedTab, parent);
    QWidget *view = page(QStringLiteral("SettingsView"), text(QStringLiteral("settings")), tabKey(selectedTab), parent);
    // The chosen tab is also kept as a property, so it can be read without parsing the label.
    view->setProperty("selectedTab", tabKey(selectedTab));
    return view;
}

QWidget *makeOnboardingView(UserPreferences &preferences, std::function<void()> dismiss, QWidget *parent)
{
    if (onboardingFactory())
        return onboardingFactory()(preferences, std::move(dismiss), parent);
    QWidget *view = page(QStringLiteral("OnboardingView"), text(QStringLiteral("app.name")),
                         text(QStringLiteral("onboarding.welcome")), parent);
    QPushButton *finish = addButton(view, QStringLiteral("finish"), text(QStringLiteral("onboarding.start")));
    // The preferences are captured by reference and must outlive the view. With the view as
    // context, the connection ends when it is destroyed.
    QObject::connect(finish, &QPushButton::clicked, view, [&preferences, dismiss = std::move(dismiss)] {
        // Both flags are set before the callback, so whatever dismiss runs already sees onboarding
        // as finished.
        preferences.completeOnboarding();
        preferences.markWelcomeShown();
        if (dismiss)
            dismiss();
    });
    return view;
}

QWidget *makeAboutView(std::function<void()> onClose, QWidget *parent)
{
    if (aboutFactory())
        return aboutFactory()(std::move(onClose), parent);
    QWidget *view =
        page(QStringLiteral("AboutView"), AppVersionManager::appName(), AppVersionManager::fullVersionString(), parent);
    QPushButton *close = addButton(view, QStringLiteral("close"), text(QStringLiteral("common.close")));
    QObject::connect(close, &QPushButton::clicked, view, [onClose = std::move(onClose)] {
        // An empty callback is allowed; the button then does nothing, and the view does not close
        // itself.
        if (onClose)
            onClose();
    });
    return view;
}

} // namespace orvelle::ui
