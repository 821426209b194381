/*
 * Wraps a QTextEdit so that its owner hears about text, selection, HTML and height through
 * callbacks. An edit reports text and selection at once, whereas HTML and height wait for a
 * zero-delay timer queued by refreshEditorLater(). That pass runs in a fixed order: a new
 * formatting request, then publication, then the height, which depends on the result of the
 * formatting. m_refreshQueued folds several triggers into one pass, and m_publishPending tells the
 * pass whether the user's text changed since the last one. Pasted and dropped data take their own
 * path through insertFromMimeData() and then count as ordinary edits.
 */
#include "ui/compose/selectable_text_editor.h"

#include <algorithm>

#include "platform/timing.h"
#include "ui/compose/compose_rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <cmath>
#include <utility>

namespace orvelle::ui {

namespace {

// A document that never loads a resource (images, style sheets) named in pasted HTML.
class InertDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};

} // namespace

SelectableTextEditor::SelectableTextEditor(int minimumHeight, int maximumHeight, QWidget *parent)
    : QTextEdit(parent), m_minimumHeight(minimumHeight), m_maximumHeight(maximumHeight),
      m_calculatedHeight(minimumHeight)
{
    setObjectName(QStringLiteral("bodyEditor"));
    setAcceptRichText(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setViewportMargins(horizontalInset, verticalInset, horizontalInset, verticalInset);
    // The insets are viewport margins, which recalculateHeight() adds itself; a document margin
    // would be counted on top of them in the document's size.
    document()->setDocumentMargin(0);
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::Normal);
    setFont(f);
    document()->setDefaultFont(f);
    viewport()->setAutoFillBackground(false);
    setFixedHeight(minimumHeight);
    // Runs before the signals are connected, so this format change does not pass through
    // handleTextChanged() as an edit.
    applyLineSpacing();
    connect(this, &QTextEdit::textChanged, this, &SelectableTextEditor::handleTextChanged);
    connect(this, &QTextEdit::selectionChanged, this, &SelectableTextEditor::reportSelection);
    connect(this, &QTextEdit::cursorPositionChanged, this, &SelectableTextEditor::reportSelection);
    refreshEditorLater();
}

void SelectableTextEditor::applyLineSpacing()
{
    QTextBlockFormat spaced;
    spaced.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    // Merging changes only the line height and leaves the other block properties as they are.
    all.mergeBlockFormat(spaced);
}

void SelectableTextEditor::setBodyText(const QString &text)
{
    // Setting the text that is already there must not go further: setPlainText() would drop the
    // bold and italic runs and the undo history.
    if (toPlainText() == text)
        return;
    const QTextCursor before = textCursor();
    const int location = before.selectionStart();
    const int length = before.selectionEnd() - before.selectionStart();
    const bool hadFocus = hasFocus();
    {
        // Silences this widget's own signals, through which handleTextChanged() and
        // reportSelection() are reached. The height therefore has to be requested by hand below.
        const QSignalBlocker blocker(this);
        setPlainText(text);
        // setPlainText() builds new blocks with default formats, so the spacing has to be merged
        // in again.
        applyLineSpacing();
        if (text.size() >= location) {
            QTextCursor c(document());
            c.setPosition(location);
            // The old selection is cut to the new text: start 10 and length 10 in a text of 14
            // become 10 to 14. With a text of 5 the start no longer exists and nothing is
            // restored.
            c.setPosition(location + std::min<int>(length, int(text.size()) - location), QTextCursor::KeepAnchor);
            setTextCursor(c);
        }
    }
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    refreshEditorLater();
}

void SelectableTextEditor::placeCaret(qsizetype position)
{
    QTextCursor c(document());
    c.setPosition(int(std::clamp<qsizetype>(position, 0, toPlainText().size())));
    setTextCursor(c);
}

void SelectableTextEditor::setFormattingRequest(const ComposeTextFormattingRequest &request)
{
    // Only the latest request is kept: two that arrive before the queued pass result in the second
    // one alone.
    m_request = request;
    refreshEditorLater();
}

void SelectableTextEditor::refreshEditorLater()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    timing::Timer::singleShot(timing::Milliseconds(0), this, [this] {
        // Cleared before the work, so that an edit made during the pass, by the formatting or by a
        // callback, can queue another one.
        m_refreshQueued = false;
        applyPendingFormattingRequest();
        // The flag is reset before the callback runs; if the callback edits the text, the new mark
        // survives for the next pass.
        if (std::exchange(m_publishPending, false))
            publishFormattedHTML();
        recalculateHeight();
    });
}

std::optional<QString> SelectableTextEditor::currentHTML() const
{
    return composeDocumentHTML(*document());
}

void SelectableTextEditor::handleTextChanged()
{
    if (onTextChange)
        onTextChange(toPlainText());
    reportSelection();
    // Published with the height in the coalesced turn, once however many edits came before it.
    m_publishPending = true;
    refreshEditorLater();
}

