#pragma once
// AttachmentOpener: hands a downloaded attachment file to the desktop's handler for its type.
// The interface layer installs the real one (the desktop's URL handler); until then, and in
// tests, a recording stand-in may be installed. Never goes through a shell. Main thread.
#include <QString>
#include <functional>

namespace orvelle {

class AttachmentOpener
{
public:
    using Open = std::function<bool(const QString &path)>;
    // Replaces the process-wide opener (empty: none; open() then answers false).
    static void install(Open open);
    static bool open(const QString &path);

    // Types never handed to the desktop (launchers, executables, scripts), judged by the file's
    // content and by its name.
    static bool isBlockedType(const QString &path);
};

} // namespace orvelle
