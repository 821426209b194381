/*
 * Keeps a single About window by holding it in a QPointer. Closing deletes the window and thereby
 * empties the pointer, which is how the next show() knows to build another.
 */
#include "ui/app/about_window_presenter.h"

#include "ui/app/app_views.h"
#include "ui/app/window_activation.h"
#include "ui/common/ui_text.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace orvelle::ui {

AboutWindowPresenter &AboutWindowPresenter::shared()
{
    // Never deleted, so no widget is destroyed during static destruction, when the application
    // object may be gone.
    static auto *presenter = new AboutWindowPresenter;
    return *presenter;
}

AboutWindowPresenter::AboutWindowPresenter(QObject *parent) : QObject(parent) {}

AboutWindowPresenter::~AboutWindowPresenter()
{
    // Null after a close, and deleting null does nothing.
    delete m_window;
}

QString AboutWindowPresenter::title()
{
    return format(text(QStringLiteral("about.title")), text(QStringLiteral("app.name")));
}

void AboutWindowPresenter::show()
{
    if (m_window) {
        activateWindow(m_window);
        return;
    }
    auto *window = new QWidget(nullptr,
                               Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                   Qt::WindowMinimizeButtonHint);
    window->setObjectName(QStringLiteral("aboutWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title());
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback may be called once the window is gone; the guard is null then.
    QPointer<QWidget> guard(window);
    layout->addWidget(makeAboutView(
        [guard] {
            if (guard)
                guard->close();
        },
        window));
    window->setFixedSize(aboutViewWindowSize);
    // Needs the fixed size set above. With an available area of 1920×1040 at the origin, (959,
    // 519) − (349, 249) puts a 700×500 window at (610, 270).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    m_window = window;
    activateWindow(window);
}

} // namespace orvelle::ui
