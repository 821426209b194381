#pragma once
// ContentView: the root view of every main window. It wraps the main mail view (EmailView) with
// what belongs to the window: a settings button at the end of the mail view's toolbar, the
// settings sheet (the mail view's one settings dialog, on the quick tab, at least 820×600 and
// 980×720 where the screen has room), the first-run onboarding sheet (0.3 s after each showing
// while neither "hasCompletedOnboarding" nor "hasShownWelcome" is set), a minimum size of 720×520,
// and the hand-over of its window to the StatusBarManager. The interface text size is the
// application font, which the SkinApplier keeps current.
// Main thread only.
#include "ui/mainwindow/email_view.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QAction;
class QToolBar;

namespace orvelle {
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class AppNotifications;
class StatusBarManager;

class ContentView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 520;

    // The mail view's services; its preferences and event hub, when null, are the given ones.
    ContentView(EmailView::Dependencies mail, UserPreferences &preferences, AppNotifications &notifications,
                StatusBarManager &statusBar, QWidget *parent = nullptr);

    EmailView *emailView() const { return m_emailView; }
    // The window's toolbar: the mail view's, ending in the settings button. The main window adds it.
    QToolBar *toolBar() const;
    QAction *settingsAction() const { return m_settingsAction; }
    QDialog *settingsSheet() const;
    QDialog *onboardingSheet() const { return m_onboarding; }

    void openSettings();
    void openOnboarding();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    UserPreferences &m_preferences;
    StatusBarManager &m_statusBar;
    EmailView *m_emailView;
    QAction *m_settingsAction;
    QPointer<QDialog> m_onboarding;
};

} // namespace orvelle::ui
