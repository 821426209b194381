#pragma once
// The tag, deep-link and window tools: list_tags, search_by_tag, get_deep_link and
// list_feature_toggles (read), open_email_window and remove_tag (trainable). They work on the
// database alone; open_email_window hands the link to the installed UrlOpener and does not wait.
// remove_tag takes the tag out of each copy's own list. Private accounts stay out of every list
// and read as not found.
#include "mcp/mcp_tool_catalogue.h"

namespace orvelle {

class MCPTagToolFamily : public MCPStdioServer::ToolFamily
{
public:
    QJsonArray definitions() const override;
    bool handles(const QString &name) const override;
    QJsonValue call(const QString &name, const QJsonObject &arguments) override;
};

// Installs the write, tag, rule and triage families into the catalogue; call once at start-up, in
// either mode, before the first request.
void installAutomationToolFamilies();

} // namespace orvelle
