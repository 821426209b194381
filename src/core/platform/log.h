#pragma once
// One line per event on standard error: "emoji [Component] message".
// In MCP mode standard output carries protocol messages only: protectStandardOutput() routes Qt's
// own messages to standard error and points file descriptor 1 at /dev/null for everyone else,
// keeping a private duplicate that only the protocol writer gets. Thread-safe.
#include <QString>
#include <QUrl>

namespace orvelle::log {

enum class Level { debug, info, warning, error };

void write(Level level, const char *emoji, const char *component, const QString &message);
inline void debug(const char *emoji, const char *component, const QString &m) { write(Level::debug, emoji, component, m); }
inline void info(const char *emoji, const char *component, const QString &m) { write(Level::info, emoji, component, m); }
inline void warning(const char *emoji, const char *component, const QString &m) { write(Level::warning, emoji, component, m); }
inline void error(const char *emoji, const char *component, const QString &m) { write(Level::error, emoji, component, m); }

// Lines below this level are dropped (default info; ORVELLE_LOG_LEVEL=debug|info|warning|error).
void setMinimumLevel(Level level);
// Captures every line instead of writing it (tests); pass nullptr to stop.
void setSink(void (*sink)(const QString &line));

// Moves fd 1 aside and returns a duplicate descriptor for protocol output; from then on anything
// that writes to stdout ends in /dev/null. Returns -1 on failure. Call once, early.
int protectStandardOutput();
bool standardOutputProtected();

// A URL safe to log: scheme, host, port and path only (no user-info, query or fragment).
QString redactedUrl(const QUrl &url);
QString redactedUrl(const QString &url);

} // namespace orvelle::log
