#pragma once
// Steps over the user-perceived characters (extended grapheme clusters) of one text without
// copying it for every step: "20 characters before this match" on a 2 MB body costs 20 steps.
// The text must outlive the cursor. Positions are UTF-16 offsets on cluster boundaries.
#include <QString>
#include <memory>

struct UBreakIterator;

namespace orvelle {

class GraphemeCursor
{
public:
    explicit GraphemeCursor(const QString &text);
    ~GraphemeCursor();
    GraphemeCursor(const GraphemeCursor &) = delete;
    GraphemeCursor &operator=(const GraphemeCursor &) = delete;

    // The boundary n clusters before (after) position, clamped to the text.
    qsizetype back(qsizetype position, qsizetype n) const;
    qsizetype forward(qsizetype position, qsizetype n) const;

private:
    QString m_text;
    UBreakIterator *m_iterator = nullptr;
    qsizetype m_size = 0;
};

} // namespace orvelle
