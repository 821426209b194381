/*
 * Exercises the UI's text helpers (placeholder filling, lookup with fallback, literal labels, menu
 * text), then switches the language under an open window and repeats the application's start-up.
 * The installed string table and the user defaults are shared by the whole process, so a test that
 * expects English words installs English first. The window test changes the language through a
 * manager that the shared switch follows, and reads the result from the live widgets.
 */
#include "platform/user_defaults.h"
#include "inbox_list_model.h"
#include "preferences/localization_manager.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "stand_in_window.h"
#include "test_registry.h"
#include "ui/common/ui_text.h"
#include "ui/common/window_mode.h"
#include "ui_test_fixture.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

using namespace orvelle;
using namespace orvelle::ui;

// Qt Test runs these slots in the order declared, and one ending in _data supplies the rows for
// the slot it is named after.
class TestUiText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formatFillsInOnePass_data();
    void formatFillsInOnePass();
    void textFallsBackWhenTableHasNoEntry();
    void plainLabelShowsMarkupAsWritten();
    void menuTextDoublesAmpersands_data();
    void menuTextDoublesAmpersands();
    void languageSwitchRelabelsOpenWindow();
    void startsLeaveTheLanguageListUnset();
};

void TestUiText::formatFillsInOnePass_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    // The arguments are always: "R&D %d %@", 5 (qint64), 3 (int).
    QTest::newRow("mixed") << "%@ 有 %lld 封，%d 未读"
                           << "R&D %d %@ 有 5 封，3 未读";
    // Arguments go in by position, not by the type a placeholder names: %lld comes first here and
    // takes the string, %d takes 5 and %@ takes 3.
    QTest::newRow("integers first") << "%lld/%d: %@"
                                    << "R&D %d %@/5: 3";
    // The fourth placeholder has no argument left and stays as written.
    QTest::newRow("missing arguments stay") << "%@ %d %lld %@"
                                            << "R&D %d %@ 5 3 %@";
    // A percent sign followed by a space is no placeholder and uses up no argument.
    QTest::newRow("percent alone") << "100% %@"
                                   << "100% R&D %d %@";
    QTest::newRow("no placeholders") << "plain"
                                     << "plain";
}

void TestUiText::formatFillsInOnePass()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    // The string argument holds placeholders itself. Filling one argument after another over the
    // growing result would put 5 and 3 inside it, and the mixed row would become "R&D 5 3 有 %lld
    // 封，%d 未读".
    QCOMPARE(ui::format(format, QStringLiteral("R&D %d %@"), qint64(5), 3), expected);
}

void TestUiText::textFallsBackWhenTableHasNoEntry()
{
    StringTables::installLanguage(QStringLiteral("en"));
    QCOMPARE(ui::text(QStringLiteral("no.such.key.anywhere"), QStringLiteral("后备")), QStringLiteral("后备"));
    QCOMPARE(ui::text(QStringLiteral("no.such.key.anywhere")), QStringLiteral("no.such.key.anywhere"));
    QCOMPARE(ui::text(QStringLiteral("email.folder.inbox"), QStringLiteral("收件箱")), QStringLiteral("Inbox"));
}

void TestUiText::plainLabelShowsMarkupAsWritten()
{
    QWidget window;
    QLabel *plain = plainLabel(QStringLiteral("<b>x</b>"), &window);
    QCOMPARE(plain->textFormat(), Qt::PlainText);
    QCOMPARE(plain->text(), QStringLiteral("<b>x</b>"));
    // The tags take room when they are shown: a rich label of the same text is only "x" wide.
    QLabel rich;
    rich.setTextFormat(Qt::RichText);
    rich.setText(QStringLiteral("<b>x</b>"));
    // Shown literally, the text has eight characters against one, so a factor of three leaves room
    // for differences between fonts.
    QVERIFY(plain->sizeHint().width() > rich.sizeHint().width() * 3);
    QVERIFY(test::UiTestFixture::labelsNotPlainText(&window).isEmpty());
    auto *unsafe = new QLabel(QStringLiteral("<i>y</i>"), &window);
    unsafe->setObjectName(QStringLiteral("unsafe"));
    QCOMPARE(test::UiTestFixture::labelsNotPlainText(&window), QStringList{QStringLiteral("unsafe")});
}

