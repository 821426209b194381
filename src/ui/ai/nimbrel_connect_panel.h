#pragma once
// The gateway login's connect panel of the AI service list: what the login is doing, a button
// that opens the login page in the browser, and the last status line. DesktopUrlOpener opens the
// page through the desktop portal (OpenURI), or the desktop's handler when there is no portal.
// Main thread.
#include "aipanels/nimbrel_browser_login_connector.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace orvelle {
class NimbrelLoginSession;
}

namespace orvelle::ui {

class DesktopUrlOpener final : public UrlOpener
{
public:
    void open(const QUrl &url) override;
    static DesktopUrlOpener &shared();
};

class NimbrelConnectPanel : public QFrame
{
    Q_OBJECT
public:
    explicit NimbrelConnectPanel(NimbrelLoginSession &session, QWidget *parent = nullptr);
    QPushButton *button() const { return m_button; }
    QLabel *messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    NimbrelLoginSession &m_session;
    QLabel *m_icon = nullptr;
    QPushButton *m_button = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace orvelle::ui
