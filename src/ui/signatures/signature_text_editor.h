#pragma once
// SignatureTextEditor: the content editor of the signature editor. Plain text only (a rich paste
// keeps its text), undo, an 8-pixel document margin; the fixed-width font at 12 pt while the
// content is HTML, else the application font at 13 pt. Ctrl+F opens a small find bar over the
// text (Enter: next, Shift+Enter: previous, Escape: close; the search wraps around).
// Main thread only.
#include <QPlainTextEdit>

class QLineEdit;
class QToolButton;

namespace orvelle::ui {

class SignatureFindBar : public QWidget
{
    Q_OBJECT
public:
    explicit SignatureFindBar(QPlainTextEdit *editor);

    QLineEdit *field() const { return m_field; }
    void open();
    // The next (or previous) match of the field's text from the cursor, wrapping once around.
    bool findNext(bool backward = false);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPlainTextEdit *m_editor;
    QLineEdit *m_field;
};

class SignatureTextEditor : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit SignatureTextEditor(QWidget *parent = nullptr);

    static QFont fontFor(bool isMonospace);
    bool isMonospace() const { return m_monospace; }
    // Changes the font only when it differs.
    void setMonospace(bool isMonospace);
    // Takes a text changed from outside: replaces the text only when it differs, with the cursor
    // at the smaller of its old place and the new length.
    void syncText(const QString &text);
    SignatureFindBar *findBar() const { return m_findBar; }
    // Ideally 220 pixels high.
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), 220}; }

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeFindBar();

    bool m_monospace = false;
    SignatureFindBar *m_findBar;
};

} // namespace orvelle::ui
