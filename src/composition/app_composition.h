#pragma once
// The one place that wires the subsystems together, for both modes of the executable: it creates
// (or arranges the lazy creation of) the central store, the mail service and the backends, and
// installs them behind the seams the lower layers declare. Main thread, once, before any server
// or window starts.
namespace orvelle::composition {

// What both modes share: the store's hooks into the layers below (the store itself is created
// at its first use).
void installCore();
// MCP server mode: the mail, store and webhook backends of the tools, and the tool handlers.
void installMcpServer();
// Application mode: the core, the AI analysis step of the receive pipeline and the background
// analysis (not in a test run), then the private-account gate, notifications, the launcher badge,
// scheduled sending, snooze and background receive. Needs the application object; runs before any
// window.
void installApplication();
// The push loops' hooks (store, mail service), the new-mail webhook hook, the stop at quit, and
// (not under a test run) the start of background receive and IDLE.
void installBackgroundReceive();

} // namespace orvelle::composition