void TestUiText::menuTextDoublesAmpersands_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder") << "R&D"
                            << "R&&D";
    QTest::newRow("tag") << "a&b"
                         << "a&&b";
    // Ampersands already doubled are doubled again, two becoming four, so a text must pass through
    // menuText just once.
    QTest::newRow("doubled already") << "x&&y"
                                     << "x&&&&y";
    QTest::newRow("trailing") << "Q&"
                              << "Q&&";
    QTest::newRow("none") << "收件箱"
                          << "收件箱";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUiText::menuTextDoublesAmpersands()
{
    QFETCH(QString, given);
    QFETCH(QString, expected);
    QCOMPARE(menuText(given), expected);
    // The action shows the text as written, with no mnemonic taken from it.
    QAction action(menuText(given));
    // Qt derives iconText by taking the mnemonic marks out of the text: "R&&D" comes back as
    // "R&D", while an undoubled "R&D" would give "RD".
    QCOMPARE(action.iconText(), given);
}

void TestUiText::languageSwitchRelabelsOpenWindow()
{
    test::UiTestFixture f;
    f.seed(20);
    StringTables::installLanguage(QStringLiteral("en"));
    LocalizationManager manager(f.preferences());
    LanguageSwitch::shared().follow(manager);
    StandInWindow window(f.store());
    QSignalSpy loaded(&window, &StandInWindow::loaded);
    window.load();
    QVERIFY(loaded.count() > 0 || loaded.wait(20000)); // it may come before the wait starts
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto labelTexts = [&] {
        QStringList texts;
        for (QLabel *l : window.findChildren<QLabel *>())
            texts << l->text();
        return texts;
    };
    // The pointer is kept across the switch, so the later checks show this very button relabelled,
    // not a new one.
    auto *refresh = window.findChild<QPushButton *>();
    QVERIFY(refresh);
    QCOMPARE(refresh->text(), QStringLiteral("Refresh"));
    QVERIFY(labelTexts().contains(QStringLiteral("Inbox")));
    QVERIFY(labelTexts().contains(QStringLiteral("20 messages")));
    QCOMPARE(window.menuBar()->actions().first()->text(), QStringLiteral("File"));
    QHeaderView *header = window.messageList()->header();
    QCOMPARE(header->model()->headerData(InboxListModel::subjectColumn, Qt::Horizontal).toString(),
             QStringLiteral("Subject"));
    QSignalSpy headerChanged(header->model(), &QAbstractItemModel::headerDataChanged);

    // The checks below run with no event loop in between, so the relabelling has to be finished
    // when this call returns.
    manager.setCurrentLanguage(QStringLiteral("zh-Hans"));

    QCOMPARE(refresh->text(), QStringLiteral("刷新"));
    QCOMPARE(refresh->accessibleName(), QStringLiteral("刷新"));
    QVERIFY(labelTexts().contains(QStringLiteral("收件箱")));
    QVERIFY(labelTexts().contains(QStringLiteral("20 封邮件")));
    QCOMPARE(window.menuBar()->actions().first()->text(), QStringLiteral("文件"));
    // One signal is expected for the whole header; a signal per column would fail here.
    QCOMPARE(headerChanged.count(), 1);
    QCOMPARE(header->model()->headerData(InboxListModel::fromColumn, Qt::Horizontal).toString(),
             QStringLiteral("发件人"));
    test::UiTestFixture::grabToArtifact(&window, QStringLiteral("language-switch-zh-Hans"));
    StringTables::installLanguage(QStringLiteral("en"));
}

void TestUiText::startsLeaveTheLanguageListUnset()
{
    // Until the user picks a language, every start follows the system's language order.
    UserDefaults &defaults = UserPreferences::shared().defaults();
    defaults.remove(StringTables::appleLanguagesKey);
    const QString system = StringTables::chooseLanguage(defaults, QLocale::system().uiLanguages());
    for (int start = 0; start < 3; ++start) {
        // Repeats the start-up steps on the same application object. The list is checked in each
        // round, because a choice stored by one start could pass for the user's pick in the next.
        installFoundations(*qApp);
        QCOMPARE(StringTables::installedLanguage(), system);
        QVERIFY(!defaults.stringListForKey(StringTables::appleLanguagesKey));
    }
}

ORVELLE_TEST(TestUiText)
#include "test_ui_text.moc"
