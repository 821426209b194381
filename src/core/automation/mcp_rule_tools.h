#pragma once
// The rule tools: list_email_rules and preview_email_rule (read); create_email_rule,
// update_email_rule, delete_email_rule, set_email_rule_enabled, apply_email_rule and
// apply_email_rules (trainable). Each call is one transaction on email_rules and the message
// rows; the server moves an apply prepares start after the commit (MCPMailBackend, inside the
// server's pending work).
//
// Ids are parsed as UUIDs and bound in canonical form; a text that is no UUID takes the
// not-found path. Rules of private accounts are neither listed nor run, and none is created for
// one. Stored conditions and actions are normalised so that the rule records decode them:
// actions always carry addTags, folderId and moveToFolder are canonical UUID texts. Rules whose
// actions move or delete mail need the full level to be stored or applied (not to be previewed).
// Runs on the dispatcher's thread.
#include "mcp/mcp_tool_catalogue.h"

namespace orvelle {

class MCPRuleToolFamily : public MCPStdioServer::ToolFamily
{
public:
    QJsonArray definitions() const override;
    bool handles(const QString &name) const override;
    QJsonValue call(const QString &name, const QJsonObject &arguments) override;
};

namespace MCPStdioServer {
// Normalised forms as stored ("Invalid folder UUID: <key>" for a folder that is no UUID).
QJsonObject normalizedRuleConditions(const QJsonObject &conditions);
QJsonObject normalizedRuleActions(const QJsonObject &actions);
} // namespace MCPStdioServer

} // namespace orvelle
