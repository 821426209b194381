#pragma once
// The views of other view groups that the settings window embeds or opens. The settings library
// sits below them, so it reaches them only through these creators: each shows a labelled
// placeholder until the owning library installs its creator at start-up. Install before the
// first settings window opens. Main thread only; the caller owns the widget it gets.
#include "model/email_service_type.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class QWidget;

namespace orvelle::ui::settings_slots {

using ViewCreator = std::function<QWidget *(QWidget *parent)>;

// EmailRuleManagementView: embedded (no heading or Done of its own) or as a sheet.
struct RuleManagementOptions {
    bool isEmbedded = true;
    std::optional<QUuid> initialAccountId;
    QString prefilledSender;
    QString prefilledSubject;
};
using RuleManagementCreator = std::function<QWidget *(const RuleManagementOptions &options, QWidget *parent)>;
void installRuleManagementView(RuleManagementCreator creator);
QWidget *makeRuleManagementView(const RuleManagementOptions &options, QWidget *parent = nullptr);

// MCPSettingsTab().
void installMCPSettingsTab(ViewCreator creator);
QWidget *makeMCPSettingsTab(QWidget *parent = nullptr);

// EmailProviderPicker(onSelect:): onSelect runs once with the chosen provider, before it closes.
using ProviderPickerCreator =
    std::function<QWidget *(std::function<void(EmailServiceType provider)> onSelect, QWidget *parent)>;
void installProviderPicker(ProviderPickerCreator creator);
QWidget *makeProviderPicker(std::function<void(EmailServiceType provider)> onSelect, QWidget *parent = nullptr);

// EmailSignatureView(showsDoneButton: false).
void installSignatureView(ViewCreator creator);
QWidget *makeSignatureView(QWidget *parent = nullptr);

// AIServiceManagementView() and AIScenarioMappingView(preferences: shared).
void installAIServiceManagementView(ViewCreator creator);
QWidget *makeAIServiceManagementView(QWidget *parent = nullptr);
void installAIScenarioMappingView(ViewCreator creator);
QWidget *makeAIScenarioMappingView(QWidget *parent = nullptr);

// The stand-in shown until a creator is installed (object name "settingsSlotPlaceholder").
QWidget *makePlaceholder(const QString &viewName, QWidget *parent = nullptr);

} // namespace orvelle::ui::settings_slots
