/*
 * Cuts arriving bytes into lines, keeping the unfinished tail in m_partial and a CR that closed
 * the last read in m_afterCR, so the lines come out the same however the bytes are divided.
 */
#include "ai/ai_line_splitter.h"

namespace orvelle {

void AILineSplitter::feed(const QByteArray &bytes, QList<QByteArray> &lines)
{
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    const char *data = bytes.constData();
    // After the reads "a\r" and "\nb" the LF is skipped and "b" stays partial; an empty read keeps
    // the flag, as the LF may still come.
    if (m_afterCR && n > 0) {
        if (data[0] == '\n')
            start = 1;
        m_afterCR = false;
    }
    for (qsizetype i = start; i < n; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        if (m_partial.isEmpty()) {
            lines.append(QByteArray(data + start, i - start));
        } else {
            m_partial.append(data + start, i - start);
            lines.append(m_partial);
            m_partial.clear();
        }
        if (c == '\r') {
            if (i + 1 < n) {
                if (data[i + 1] == '\n')
                    ++i;
            } else {
                m_afterCR = true;
            }
        }
        start = i + 1;
    }
    if (start < n)
        m_partial.append(data + start, n - start);
}

std::optional<QByteArray> AILineSplitter::finish()
{
    m_afterCR = false;
    if (m_partial.isEmpty())
        return std::nullopt;
    QByteArray last;
    last.swap(m_partial);
    return last;
}

} // namespace orvelle
