#pragma once
// The application's effective appearance, asked by the automatic reading mode at every rendering.
// The UI installs its implementation at start-up; tests install a fake. With none installed the
// appearance is unknown. Install before rendering starts; the provider must outlive its use and is
// read on the main (UI) thread.
#include <optional>

namespace orvelle {

enum class Appearance { dark, light };

class AppearanceProvider
{
public:
    virtual ~AppearanceProvider() = default;
    // The best match of the current appearance among dark and light; nullopt when it matches neither.
    virtual std::optional<Appearance> effectiveAppearance() const = 0;
};

// Not owned; nullptr removes the provider.
void setAppearanceProvider(const AppearanceProvider *provider);
const AppearanceProvider *appearanceProvider();

} // namespace orvelle
