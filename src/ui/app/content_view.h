#pragma once
// ContentView: the root view of every main window. It wraps the main mail view with what belongs
// to the window: a toolbar button that opens the settings, the settings sheet (window-modal, on
// the quick tab, at least 820×600 and 980×720 where the screen has room), the first-run onboarding
// sheet (0.3 s after each showing while neither "hasCompletedOnboarding" nor "hasShownWelcome" is
// set), a minimum size of 720×520, and the hand-over of its window to the StatusBarManager. The
// interface text size is the application font, which the SkinApplier keeps current.
// Main thread only.
#include <QDialog>
#include <QPointer>
#include <QWidget>

class QAction;
class QToolBar;

namespace orvelle {
class EmailStore;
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

    ContentView(EmailStore &store, UserPreferences &preferences, AppNotifications &notifications,
                StatusBarManager &statusBar, QWidget *parent = nullptr);

    QWidget *emailView() const { return m_emailView; }
    QAction *settingsAction() const { return m_settingsAction; }
    QDialog *settingsSheet() const { return m_settings; }
    QDialog *onboardingSheet() const { return m_onboarding; }

    void openSettings();
    void openOnboarding();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    QDialog *makeSheet(const QString &objectName);

    UserPreferences &m_preferences;
    StatusBarManager &m_statusBar;
    QToolBar *m_toolBar;
    QAction *m_settingsAction;
    QWidget *m_emailView;
    QPointer<QDialog> m_settings;
    QPointer<QDialog> m_onboarding;
};

} // namespace orvelle::ui
