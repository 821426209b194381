/*
 * Keeps a replaceable creator for each view that other code can supply to the settings. An install
 * function stores the creator, and the matching make function calls it or, when it is empty, shows
 * a placeholder carrying the view's name. Creators stay for the whole process and are read at each
 * call, so installing one affects views made afterwards. Nothing is locked, so installs and makes
 * belong on one thread.
 */
#include "ui/settings/settings_view_slots.h"

#include "ui/common/placeholder_view.h"
#include "ui/common/ui_text.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace orvelle::ui::settings_slots {

namespace {
// A local static is built on first use, so an install that runs during static initialisation finds
// it ready.
RuleManagementCreator &ruleCreator()
{
    static RuleManagementCreator creator;
    return creator;
}
ProviderPickerCreator &pickerCreator()
{
    static ProviderPickerCreator creator;
    return creator;
}
enum class Slot { mcp, signatures, aiServices, aiScenarios };
ViewCreator &viewCreator(Slot slot)
{
    // One place for each Slot value, with aiScenarios at index 3; a new slot needs a larger array.
    static ViewCreator creators[4];
    return creators[int(slot)];
}
QWidget *make(Slot slot, const char *name, QWidget *parent)
{
    if (const ViewCreator &c = viewCreator(slot))
        return c(parent);
    return makePlaceholder(QString::fromLatin1(name), parent);
}
} // namespace

QWidget *makePlaceholder(const QString &viewName, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("settingsSlotPlaceholder"));
    auto *layout = new QVBoxLayout(page);
    QLabel *label = plainLabel(viewName, page);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    return markPlaceholderView(page);
}

void installRuleManagementView(RuleManagementCreator creator)
{
    // Installing an empty creator brings the placeholder back.
    ruleCreator() = std::move(creator);
}

QWidget *makeRuleManagementView(const RuleManagementOptions &options, QWidget *parent)
{
    if (ruleCreator())
        return ruleCreator()(options, parent);
    return makePlaceholder(QStringLiteral("EmailRuleManagementView"), parent);
}

void installMCPSettingsTab(ViewCreator creator)
{
    viewCreator(Slot::mcp) = std::move(creator);
}

QWidget *makeMCPSettingsTab(QWidget *parent)
{
    return make(Slot::mcp, "MCPSettingsTab", parent);
}

void installProviderPicker(ProviderPickerCreator creator)
{
    pickerCreator() = std::move(creator);
}

QWidget *makeProviderPicker(std::function<void(EmailServiceType provider)> onSelect, QWidget *parent)
{
    // The callback is handed on to the creator; the placeholder drops it, so no provider is ever
    // reported from there.
    if (pickerCreator())
        return pickerCreator()(std::move(onSelect), parent);
    return makePlaceholder(QStringLiteral("EmailProviderPicker"), parent);
}

void installSignatureView(ViewCreator creator)
{
    viewCreator(Slot::signatures) = std::move(creator);
}

QWidget *makeSignatureView(QWidget *parent)
{
    return make(Slot::signatures, "EmailSignatureView", parent);
}

void installAIServiceManagementView(ViewCreator creator)
{
    viewCreator(Slot::aiServices) = std::move(creator);
}

QWidget *makeAIServiceManagementView(QWidget *parent)
{
    return make(Slot::aiServices, "AIServiceManagementView", parent);
}

void installAIScenarioMappingView(ViewCreator creator)
{
    viewCreator(Slot::aiScenarios) = std::move(creator);
}

QWidget *makeAIScenarioMappingView(QWidget *parent)
{
    return make(Slot::aiScenarios, "AIScenarioMappingView", parent);
}

} // namespace orvelle::ui::settings_slots
