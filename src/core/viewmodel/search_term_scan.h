#pragma once
// Substring tests for the local search's inner loop: the same answers as QStringView::contains,
// found by testing a term's first and last character over eight positions at a time, since a body
// of many kilobytes is read in full by every query it does not contain.
#include <QByteArrayView>
#include <QStringView>
#include <QtGlobal>
#include <array>

namespace orvelle::searchscan {

// text.contains(term), case-sensitive.
bool contains(QStringView text, QStringView term);
// text.contains(term, Qt::CaseInsensitive) for an ASCII text and a lower-case ASCII term.
bool containsAsciiFolded(QStringView text, QStringView term);
// The same test over bytes. For well-formed UTF-16 texts and terms, their UTF-8 forms answer as
// the UTF-16 forms do: a UTF-8 term can only match where a character begins.
bool contains(QByteArrayView text, QByteArrayView term);
// No unpaired surrogate.
bool isWellFormed(QStringView s);

// The pairs of neighbouring units a long text holds, hashed into 4096 bits: a term with a pair the
// text lacks is not in it, which spares reading the text. Never false for a term the text contains.
class PairFilter
{
public:
    explicit PairFilter(QStringView text);
    bool mayContain(QStringView term) const;

private:
    static unsigned slot(char16_t a, char16_t b);
    std::array<quint64, 64> m_bits{};
};

} // namespace orvelle::searchscan
