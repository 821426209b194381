#pragma once
// The triage tools: list_action_items, list_follow_ups, get_privacy_report, get_sender_profile
// and list_contacts (read); create_action_item, mark_action_done, snooze_action, reopen_action,
// set_reply_later, set_waiting_on, set_sender_category and set_sender_note (trainable). Each call
// is one transaction straight on the database; nothing is notified (the stores see the rows on
// their next refresh).
//
// Ids are parsed as UUIDs and bound in canonical form; a text that is no UUID finds no row.
// Action items and messages of private accounts are neither listed nor counted nor changed, and
// read as "Message not found" where a message is addressed. Contacts carry no account and are
// listed as they are. A follow-up date that is given but unreadable fails and writes nothing.
// Runs on the dispatcher's thread.
#include "mcp/mcp_tool_catalogue.h"
#include "model/email_message.h"
#include "model/email_privacy_report.h"

#include <functional>

namespace orvelle {

class MCPTriageToolFamily : public MCPStdioServer::ToolFamily
{
public:
    using PrivacyReporter = std::function<EmailPrivacyReport(const EmailMessage &)>;

    // Without a reporter, EmailPrivacyReportService::shared() computes the reports.
    explicit MCPTriageToolFamily(PrivacyReporter reporter = {});

    QJsonArray definitions() const override;
    bool handles(const QString &name) const override;
    QJsonValue call(const QString &name, const QJsonObject &arguments) override;

private:
    PrivacyReporter m_reporter;
};

namespace MCPStdioServer {
// The JSON form of a privacy report as the triage tool returns it.
QJsonObject privacyReportJSON(const EmailPrivacyReport &report);
} // namespace MCPStdioServer

} // namespace orvelle
