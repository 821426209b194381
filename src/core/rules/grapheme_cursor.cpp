#include "rules/grapheme_cursor.h"

#include <unicode/ubrk.h>

namespace orvelle {

namespace {

bool isAscii(char16_t c)
{
    return c < 0x80;
}

} // namespace

GraphemeCursor::GraphemeCursor(const QString &text) : m_text(text), m_size(text.size())
{
    UErrorCode status = U_ZERO_ERROR;
    m_iterator =
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status);
    if (U_FAILURE(status))
        m_iterator = nullptr;
}

GraphemeCursor::~GraphemeCursor()
{
    if (m_iterator)
        ubrk_close(m_iterator);
}

qsizetype GraphemeCursor::back(qsizetype position, qsizetype n) const
{
    if (!m_iterator)
        return qMax<qsizetype>(0, position - n);
    qsizetype at = qBound<qsizetype>(0, position, m_size);
    const char16_t *t = reinterpret_cast<const char16_t *>(m_text.utf16());
    for (qsizetype i = 0; i < n && at > 0; ++i) {
        // Between ASCII characters every position is a boundary but inside CR LF: no ICU call for
        // the common case (a newsletter has thousands of links, each with 120 clusters around it).
        if (isAscii(t[at - 1]) && (at == 1 || isAscii(t[at - 2]))) {
            at -= (at >= 2 && t[at - 1] == u'\n' && t[at - 2] == u'\r') ? 2 : 1;
            continue;
        }
        const int32_t prev = ubrk_preceding(m_iterator, int32_t(at));
        at = prev == UBRK_DONE ? 0 : prev;
    }
    return at;
}

qsizetype GraphemeCursor::forward(qsizetype position, qsizetype n) const
{
    if (!m_iterator)
        return qMin(m_size, position + n);
    qsizetype at = qBound<qsizetype>(0, position, m_size);
    const char16_t *t = reinterpret_cast<const char16_t *>(m_text.utf16());
    for (qsizetype i = 0; i < n && at < m_size; ++i) {
        // A character followed by ASCII ends its cluster (a combining mark after it would not).
        if (isAscii(t[at]) && (at + 1 == m_size || isAscii(t[at + 1])) && (at == 0 || isAscii(t[at - 1]))) {
            at += (t[at] == u'\r' && at + 1 < m_size && t[at + 1] == u'\n') ? 2 : 1;
            continue;
        }
        const int32_t next = ubrk_following(m_iterator, int32_t(at));
        at = next == UBRK_DONE ? m_size : next;
    }
    return at;
}

} // namespace orvelle
