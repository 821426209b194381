// The catalogue with an empty string table: counts and ids per section, the state-dependent rows,
// the view section's marks, the template commands and their compose-with-template action.
#include "model/localized_text.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "preferences/setting_table.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/search/palette_command.h"
#include "ui_test_fixture.h"

#include <QScopeGuard>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui::search;

namespace {

// Asks CommandPaletteRegistry for the commands that fit a given CommandContext and checks their
// ids, order, texts and handlers. What is listed depends on the context's message and preferences
// and on two hooks installed outside it, the template source and the message actions, so init and
// cleanup set and clear these around each test. The Chinese titles expected here are built-in
// texts, used because no string table is loaded. The one test that installs a language undoes it
// before it ends.
QStringList ids(const QList<Command> &commands)
{
    QStringList out;
    for (const Command &c : commands)
        out.append(c.id);
    return out;
}

// Keeps the catalogue's order, so the result can be compared by position as well as by size.
QList<Command> inSection(const QList<Command> &commands, PaletteSection s)
{
    QList<Command> out;
    for (const Command &c : commands)
        if (c.group == s)
            out.append(c);
    return out;
}

// Returns a pointer into the list it was given, or null for an unknown id. A temporary list may be
// passed only if the result is used within the same expression, as the last test does.
const Command *byId(const QList<Command> &commands, const QString &id)
{
    for (const Command &c : commands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Starred and read, so both toggle commands must offer the opposite: remove the star and mark as
// unread.
EmailMessage selected()
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Budget");
    m.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    m.isRead = true;
    m.isStarred = true;
    return m;
}

} // namespace

class TestCommandCatalogue : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::UiTestFixture> m_fixture;
    // The template source installed in init returns this list when it is asked, so a test can fill
    // it afterwards, as long as it does so before calling commands().
    QList<EmailTemplate> m_templates;

private Q_SLOTS:
    void init()
    {
        // Built anew for each test and data row, since viewMarks writes into its preferences.
        m_fixture = std::make_unique<test::UiTestFixture>();
        m_templates.clear();
        installPaletteTemplateSource([this] { return m_templates; });
    }
    void cleanup()
    {
        // The installed callbacks capture this object or a test's local variables, so they must
        // not outlive the test. The fixture goes last.
        installPaletteTemplateSource({});
        installPaletteMessageActions({});
        m_fixture.reset();
    }

    void sectionsWithASelectedMessage()
    {
        CommandContext c;
        c.preferences = &m_fixture->preferences();
        c.selectedMessage = selected();
        const QList<Command> all = CommandPaletteRegistry::commands(c);
        const QList<int> counts{
            int(inSection(all, PaletteSection::message).size()), int(inSection(all, PaletteSection::compose).size()),
            int(inSection(all, PaletteSection::navigation).size()), int(inSection(all, PaletteSection::view).size()),
            int(inSection(all, PaletteSection::settings).size())};
        // In the order message, compose, navigation, view and settings. Templates are not counted,
        // as the list is empty in this test.
        QCOMPARE(counts, (QList<int>{17, 1, 7, 18, 2}));
        QCOMPARE(
            ids(inSection(all, PaletteSection::message)),
            QStringList({"message.archive", "message.toggle_star", "message.toggle_read", "message.reply",
                         "message.reply_all", "message.forward", "message.ask_ai", "message.snooze.oneHour",
                         "message.snooze.tonight", "message.snooze.tomorrow", "message.snooze.nextWeek",
                         "message.reply_later.oneHour", "message.reply_later.tonight", "message.reply_later.tomorrow",
                         "message.reply_later.nextWeek", "message.waiting_on.toggle", "message.delete"}));
        // Skips the 17 message rows. The next eight ids are the single compose command and the
        // seven for navigation, which also fixes the order of these sections.
        QCOMPARE(ids(all).mid(17, 8),
                 QStringList({"compose.new", "nav.action_inbox", "nav.followup_inbox", "nav.notes_inbox", "nav.stats",
                              "nav.account_management", "nav.sync", "nav.shortcuts_help"}));
        QCOMPARE(ids(all).mid(all.size() - 2), QStringList({"settings.open", "settings.ai"}));
        // A starred, read message.
        QCOMPARE(byId(all, "message.toggle_star")->title, QStringLiteral("取消星标"));
        QCOMPARE(byId(all, "message.toggle_star")->icon, QStringLiteral("star.slash"));
        QCOMPARE(byId(all, "message.toggle_read")->title, QStringLiteral("标记为未读"));
        QCOMPARE(byId(all, "message.toggle_read")->icon, QStringLiteral("envelope.badge"));
        QCOMPARE(byId(all, "message.reply")->subtitle, std::optional<QString>(QStringLiteral("Ann <ann@example.com>")));
        QCOMPARE(byId(all, "message.ask_ai")->shortcutHint, std::optional<QString>(QStringLiteral("Ctrl+/")));
        QCOMPARE(byId(all, "settings.open")->shortcutHint, std::optional<QString>(QStringLiteral("Ctrl+,")));
    }

