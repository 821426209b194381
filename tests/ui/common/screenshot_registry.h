#pragma once
// The screenshots scripts/screenshot renders: each entry has a name, a window size and a factory
// that builds the widget over the seeded store. Views register theirs in a file of the
// orvelle_screenshot tool with ORVELLE_SCREENSHOT; each is rendered as <name>-<skin>-<lang>.png.
#include "mail_seed.h"

#include <QList>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace orvelle::test {

class UiTestFixture;

struct ScreenshotContext {
    UiTestFixture &fixture;
    MailSeedResult seed;
    QString skin;
    QString language;
};

struct ScreenshotEntry {
    QString name;
    QSize size;
    // The widget to render; the tool owns it.
    std::function<QWidget *(ScreenshotContext &)> factory;
    // True once the widget shows what it should (loaded rows, a finished page); none: at once.
    std::function<bool(QWidget *)> ready;
};

class ScreenshotRegistry
{
public:
    static ScreenshotRegistry &shared();
    bool add(ScreenshotEntry entry);
    // Sorted by name.
    QList<ScreenshotEntry> entries() const;

    // What a scene set up beside its widget and must end with it, before its fixture goes.
    void atSceneEnd(std::function<void()> cleanUp);
    // Runs those, latest first (the tool, after each scene).
    void endScene();

private:
    QList<ScreenshotEntry> m_entries;
    QList<std::function<void()>> m_sceneEnd;
};

} // namespace orvelle::test

#define ORVELLE_SCREENSHOT(id, ...)                                                                                    \
    static const bool orvelle_screenshot_##id = ::orvelle::test::ScreenshotRegistry::shared().add(__VA_ARGS__);
