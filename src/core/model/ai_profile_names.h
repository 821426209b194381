#pragma once
// The name a screen shows for an AI service profile. Thread-safe.
#include "model/ai_service_profile.h"

namespace orvelle {

// A name the program gave itself (the migrated profile's, the compatibility fallback's and the
// built-in ones') in the interface language; any other exactly as stored. The stored name stays.
QString shownName(const AIServiceProfile &profile);

} // namespace orvelle
