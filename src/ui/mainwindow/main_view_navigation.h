#pragma once
// Navigation of the main window: selecting accounts and folders behind the private-account lock,
// revealing a message chosen from outside the shown list, and deep links. Every operation names
// the window by QPointer and ends without effect once it is gone. Main thread only.
#include "model/email_account.h"
#include "model/email_deep_link.h"
#include "model/email_folder.h"
#include "model/email_message.h"

#include <QCoroTask>
#include <QPointer>

namespace orvelle::ui {

class EmailView;

class MainViewNavigation
{
public:
    explicit MainViewNavigation(EmailView &view) : m_view(&view) {}

    // A message in the shown list is selected; otherwise its folder is selected first and the
    // message once that list holds it. A later selection by the user drops the reveal.
    void revealMessage(const EmailMessage &message);
    void handleDeepLink(const EmailDeepLink &link);

private:
    QPointer<EmailView> m_view;
};

} // namespace orvelle::ui
