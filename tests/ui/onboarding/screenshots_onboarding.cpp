// Screenshots of the account screens and the onboarding: the form adding and editing, the accounts
// tab, the manager, the provider picker and the three onboarding steps.
#include "screenshot_registry.h"
#include "ui_test_fixture.h"

#include "store/email_store.h"
#include "ui/onboarding/email_provider_picker.h"
#include "ui/onboarding/onboarding_view.h"
#include "ui/settings/account_edit_form_sheet.h"
#include "ui/settings/account_views.h"
#include "viewmodel/email_account_view_model.h"

#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Builds the widgets that the screenshot entries at the end register under a name and a size.
// form() and accountList() get their view model from viewModel(), which waits for the store to
// load its accounts and then creates a model owned by the given holder. Both put their view into
// that holder with a margin-free layout, so the view fills the picture. The onboarding and picker
// entries return their view directly, without a holder.
EmailAccountViewModel *viewModel(ScreenshotContext &c, QObject *owner)
{
    QCoro::waitFor(c.fixture.store().loadAccounts());
    auto *vm = new EmailAccountViewModel(EmailAccountViewModel::Services{&c.fixture.store()}, owner);
    return vm;
}

QWidget *form(ScreenshotContext &c, bool edit)
{
    // The holder comes first because the view model and the sheet both take it as their parent.
    auto *holder = new QWidget;
    EmailAccountViewModel *vm = viewModel(c, holder);
    if (edit) {
        // The lookup result is dereferenced directly, so the seeded account must already be in the
        // store; viewModel() has waited for that.
        vm->loadAccountForEditing(*c.fixture.store().account(c.seed.account));
    } else {
        vm->startAddingAccount();
        vm->setServiceType(EmailServiceType::gmail);
        vm->serviceTypeChanged();
        vm->setEmailAddress(QStringLiteral("lin.wei@gmail.com"));
    }
    auto *sheet = new AccountEditFormSheet(*vm, nullptr, holder);
    // As a plain widget the sheet sits inside the holder's layout instead of opening as a window
    // of its own.
    sheet->setWindowFlags(Qt::Widget);
    holder->setObjectName(QStringLiteral("formHolder"));
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    return holder;
}

template<typename View> QWidget *accountList(ScreenshotContext &c)
{
    auto *holder = new QWidget;
    EmailAccountViewModel *vm = viewModel(c, holder);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // View can be any type that is constructed from these services and a parent widget.
    layout->addWidget(new View(AccountListBase::Services{vm, nullptr}, holder));
    return holder;
}

QWidget *onboarding(ScreenshotContext &c, int step)
{
    auto *view = new OnboardingView(c.fixture.preferences(), c.fixture.store(), {});
    // Steps count from 0, so the entries onboarding-1 to onboarding-3 pass 0 to 2.
    view->setCurrentStep(step);
    return view;
}

} // namespace

ORVELLE_SCREENSHOT(
    accountFormAdd,
    {QStringLiteral("account-form-add"), QSize(600, 720), [](ScreenshotContext &c) { return form(c, false); }, {}})
ORVELLE_SCREENSHOT(
    accountFormEdit,
    {QStringLiteral("account-form-edit"), QSize(600, 900), [](ScreenshotContext &c) { return form(c, true); }, {}})
ORVELLE_SCREENSHOT(accountsTab, {QStringLiteral("accounts-tab"), QSize(760, 560), accountList<AccountSettingsTab>, {}})
ORVELLE_SCREENSHOT(accountManager,
                   {QStringLiteral("account-manager"), QSize(720, 540), accountList<EmailAccountManagementView>, {}})
ORVELLE_SCREENSHOT(providerPicker,
                   {QStringLiteral("provider-picker"),
                    QSize(620, 520),
                    [](ScreenshotContext &) -> QWidget * {
                        auto *picker = new EmailProviderPicker({});
                        picker->setWindowFlags(Qt::Widget);
                        return picker;
                    },
                    {}})
ORVELLE_SCREENSHOT(
    onboarding1,
    {QStringLiteral("onboarding-1"), QSize(560, 460), [](ScreenshotContext &c) { return onboarding(c, 0); }, {}})
ORVELLE_SCREENSHOT(
    onboarding2,
    {QStringLiteral("onboarding-2"), QSize(560, 460), [](ScreenshotContext &c) { return onboarding(c, 1); }, {}})
ORVELLE_SCREENSHOT(
    onboarding3,
    {QStringLiteral("onboarding-3"), QSize(560, 460), [](ScreenshotContext &c) { return onboarding(c, 2); }, {}})
