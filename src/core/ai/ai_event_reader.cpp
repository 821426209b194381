/*
 * Turns stream lines into text pieces, one call at a time: a data line waits in m_pending until an
 * empty line or finish() sends it through deliver(), while a raw line goes through deliver() at
 * once.
 */
#include "ai/ai_event_reader.h"

namespace orvelle {

namespace {

QString trimmedSpacesAndTabs(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t')))
        ++b;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t')))
        --e;
    return s.mid(b, e - b).toString();
}

} // namespace

void AIEventReader::deliver(const QString &data, QList<QString> &pieces) const
{
    // An unreadable chunk and one without text both come back empty, so neither adds a piece.
    QString text = AIServiceAdapter::parseStreamChunk(data, m_shape);
    if (!text.isEmpty())
        pieces.append(std::move(text));
}

bool AIEventReader::readLine(const QByteArray &line, QList<QString> &pieces)
{
    if (line.isEmpty()) {
        if (!m_pending.isEmpty()) {
            deliver(m_pending, pieces);
            m_pending.clear();
        }
        return true;
    }
    if (line.startsWith("data:")) {
        const QString data = trimmedSpacesAndTabs(QString::fromUtf8(line.mid(5)));
        // The end mark leaves m_pending as it is, so finish() still delivers data that no empty
        // line had closed.
        if (data == QLatin1String("[DONE]"))
            return false;
        // A second data line before the event ends replaces the first.
        m_pending = data;
        return true;
    }
    if (line.startsWith(':') || line.startsWith("event:") || line.startsWith("id:"))
        return true;
    deliver(QString::fromUtf8(line), pieces);
    return true;
}

void AIEventReader::finish(QList<QString> &pieces)
{
    if (!m_pending.isEmpty()) {
        deliver(m_pending, pieces);
        m_pending.clear();
    }
}

} // namespace orvelle
