/*
 * Holds one program-wide set of hooks, empty until the setter replaces the whole set at once.
 */
#include "ui/mainwindow/main_view_actions.h"

namespace orvelle::ui {

namespace {
MainViewActions &installed()
{
    static MainViewActions actions;
    return actions;
}
} // namespace

void setMainViewActions(MainViewActions actions)
{
    installed() = std::move(actions);
}

const MainViewActions &mainViewActions()
{
    return installed();
}

} // namespace orvelle::ui
