#pragma once
// The services of a window's EmailViewModel over a UiTestFixture's store: the fixture's settings,
// a lock whose authenticator answers as a test says (yes, no, cancel), image choices, threads and
// an offline mail service (no stored password, so nothing reaches a server by accident).
#include "rules/device_owner_authenticator.h"
#include "viewmodel/email_view_model.h"

#include <QCoroTask>
#include <memory>

namespace orvelle {
class EmailImageDisplayPreferences;
class EmailPrivacyLockService;
class EmailService;
class EmailThreadService;
} // namespace orvelle

namespace orvelle::test {

class UiTestFixture;
struct MailSeedResult;

class AnsweringAuthenticator : public DeviceOwnerAuthenticator
{
public:
    enum class Answer { yes, no, cancel };
    Answer answer = Answer::yes;
    // How long the owner takes to answer (0: at once).
    int answerAfterMs = 0;
    int asked = 0;
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString prompt) override;
};

class MainViewEnvironment
{
public:
    explicit MainViewEnvironment(UiTestFixture &fixture);
    ~MainViewEnvironment();

    EmailViewModel::Services services();
    std::unique_ptr<EmailViewModel> makeViewModel();
    AnsweringAuthenticator &authenticator() { return *m_authenticator; }
    EmailPrivacyLockService &lock() { return *m_lock; }

    // Loads the seeded accounts, folders and INBOX into the store, then the view model's accounts;
    // the view model ends on the INBOX of the main account.
    QCoro::Task<> loadInbox(EmailViewModel *viewModel, MailSeedResult seed);

private:
    UiTestFixture &m_fixture;
    std::shared_ptr<AnsweringAuthenticator> m_authenticator;
    std::unique_ptr<EmailPrivacyLockService> m_lock;
    std::unique_ptr<EmailImageDisplayPreferences> m_images;
    std::unique_ptr<EmailThreadService> m_threads;
    std::unique_ptr<EmailService> m_mail;
};

// The environment of a screenshot scene over its fixture: made on first use in the scene and ended
// with the scene.
MainViewEnvironment &sceneEnvironment(UiTestFixture &fixture);

// Spins the event loop until the condition holds (about 20 s at most).
bool waitUntil(const std::function<bool()> &condition);

} // namespace orvelle::test
