#pragma once
// What the marketing and fraud check says of one message. Plain value.
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace orvelle {

struct EmailMarketingInsight {
    bool isMarketing = false;
    bool isSubscription = false;
    bool isFraudSuspected = false;
    QString reason; // localised marketing reason, filled also when isMarketing is false
    std::optional<QString> fraudReason;
    QList<QUrl> unsubscribeLinks; // in text order, each once

    bool hasSignals() const { return isFraudSuspected || isMarketing || isSubscription || !unsubscribeLinks.isEmpty(); }
};

} // namespace orvelle
