#pragma once
// Reads the lines of a successful AI stream: server-sent events ("data:" lines ended by an empty
// line, "[DONE]" ends the stream, ":", "event:" and "id:" lines ignored) and, for providers that
// send one JSON object per line, any other non-empty line as a whole. Hands each event's data or
// raw line to the stream-chunk reading of the shape and keeps the non-empty texts.
// Not thread-safe; one per stream.
#include "ai/ai_service_adapter.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace orvelle {

class AIEventReader
{
public:
    explicit AIEventReader(AIWireShape shape) : m_shape(shape) {}

    // Reads one line; returns false once the stream is done ("[DONE]"). Texts go to `pieces`.
    bool readLine(const QByteArray &line, QList<QString> &pieces);
    // The end of the body: delivers data still pending.
    void finish(QList<QString> &pieces);

private:
    void deliver(const QString &data, QList<QString> &pieces) const;

    AIWireShape m_shape;
    QString m_pending;
};

} // namespace orvelle