    void followUpStatesAddRows()
    {
        EmailMessage m = selected();
        m.snoozedUntil = QDateTime::currentDateTimeUtc().addDays(1);
        m.replyLaterUntil = QDateTime::currentDateTimeUtc().addDays(1);
        m.waitingSince = QDateTime::currentDateTimeUtc();
        CommandContext c;
        c.selectedMessage = m;
        const QList<Command> messages = inSection(CommandPaletteRegistry::commands(c), PaletteSection::message);
        // Two more than the usual 17: a snoozed message and a reply-later message each add a row.
        // Waiting for a reply adds none and only changes the title of its toggle.
        QCOMPARE(messages.size(), 19);
        // Seven commands come first, then the four snooze choices at 7 to 10, so the added row
        // stands at 11, right after its group.
        QCOMPARE(messages[11].id, QStringLiteral("message.snooze.cancel"));
        // With no table loaded this title comes out as its own key.
        QCOMPARE(messages[11].title, QStringLiteral("snooze.cancel"));
        QCOMPARE(byId(messages, "message.waiting_on.toggle")->title, QStringLiteral("取消「等对方回复」"));
        QList<QUuid> cleared;
        PaletteMessageActions actions;
        actions.clearWaitingOn = [&](const EmailMessage &msg) { cleared.append(msg.id); };
        installPaletteMessageActions(actions);
        // The actions were installed after the list was built and are still found, so the handler
        // looks them up when it runs. With waitingSince set, it has to clear and not set the mark.
        byId(messages, "message.waiting_on.toggle")->handler();
        QCOMPARE(cleared, QList<QUuid>{m.id});
    }

    void noSelection()
    {
        CommandContext c;
        const QList<Command> all = CommandPaletteRegistry::commands(c);
        // The message section would come first, so starting with compose.new already shows that it
        // is absent. The loop then checks each id.
        QCOMPARE(all.first().id, QStringLiteral("compose.new"));
        for (const Command &cmd : all)
            QVERIFY(!cmd.id.startsWith(u"message."));
    }

    void templates()
    {
        // Both numbers exceed a limit on purpose: 25 templates against the 20 that are listed, and
        // bodies of 100 characters against the 40 that are shown.
        for (int i = 0; i < 25; ++i) {
            EmailTemplate t;
            t.id = QUuid::createUuid();
            t.name = QStringLiteral("T%1").arg(i);
            t.body = QString::fromUtf8("é").repeated(100);
            m_templates.append(t);
        }
        // A template with a subject shows it as the subtitle in place of the start of its body;
        // template 0, without one, shows the body.
        m_templates[1].subject = QStringLiteral("Subject");
        QList<QString> opened;
        CommandContext c;
        c.openComposeWithTemplate = [&](const EmailTemplate &t) { opened.append(t.name); };
        const QList<Command> templates = inSection(CommandPaletteRegistry::commands(c), PaletteSection::templates);
        QCOMPARE(templates.size(), 20);
        QCOMPARE(templates[0].id, QStringLiteral("template.insert.") + uuid::toText(m_templates[0].id));
        QCOMPARE(templates[0].title, QStringLiteral("用模板撰写 · T0"));
        // The letter takes two bytes in UTF-8 but counts as one character here, so a cut made by
        // bytes would fail.
        QCOMPARE(templates[0].subtitle, std::optional<QString>(QString::fromUtf8("é").repeated(40)));
        QCOMPARE(templates[1].subtitle, std::optional<QString>(QStringLiteral("Subject")));
        // Each handler must carry its own template, so the fourth row opens T3.
        templates[3].handler();
        QCOMPARE(opened, QList<QString>{QStringLiteral("T3")});
    }

