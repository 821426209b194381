#pragma once
// QuickSettingsTab: launch at login, the interface text size, the visual skin and the language.
// Every control writes its setting at once; launch at login also goes through AppLaunchService,
// whose error shows in red until the next try. The Dock-icon row does not exist on Linux (its
// value is kept). A stored value that names no option shows no selection (the mist card for the
// skin) and is not rewritten. Main thread only; the services must outlive the tab.
#include "preferences/app_visual_skin.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QLabel;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class AppLaunchService;
class FormSection;
class SegmentedPicker;
class SwitchToggle;

// One skin's card: a preview in the card skin's own colours, title, description and a check
// mark when selected.
class VisualSkinCard : public QAbstractButton
{
    Q_OBJECT
public:
    VisualSkinCard(AppVisualSkin skin, QWidget *parent = nullptr);
    AppVisualSkin skin() const { return m_skin; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppVisualSkin m_skin;
};

// The cards in as many columns of at least 148 px as fit, 10 px apart.
class VisualSkinGrid : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumColumnWidth = 148;
    static constexpr int spacing = 10;
    explicit VisualSkinGrid(QWidget *parent = nullptr);
    QList<VisualSkinCard *> cards() const { return m_cards; }
    int columnCount() const { return m_columns; }
    static int columnsForWidth(int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void skinChosen(orvelle::AppVisualSkin skin);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout(int columns);
    QList<VisualSkinCard *> m_cards;
    QGridLayout *m_grid = nullptr;
    int m_columns = 0;
};

class QuickSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit QuickSettingsTab(QWidget *parent = nullptr);
    QuickSettingsTab(UserPreferences &preferences, AppLaunchService &launchService, QWidget *parent = nullptr);

    SwitchToggle *launchAtLoginSwitch() const { return m_launchAtLogin; }
    QLabel *launchErrorLabel() const { return m_launchError; }
    SegmentedPicker *fontScalePicker() const { return m_fontScale; }
    VisualSkinGrid *skinGrid() const { return m_skins; }
    QComboBox *languagePicker() const { return m_language; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void retranslate();

    UserPreferences &m_preferences;
    AppLaunchService &m_launch;
    FormSection *m_general = nullptr;
    FormSection *m_fontSection = nullptr;
    FormSection *m_skinSection = nullptr;
    FormSection *m_languageSection = nullptr;
    QLabel *m_launchLabel = nullptr;
    SwitchToggle *m_launchAtLogin = nullptr;
    QLabel *m_launchError = nullptr;
    SegmentedPicker *m_fontScale = nullptr;
    VisualSkinGrid *m_skins = nullptr;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_language = nullptr;
};

} // namespace orvelle::ui
