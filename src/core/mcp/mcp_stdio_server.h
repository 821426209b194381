#pragma once
// The MCP server on standard input and output: JSON-RPC 2.0, one message per line, protocol
// version "2024-11-05". The line loop runs on its own thread; the main thread runs the
// QCoreApplication event loop, where asynchronous tool work executes while the loop waits.
// Standard output carries the reply lines only (protocol fd from log::protectStandardOutput());
// logs go to standard error. A message without "id" is a notification and gets no reply; a line
// that is not JSON gets -32700, a batch, a non-object or an over-deep line -32600 (id null), and
// blank lines nothing. A failed tool call is a result with "isError": true; only a tool name
// outside the catalogue is a JSON-RPC error (-32000). End of input waits for
// pendingWork (at most 60 s) and ends the event loop with status 0.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <optional>

namespace orvelle::MCPStdioServer {

inline constexpr const char *protocolVersion = "2024-11-05";

// True for an argument exactly "--mcp-stdio" (program path included), or a program file name of
// exactly "orvelle-mcp".
bool shouldRunAsStdioServer(const QStringList &arguments);

// The reply to one input line, or nothing (dropped line or notification).
std::optional<QJsonObject> handleLine(const QByteArray &line);

// Result text of a tool value: compact JSON with sorted keys; "{}" when it cannot be written.
QByteArray toolResultText(const QJsonValue &value);

// Starts the loop thread on inputFd/protocolFd, runs the event loop of the existing
// QCoreApplication and returns the exit status (0) after end of input.
int run(int inputFd, int protocolFd);

// Time the end of input waits for pending work (ms); tests lower it.
void setEndOfInputWaitMs(int milliseconds);

} // namespace orvelle::MCPStdioServer
