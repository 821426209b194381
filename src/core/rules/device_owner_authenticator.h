#pragma once
// DeviceOwnerAuthenticator: "prove you are the owner of this session" before a private account
// opens. The desktop decides how (password, fingerprint); the answer is success, failure (with
// the reason when one is known) or not available at all. Implementations: PolkitAuthenticator on
// Linux, fakes in tests. Called on the main thread; the wait must not block it.
#include <QCoroTask>
#include <QString>
#include <optional>

namespace orvelle {

struct DeviceOwnerAuthentication {
    enum class Outcome { success, failure, notAvailable };

    Outcome outcome = Outcome::failure;
    std::optional<QString> reason; // shown to the user as is

    static DeviceOwnerAuthentication success() { return {Outcome::success, std::nullopt}; }
    static DeviceOwnerAuthentication failure(std::optional<QString> reason) { return {Outcome::failure, reason}; }
    static DeviceOwnerAuthentication notAvailable(std::optional<QString> reason)
    {
        return {Outcome::notAvailable, reason};
    }
};

class DeviceOwnerAuthenticator
{
public:
    virtual ~DeviceOwnerAuthenticator() = default;
    // prompt: why the user is asked, for backends that show a text of the caller's.
    virtual QCoro::Task<DeviceOwnerAuthentication> authenticate(QString prompt) = 0;
};

} // namespace orvelle
