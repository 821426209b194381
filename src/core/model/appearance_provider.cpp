/*
 * Keeps one process-wide provider pointer; being atomic, it is replaced whole, but the object's
 * lifetime stays the caller's concern.
 */
#include "model/appearance_provider.h"

#include <atomic>

namespace orvelle {

namespace {
std::atomic<const AppearanceProvider *> installed{nullptr};
}

void setAppearanceProvider(const AppearanceProvider *provider)
{
    installed.store(provider);
}

const AppearanceProvider *appearanceProvider()
{
    return installed.load();
}

} // namespace orvelle
