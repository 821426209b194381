#pragma once
// The current time for every timed service; tests set a fixed time (and move it) instead of sleeping.
// Thread-safe. Times are UTC.
#include <QDateTime>

namespace orvelle::clock {

QDateTime now();
// Seconds since 1970 with sub-second precision, as the database stores dates.
double nowSeconds();
// Freezes now() at the given time until reset(); advance() moves a frozen clock.
void setFixed(const QDateTime &time);
void advance(qint64 milliseconds);
void reset();

// Database form of dates: seconds since 1970.
double toSeconds(const QDateTime &time);
QDateTime fromSeconds(double seconds);
// Settings-JSON form of dates: seconds since 2001-01-01 00:00:00 UTC.
double toReferenceSeconds(const QDateTime &time);
QDateTime fromReferenceSeconds(double seconds);

} // namespace orvelle::clock
