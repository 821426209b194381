#include "ui/common/search_field.h"

#include "ui/common/symbol_icon.h"

#include <QAction>
#include <QLineEdit>

namespace orvelle::ui {

void makeSearchField(QLineEdit *field)
{
    auto *glass = new QAction(symbolIcon(QStringLiteral("magnifyingglass")), QString(), field);
    glass->setObjectName(QStringLiteral("searchGlass"));
    // Read out as the field it belongs to; pressed, it leads into the field.
    glass->setText(field->accessibleName().isEmpty() ? field->placeholderText() : field->accessibleName());
    QObject::connect(glass, &QAction::triggered, field, [field] { field->setFocus(Qt::MouseFocusReason); });
    field->addAction(glass, QLineEdit::LeadingPosition);
    field->setTextMargins(2, 3, 4, 3);
    field->setClearButtonEnabled(true);
}

void padTextField(QLineEdit *field)
{
    // The frame's own margin leaves the placeholder against the border.
    field->setTextMargins(8, 3, 8, 3);
}

} // namespace orvelle::ui
