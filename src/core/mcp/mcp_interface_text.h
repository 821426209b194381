#pragma once
// The sentences of the MCP server that a person reads (a refused download): in the interface
// language the profile chose, as the window shows it. Only these go through the table; tool names,
// keys, schemas and the data the tools return keep their own texts. Any thread.
#include <QString>

namespace orvelle {
class UserDefaults;
}

namespace orvelle::MCPStdioServer {

// Loads the table of the language the window would start in (the profile's choice, else the
// system's languages, else zh-Hans).
void loadInterfaceTexts(UserDefaults &defaults);

// The sentence of key in that language; before a load, the installed tables' (the window's own
// process), else key itself.
QString interfaceText(const QString &key);

} // namespace orvelle::MCPStdioServer
