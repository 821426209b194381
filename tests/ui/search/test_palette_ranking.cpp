// Ranking of palette commands against the typed query, over commands shaped like the catalogue's
// (titles by their fallbacks: the test's string table is empty).
#include "test_registry.h"
#include "ui/search/palette_command.h"

#include <QTest>

using namespace orvelle::ui::search;

namespace {

// The id is decoded as Latin-1 because the ids here are plain ASCII; title and keywords hold
// Chinese text and must go through UTF-8, or they would be garbled and match nothing.
Command command(const char *id, const char *title, PaletteSection group, const char *keywords)
{
    Command c;
    c.id = QString::fromLatin1(id);
    c.title = QString::fromUtf8(title);
    c.group = group;
    c.keywords = QString::fromUtf8(keywords);
    return c;
}

// Order and size are part of the expectations: the first three entries answer the empty query,
// positions 1 and 2 are the two replies, and the 8 named commands plus 45 fillers make 53, more
// than the limit of 40 used in most rows.
QList<Command> catalogue()
{
    QList<Command> list{
        command("message.archive", "归档当前邮件", PaletteSection::message, "archive 归档 guidang a e"),
        command("message.reply", "回复", PaletteSection::message, "reply 回复 huifu r"),
        command("message.reply_all", "全部回复", PaletteSection::message, "reply all 全部回复"),
        command("compose.new", "新建邮件", PaletteSection::compose, "compose new 新建 撰写 xinjian c"),
        command("nav.stats", "邮件统计", PaletteSection::navigation, "stats 统计 dashboard"),
        command("view.toggle_mode", "切换会话视图", PaletteSection::view, "conversation thread 会话"),
        command("view.skin.mist", "皮肤 · 薄雾", PaletteSection::view, "skin theme 皮肤"),
        command("settings.open", "打开设置", PaletteSection::settings, "settings preferences 设置 shezhi"),
    };
    // Filler commands so that more than 40 match one query.
    for (int i = 0; i < 45; ++i)
        list.append(
            command(qPrintable(QStringLiteral("view.filler.%1").arg(i)), "填充", PaletteSection::view, "filler"));
    return list;
}

QStringList ids(const QList<Command> &commands)
{
    QStringList out;
    for (const Command &c : commands)
        out.append(c.id);
    return out;
}

} // namespace

class TestPaletteRanking : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each section must survive the trip to its raw value and back, and the titles must come out
    // in the order of allPaletteSections. A capitalised "Message" is refused, so raw values are
    // matched with their case.
    void sections()
    {
        QStringList titles;
        for (PaletteSection s : allPaletteSections) {
            titles.append(title(s));
            QCOMPARE(paletteSectionFromRaw(rawValue(s)), std::optional(s));
        }
        QCOMPARE(titles,
                 QStringList({QStringLiteral("当前邮件"), QStringLiteral("撰写"), QStringLiteral("导航"),
                              QStringLiteral("外观"), QStringLiteral("模板"), QStringLiteral("设置")}));
        QVERIFY(!paletteSectionFromRaw(QStringLiteral("Message")));
    }

    // expectedStart is compared with the beginning of the result only, while count is the whole
    // size, so a long result needs just its first ids listed.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QStringList>("expectedStart");
        QTest::addColumn<qsizetype>("count");
        const QList<Command> all = catalogue();
        // A query without tokens filters nothing: the 53 commands come back in list order and are
        // cut to 40.
        QTest::newRow("empty") << "" << qsizetype(40) << ids(all.mid(0, 3)) << qsizetype(40);
        QTest::newRow("spaces") << "   " << qsizetype(40) << ids(all.mid(0, 3)) << qsizetype(40);
        // Words separated by a space must all match. message.reply has "reply" but no "all", so
        // one command is left.
        QTest::newRow("reply all") << "reply all" << qsizetype(40) << QStringList{"message.reply_all"} << qsizetype(1);
        QTest::newRow("归档") << QString::fromUtf8("归档") << qsizetype(40) << QStringList{"message.archive"}
                              << qsizetype(1);
        QTest::newRow("archive") << "archive" << qsizetype(40) << QStringList{"message.archive"} << qsizetype(1);
        QTest::newRow("归档 guidang") << QString::fromUtf8("归档 guidang") << qsizetype(40)
                                      << QStringList{"message.archive"} << qsizetype(1);
        QTest::newRow("dashboard") << "dashboard" << qsizetype(40) << QStringList{"nav.stats"} << qsizetype(1);
        // No title or keyword holds this word; it is the section title of the view group. That
        // group has 2 named commands and 45 fillers, 47 in all, and the limit of 100 keeps them
        // from being cut.
        QTest::newRow("外观 keeps order")
            << QString::fromUtf8("外观") << qsizetype(100)
            << QStringList{"view.toggle_mode", "view.skin.mist", "view.filler.0"} << qsizetype(47);
        // The limit also holds for the empty query, which would otherwise return commands.
        QTest::newRow("limit 0") << "" << qsizetype(0) << QStringList{} << qsizetype(0);
        QTest::newRow("REPLY") << "REPLY" << qsizetype(40) << QStringList{"message.reply", "message.reply_all"}
                               << qsizetype(2);
        QTest::newRow("more than 40") << "filler" << qsizetype(40) << QStringList{"view.filler.0"} << qsizetype(40);
        // A tab does not split the query. "reply\tall" stays one token that no command contains,
        // whereas "reply all" with a space finds one.
        QTest::newRow("tab inside a token") << "reply\tall" << qsizetype(40) << QStringList{} << qsizetype(0);
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(qsizetype, limit);
        QFETCH(QStringList, expectedStart);
        QFETCH(qsizetype, count);
        const QList<Command> result = CommandPaletteRegistry::search(catalogue(), query, limit);
        QCOMPARE(result.size(), count);
        // mid() gives fewer ids when the result is too short, so the comparison fails instead of
        // reading past the end. With an empty expectedStart it proves nothing, and the count above
        // is what decides.
        QCOMPARE(ids(result).mid(0, expectedStart.size()), expectedStart);
    }

    void titleStartScoresFirst()
    {
        // "回复" begins the title of message.reply (3) and is inside message.reply_all's (1).
        const QList<Command> result = CommandPaletteRegistry::search(catalogue(), QString::fromUtf8("回复"));
        QCOMPARE(ids(result), QStringList({"message.reply", "message.reply_all"}));
        // A stable sort: equal scores keep the list's order.
        const QList<Command> reversed{catalogue()[2], catalogue()[1]};
        // "reply" is in neither Chinese title, so neither command gets the title-start advantage
        // and the two score alike. The reversed input must therefore come back reversed.
        QCOMPARE(ids(CommandPaletteRegistry::search(reversed, QStringLiteral("reply"))),
                 QStringList({"message.reply_all", "message.reply"}));
    }
};

ORVELLE_TEST(TestPaletteRanking)
#include "test_palette_ranking.moc"
