/*
 * Collects screenshot entries in one process-wide registry, hands them out as a sorted copy, and
 * runs a scene's clean-ups in reverse order.
 */
#include "screenshot_registry.h"

#include <algorithm>

namespace orvelle::test {

ScreenshotRegistry &ScreenshotRegistry::shared()
{
    // Built on first use, so static initializers in other files can add entries in whatever order
    // they run.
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

void ScreenshotRegistry::atSceneEnd(std::function<void()> cleanUp)
{
    m_sceneEnd.append(std::move(cleanUp));
}

void ScreenshotRegistry::endScene()
{
    while (!m_sceneEnd.isEmpty())
        m_sceneEnd.takeLast()();
}

} // namespace orvelle::test
