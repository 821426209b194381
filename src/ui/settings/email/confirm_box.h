#pragma once
// The warning box the email settings views ask a destructive step's confirmation in.
#include <QString>
#include <functional>

class QWidget;

namespace orvelle::ui {

// Opens a window-modal OK/Cancel warning (Cancel the default); `answer` gets whether OK was chosen.
void openConfirmBox(QWidget *parent, const QString &title, const QString &message, std::function<void(bool)> answer);

} // namespace orvelle::ui
