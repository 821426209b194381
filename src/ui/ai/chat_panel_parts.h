#pragma once
// Pieces the chat sidebar and the question overlay share: the scrolling column of turns, emptied
// before each rebuild, and the streamed answer that replaces its placeholder. Main thread.
#include <QString>

class QColor;
class QPixmap;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace orvelle::ui {

class ChatBubbleText;

struct ChatScroll {
    QScrollArea *scroll = nullptr;
    QVBoxLayout *list = nullptr;
};

// Adds a frameless scroll area, stretched, to `layout`; its column has the given margins and spacing.
ChatScroll addChatScroll(QVBoxLayout *layout, QWidget *owner, int margin, int spacing);

// Removes every item of the column; its widgets go at the next turn of the event loop.
void clearChatList(QVBoxLayout *list);

// The first piece of an answer takes the place of the placeholder shown while waiting.
void appendStreamedPiece(ChatBubbleText *bubble, const QString &placeholder, const QString &piece);

// A symbol in one colour over its shape, `size` pixels square at the screen's scale.
QPixmap coloredSymbol(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio);

} // namespace orvelle::ui
