#include "ui/ai/chat_bubble.h"

#include "platform/timing.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <utility>

namespace orvelle::ui {

ChatBubbleText::ChatBubbleText(const QString &text, QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Preferred, not Fixed: a fixed policy caps the height at the hint of the current width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->setDocumentMargin(8);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        // One append can change the size more than once (a new paragraph, then its lines): the
        // height is fitted once after it.
        if (m_appending) {
            m_sizeChanged = true;
            return;
        }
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
    m_appending = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_pending);
    m_appending = false;
    m_pending.clear();
    if (std::exchange(m_sizeChanged, false)) {
        ++m_layouts;
        fitHeight();
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    m_appendMs += ms;
    m_longestAppendMs = std::max(m_longestAppendMs, ms);
}

int ChatBubbleText::textHeightAt(int width) const
{
    // The document's own wrapping: its font and text option, at the viewport's width less the
    // margins. Lines are as tall as the fonts they use (a line with Han characters takes the taller
    // fallback font's height), as the editor lays them out.
    const qreal lineWidth = std::max(1.0, width - 2 * frameWidth() - 2 * document()->documentMargin());
    const QTextOption option = document()->defaultTextOption();
    qreal height = 0;
    m_blockLines.resize(document()->blockCount());
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        BlockLines &cached = m_blockLines[block.blockNumber()];
        if (cached.revision != block.revision() || cached.width != width) {
            QTextLayout layout(block.text(), document()->defaultFont());
            layout.setTextOption(option);
            layout.beginLayout();
            qreal blockHeight = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLeadingIncluded(true);
                line.setLineWidth(lineWidth);
                blockHeight += line.height();
                if (line.leading() < 0)
                    blockHeight += std::ceil(line.leading());
            }
            layout.endLayout();
            cached = {block.revision(), width, std::max<qreal>(blockHeight, fontMetrics().lineSpacing())};
        }
        height += cached.height;
    }
    return std::max(int(std::ceil(height)), fontMetrics().lineSpacing());
}

int ChatBubbleText::heightForWidth(int width) const
{
    return textHeightAt(width) + 2 * int(document()->documentMargin()) + 2;
}

void ChatBubbleText::fitHeight()
{
    // A new line (or one less) changes the height the layout gives the bubble.
    const int height = textHeightAt(width());
    if (height != m_textHeight) {
        m_textHeight = height;
        updateGeometry();
    }
}

void ChatBubbleText::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_blockLines.clear();
        m_textHeight = 0;
        fitHeight();
    }
}

void ChatBubbleText::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // The hints the layout holds were taken at the old width; a new width can wrap the text to
    // more or fewer lines, and a stale, taller minimum makes the column around it scroll.
    if (event->oldSize().width() != width())
        fitHeight();
}

QSize ChatBubbleText::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), heightForWidth(width()));
}

} // namespace orvelle::ui
