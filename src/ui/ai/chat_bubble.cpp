#include "ui/ai/chat_bubble.h"

#include "platform/timing.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace orvelle::ui {

ChatBubbleText::ChatBubbleText(const QString &text, QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(8);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        ++m_layouts;
        fitHeight();
    });
    setPlainText(text);
}

void ChatBubbleText::setText(const QString &text)
{
    m_pending.clear();
    setPlainText(text);
    fitHeight();
}

void ChatBubbleText::appendPiece(const QString &piece)
{
    m_pending += piece;
    if (m_scheduled)
        return;
    m_scheduled = true;
    QPointer<ChatBubbleText> self(this);
    timing::Timer::singleShot(timing::Milliseconds(frameMs), this, [self] {
        if (self)
            self->flush();
    });
}

void ChatBubbleText::flush()
{
    m_scheduled = false;
    if (m_pending.isEmpty())
        return;
    ++m_flushes;
    QElapsedTimer timer;
    timer.start();
    // At the end of the document: earlier paragraphs keep their layout.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_pending);
    m_pending.clear();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    m_appendMs += ms;
    m_longestAppendMs = std::max(m_longestAppendMs, ms);
}

void ChatBubbleText::fitHeight()
{
    // The lines the text wraps into at the current width.
    int lines = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::max(1, lines);
    const int height = lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + 2;
    if (height != this->height())
        setFixedHeight(height);
}

QSize ChatBubbleText::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), height());
}

void ChatBubbleText::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

} // namespace orvelle::ui
