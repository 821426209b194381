#pragma once
// The body editor's formatting steps over a QTextDocument: the trait test of a selection, the
// trait conversion of its runs, and the HTML built from the runs.
//
// A run is a fragment of a block. Bold means a weight of at least QFont::Bold; a run without an
// explicit weight is regular. A toggle is one edit block (one undo step). The HTML holds escaped
// text, "<br>" between blocks and for line separators, and <strong>/<em> around bold and italic
// runs (strong outside em); neighbouring runs of the same traits share one element. A document
// never holds a carriage return before a line break, so that case of plain text cannot arise.
#include "ui/compose/compose_text_formatting.h"

#include <QString>
#include <optional>

class QTextCharFormat;
class QTextCursor;
class QTextDocument;
class QTextEdit;

namespace orvelle::ui {

bool hasFontTrait(const QTextCharFormat &format, ComposeTextFormattingStyle style);
// True when every run touched by the selection has the trait (an empty selection: false).
bool selectionHasFontTrait(const QTextCursor &selection, ComposeTextFormattingStyle style);
// Adds or removes the trait on every run of the selection, in one edit block.
void applyFontTrait(const QTextCursor &selection, ComposeTextFormattingStyle style, bool remove);
// The editor's toggle: over the selection, or for the next typing when nothing is selected.
void toggleFontTrait(QTextEdit &editor, ComposeTextFormattingStyle style);

// "&", "<", ">", '"' as entities, line feeds as "<br>".
QString escapeForComposeHTML(const QString &text);
// One run's HTML appended; formattingFound is set for a bold or italic run.
void appendHTMLForRun(QString &html, const QString &text, bool bold, bool italic, bool &formattingFound);
// The document's HTML; none when no run is bold or italic.
std::optional<QString> composeDocumentHTML(const QTextDocument &document);

} // namespace orvelle::ui
