/*
 * Maps access levels to and from their stored names and supplies their texts. Reading a stored
 * value goes through three steps: the JSON type is checked first, then the text is matched against
 * the table, and whatever fails falls to the lowest level.
 */
#include "preferences/mcp_exposure_level.h"

#include "model/localized_text.h"

#include <array>

namespace orvelle {

namespace {
// One level with its built-in texts, held as UTF-16 because they are Chinese. Rows must follow the
// enum's order, as the level's number is the index.
struct LevelRow
{
    MCPExposureLevel level;
    const char *raw;
    const char16_t *displayName;
    const char16_t *summary;
};
// clang-format off
constexpr std::array<LevelRow, 3> rows = {{
    {MCPExposureLevel::readonly, "readonly", u"只读", u"外部 AI 只能看,不能改动任何状态。"},
    {MCPExposureLevel::trainable, "trainable", u"读 + 训练写入",
     u"外部 AI 可创建 / 完成行动项,标记 Reply Later 与 Waiting On,训练发件人分类与备注,创建本地草稿,标记已读 / 星标 / 打标签。"},
    // The scripting commands here are D-Bus methods, not AppleScript.
    {MCPExposureLevel::full, "full", u"完整(含移动/删除)",
     u"在「读 + 训练写入」基础上，允许主动收信、SMTP 发送/回复/转发、附件下载、草稿发送、服务器移动/删除及 webhook 管理。D-Bus 脚本命令与 MCP 共用此分级。"},
}};
// clang-format on
} // namespace

QString rawValue(MCPExposureLevel level)
{
    return QString::fromLatin1(rows[std::size_t(level)].raw);
}

std::optional<MCPExposureLevel> mcpExposureLevelFromRawValue(const QString &raw)
{
    for (const LevelRow &r : rows)
        if (raw == QLatin1String(r.raw))
            return r.level;
    return std::nullopt;
}

const QList<MCPExposureLevel> &allMCPExposureLevels()
{
    static const QList<MCPExposureLevel> all = {MCPExposureLevel::readonly, MCPExposureLevel::trainable,
                                                MCPExposureLevel::full};
    return all;
}

MCPExposureLevel mcpExposureLevelFromStoredValue(const QJsonValue &stored)
{
    // Absence is tested before the type, since Undefined is not a string either and would end as
    // readonly. The answer must agree with the default in settingTable.
    if (stored.isUndefined())
        return MCPExposureLevel::trainable;
    // Nothing is converted: a stored number 2 or a null gives readonly, not full.
    if (!stored.isString())
        return MCPExposureLevel::readonly;
    return mcpExposureLevelFromSettingText(stored.toString());
}

MCPExposureLevel mcpExposureLevelFromSettingText(const QString &text)
{
    // Matching is case-sensitive, so "Full" also gives readonly.
    return mcpExposureLevelFromRawValue(text).value_or(MCPExposureLevel::readonly);
}

QString displayName(MCPExposureLevel level)
{
    const LevelRow &r = rows[std::size_t(level)];
    // The second argument is the row's own text, so a table without "mcp.exposure.full" still
    // yields a readable name.
    return localized::text(QStringLiteral("mcp.exposure.") + QLatin1String(r.raw), QStringView(r.displayName).toString());
}

QString summary(MCPExposureLevel level)
{
    const LevelRow &r = rows[std::size_t(level)];
    return localized::text(QStringLiteral("mcp.exposure.") + QLatin1String(r.raw) + QStringLiteral(".summary"),
                           QStringView(r.summary).toString());
}

} // namespace orvelle
