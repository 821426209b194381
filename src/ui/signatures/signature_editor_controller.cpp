/*
 * Inserts text into the attached content editor through a text cursor, or runs the fallback when
 * there is none.
 */
#include "ui/signatures/signature_editor_controller.h"

#include "ui/signatures/signature_text_editor.h"

#include <QTextCursor>

namespace orvelle::ui {

SignatureEditorController::SignatureEditorController(QObject *parent) : QObject(parent) {}

void SignatureEditorController::insertAtCursor(const QString &text, const std::function<void()> &fallback)
{
    SignatureTextEditor *view = m_textView;
    if (!view) {
        if (fallback)
            fallback();
        return;
    }
    if (view->isReadOnly())
        return;
    QTextCursor cursor = view->textCursor();
    // Read before insertText replaces the selection. With positions 3 to 7 selected and 10
    // characters inserted, the cursor ends at 13.
    const int start = cursor.selectionStart();
    cursor.insertText(text);
    cursor.setPosition(start + int(text.size()));
    view->setTextCursor(cursor);
    view->setFocus(Qt::OtherFocusReason);
    view->ensureCursorVisible();
}

} // namespace orvelle::ui
