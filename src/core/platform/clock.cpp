#include "platform/clock.h"

#include <QMutex>
#include <atomic>
#include <cmath>

namespace orvelle::clock {

namespace {
QMutex mutex;
QDateTime fixedTime;
// Whether fixedTime is set, read without the lock: the real clock is asked for thousands of times
// a pass (every list label), a fixed one only in tests.
std::atomic<bool> fixed{false};
constexpr double referenceOffset = 978307200.0; // 2001-01-01T00:00:00Z in Unix seconds
} // namespace

QDateTime now()
{
    if (!fixed.load(std::memory_order_acquire))
        return QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&mutex);
    return fixedTime.isValid() ? fixedTime : QDateTime::currentDateTimeUtc();
}

double nowSeconds()
{
    return toSeconds(now());
}

void setFixed(const QDateTime &time)
{
    QMutexLocker lock(&mutex);
    fixedTime = time.toUTC();
    fixed.store(fixedTime.isValid(), std::memory_order_release);
}

void advance(qint64 milliseconds)
{
    QMutexLocker lock(&mutex);
    if (fixedTime.isValid())
        fixedTime = fixedTime.addMSecs(milliseconds);
}

void reset()
{
    QMutexLocker lock(&mutex);
    fixedTime = QDateTime();
}

double toSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime fromSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

double toReferenceSeconds(const QDateTime &time)
{
    return toSeconds(time) - referenceOffset;
}

QDateTime fromReferenceSeconds(double seconds)
{
    return fromSeconds(seconds + referenceOffset);
}

} // namespace orvelle::clock
