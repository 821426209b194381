/*
 * Provides a plain-text editor with a search bar floating over its top right corner. The editor
 * creates the bar as its child and opens it through a shortcut action; the bar searches by moving
 * the editor's own cursor, so a match appears as the editor's selection. The bar belongs to no
 * layout, so each resize of the editor places it again. Text enters from outside through
 * syncText(), and through paste or drop by way of insertFromMimeData().
 */
#include "ui/signatures/signature_text_editor.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QToolButton>

namespace orvelle::ui {

SignatureFindBar::SignatureFindBar(QPlainTextEdit *editor) : QWidget(editor), m_editor(editor)
{
    setObjectName(QStringLiteral("signatureFindBar"));
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("findField"));
    m_field->setClearButtonEnabled(true);
    m_field->setPlaceholderText(text(QStringLiteral("查找")));
    m_field->setMinimumWidth(160);
    row->addWidget(m_field);
    const auto tool = [this, row](const QString &symbol, const QString &key, const QString &name) {
        auto *b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(symbolIcon(symbol));
        b->setAutoRaise(true);
        b->setToolTip(text(key));
        b->setAccessibleName(text(key));
        row->addWidget(b);
        return b;
    };
    QToolButton *previous =
        tool(QStringLiteral("chevron.up"), QStringLiteral("上一个"), QStringLiteral("findPrevious"));
    QToolButton *next = tool(QStringLiteral("chevron.down"), QStringLiteral("下一个"), QStringLiteral("findNext"));
    QToolButton *close = tool(QStringLiteral("xmark"), QStringLiteral("关闭"), QStringLiteral("findClose"));
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        m_editor->setFocus();
    });
    connect(m_field, &QLineEdit::returnPressed, this,
            [this] { findNext(QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier)); });
    // An explicitly hidden child stays hidden when its parent is shown, so the bar waits for
    // open().
    hide();
}

void SignatureFindBar::open()
{
    // selectedText() marks paragraph breaks with U+2029. A selection across paragraphs is
    // therefore not taken over, and the field keeps its earlier text.
    const QString selected = m_editor->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        m_field->setText(selected);
    show();
    raise();
    m_field->setFocus();
    m_field->selectAll();
}

// Starts at the cursor and selects the match. With the text "ab cd ab" and the cursor at the end,
// a forward search for "ab" fails first, restarts at 0 and selects the first pair. A lone match
// that is already selected is found again by the wrap. An empty field returns false without moving
// anything.
bool SignatureFindBar::findNext(bool backward)
{
    const QString needle = m_field->text();
    if (needle.isEmpty())
        return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (m_editor->find(needle, flags))
        return true;
    // Wrap around once from the other end.
    QTextCursor restart = m_editor->textCursor();
    const QTextCursor before = restart;
    restart.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    m_editor->setTextCursor(restart);
    if (m_editor->find(needle, flags))
        return true;
    // Without a match the old cursor comes back with its selection, so a failed search doesn't
    // leave the user at the start or end of the text.
    m_editor->setTextCursor(before);
    return false;
}

void SignatureFindBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        m_editor->setFocus();
        // Returning without the base call leaves the event accepted, so Escape doesn't travel on
        // to an enclosing dialog and close it.
        return;
    }
    QWidget::keyPressEvent(event);
}

SignatureTextEditor::SignatureTextEditor(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("signatureContentEditor"));
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(8);
    setFont(fontFor(false));
    m_findBar = new SignatureFindBar(this);
    auto *find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    // The shortcut works with the focus in the editor or in its find bar, and doesn't fire for
    // other widgets of the window.
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, m_findBar, &SignatureFindBar::open);
    addAction(find);
}

QFont SignatureTextEditor::fontFor(bool isMonospace)
{
    if (isMonospace) {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSize(12);
        f.setWeight(QFont::Normal);
        return f;
    }
    QFont f = QApplication::font();
    f.setPointSize(13);
    return f;
}

void SignatureTextEditor::setMonospace(bool isMonospace)
{
    m_monospace = isMonospace;
    const QFont wanted = fontFor(isMonospace);
    if (font() != wanted)
        setFont(wanted);
}

void SignatureTextEditor::syncText(const QString &text)
{
    // setPlainText() clears the undo history and resets the cursor, so a caller that hands back
    // the editor's own text must end here.
    if (toPlainText() == text)
        return;
    const int old = textCursor().position();
    setPlainText(text);
    QTextCursor c = textCursor();
    // A cursor at 12 lands at 5 when the new text has 5 characters. Only the position is restored,
    // not a selection.
    c.setPosition(std::min(old, int(text.size())));
    setTextCursor(c);
}

// Qt asks this before a paste or drop, so it has to accept the same formats that
// insertFromMimeData() can turn into text.
bool SignatureTextEditor::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText() || source->hasHtml();
}

void SignatureTextEditor::insertFromMimeData(const QMimeData *source)
{
    // Styles never come along: the text of the paste, or the text of its HTML.
    QString plain;
    if (source->hasText())
        plain = source->text();
    else if (source->hasHtml())
        plain = QTextDocumentFragment::fromHtml(source->html()).toPlainText();
    // insertPlainText() replaces the current selection; skipping an empty result leaves that
    // selection alone.
    if (!plain.isEmpty())
        insertPlainText(plain);
}

void SignatureTextEditor::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    placeFindBar();
}

void SignatureTextEditor::placeFindBar()
{
    const QSize hint = m_findBar->sizeHint();
    // The viewport's geometry leaves out the scroll bar, so the find bar doesn't cover it. With
    // right() at 499 and a hint 260 wide, x is 499 - 260 - 4 = 235.
    const QRect area = viewport()->geometry();
    m_findBar->setGeometry(area.right() - hint.width() - 4, area.top() + 4, hint.width(), hint.height());
}

} // namespace orvelle::ui
