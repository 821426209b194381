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
// Application mode: the core, the same tools and backends (for the scripting commands), the AI
// analysis step of the receive pipeline, the private-account gate, and the services the application
// delegate starts and stops (background AI analysis, notifications, the launcher badge, background
// receive, timed sending, snooze). Needs the application object; runs before any window.
void installApplication();
// The push loops' hooks (store, mail service) and the new-mail webhook hook; the application delegate
// starts and stops background receive through its service hooks.
void installBackgroundReceive();

} // namespace orvelle::composition
