/*
 * Compares the calling thread with the one the application object currently lives in.
 */
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace orvelle {

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

} // namespace orvelle
