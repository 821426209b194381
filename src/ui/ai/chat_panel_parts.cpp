/*
 * Builds a chat panel's scrolling column, empties it, writes streamed text into a bubble and tints
 * symbols, all as free functions with no state between calls. The list returned by addChatScroll
 * is the one clearChatList expects.
 */
#include "ui/ai/chat_panel_parts.h"

#include "ui/ai/chat_bubble.h"
#include "ui/common/symbol_icon.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

ChatScroll addChatScroll(QVBoxLayout *layout, QWidget *owner, int margin, int spacing)
{
    ChatScroll parts;
    parts.scroll = new QScrollArea(owner);
    parts.scroll->setWidgetResizable(true);
    parts.scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    parts.list = new QVBoxLayout(content);
    parts.list->setContentsMargins(margin, margin, margin, margin);
    parts.list->setSpacing(spacing);
    parts.scroll->setWidget(content);
    layout->addWidget(parts.scroll, 1);
    return parts;
}

void clearChatList(QVBoxLayout *list)
{
    // takeAt gives up the item, so it is deleted here; the widget waits for the event loop, since
    // one of its own signals may still be running.
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

void appendStreamedPiece(ChatBubbleText *bubble, const QString &placeholder, const QString &piece)
{
    // Waiting is recognised by the text alone: once it differs from the placeholder, pieces are
    // just appended.
    if (bubble->toPlainText() == placeholder)
        bubble->setText(QString());
    bubble->appendPiece(piece);
}

QPixmap coloredSymbol(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    QImage image = symbolIcon(symbol)
                       .pixmap(QSize(size, size), devicePixelRatio)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // SourceIn keeps each pixel's coverage and replaces its colour: alpha 128 under opaque red
    // becomes half-transparent red.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    p.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(image.devicePixelRatio());
    return pixmap;
}

} // namespace orvelle::ui
