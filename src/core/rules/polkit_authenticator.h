#pragma once
// PolkitAuthenticator: asks polkit whether this process may open a private account, through
// `pkcheck --action-id <action> --process <pid> --allow-user-interaction` (argv, no shell). The
// action's default is auth_self, so the desktop's polkit agent asks the user to authenticate.
// Exit 0: success; 1 (not authorised) or 3 (dismissed): failure; 2 (no agent to ask), 127, a
// missing binary or any other error: not available. The prompt comes from the installed action
// file, not from the caller. Main thread; the process is awaited without blocking.
#include "rules/device_owner_authenticator.h"

#include <QProcessEnvironment>
#include <QStringList>

namespace orvelle {

class PolkitAuthenticator : public DeviceOwnerAuthenticator
{
public:
    static constexpr QLatin1String unlockActionId{"com.tarnwick.orvelle.unlock-private-account"};

    struct Options {
        QString program = QStringLiteral("pkcheck");
        QString actionId = unlockActionId;
        qint64 pid = 0; // 0: this process
        // How long the user may take to answer the agent's dialog.
        int timeoutMs = 5 * 60 * 1000;
        // Empty: the process's own environment.
        QProcessEnvironment environment;
    };

    PolkitAuthenticator();
    explicit PolkitAuthenticator(Options options);

    // The argument list handed to the program.
    QStringList arguments() const;
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString prompt) override;

private:
    Options m_options;
};

} // namespace orvelle
