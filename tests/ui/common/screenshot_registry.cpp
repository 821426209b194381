#include "screenshot_registry.h"

#include <algorithm>

namespace orvelle::test {

ScreenshotRegistry &ScreenshotRegistry::shared()
{
    static ScreenshotRegistry registry;
    return registry;
}

bool ScreenshotRegistry::add(ScreenshotEntry entry)
{
    m_entries.append(std::move(entry));
    return true;
}

QList<ScreenshotEntry> ScreenshotRegistry::entries() const
{
    QList<ScreenshotEntry> sorted = m_entries;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    return sorted;
}

} // namespace orvelle::test
