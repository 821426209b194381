#pragma once
// A main-window view model over a UiTestFixture's store (loaded from its rows), with services of its own (offline mail
// service, lock with a scripted authenticator, no push), for the sidebar widgets' tests and
// screenshots.
#include "database/email_thread_service.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "transport/email_service.h"
#include "viewmodel/email_view_model.h"

#include <QObject>
#include <memory>

namespace orvelle::test {

class UiTestFixture;

class SidebarViewModelRig : public QObject
{
public:
    explicit SidebarViewModelRig(UiTestFixture &fixture, QObject *parent = nullptr);
    ~SidebarViewModelRig() override;

    EmailViewModel &viewModel() { return *m_viewModel; }
    EmailPrivacyLockService &lock() { return *m_lock; }

private:
    std::unique_ptr<EmailService> m_mail;
    std::unique_ptr<EmailImageDisplayPreferences> m_images;
    std::unique_ptr<EmailPrivacyLockService> m_lock;
    std::unique_ptr<EmailThreadService> m_threads;
    std::unique_ptr<EmailViewModel> m_viewModel;
};

} // namespace orvelle::test
