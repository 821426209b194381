/*
 * Converts between the date texts of the tools and seconds since 1970. A text is matched against
 * the zoned pattern first and the local one second; the digits then go through the shared
 * dateAndTime check before any instant is computed. Whatever fails on the way comes back as
 * nullopt, never as an exception.
 */
#include "mcp/mcp_tool_dates.h"

#include "mcp/mcp_result_objects.h"

#include <QDateTime>
#include <QRegularExpression>

namespace orvelle::MCPStdioServer {

namespace {

// Qt::ISODate would also take fractions, bare dates and missing zones, so the shape is checked first.
const QRegularExpression &internetDateTime()
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):(\\d{2}))$"));
    return re;
}

const QRegularExpression &localDateTime()
{
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    return re;
}

int field(const QRegularExpressionMatch &m, int index)
{
    return m.capturedView(index).toInt();
}

// Serves both patterns, because groups 1 to 6 mean the same in each. The patterns only count
// digits; the calendar test is here, so "2023-02-29" and a second of 60 are refused.
std::optional<std::pair<QDate, QTime>> dateAndTime(const QRegularExpressionMatch &m)
{
    const QDate date(field(m, 1), field(m, 2), field(m, 3));
    const QTime time(field(m, 4), field(m, 5), field(m, 6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return std::pair{date, time};
}

} // namespace

QString isoDateText(std::optional<double> seconds)
{
    return seconds ? isoDateText(*seconds) : QString();
}

std::optional<double> parseToolDate(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    if (const auto m = internetDateTime().match(*text); m.hasMatch()) {
        const auto parts = dateAndTime(m);
        if (!parts)
            return std::nullopt;
        int offset = 0;
        if (m.capturedView(7) != QLatin1String("Z")) {
            const int hours = field(m, 9);
            const int minutes = field(m, 10);
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            // The offset is how far the written clock runs ahead of UTC, hence the subtraction
            // below. "2024-05-01T08:00:00+08:00" gives 8 * 3600 = 28800, and 08:00 read as UTC
            // less 28800 seconds is 00:00:00Z.
            offset = (hours * 3600 + minutes * 60) * (m.capturedView(8) == QLatin1String("-") ? -1 : 1);
        }
        const QDateTime utc(parts->first, parts->second, Qt::UTC);
        return double(utc.toSecsSinceEpoch() - offset);
    }
    if (const auto m = localDateTime().match(*text); m.hasMatch()) {
        const auto parts = dateAndTime(m);
        if (!parts)
            return std::nullopt;
        const QDateTime local(parts->first, parts->second, Qt::LocalTime);
        // A time skipped by a daylight-saving change names no instant.
        if (!local.isValid() || local.date() != parts->first || local.time() != parts->second)
            return std::nullopt;
        return double(local.toSecsSinceEpoch());
    }
    return std::nullopt;
}

} // namespace orvelle::MCPStdioServer
