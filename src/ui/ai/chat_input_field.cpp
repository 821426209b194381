#include "ui/ai/chat_input_field.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvelle::ui {

ChatInputField::ChatInputField(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            Q_EMIT textEdited(toPlainText());
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ChatInputField::fitHeight);
    fitHeight();
}

void ChatInputField::setText(const QString &text)
{
    if (text == toPlainText())
        return;
    m_settingText = true;
    setPlainText(text);
    m_settingText = false;
    moveCursor(QTextCursor::End);
    fitHeight();
}

int ChatInputField::visibleLineCount() const
{
    // Counting stops at the limit: a long paste costs no more than four lines.
    int lines = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid() && lines < maxLines; block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    return std::max(1, lines);
}

int ChatInputField::heightForLines(int lines) const
{
    // The field shows its scroll bar when the text passes the viewport less the document margin
    // and one pixel: that much more room, or one line would already scroll.
    const QMargins margins = contentsMargins();
    const int margin = int(std::ceil(document()->documentMargin()));
    return textHeight(lines) + 2 * margin + 1 + margins.top() + margins.bottom() + 2 * frameWidth();
}

int ChatInputField::textHeight(int lines) const
{
    // Each laid-out line is as tall as the fonts it uses (a CJK fallback font is taller than the
    // field's font); lines not laid out yet count the font's own line spacing.
    const double spacing = QFontMetricsF(font()).lineSpacing();
    double height = 0;
    int counted = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid() && counted < lines; block = block.next()) {
        const QTextLayout *layout = block.layout();
        const int n = layout ? layout->lineCount() : 0;
        if (n == 0) {
            height += spacing;
            ++counted;
        }
        for (int i = 0; i < n && counted < lines; ++i, ++counted)
            height += layout->lineAt(i).height();
    }
    height += (lines - counted) * spacing;
    return int(std::ceil(height));
}

void ChatInputField::fitHeight()
{
    const int height = heightForLines(std::min(visibleLineCount(), maxLines));
    if (height != this->height())
        setFixedHeight(height);
}

QSize ChatInputField::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), heightForLines(std::min(visibleLineCount(), maxLines)));
}

QSize ChatInputField::minimumSizeHint() const
{
    return QSize(QPlainTextEdit::minimumSizeHint().width(), heightForLines(1));
}

void ChatInputField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & Qt::ShiftModifier) {
            insertPlainText(QStringLiteral("\n"));
        } else {
            Q_EMIT returnPressed();
        }
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatInputField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

} // namespace orvelle::ui
