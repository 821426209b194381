#pragma once
// EmailPrivacyReportService: what in one message deserves suspicion, computed afresh from its
// bodies and headers on every call: remote resources its HTML would load, suspicious links, a
// sender whose addresses contradict each other, and passages written to steer an AI assistant.
// Stores and sends nothing. Every pattern search is bounded in time, so hostile HTML costs at most
// a bounded scan (a search cut short counts as no further match).
// Any thread (the privacy card calls it on a worker, the MCP triage tool on the main thread);
// keeps no state between calls. A large body is worked out in parts on the shared thread pool
// while the caller waits: the same report, sooner.
#include "model/email_message.h"
#include "model/email_privacy_report.h"

#include <QSet>
#include <QString>

namespace orvelle {

class EmailPrivacyReportService
{
public:
    static EmailPrivacyReportService &shared();

    EmailPrivacyReport report(const EmailMessage &message) const;

    // Public URL-shortening hosts, lower case, compared whole with a link's host.
    static const QSet<QString> &urlShortenerHosts();
};

} // namespace orvelle
