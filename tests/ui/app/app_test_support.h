#pragma once
// Shared pieces of the shell's tests: captured log lines, and a main window maker over a fixture.
#include <QMutex>
#include <QStringList>

namespace orvelle::test {

// Deletes every top-level widget that no other widget owns.
void deleteTopLevelWidgets();

// Captures every log line while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    // Lines that contain text.
    QStringList matching(const QString &text) const;
};

} // namespace orvelle::test