    void viewMarks()
    {
        UserPreferences &p = m_fixture->preferences();
        // Stored values may be unknown to the catalogue, so this test writes two such values and
        // one valid one.
        p.setText(Setting::appVisualSkin, QStringLiteral("no-such-skin"));
        p.setText(Setting::appInterfaceFontScale, QStringLiteral("huge"));
        p.setText(Setting::emailReadingThemeMode, QStringLiteral("dark"));
        CommandContext c;
        c.preferences = &p;
        const QList<Command> view = inSection(CommandPaletteRegistry::commands(c), PaletteSection::view);
        // The tick sits in the field that otherwise holds a shortcut hint, so marked rows are
        // found through it.
        QStringList marked;
        for (const Command &cmd : view)
            if (cmd.shortcutHint == u"✓")
                marked.append(cmd.id);
        // An unknown skin falls back to marking mist, an unknown font scale marks no row at all,
        // and the valid reading theme is marked as stored.
        QCOMPARE(marked, QStringList({"view.skin.mist", "view.reading_theme.dark"}));
        QCOMPARE(byId(view, "view.reading_theme.auto")->title, QStringLiteral("阅读主题 · auto"));
    }

    // Several words narrow the result: "reply all" leaves out message.reply. Chinese text and its
    // pinyin may be mixed in one query, and "dashboard" finds nav.stats although its id does not
    // contain the word.
    void rankingOverTheCatalogue_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("reply all") << "reply all" << QStringList{"message.reply_all"};
        QTest::newRow("归档") << QString::fromUtf8("归档") << QStringList{"message.archive"};
        QTest::newRow("归档 guidang") << QString::fromUtf8("归档 guidang") << QStringList{"message.archive"};
        QTest::newRow("dashboard") << "dashboard" << QStringList{"nav.stats"};
    }
    void rankingOverTheCatalogue()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        CommandContext c;
        c.preferences = &m_fixture->preferences();
        c.selectedMessage = selected();
        QCOMPARE(ids(CommandPaletteRegistry::search(CommandPaletteRegistry::commands(c), query)), expected);
    }

    void sectionNameFindsItsCommands()
    {
        CommandContext c;
        c.preferences = &m_fixture->preferences();
        const QList<Command> all = CommandPaletteRegistry::commands(c);
        // The query is the view section's title, which brings up that section and nothing else.
        // Its commands stay in catalogue order, so search must not reorder equal matches.
        QCOMPARE(ids(CommandPaletteRegistry::search(all, QString::fromUtf8("外观"))),
                 ids(inSection(all, PaletteSection::view)));
    }

    void sectionTitlesInTheInterfaceLanguage()
    {
        // The palette's section names beside each command, on an English screen.
        StringTables::installLanguage(QStringLiteral("en"));
        // A failed comparison returns early, so the guard does the clearing. Without it the
        // English texts and the changed locale would stay in force for later tests, which expect
        // the built-in ones.
        const auto restore = qScopeGuard([] {
            localized::setLookup({});
            QLocale::setDefault(QLocale::system());
        });
        QStringList titles;
        // Follows allPaletteSections, so the expected list also fixes the order of the sections,
        // with templates between appearance and settings.
        for (PaletteSection section : allPaletteSections)
            titles << title(section);
        QCOMPARE(titles, QStringList({QStringLiteral("Current Message"), QStringLiteral("Compose"),
                                      QStringLiteral("Navigation"), QStringLiteral("Appearance"),
                                      QStringLiteral("Templates"), QStringLiteral("Settings")}));
    }

    // The command is built for a message that is selected at that moment, but its handler checks
    // the current selection again when it runs, since that may have changed in between.
    void markUnreadOnlyWhileStillSelected()
    {
        int unread = 0;
        PaletteMessageActions actions;
        actions.markSelectedAsUnread = [&] { ++unread; };
        installPaletteMessageActions(actions);
        CommandContext c;
        c.selectedMessage = selected();
        // No view model, so no selected message when it runs: nothing is marked.
        byId(CommandPaletteRegistry::commands(c), "message.toggle_read")->handler();
        QCOMPARE(unread, 0);
    }
};

ORVELLE_TEST(TestCommandCatalogue)
#include "test_command_catalogue.moc"
