#pragma once
// For objects that may only be used on the application's main thread: a debug build stops at the
// first call from elsewhere instead of racing later.
#include <QtGlobal>

namespace orvelle {

// True on the thread of the application object, and before any application object exists.
bool isMainThread();

} // namespace orvelle

#define ORVELLE_ASSERT_MAIN_THREAD() Q_ASSERT_X(::orvelle::isMainThread(), Q_FUNC_INFO, "main thread only")
