#pragma once
// A plain line edit used to filter a list: the magnifying glass before the text, room between the
// frame and the text, and a clear button, as the main list's search reads. Call it once the
// field's accessible name or placeholder is set (the glass is read out by it). Main thread.
class QLineEdit;

namespace orvelle::ui {

void makeSearchField(QLineEdit *field);
// Only the room between the frame and the text (a plain filter field).
void padTextField(QLineEdit *field);

} // namespace orvelle::ui
