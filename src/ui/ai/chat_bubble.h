#pragma once
// One chat bubble: its text in a read-only, selectable plain-text view (answers are untrusted:
// never HTML or Markdown). Streamed pieces are appended at the end of the document, so only its
// last paragraph is laid out again, and are coalesced into one update per 16 ms frame. The height
// follows the text (height for width). Main thread.
#include <QList>
#include <QPlainTextEdit>
#include <QString>

namespace orvelle::ui {

class ChatBubbleText : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int frameMs = 16;

    explicit ChatBubbleText(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    // Queues a piece; the document gets the pieces of one frame in one append.
    void appendPiece(const QString &piece);
    // Appends what is queued now.
    void flush();
    int layoutPasses() const { return m_layouts; }
    int flushes() const { return m_flushes; }
    // Time spent in the appends (with their layout), in milliseconds, and the longest one.
    double appendMs() const { return m_appendMs; }
    double longestAppendMs() const { return m_longestAppendMs; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The height of the text wrapped at a width, so a layout places what follows the bubble
    // right from its first pass (the document lays its lines out only when painted).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
    // The wrapped text's height at a width, without the margins.
    int textHeightAt(int width) const;

    QString m_pending;
    bool m_scheduled = false;
    bool m_appending = false;
    bool m_sizeChanged = false;
    int m_layouts = 0;
    int m_flushes = 0;
    double m_appendMs = 0;
    double m_longestAppendMs = 0;
    int m_textHeight = 0;
    // The height of a block's lines at a width, kept until the block changes.
    struct BlockLines {
        int revision = -1;
        int width = -1;
        qreal height = 0;
    };
    mutable QList<BlockLines> m_blockLines;
};

} // namespace orvelle::ui
