#pragma once
// One scenario of the AI scenario mapping: whether it follows the default configuration or a
// chosen profile with its model and timeout overrides, and the texts of its section. Loading
// reads the stored binding and stores nothing; only the user operations store (or remove) the
// binding. A binding that names no profile counts as none. The timeout slider works in integer
// steps of 0.5 s (position = seconds × 2, from 4 to 120). Main thread.
#include "model/ai_service_profile.h"

#include <QObject>
#include <QStringList>
#include <optional>

namespace orvelle {

class UserPreferences;

class ScenarioMappingRow : public QObject
{
    Q_OBJECT
public:
    static constexpr int sliderMinimum = 4;   // 2 s
    static constexpr int sliderMaximum = 120; // 60 s

    ScenarioMappingRow(UserPreferences &preferences, AIScenario scenario, QObject *parent = nullptr);

    AIScenario scenario() const { return m_scenario; }
    // Coming on screen: the state from the stored binding.
    void load();

    bool useDefault() const { return m_useDefault; }
    const std::optional<QUuid> &selectedProfileId() const { return m_selectedProfileId; }
    const QString &modelOverride() const { return m_modelOverride; }
    const std::optional<double> &timeoutOverride() const { return m_timeoutOverride; }
    std::optional<AIServiceProfile> selectedProfile() const;
    // The picker's value: none matches no option.
    std::optional<QUuid> pickerSelection() const;

    // User operations.
    void setUseDefault(bool on);
    void pickProfile(const QUuid &id);
    void editModel(const QString &text);
    // The chips: "使用默认" (none) or a suggested model.
    void chooseModel(const std::optional<QString> &model);
    void moveSlider(int position);
    void resetTimeout();

    // The chips of the selected profile's protocol (empty: no chip row); the first is "使用默认".
    QStringList suggestedModels() const;
    bool isChipMarked(const std::optional<QString> &model) const;
    int sliderPosition() const;
    QString timeoutValueText() const;
    bool timeoutIsProfileDefault() const { return !m_timeoutOverride; }
    QString footerText() const;
    QString modelPlaceholder() const;

Q_SIGNALS:
    void changed();

private:
    void store();

    UserPreferences &m_preferences;
    AIScenario m_scenario;
    std::optional<QUuid> m_selectedProfileId;
    QString m_modelOverride;
    std::optional<double> m_timeoutOverride;
    bool m_useDefault = true;
};

} // namespace orvelle
