/*
 * Turns sections into raw names and titles, and ranks commands against a typed query. One table
 * row per section supplies the name, the translation key and the fallback. The search also uses
 * the translated section title as matchable text, so what a query finds depends on the interface
 * language.
 */
#include "ui/search/palette_command.h"

#include "ui/common/ui_text.h"

#include <algorithm>

namespace orvelle::ui::search {

namespace {
struct SectionRow {
    PaletteSection section;
    const char *raw;
    const char *key;
    const char *fallback;
};

// row() indexes this table by enum value, so the rows must follow the order of PaletteSection:
// view has value 3 and sits in the fourth row.
constexpr std::array<SectionRow, 6> sectionRows{{
    {PaletteSection::message, "message", "command.section.message", "当前邮件"},
    {PaletteSection::compose, "compose", "command.section.compose", "撰写"},
    {PaletteSection::navigation, "navigation", "command.section.navigation", "导航"},
    {PaletteSection::view, "view", "command.section.view", "外观"},
    {PaletteSection::templates, "templates", "command.section.templates", "模板"},
    {PaletteSection::settings, "settings", "command.section.settings", "设置"},
}};

const SectionRow &row(PaletteSection s)
{
    return sectionRows[size_t(s)];
}

bool isHorizontalSpace(QChar c)
{
    return c == u' ' || c == u'\t';
}
} // namespace

QString rawValue(PaletteSection section)
{
    return QString::fromLatin1(row(section).raw);
}

// Compares case-sensitively and returns nothing for unknown text.
std::optional<PaletteSection> paletteSectionFromRaw(const QString &raw)
{
    for (const SectionRow &r : sectionRows)
        if (raw == QLatin1String(r.raw))
            return r.section;
    return std::nullopt;
}

QString title(PaletteSection section)
{
    return text(QString::fromLatin1(row(section).key), QString::fromUtf8(row(section).fallback));
}

QList<Command> CommandPaletteRegistry::search(const QList<Command> &commands, const QString &query, qsizetype limit)
{
    // A negative limit becomes 0, because mid() would read a length of -1 as the rest of the list.
    limit = std::max<qsizetype>(0, limit);
    QString q = query.toLower();
    qsizetype begin = 0;
    qsizetype end = q.size();
    while (begin < end && isHorizontalSpace(q.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(q.at(end - 1)))
        --end;
    q = q.mid(begin, end - begin);
    if (q.isEmpty())
        return commands.mid(0, std::min(limit, commands.size()));

    const QStringList tokens = q.split(u' ', Qt::SkipEmptyParts);
    struct Scored {
        const Command *cmd;
        int score;
    };
    // Holds pointers into the caller's list, which stays unchanged until the winners are copied
    // out below.
    QList<Scored> scored;
    for (const Command &c : commands) {
        // The title comes first, so startsWith() below tests the beginning of the title.
        const QString haystack = (c.title + u' ' + c.keywords + u' ' + title(c.group)).toLower();
        int score = 0;
        bool matches = true;
        for (const QString &token : tokens) {
            if (!haystack.contains(token)) {
                matches = false;
                break;
            }
            // With the fallback title 全部回复, the query "全部 all" scores 3 + 1 = 4, while "reply all"
            // matches only keywords and scores 2.
            score += haystack.startsWith(token) ? 3 : 1;
        }
        if (matches)
            scored.append({&c, score});
    }
    // Stability keeps equal scores in catalogue order.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) { return a.score > b.score; });
    QList<Command> result;
    for (qsizetype i = 0; i < scored.size() && i < limit; ++i)
        result.append(*scored[i].cmd);
    return result;
}

} // namespace orvelle::ui::search
