#pragma once
// A window's view model over a widget-test fixture: its own lock, image choices, threads and an
// offline mail service (no password stored, so nothing reaches a server).
#include "ui_test_fixture.h"

#include "database/email_thread_service.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "transport/email_service.h"
#include "viewmodel/email_view_model.h"

#include <memory>

namespace orvelle::test {

class ViewModelHarness
{
public:
    explicit ViewModelHarness(UiTestFixture &fixture);
    ~ViewModelHarness();
    EmailViewModel &vm() { return *m_vm; }

private:
    std::unique_ptr<EmailImageDisplayPreferences> m_images;
    std::unique_ptr<EmailPrivacyLockService> m_lock;
    std::unique_ptr<EmailThreadService> m_threads;
    std::unique_ptr<EmailService> m_mail;
    std::unique_ptr<EmailViewModel> m_vm;
};

} // namespace orvelle::test
