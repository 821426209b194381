/*
 * Collects the program's log lines in one list for the whole process and deletes windows that
 * tests leave behind. LogCapture empties the list and installs the sink when built and removes the
 * sink when destroyed, so two captures must not overlap.
 */
#include "app_test_support.h"

#include "platform/log.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace orvelle::test {

namespace {
QMutex captureMutex;
QStringList captured;

void capture(const QString &line)
{
    QMutexLocker lock(&captureMutex);
    captured.append(line);
}
} // namespace

void deleteTopLevelWidgets()
{
    // Deleting one window can destroy others in the list; their QPointer is then null, and
    // deleting null does nothing.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            windows.append(w);
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&captureMutex);
    captured.clear();
    log::setSink(capture);
}

LogCapture::~LogCapture()
{
    log::setSink(nullptr);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return captured;
}

QStringList LogCapture::matching(const QString &text) const
{
    return lines().filter(text);
}

} // namespace orvelle::test
