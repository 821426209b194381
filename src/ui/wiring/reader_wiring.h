#pragma once
// The reader column in the main window: the detail column's buttons, menus and cards reach the
// window's operations (the compose opener, the delete confirmation, the sheets, the view model's
// actions, the attachment opener and the note service). installReaderWiring registers the
// column and the rule editor sheet; the desktop module runs it when it loads, tests call it.
// Main thread only.
#include "model/email_message.h"

#include <QCoroTask>
#include <functional>

namespace orvelle {
class EmailInternalNoteService;
class EmailViewModel;
} // namespace orvelle

namespace orvelle::ui {

class EmailDetailColumn;
class EmailView;

// Connects a column made for the view; notes: null is the shared note service.
void wireDetailColumn(EmailDetailColumn &column, EmailView &view, EmailInternalNoteService *notes = nullptr);

// Registers the detail column and the rule editor sheet (again: replaces them).
void installReaderWiring();

// How the toolbar's save button writes the selected message as an .eml file (tests observe it);
// none installed: the view model's saveMessageAsEML.
using SaveAsEmlHandler = std::function<QCoro::Task<>(EmailViewModel &, EmailMessage message)>;
void setSaveAsEmlHandler(SaveAsEmlHandler handler);

} // namespace orvelle::ui
