#pragma once
// SettingsView: the settings window. A sidebar of the nine tabs and a detail column with the
// selected tab's header and page; each selection builds the tab's page anew (settings_tab_pages.h),
// so nothing of a page's state survives leaving it. Done is the default button; Return closes the
// window except while a text field has the focus; Escape closes it too.
//
// Shown either as its own window-modal dialog (present()), bounded 820 × 600 to 1600 × 1200, or
// embedded in a presenter's sheet (makeEmbedded(), then the bounds go to that sheet and Done closes
// it). The skin and the text size of the settings restyle it in place. Main thread only.
#include "ui/settings/settings_tab.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QVBoxLayout;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

// One sidebar row: a checkable button whose accessible name is the tab's title.
class SettingsSidebarButton : public QAbstractButton
{
    Q_OBJECT
public:
    SettingsSidebarButton(SettingsTab tab, QWidget *parent = nullptr);
    SettingsTab tab() const { return m_tab; }
    void retranslate();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsTab m_tab;
};

// The detail column's header: the tab's symbol on a tile, its title and subtitle.
class SettingsDetailHeader : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsDetailHeader(QWidget *parent = nullptr);
    void setTab(SettingsTab tab);
    QLabel *titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsTab m_tab = SettingsTab::quick;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
};

class SettingsView : public QDialog
{
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{820, 600};
    static constexpr QSize maximumWindowSize{1600, 1200};

    explicit SettingsView(SettingsTab selectedTab = SettingsTab::quick, QWidget *parent = nullptr);
    ~SettingsView() override;

    // A window-modal dialog over `window` (none: an application-modal one), deleted on close.
    static SettingsView *present(SettingsTab selectedTab, QWidget *window);
    // For a presenter that wraps the view in a sheet of its own.
    static SettingsView *makeEmbedded(SettingsTab selectedTab, QWidget *parent);

    SettingsTab selectedTab() const { return m_selectedTab; }
    // Switches to the tab (a fresh page even when it is the current one), then raises the window.
    void setSelectedTab(SettingsTab tab);
    QWidget *currentPage() const { return m_page; }
    QList<SettingsSidebarButton *> sidebarButtons() const { return m_buttons; }
    QAbstractButton *doneButton() const;

    // Closes the window (or the sheet it is embedded in).
    void dismiss();

Q_SIGNALS:
    void selectedTabChanged(orvelle::ui::SettingsTab tab);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void reject() override;

private:
    void buildPage();
    void applyLook();
    void retranslate();
    bool isEmbedded() const { return !isWindow(); }

    UserPreferences &m_preferences;
    SettingsTab m_selectedTab;
    QList<SettingsSidebarButton *> m_buttons;
    QWidget *m_sidebar = nullptr;
    QLabel *m_sidebarTitle = nullptr;
    QLabel *m_sidebarSubtitle = nullptr;
    QLabel *m_version = nullptr;
    SettingsDetailHeader *m_header = nullptr;
    QVBoxLayout *m_detail = nullptr;
    QPointer<QWidget> m_page;
    QAbstractButton *m_done = nullptr;
};

} // namespace orvelle::ui
