#pragma once
// The process-wide group of work that outlives a tool's reply (for example a server-side move
// started after answering). A tool enters before it starts such work and leaves when it ends; at
// end of input the server waits until the group is empty, at most for a time limit.
// Thread-safe.
namespace orvelle::MCPStdioServer::pendingWork {

void enter();
void leave();
int count();
// True when the group became empty within timeoutMs.
bool waitUntilEmpty(int timeoutMs);

} // namespace orvelle::MCPStdioServer::pendingWork
