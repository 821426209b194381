#pragma once
// A thin plain horizontal line between the rows of a panel. Main thread.
class QFrame;
class QWidget;

namespace orvelle::ui {

QFrame *horizontalRule(QWidget *parent);

} // namespace orvelle::ui
