#pragma once
// Reads the progress body of a model download (one JSON object per LF-terminated line) as it
// arrives, holding only the current unfinished line. Status, completed and total carry over from
// line to line; blank lines and lines that are not UTF-8 JSON objects are skipped; a line with an
// "error" text ends the download. Bytes after the last LF are never read. Not thread-safe.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

namespace orvelle {

class OllamaPullReader
{
public:
    struct Progress {
        QString status;
        qint64 completed = 0;
        qint64 total = 0;
    };

    // Calls `onProgress` for each progress line in `bytes`; it returns false to stop reading.
    // Returns false once reading stopped (by the callback or at an error line); later calls then
    // read nothing.
    bool feed(QByteArrayView bytes, const std::function<bool(const Progress &)> &onProgress);

    const Progress &progress() const { return m_progress; }
    // The "error" text of the line that ended the download; empty when none did.
    const QString &errorText() const { return m_error; }
    bool failed() const { return !m_error.isNull(); }
    // The most bytes of one unfinished line held at any time.
    qsizetype peakHeldBytes() const { return m_peakHeld; }

private:
    // False when the line ended the download.
    bool readLine(QByteArrayView line, bool &reported);

    QByteArray m_line;
    Progress m_progress;
    QString m_error;
    qsizetype m_peakHeld = 0;
    bool m_stopped = false;
};

} // namespace orvelle
