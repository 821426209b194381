#pragma once
// SnoozeDuration: the snooze choices offered to the user, with their label key, icon name and
// wake-up time. Wake-up times come from the ICU calendar in the default time zone (TZ): a wall
// time that does not exist that day moves to the next valid one, a repeated one takes its first
// occurrence; tonight, tomorrow and next week fall on minute 0, second 0 of their local hour.
// Plain value; any thread.
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

class SnoozeDuration
{
public:
    enum Value { oneHour, tonight, tomorrow, nextWeek, custom };

    constexpr SnoozeDuration(Value value) : m_value(value) {}
    constexpr Value value() const { return m_value; }
    constexpr bool operator==(const SnoozeDuration &other) const { return m_value == other.m_value; }

    // Every case in declaration order.
    static QList<SnoozeDuration> allCases();

    QString titleKey() const;
    // The localized label.
    QString title() const;
    // A symbol name, mapped to an icon by the interface.
    QString icon() const;
    // The wake-up time from now (clock::now()); none for custom, or when the calendar cannot form it.
    std::optional<QDateTime> date() const;
    std::optional<QDateTime> date(const QDateTime &now) const;

private:
    Value m_value;
};

inline size_t qHash(SnoozeDuration duration, size_t seed = 0)
{
    return ::qHash(int(duration.value()), seed);
}

} // namespace orvelle
