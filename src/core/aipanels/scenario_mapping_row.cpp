/*
 * Keeps the editable state of one scenario's AI binding in step with the stored preferences.
 * load() fills the fields from the stored binding or from the default profile; the user operations
 * change a field and save the whole binding, mostly through store(), and then changed() is
 * emitted. The texts, the slider position and the model chips are computed on demand from these
 * fields and the profile they lead to, so they hold no state of their own.
 */
#include "aipanels/scenario_mapping_row.h"

#include "model/localized_text.h"
#include "preferences/user_preferences.h"

#include <cmath>

namespace orvelle {

namespace {
// asprintf ignores the locale, so the decimal sign is a point everywhere: 30 becomes "30.0".
QString seconds(double value)
{
    return QString::asprintf("%.1f", value);
}

// The Chinese text is itself the lookup key, so changing a literal changes the key too.
QString t(const char *key)
{
    return localized::text(QString::fromUtf8(key));
}
} // namespace

ScenarioMappingRow::ScenarioMappingRow(UserPreferences &preferences, AIScenario scenario, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_scenario(scenario)
{
    // The changed() sent from here comes before anyone can connect, so a new observer must read
    // the getters once itself.
    load();
}

void ScenarioMappingRow::load()
{
    std::optional<AIScenarioBinding> binding;
    for (const AIScenarioBinding &b : m_preferences.aiScenarioBindings())
        if (b.scenario == m_scenario) {
            binding = b;
            break;
        }
    // A binding without a profile follows the default, as the services read it.
    if (binding && binding->profileId) {
        m_useDefault = false;
        m_selectedProfileId = binding->profileId;
        m_modelOverride = binding->modelOverride.value_or(QString());
        m_timeoutOverride = binding->timeoutOverride;
    } else {
        // The default profile's id is kept here for display only; store() writes nothing while
        // m_useDefault is on.
        m_useDefault = true;
        const auto fallback = m_preferences.defaultProfile();
        m_selectedProfileId = fallback ? std::optional<QUuid>(fallback->id) : std::nullopt;
        m_modelOverride.clear();
        m_timeoutOverride.reset();
    }
    Q_EMIT changed();
}

std::optional<AIServiceProfile> ScenarioMappingRow::selectedProfile() const
{
    if (!m_selectedProfileId)
        return m_preferences.defaultProfile();
    return m_preferences.profile(*m_selectedProfileId);
}

std::optional<QUuid> ScenarioMappingRow::pickerSelection() const
{
    if (m_selectedProfileId)
        return m_selectedProfileId;
    if (const auto fallback = m_preferences.defaultProfile())
        return fallback->id;
    return std::nullopt;
}

void ScenarioMappingRow::setUseDefault(bool on)
{
    // Without this test, switching off twice would save a fresh binding over the stored one and
    // lose its model and timeout.
    if (on == m_useDefault)
        return;
    m_useDefault = on;
    if (on) {
        // This removes the stored overrides as well, so switching back off starts from the default
        // profile with no overrides.
        m_preferences.removeScenarioBinding(m_scenario);
        m_selectedProfileId.reset();
        m_modelOverride.clear();
        m_timeoutOverride.reset();
    } else if (const auto fallback = m_preferences.defaultProfile()) {
        m_selectedProfileId = fallback->id;
        m_preferences.saveScenarioBinding({m_scenario, fallback->id, std::nullopt, std::nullopt});
    }
    Q_EMIT changed();
}

void ScenarioMappingRow::pickProfile(const QUuid &id)
{
    // Only the profile changes; the model and timeout overrides are saved again with the new id.
    m_selectedProfileId = id;
    store();
}

void ScenarioMappingRow::editModel(const QString &text)
{
    m_modelOverride = text;
    store();
}

void ScenarioMappingRow::chooseModel(const std::optional<QString> &model)
{
    m_modelOverride = model.value_or(QString());
    store();
}

void ScenarioMappingRow::moveSlider(int position)
{
    const auto profile = selectedProfile();
    // The position is clamped first, so the value lies between 2 and 60 s; position 45 gives 22.5
    // s.
    const double value = double(std::clamp(position, sliderMinimum, sliderMaximum)) / 2.0;
    // Landing on the profile's own timeout drops the override, so the row follows later changes of
    // the profile. With a profile at 30 s, position 60 resets and position 61 stores 30.5.
    if (profile && std::abs(value - profile->timeout) < 0.1)
        m_timeoutOverride.reset();
    else
        m_timeoutOverride = value;
    store();
}

void ScenarioMappingRow::resetTimeout()
{
    m_timeoutOverride.reset();
    store();
}

void ScenarioMappingRow::store()
{
    // An empty model is saved as none, meaning the profile's default model. changed() goes out
    // even when nothing is saved, because the fields may have changed.
    if (!m_useDefault && m_selectedProfileId) {
        m_preferences.saveScenarioBinding(
            {m_scenario, m_selectedProfileId,
             m_modelOverride.isEmpty() ? std::nullopt : std::optional<QString>(m_modelOverride), m_timeoutOverride});
    }
    Q_EMIT changed();
}

QStringList ScenarioMappingRow::suggestedModels() const
{
    const auto profile = selectedProfile();
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // argument.
    return profile ? orvelle::suggestedModels(profile->protocolType) : QStringList();
}

bool ScenarioMappingRow::isChipMarked(const std::optional<QString> &model) const
{
    return model ? m_modelOverride == *model : m_modelOverride.isEmpty();
}

int ScenarioMappingRow::sliderPosition() const
{
    const auto profile = selectedProfile();
    const double value = m_timeoutOverride ? *m_timeoutOverride : (profile ? profile->timeout : 30.0);
    // The inverse of moveSlider(), with rounding and clamping: 22.5 s gives 45, and a profile
    // timeout of 90 s gives 120 while the text beside it still says 90.0.
    return std::clamp(int(std::lround(value * 2)), sliderMinimum, sliderMaximum);
}

QString ScenarioMappingRow::timeoutValueText() const
{
    if (m_timeoutOverride)
        return seconds(*m_timeoutOverride) + t(" 秒");
    const auto profile = selectedProfile();
    return seconds(profile ? profile->timeout : 0) + t(" 秒（默认）");
}

QString ScenarioMappingRow::modelPlaceholder() const
{
    const auto profile = selectedProfile();
    return t("例如：") + (profile ? profile->defaultModel : QString());
}

QString ScenarioMappingRow::footerText() const
{
    if (m_useDefault) {
        const auto fallback = m_preferences.defaultProfile();
        if (!fallback)
            return t("当前使用默认配置");
        return t("当前使用默认配置：") + fallback->name + QStringLiteral(" (") + fallback->defaultModel +
            QLatin1Char(')');
    }
    const auto profile = selectedProfile();
    // A chosen id may lead to no profile; the footer then stays empty.
    if (!profile)
        return {};
    const QString model = m_modelOverride.isEmpty() ? profile->defaultModel : m_modelOverride;
    const double timeout = m_timeoutOverride ? *m_timeoutOverride : profile->timeout;
    return t("使用配置：") + profile->name + t("，模型：") + model + t("，超时：") + seconds(timeout) + t("秒");
}

} // namespace orvelle
