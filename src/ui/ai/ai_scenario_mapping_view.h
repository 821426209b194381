#pragma once
// AIScenarioMappingView: one section per AI scenario, each deciding whether the scenario follows
// the default configuration or a chosen profile with its model and timeout overrides. Every change
// is stored at once; opening the view stores nothing (programmatic updates are no user edits).
// ScenarioMappingRowView lays out one ScenarioMappingRow. Main thread.
#include "aipanels/scenario_mapping_row.h"

#include <QGroupBox>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class ScenarioMappingRowView : public QGroupBox
{
    Q_OBJECT
public:
    ScenarioMappingRowView(UserPreferences &preferences, AIScenario scenario, QWidget *parent = nullptr);

    ScenarioMappingRow &row() { return m_row; }
    QCheckBox *useDefaultToggle() const { return m_useDefault; }
    QComboBox *profilePicker() const { return m_picker; }
    QLineEdit *modelField() const { return m_model; }
    QSlider *timeoutSlider() const { return m_slider; }
    QPushButton *resetButton() const { return m_reset; }
    QLabel *timeoutValue() const { return m_timeoutValue; }
    QLabel *footer() const { return m_footer; }
    QList<QToolButton *> chips() const { return m_chips; }
    QWidget *modelBlock() const { return m_modelBlock; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    UserPreferences &m_preferences;
    ScenarioMappingRow m_row;
    QCheckBox *m_useDefault = nullptr;
    QWidget *m_choice = nullptr;
    QComboBox *m_picker = nullptr;
    QWidget *m_modelBlock = nullptr;
    QLineEdit *m_model = nullptr;
    QWidget *m_chipRow = nullptr;
    QHBoxLayout *m_chipLayout = nullptr;
    QList<QToolButton *> m_chips;
    QSlider *m_slider = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_timeoutValue = nullptr;
    QLabel *m_footer = nullptr;
};

class AIScenarioMappingView : public QWidget
{
    Q_OBJECT
public:
    explicit AIScenarioMappingView(UserPreferences &preferences, QWidget *parent = nullptr);
    QList<ScenarioMappingRowView *> rows() const { return m_rows; }

private:
    QList<ScenarioMappingRowView *> m_rows;
};

} // namespace orvelle::ui
