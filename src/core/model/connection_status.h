/*
 * Names the four connection states and maps them to and from fixed texts, with a hash for use as a
 * key.
 */
#pragma once
// Last known connection state of an account.
#include <QHashFunctions>
#include <QString>
#include <optional>

namespace orvelle {

enum class ConnectionStatus { connected, connecting, disconnected, error };

inline QString rawValue(ConnectionStatus s)
{
    switch (s) {
    case ConnectionStatus::connected: return QStringLiteral("connected");
    case ConnectionStatus::connecting: return QStringLiteral("connecting");
    case ConnectionStatus::disconnected: return QStringLiteral("disconnected");
    case ConnectionStatus::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the four cases, which yields a null text.
    return {};
}

// Exact, case-sensitive.
inline std::optional<ConnectionStatus> connectionStatusFromRawValue(const QString &raw)
{
    // Reuses rawValue, so the spellings exist once; a new case must be added to this list too, or
    // its text would not be recognised.
    for (ConnectionStatus s : {ConnectionStatus::connected, ConnectionStatus::connecting,
                               ConnectionStatus::disconnected, ConnectionStatus::error})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

inline size_t qHash(ConnectionStatus s, size_t seed = 0) { return ::qHash(int(s), seed); }

} // namespace orvelle
