/*
 * Turns parsed inline segments into character formats in a text widget whose height depends on its
 * width. The constructor configures the widget, lets build() write the document once, and only
 * then connects the link and size signals. From there the surrounding layout is in control: both
 * size hints and the resize handler go through heightForWidth(), which lays out the live document
 * at a trial width and puts its page size back. The answers are kept in a small cache tied to the
 * document's revision.
 */
#include "ui/markdown/rich_text_native_view.h"

#include "ui/common/mail_web_page.h"
#include "ui/markdown/markdown_style.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace orvelle::ui::markdown {

using orvelle::markdown::InlineFormatSegment;
using Kind = orvelle::markdown::InlineFormatType::Kind;

namespace {
constexpr int fontPixelSize = 14;

// Read at each call, so the family is the application's current one while the pixel size stays
// fixed.
QFont baseFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(fontPixelSize);
    return f;
}
} // namespace

RichTextNativeView::RichTextNativeView(const QString &text, const QList<InlineFormatSegment> &segments,
                                       bool isTransparentBackground, QWidget *parent)
    : QTextBrowser(parent), m_text(text), m_transparent(isTransparentBackground)
{
    setObjectName(QStringLiteral("richTextNative"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With link opening on, the browser would load a clicked address into itself and replace the
    // paragraph; off, it still emits anchorClicked, which is handled below.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes layouts ask for the height at the row's real width, as wrapped text needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // A clear ground through the palette: a style sheet of its own would restyle the view and its
    // viewport and scroll bars one by one, the largest cost of building a view.
    QPalette clear = palette();
    for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window})
        clear.setBrush(role, Qt::transparent);
    setPalette(clear);
    // A margin would narrow the wrapping width and add to every measured height.
    document()->setDocumentMargin(0);
    document()->setDefaultFont(baseFont());
    // Runs before the size signal is connected, so the inserts do not each ask for a new layout.
    build(segments);
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { openMarkdownLink(this, url.toString()); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    addMenuAction(this, QStringLiteral("复制"), QKeySequence::Copy, [this] { copyPlainText(m_text); });
}

// Walks the segments by start offset and copies the unformatted text between them. With one
// segment covering 2 to 7 of a nine-character text, characters 0 and 1 go in plain, then the
// segment in its format, then everything from 7 on; the end offset is exclusive. Without segments
// the whole text goes in plain.
void RichTextNativeView::build(const QList<InlineFormatSegment> &unsorted)
{
    QList<InlineFormatSegment> segments = unsorted;
    // Stable, so of two segments with the same start the one listed first is drawn and the other
    // is skipped once the position has moved past it.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const InlineFormatSegment &a, const InlineFormatSegment &b) { return a.start < b.start; });
    const MarkdownColors colors = markdownColors(this);
    const QColor base = m_transparent ? Qt::white : colors.primary;

    QTextCursor cursor(document());
    QTextBlockFormat block;
    block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);

    // Each segment starts from a copy of this format, so bold or a link colour cannot leak into
    // the text after it.
    QTextCharFormat plain;
    plain.setFont(baseFont());
    plain.setForeground(base);
    auto insert = [&](const QString &s, const QTextCharFormat &format) {
        if (!s.isEmpty())
            cursor.insertText(s, format);
    };

    qsizetype position = 0;
    for (const InlineFormatSegment &segment : segments) {
        // Overlapping input is never produced by the parser; skip what would go backwards.
        if (segment.start < position)
            continue;
        insert(m_text.mid(position, segment.start - position), plain);
        QTextCharFormat format = plain;
        switch (segment.type.kind) {
        case Kind::bold:
            format.setFontWeight(QFont::Bold);
            insert(segment.text, format);
            break;
        case Kind::italic:
            format.setFontItalic(true);
            insert(segment.text, format);
            break;
        case Kind::code: {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(fontPixelSize);
            format.setFont(mono);
            format.setForeground(colors.purple);
            insert(QStringLiteral("⌜") + segment.text + QStringLiteral("⌝"), format);
            break;
        }
        case Kind::link: {
            format.setForeground(colors.blue);
            format.setFontUnderline(true);
            const QUrl url(segment.type.url, QUrl::StrictMode);
            // An address that fails any of these checks keeps the link's look but gets no anchor,
            // so clicking it does nothing.
            if (url.isValid() && !url.isRelative() && MailWebPage::isOpenableLink(url)) {
                format.setAnchor(true);
                format.setAnchorHref(segment.type.url);
            }
            insert(segment.type.text, format);
            break;
        }
        case Kind::inlineLatex:
            // Shown as written where no formula page is used.
            insert(m_text.mid(segment.start, segment.end - segment.start), format);
            break;
        }
        position = segment.end;
    }
    insert(m_text.mid(position), plain);
    // Puts the view's own cursor back at the start, with nothing selected.
    cursor.setPosition(0);
    setTextCursor(cursor);
}

// Measures by really laying out the document, so it has to leave the page size as it found it. The
// mutable members let this const method remember its answers.
int RichTextNativeView::heightForWidth(int width) const
{
    QTextDocument *doc = document();
    // Any edit raises the revision and makes all stored heights stale; width -1 marks an empty
    // slot.
    if (m_measuredRevision != doc->revision()) {
        m_measured.fill({-1, 0});
        m_measuredRevision = doc->revision();
    }
    for (const Measured &m : m_measured)
        if (m.width == width)
            return m.height;
    // The page size goes back exactly as it was: before the view is first shown it has none, and
    // the document is then not laid out again until the view takes its width. The first layout of
    // the document makes the text edit lay it out at its own width once; that is measured again.
    const QSizeF old = doc->pageSize();
    // QTextDocument takes a negative width as "do not wrap", so zero or less is measured as one
    // pixel.
    const qreal asked = std::max(1, width);
    int h = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        doc->setTextWidth(asked);
        // Rounded up so the last line is not cut: 40.2 becomes 41.
        h = int(std::ceil(doc->size().height()));
        if (doc->textWidth() == asked)
            break;
    }
    const bool measured = doc->textWidth() == asked;
    doc->setPageSize(old);
    // The width was changed under both attempts, so this height belongs to some other width and
    // must not be stored.
    if (!measured)
        return h;
    // Stored under the width asked for, not the clamped one, so the lookup above finds it. Slots
    // are reused in turn: after slot 3 the index returns to 0 and the oldest answer is
    // overwritten.
    m_measured[m_nextMeasured] = {width, h};
    m_nextMeasured = (m_nextMeasured + 1) % int(m_measured.size());
    return h;
}

QSize RichTextNativeView::sizeHint() const
{
    // Before the view has a width, 400 stands in so that the hint still has a plausible height.
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

QSize RichTextNativeView::minimumSizeHint() const
{
    // Zero width lets the layout narrow the view freely, while the height keeps all lines visible
    // at the current width.
    return QSize(0, heightForWidth(width() > 0 ? width() : 400));
}

void RichTextNativeView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // Asks for a new layout only when the given height does not fit the new width; once they
    // match, the resizing settles.
    if (heightForWidth(width()) != height())
        updateGeometry();
}

} // namespace orvelle::ui::markdown
