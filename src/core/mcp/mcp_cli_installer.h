#pragma once
// The command link "orvelle-mcp" in ~/.local/bin that MCP clients run; started under that name
// the executable runs as the MCP server. install() creates or replaces the link, but only ever
// replaces a symbolic link: a regular file (or anything else) of that name is left alone and
// reported. The configuration snippet for clients is written with a JSON serializer.
// Main thread or any thread; only the file system is touched.
#include <QString>

namespace orvelle::MCPCLIInstaller {

inline constexpr const char *commandName = "orvelle-mcp";

QString installDirectory();   // <home>/.local/bin
QString linkPath();           // <home>/.local/bin/orvelle-mcp
QString executablePath();     // the running executable, empty when unknown

// An entry exists at the link path, following links (a dangling link counts as not installed).
bool isInstalled();
// A symbolic link is at the link path, whether or not its target exists (lstat): what uninstall()
// can remove.
bool linkPresent();
// Empty on success, else the error text.
QString install();
QString install(const QString &executable);
QString uninstall();

// {"mcpServers": {"orvelle": {"command": "<link path>"}}}, two-space indent, no final line feed.
QString configurationSnippet();

} // namespace orvelle::MCPCLIInstaller
