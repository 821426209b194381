// Screenshots of the body view: a newsletter in the four reading themes, images blocked and shown.
#include "screenshot_registry.h"
#include "ui_test_fixture.h"

#include "preferences/user_preferences.h"
#include "ui/reader/email_body_web_view.h"

#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {
const QString newsletter = QStringLiteral(
    "<h1>Weekly digest</h1><p>Hello, here is what happened this week. "
    "<a href=\"https://news.example/\">Read online</a></p>"
    "<img src=\"https://tracker.example/p.gif\" width=\"120\" height=\"40\">"
    "<blockquote>Quoted text from an earlier message<blockquote>and an older one</blockquote></blockquote>"
    "<table><tr><th>Item</th><th>Price</th></tr><tr><td>Tea</td><td>3.20</td></tr>"
    "<tr><td>Coffee</td><td>2.80</td></tr></table><pre><code>code sample</code></pre>"
    "<p><a class=\"button\" href=\"https://news.example/go\">Open</a></p>");

QWidget *body(ScreenshotContext &c, const QString &mode, bool images)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    UserPreferences &prefs = c.fixture.preferences();
    prefs.set<Setting::emailReadingThemeMode>(mode);
    auto *view = new ui::EmailBodyWebView(prefs, frame);
    view->setObjectName(QStringLiteral("body"));
    view->setProperty("rendered", false);
    QObject::connect(view, &ui::EmailBodyWebView::renderFinished, view,
                     [view] { view->setProperty("rendered", true); });
    layout->addWidget(view);
    layout->addStretch();
    view->setContent(newsletter, std::nullopt, images);
    return frame;
}

bool rendered(QWidget *w)
{
    auto *view = w->findChild<ui::EmailBodyWebView *>(QStringLiteral("body"));
    return view && view->property("rendered").toBool();
}

#define READER_SHOT(id, mode, images)                                                                                  \
    ORVELLE_SCREENSHOT(id,                                                                                             \
                       ScreenshotEntry{QStringLiteral("reader-body-" mode "-" images), QSize(720, 640),                \
                                       [](ScreenshotContext &c) {                                                      \
                                           return body(c, QStringLiteral(mode),                                        \
                                                       QStringLiteral(images) == QLatin1String("images"));             \
                                       },                                                                              \
                                       rendered})
READER_SHOT(classicBlocked, "classic", "blocked")
READER_SHOT(classicImages, "classic", "images")
READER_SHOT(darkBlocked, "dark", "blocked")
READER_SHOT(darkImages, "dark", "images")
READER_SHOT(warmBlocked, "warmPaper", "blocked")
READER_SHOT(warmImages, "warmPaper", "images")
READER_SHOT(eyeBlocked, "eyeCare", "blocked")
READER_SHOT(eyeImages, "eyeCare", "images")
} // namespace
