/*
 * Makes a flat horizontal separator line, owned by the parent if one is given.
 */
#include "ui/common/horizontal_rule.h"

#include <QFrame>

namespace orvelle::ui {

QFrame *horizontalRule(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace orvelle::ui
