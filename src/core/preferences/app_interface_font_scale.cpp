/*
 * Answers every question about a font scale from one constant table, indexed by the enum's number;
 * only the way back from a stored text searches it.
 */
#include "preferences/app_interface_font_scale.h"

#include "model/localized_text.h"

#include <array>

namespace orvelle {

namespace {
struct ScaleRow
{
    AppInterfaceFontScale scale;
    const char *raw;
    double pointSize;
    ControlSize controlSize;
};
// Rows must stay in the enum's order, since accessors use the number as index: standard is 1 and
// must be row 1. The control size is coarser than the point size: 13 and 14.5 both give regular.
constexpr std::array<ScaleRow, 4> rows = {{
    {AppInterfaceFontScale::compact, "compact", 12, ControlSize::small},
    {AppInterfaceFontScale::standard, "standard", 13, ControlSize::regular},
    {AppInterfaceFontScale::comfortable, "comfortable", 14.5, ControlSize::regular},
    {AppInterfaceFontScale::large, "large", 16, ControlSize::large},
}};
} // namespace

QString rawValue(AppInterfaceFontScale s)
{
    return QString::fromLatin1(rows[std::size_t(s)].raw);
}

std::optional<AppInterfaceFontScale> appInterfaceFontScaleFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive, so "Large" or an empty text gives nullopt and the
    // caller chooses the fallback.
    for (const ScaleRow &r : rows)
        if (raw == QLatin1String(r.raw))
            return r.scale;
    return std::nullopt;
}

const QList<AppInterfaceFontScale> &allAppInterfaceFontScales()
{
    static const QList<AppInterfaceFontScale> all = {AppInterfaceFontScale::compact, AppInterfaceFontScale::standard,
                                                     AppInterfaceFontScale::comfortable, AppInterfaceFontScale::large};
    return all;
}

QString displayName(AppInterfaceFontScale s)
{
    return localized::text(QStringLiteral("appearance.fontScale.") + rawValue(s));
}

double pointSize(AppInterfaceFontScale s)
{
    return rows[std::size_t(s)].pointSize;
}

ControlSize controlSize(AppInterfaceFontScale s)
{
    return rows[std::size_t(s)].controlSize;
}

} // namespace orvelle
