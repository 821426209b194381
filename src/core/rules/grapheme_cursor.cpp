#include "rules/grapheme_cursor.h"

#include <unicode/ubrk.h>

namespace orvelle {

GraphemeCursor::GraphemeCursor(const QString &text) : m_size(text.size())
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
    for (qsizetype i = 0; i < n && at > 0; ++i) {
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
    for (qsizetype i = 0; i < n && at < m_size; ++i) {
        const int32_t next = ubrk_following(m_iterator, int32_t(at));
        at = next == UBRK_DONE ? m_size : next;
    }
    return at;
}

} // namespace orvelle
