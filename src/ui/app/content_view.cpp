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

ContentView::ContentView(EmailStore &store, UserPreferences &preferences, AppNotifications &notifications,
                         StatusBarManager &statusBar, QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_statusBar(statusBar)
{
    setObjectName(QStringLiteral("ContentView"));
    setMinimumSize(minimumWidth, minimumHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto *spacer = new QWidget(m_toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(spacer);
    m_settingsAction = m_toolBar->addAction(symbolIcon(QStringLiteral("gearshape")), QString());
    m_settingsAction->setObjectName(QStringLiteral("settings"));
    if (auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(m_settingsAction))) {
        button->setObjectName(QStringLiteral("settingsButton"));
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_settingsAction, &QAction::triggered, this, &ContentView::openSettings);
    layout->addWidget(m_toolBar);

    m_emailView = makeEmailView(store, this);
    layout->addWidget(m_emailView, 1);

    connect(&notifications, &AppNotifications::openSettings, this, &ContentView::openSettings);
    retranslate();
}

QDialog *ContentView::makeSheet(const QString &objectName)
{
    auto *sheet = new QDialog(window());
    sheet->setObjectName(objectName);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    return sheet;
}

void ContentView::openSettings()
{
    if (m_settings)
        return;
    QDialog *sheet = makeSheet(QStringLiteral("settingsSheet"));
    sheet->layout()->addWidget(makeSettingsView(SettingsTab::quick, sheet));
    sheet->setMinimumSize(820, 600);
    QSize ideal(980, 720);
    if (QScreen *screen = window()->screen() ? window()->screen() : QGuiApplication::primaryScreen())
        ideal = ideal.boundedTo(screen->availableGeometry().size()).expandedTo(sheet->minimumSize());
    sheet->resize(ideal);
    m_settings = sheet;
    sheet->show();
}

void ContentView::openOnboarding()
{
    if (m_onboarding)
        return;
    QDialog *sheet = makeSheet(QStringLiteral("onboardingSheet"));
    QPointer<QDialog> guard(sheet);
    sheet->layout()->addWidget(makeOnboardingView(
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
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->window())
                self->m_statusBar.registerMainWindow(self->window());
        },
        Qt::QueuedConnection);

    if (m_preferences.boolValue(Setting::hasCompletedOnboarding) || m_preferences.hasShownWelcome())
        return;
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
