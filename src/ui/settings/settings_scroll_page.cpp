/*
 * Gives a settings tab its scrolling column; the owner must have no layout yet, as a Qt widget
 * takes only one.
 */
#include "ui/settings/settings_scroll_page.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

SettingsScrollPage addSettingsScrollPage(QWidget *owner, const QMargins &margins, int spacing)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(owner);
    // This makes the content follow the viewport's size; otherwise it would keep a size of its
    // own.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    SettingsScrollPage page;
    page.content = new QWidget(scroll);
    page.layout = new QVBoxLayout(page.content);
    page.layout->setContentsMargins(margins);
    page.layout->setSpacing(spacing);
    scroll->setWidget(page.content);
    return page;
}

} // namespace orvelle::ui
