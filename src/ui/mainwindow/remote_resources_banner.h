#pragma once
// RemoteResourcesBanner: the card above a message body whose remote images are withheld. It says
// why and, unless super privacy is on, offers to show this message's images, with a checkbox that
// remembers the choice for the sender's address and domain. It follows the setting at once. The
// view model and the preferences must outlive it. Main thread only.
#include "model/email_message.h"

#include <QFrame>

class QCheckBox;
class QLabel;
class QPushButton;

namespace orvelle {
class EmailViewModel;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class RemoteResourcesBanner : public QFrame
{
    Q_OBJECT
public:
    RemoteResourcesBanner(EmailMessage message, EmailViewModel &viewModel, UserPreferences &preferences,
                          QWidget *parent = nullptr);

    bool isPrivacyMode() const { return m_privacyMode; }
    QLabel *titleLabel() const { return m_title; }
    QPushButton *showButton() const { return m_show; }
    QCheckBox *rememberBox() const { return m_remember; }

private:
    void applyMode();

    EmailMessage m_message;
    EmailViewModel &m_viewModel;
    UserPreferences &m_preferences;
    bool m_privacyMode = false;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_show = nullptr;
    QCheckBox *m_remember = nullptr;
};

} // namespace orvelle::ui
