#pragma once
// The interface text size, stored as its raw value under "appInterfaceFontScale". The UI builds
// its body font from pointSize (the system font, default weight) and maps the control size to its
// widget metrics. Pure; thread-safe.
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class AppInterfaceFontScale { compact, standard, comfortable, large };
enum class ControlSize { small, regular, large };

QString rawValue(AppInterfaceFontScale s);
std::optional<AppInterfaceFontScale> appInterfaceFontScaleFromRawValue(const QString &raw);
const QList<AppInterfaceFontScale> &allAppInterfaceFontScales();

// String-table text of "appearance.fontScale.<raw>" (the key itself when missing).
QString displayName(AppInterfaceFontScale s);
double pointSize(AppInterfaceFontScale s);
ControlSize controlSize(AppInterfaceFontScale s);

} // namespace orvelle
