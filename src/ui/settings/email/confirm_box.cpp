/*
 * Shows a question box without blocking the caller and passes the outcome to a callback once the
 * box finishes.
 */
#include "ui/settings/email/confirm_box.h"

#include "ui/common/ui_text.h"

#include <QMessageBox>

namespace orvelle::ui {

void openConfirmBox(QWidget *parent, const QString &title, const QString &message, std::function<void(bool)> answer)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setTextFormat(Qt::PlainText);
    labelStandardButtons(box);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Escape and the window's close button also end in `finished`, so whatever isn't OK reports
    // false.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        answer(box->clickedButton() == box->button(QMessageBox::Ok));
    });
    box->open();
}

} // namespace orvelle::ui
