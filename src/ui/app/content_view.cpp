/*
 * Builds the content of a main window around one mail view and adds the settings button to that
 * view's toolbar. The button and the notification hub's openSettings signal both end in
 * openSettings(), which hands the mail view a size fitted to the screen. Showing the view drives
 * the rest: the status item appears, the window is registered as the main one from the event loop,
 * and the onboarding sheet may follow. A language change runs retranslate() again.
 */
#include "ui/app/content_view.h"

#include "platform/timing.h"
#include "preferences/user_preferences.h"
#include "ui/app/app_views.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

using namespace std::chrono_literals;

ContentView::ContentView(EmailView::Dependencies mail, UserPreferences &preferences, AppNotifications &notifications,
                         StatusBarManager &statusBar, QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_statusBar(statusBar)
{
    setObjectName(QStringLiteral("ContentView"));
    setMinimumSize(minimumWidth, minimumHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Both defaults must be filled in before the dependencies are moved into the mail view below.
    if (!mail.services.preferences)
        mail.services.preferences = &preferences;
    if (!mail.notifications)
        mail.notifications = &notifications;
    m_emailView = makeEmailView(std::move(mail), this);
    layout->addWidget(m_emailView, 1);

    // One toolbar per window: the settings button follows the mail view's items, at the far end.
    QToolBar *bar = m_emailView->toolBar();
    // The expanding width takes up the free room in the bar and so pushes the settings button to
    // the far end.
    auto *spacer = new QWidget(bar);
    spacer->setObjectName(QStringLiteral("settingsSpacer"));
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    m_settingsAction = bar->addAction(symbolIcon(QStringLiteral("gearshape")), QString());
    m_settingsAction->setObjectName(QStringLiteral("settings"));
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(m_settingsAction))) {
        button->setObjectName(QStringLiteral("settingsButton"));
        // Without focus on click, the keyboard focus stays where it was in the mail view.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    connect(m_settingsAction, &QAction::triggered, this, &ContentView::openSettings);

    connect(&notifications, &AppNotifications::openSettings, this, &ContentView::openSettings);
    // The action was made with an empty text, so this first call gives it its label and tooltip;
    // it needs m_settingsAction to be set.
    retranslate();
}

QToolBar *ContentView::toolBar() const
{
    return m_emailView->toolBar();
}

QDialog *ContentView::settingsSheet() const
{
    return m_emailView->settingsDialog();
}

void ContentView::openSettings()
{
    // The mail view's one settings dialog (also behind its accounts and AI sheets), on the quick tab.
    SheetSize size{QSize(820, 600), QSize(980, 720), QSize()};
    // The ideal size is cut to the screen first and raised to the minimum last, so the minimum
    // wins. With 1280×680 available it becomes 980×680; with 800×560 it becomes 820×600.
    if (QScreen *screen = window()->screen() ? window()->screen() : QGuiApplication::primaryScreen())
        size.ideal = size.ideal.boundedTo(screen->availableGeometry().size()).expandedTo(size.minimum);
    m_emailView->openSettings(QStringLiteral("quick"), size);
}

void ContentView::openOnboarding()
{
    // The pointer clears itself when the closed sheet is deleted, so this blocks a second sheet
    // only while the first one exists.
    if (m_onboarding)
        return;
    auto *sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("onboardingSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    // The finish callback holds a guarded pointer, so calling it after the sheet has gone does
    // nothing.
    QPointer<QDialog> guard(sheet);
    sheetLayout->addWidget(makeOnboardingView(
        m_preferences,
        [guard] {
            if (guard)
                guard->accept();
        },
        sheet));
    m_onboarding = sheet;
    sheet->show();
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window's content is on screen: the tray item shows, and the window becomes the main one.
    m_statusBar.showStatusItem();
    QPointer<ContentView> self(this);
    // Queued, so the registration runs after the current show event has been handled; the window
    // is looked up only then.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->window())
                self->m_statusBar.registerMainWindow(self->window());
        },
        Qt::QueuedConnection);

    if (m_preferences.boolValue(Setting::hasCompletedOnboarding) || m_preferences.hasShownWelcome())
        return;
    // Showings in quick succession can each start a timer; the test in openOnboarding() still
    // leaves a single sheet.
    timing::Timer::singleShot(300ms, this, [this] { openOnboarding(); });
}

void ContentView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void ContentView::retranslate()
{
    const QString settings = text(QStringLiteral("settings"));
    m_settingsAction->setText(menuText(settings));
    m_settingsAction->setToolTip(settings);
}

} // namespace orvelle::ui
