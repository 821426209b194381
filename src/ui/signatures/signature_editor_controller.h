#pragma once
// SignatureEditorController: how the signature editor reaches its content editor to insert at the
// cursor. It holds the text view weakly: before the view exists or after it is gone, an insertion
// takes the fallback. Main thread only.
#include <QObject>
#include <QPointer>
#include <functional>

namespace orvelle::ui {

class SignatureTextEditor;

class SignatureEditorController : public QObject
{
    Q_OBJECT
public:
    explicit SignatureEditorController(QObject *parent = nullptr);

    SignatureTextEditor *textView() const { return m_textView; }
    void setTextView(SignatureTextEditor *view) { m_textView = view; }

    // Replaces the selection (or inserts at the cursor) in one undo step, puts the cursor right
    // after the text, focuses the editor and scrolls to the cursor. A read-only editor refuses:
    // nothing is inserted and the fallback is not called.
    void insertAtCursor(const QString &text, const std::function<void()> &fallback);

private:
    QPointer<SignatureTextEditor> m_textView;
};

} // namespace orvelle::ui