void SelectableTextEditor::reportSelection()
{
    if (!onSelectionChange)
        return;
    const QTextCursor c = textCursor();
    // Only the selected part is read: copying a 1 MB body on every caret move costs a keystroke.
    const qsizetype size = std::max(0, document()->characterCount() - 1);
    const qsizetype location = c.selectionStart();
    const qsizetype length = c.selectionEnd() - c.selectionStart();
    // characterCount() includes the final block separator: "hello" counts 6, so size is 5. The
    // reported range is cut to that, which keeps it inside what toPlainText() returns.
    if (length > 0 && location < size) {
        const qsizetype reported = std::min(length, size - location);
        QString selected = c.selectedText().left(reported);
        // As the plain body reads it (toPlainText): breaks are newlines, no-break spaces spaces.
        for (QChar &ch : selected) {
            const char16_t u = ch.unicode();
            if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == 0xfdd0 || u == 0xfdd1)
                ch = QLatin1Char('\n');
            else if (u == QChar::Nbsp)
                ch = QLatin1Char(' ');
        }
        // The replacements above are one character for one, so the string's length still matches
        // the range.
        onSelectionChange(selected, Range{location, reported});
    } else {
        onSelectionChange(QString(), std::nullopt);
    }
}

void SelectableTextEditor::publishFormattedHTML()
{
    // The flag is set when a formatting request is carried out and is not cleared afterwards, so
    // publication continues even once the last bold or italic run is gone.
    if (!m_hasAppliedRichFormatting || !onFormattedHTMLChange)
        return;
    onFormattedHTMLChange(currentHTML());
}

void SelectableTextEditor::applyPendingFormattingRequest()
{
    // The request stays stored after it has run, and each later edit brings another pass. Without
    // the id check the same toggle would run again and take the formatting back.
    if (!m_request || m_request->id == m_handledRequestId)
        return;
    m_handledRequestId = m_request->id;
    const QTextCursor saved = textCursor();
    toggleFontTrait(*this, m_request->style);
    m_hasAppliedRichFormatting = true;
    setFocus(Qt::OtherFocusReason);
    // An empty selection keeps the cursor, which now carries the typing format. A selection the
    // conversion left in place is not set again: that would scroll to it and lay out all before.
    const QTextCursor now = textCursor();
    if (saved.hasSelection() && (now.anchor() != saved.anchor() || now.position() != saved.position()))
        setTextCursor(saved);
    publishFormattedHTML();
}

void SelectableTextEditor::recalculateHeight()
{
    // The widget keeps the document at the viewport's width; setting it again would lay out anew.
    // Every block is at least one line high: with more lines than fit, the height is the maximum
    // without asking the layout, which would finish laying out a long body first.
    const qreal atLeast = qreal(document()->blockCount()) * QFontMetricsF(font()).height();
    // With the default maximum of 320 and a line height of 20, 17 blocks give 340 and skip the
    // layout, while 10 blocks give 200 and the real size is asked for, as wrapped lines may need
    // more.
    const qreal used =
        atLeast > m_maximumHeight ? atLeast : std::ceil(document()->documentLayout()->documentSize().height());
    const qreal wanted = used + 2 * verticalInset;
    const qreal height = std::clamp<qreal>(wanted, m_minimumHeight, m_maximumHeight);
    // Decided on the unclamped height: 296 of text plus 24 of insets is exactly 320 and needs no
    // scroller, 300 plus 24 does.
    setVerticalScrollBarPolicy(wanted > m_maximumHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Changes of half a pixel or less are ignored, so passes that find the same height neither
    // resize the widget nor call the owner.
    if (std::abs(height - m_calculatedHeight) > 0.5) {
        m_calculatedHeight = height;
        setFixedHeight(int(std::lround(height)));
        if (onHeightChange)
            onHeightChange(height);
    }
}

bool SelectableTextEditor::canInsertFromMimeData(const QMimeData *source) const
{
    // URLs are accepted too, or a drop holding nothing but files would not reach
    // insertFromMimeData().
    return source->hasText() || source->hasHtml() || source->hasUrls();
}

void SelectableTextEditor::insertFromMimeData(const QMimeData *source)
{
    if (source->hasUrls()) {
        QStringList files;
        for (const QUrl &url : source->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
        // One local file is enough to treat the whole drop as files: its text is not inserted,
        // even when no callback is set. With web URLs alone the code goes on to the text or HTML
        // below.
        if (!files.isEmpty()) {
            if (onFilesDropped)
                onFilesDropped(files);
            return;
        }
    }
    QTextCursor at = textCursor();
    if (!source->hasHtml()) {
        // Plain text takes on the character format at the caret.
        at.insertText(source->text());
        return;
    }
    // Only the text and its two traits come across.
    InertDocument pasted;
    pasted.setHtml(source->html());
    // The edit block makes the whole paste a single undo step, however many runs it inserts.
    at.beginEditBlock();
    bool firstBlock = true;
    for (QTextBlock block = pasted.begin(); block.isValid(); block = block.next()) {
        // Breaks go between blocks only: three pasted paragraphs add two, and a single one
        // continues the caret's line. insertBlock() copies the current block format, so the line
        // spacing carries over.
        if (!firstBlock)
            at.insertBlock();
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString text = fragment.text();
            text.remove(QChar::ObjectReplacementCharacter); // images and other objects
            if (text.isEmpty())
                continue;
            // A fresh format is the filter: sizes, colours and links of the fragment are not
            // copied into it.
            QTextCharFormat plain;
            plain.setFontWeight(hasFontTrait(fragment.charFormat(), ComposeTextFormattingStyle::bold) ? QFont::Bold
                                                                                                      : QFont::Normal);
            plain.setFontItalic(hasFontTrait(fragment.charFormat(), ComposeTextFormattingStyle::italic));
            at.insertText(text, plain);
        }
    }
    at.endEditBlock();
}

} // namespace orvelle::ui
