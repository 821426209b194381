#pragma once
// The scrolling column the settings tabs lay their sections into.
#include <QMargins>

class QVBoxLayout;
class QWidget;

namespace orvelle::ui {

struct SettingsScrollPage {
    QWidget *content = nullptr;
    QVBoxLayout *layout = nullptr;
};

// Fills `owner` with a frameless scroll area; its content widget holds a column with these margins.
SettingsScrollPage addSettingsScrollPage(QWidget *owner, const QMargins &margins, int spacing);

} // namespace orvelle::ui
