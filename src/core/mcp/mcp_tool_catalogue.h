#pragma once
// The tool catalogue ("tools/list") and dispatcher ("tools/call") with the exposure tiers.
// Listing order: the five read core tools, create_draft (trainable), the extension families
// (triage, tag and deep-link, rule, write), then the mail family. Dispatch asks mail, write,
// tag and deep-link, rule, triage, then the core tools. Both run on the caller's thread (the
// server's loop thread, or a scripting command's thread); the tier is read at every call.
// Before any tool runs, id arguments that read as UUIDs are put in their canonical text and the
// arguments are checked against the schema the tool publishes: a value of the wrong type is
// refused, naming the argument, before anything changes. Core and mail tools also check the
// required keys here; the extension families word a missing argument themselves.
//
// The extension families and the mail tools of other parts install themselves here at start-up
// (before the server thread starts). A mail tool is listed only once its handler is installed.
#include "mcp/mcp_tool_tier.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <functional>
#include <memory>

namespace orvelle::MCPStdioServer {

// Descriptor {"name", "description", "inputSchema": {"type": "object", "properties", "required"}}.
QJsonObject toolDescriptor(const QString &name, const QString &description, const QJsonObject &properties,
                           const QStringList &required);

// A family of tools from the automation extensions.
class ToolFamily
{
public:
    virtual ~ToolFamily() = default;
    // Descriptors already filtered by the current tier.
    virtual QJsonArray definitions() const = 0;
    virtual bool handles(const QString &name) const = 0;
    // Tests the tool's tier itself; throws on failure.
    virtual QJsonValue call(const QString &name, const QJsonObject &arguments) = 0;
};

enum class ExtensionFamily { triage, tagAndDeepLink, rule, write };
void installToolFamily(ExtensionFamily slot, std::shared_ptr<ToolFamily> family);

// Asynchronous mail tool handlers (run on the main thread through the async bridge).
using AsyncToolHandler = std::function<QCoro::Task<QJsonValue>(QString name, QJsonObject arguments)>;
void installMailToolHandler(const QString &name, AsyncToolHandler handler);

QJsonArray toolDefinitions();
// Who asks: the scripting commands' create_draft also takes an empty body.
enum class CallOrigin { mcp, scripting };
QJsonValue callTool(const QString &name, const QJsonObject &arguments, CallOrigin origin = CallOrigin::mcp);

QJsonArray mailToolDefinitions();
bool isMailTool(const QString &name);
QJsonValue callMailTool(const QString &name, const QJsonObject &arguments);

} // namespace orvelle::MCPStdioServer
