#pragma once
// Splits a byte stream into lines as it arrives, at LF, CR or CRLF (the server-sent events rule);
// a CRLF split across two reads is one line end. Line ends are not part of the line; empty lines
// are kept. Not thread-safe; one per stream.
#include <QByteArray>
#include <QList>
#include <optional>

namespace orvelle {

class AILineSplitter
{
public:
    // Appends the complete lines found in `bytes` to `lines`.
    void feed(const QByteArray &bytes, QList<QByteArray> &lines);
    // The bytes after the last line end, when there are any (the body's last, unterminated line).
    std::optional<QByteArray> finish();

private:
    QByteArray m_partial;
    bool m_afterCR = false;
};

} // namespace orvelle
