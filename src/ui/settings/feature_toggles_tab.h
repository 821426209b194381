#pragma once
// FeatureTogglesTab: three switches for action items, internal notes and the tag system, each
// bound to its setting (written at every toggle) and tinted with the skin's accent colour.
// Main thread only; the settings object must outlive the tab.
#include <QList>
#include <QWidget>

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class SwitchToggle;

class FeatureTogglesTab : public QWidget
{
    Q_OBJECT
public:
    explicit FeatureTogglesTab(QWidget *parent = nullptr);
    explicit FeatureTogglesTab(UserPreferences &preferences, QWidget *parent = nullptr);
    // actionItems, internalNotes, tagSystem.
    QList<SwitchToggle *> switches() const { return m_switches; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    QList<SwitchToggle *> m_switches;
};

} // namespace orvelle::ui
