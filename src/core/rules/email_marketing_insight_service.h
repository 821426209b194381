#pragma once
// EmailMarketingInsightService: tells from one message, without network or AI, whether it is
// marketing, a subscription (with its unsubscribe links) or suspected fraud, each with a short
// localised reason. Fixed keyword lists matched as plain substrings of the lower-cased text, plus
// the category already stored on the message. No state between calls; the lists are fixed at
// creation. Bound to the main thread like its callers (the reader's insight card), though nothing
// in it depends on the thread.
#include "model/email_message.h"
#include "rules/email_marketing_insight.h"

#include <QStringList>

namespace orvelle {

class EmailMarketingInsightService
{
public:
    static EmailMarketingInsightService &shared();
    EmailMarketingInsightService();

    EmailMarketingInsight analyze(const EmailMessage &message) const;
    // Links (web or mail) whose address or surroundings (120 characters each side) speak of
    // unsubscribing, after decoding five HTML entities; each once, in text order.
    QList<QUrl> unsubscribeLinks(const QString &text) const;
    // Every web link of the text, each once, in text order.
    QList<QUrl> links(const QString &text) const;

    const QStringList marketingKeywords;
    const QStringList senderHints;
    const QStringList fraudKeywords;
    const QStringList highRiskFraudKeywords;
};

} // namespace orvelle
