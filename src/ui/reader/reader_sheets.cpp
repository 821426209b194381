/*
 * Fills two entries of the main window's sheet factory with creators that run later and are handed
 * the view and the parent of the new sheet. The headers creator works on a copy of the selected
 * message, the delete creator on callbacks into the view and its state.
 */
#include "ui/reader/reader_sheets.h"

#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/reader/delete_confirmation_view.h"
#include "ui/reader/message_headers_view.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>

namespace orvelle::ui {

void registerReaderSheets(EmailService *mailService)
{
    // The service pointer is captured as it is, so a service passed in has to live as long as this
    // creator can be called.
    setSheetCreator(MainViewSheet::messageHeaders, [mailService](EmailView &view, QWidget *parent) -> QWidget * {
        const std::optional<EmailMessage> message = view.viewModel().selectedMessage();
        if (!message) {
            auto *empty = new QWidget(parent);
            empty->setObjectName(QStringLiteral("MessageHeadersView"));
            return empty;
        }
        auto *sheet = new MessageHeadersView(*message, view.viewModel(), mailService, parent);
        sheet->setObjectName(QStringLiteral("MessageHeadersView"));
        return sheet;
    });
    setSheetCreator(MainViewSheet::deleteConfirmation, [](EmailView &view, QWidget *parent) -> QWidget * {
        // The sheet may outlive neither, but the dialog closes after the window has gone.
        QPointer<EmailView> guard(&view);
        // The flag is read from the view whenever the callback runs, the count just once here.
        // With the view gone the flag reads false, and setting or confirming does nothing.
        auto *sheet = new DeleteConfirmationView([guard] { return guard && guard->state().deleteOnServer(); },
                                                 [guard](bool on) {
                                                     if (guard)
                                                         guard->state().setDeleteOnServer(on);
                                                 },
                                                 view.deleteConfirmationCount(),
                                                 [guard] {
                                                     if (guard)
                                                         guard->confirmDelete();
                                                 },
                                                 parent);
        sheet->setObjectName(QStringLiteral("DeleteConfirmationView"));
        return sheet;
    });
}

} // namespace orvelle::ui
