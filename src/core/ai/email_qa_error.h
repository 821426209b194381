#pragma once
// The refusals of mail question answering. They travel as AIError with the origin emailQAError;
// their texts come from the string tables ("qa.error.*") with Chinese fallbacks.
#include "ai/ai_error.h"

namespace orvelle {

struct EmailQAError {
    // The readiness text of the scenario, unchanged.
    static AIError configMissing(const QString &text) { return AIError::configMissing(text); }
    static AIError privacyModeBlocked() { return AIError::privacyModeBlocked(); }
    static AIError accountPrivacyBlocked() { return AIError::accountPrivacyBlocked(); }
    static AIError emptyResponse() { return AIError::emptyResponse(); }
    static bool isQAError(const AIError &error) { return error.origin() == AIError::Origin::emailQAError; }
};

} // namespace orvelle
