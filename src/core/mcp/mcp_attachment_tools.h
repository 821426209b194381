#pragma once
// download_attachment: fetches one attachment of a stored message into a private temporary file
// (through MCPMailBackend) and, when the client names a destination, copies it there.
// A destination must lie inside the user's home folder both as written (after "." and ".."
// are resolved) and on disk (its folder's real path, symbolic links resolved); the file is
// created new with O_EXCL|O_NOFOLLOW and mode 0600, so nothing existing is replaced or written
// through. After a copy, successful or not, the temporary file is removed; without a destination
// it is the result. Main thread, through the async bridge.
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace orvelle::MCPStdioServer {

QCoro::Task<QJsonValue> downloadAttachmentTool(QJsonObject arguments);

// Copies `source` to the new file `destination` by the rules above; throws MCPError. Blocking.
void copyIntoHome(const QString &source, const QString &destination);

} // namespace orvelle::MCPStdioServer
