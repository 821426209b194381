/*
 * Drives the AI settings views as real widgets and reads back the preferences, labels and signals
 * that result. Each test makes its own UiTestFixture; the list and mapping tests then store
 * profiles as needed, build a view over those preferences, and show and click it. Symbol colours
 * are judged by counting tinted pixels instead of comparing whole pictures. The text lookup and
 * the gateway's web address are shared by the process, so the tests that change them set them back
 * at the end.
 */
#include "aipanels/ai_connection_tester.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/ai/ai_profile_edit_view.h"
#include "ui/ai/ai_scenario_mapping_view.h"
#include "ui/ai/ai_service_management_view.h"
#include "ui/ai/nimbrel_connect_panel.h"
#include "ui/common/ui_text.h"
#include "ui_test_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Appends a profile to the stored list and returns it, so a test can compare its id. The model is
// made from the name, so "Main" gets "model-Main", which the mapping view's footer check relies
// on. Other profiles keep their default flag, so the caller must see to it that only one has it.
AIServiceProfile addProfile(UserPreferences &preferences, const QString &name, AIProtocolType type, bool isDefault)
{
    AIServiceProfile p =
        AIServiceProfile::make(uuid::create(), name, type, std::nullopt, QString(), QStringLiteral("model-") + name,
                               30.0, isDefault, clock::now(), clock::now());
    QList<AIServiceProfile> list = preferences.aiServiceProfiles();
    list.append(p);
    preferences.setAIServiceProfiles(list);
    return p;
}

// Reads the settings file raw, so a rewrite that changes any byte shows up. A file that cannot be
// opened reads as empty.
QByteArray settingsBytes(UiTestFixture &fixture)
{
    QFile f(fixture.defaults().filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The share of a picture's ink (opaque pixels) in a saturated colour of the given hue, and the ink.
std::pair<int, int> tintedInk(const QImage &picture, double hue)
{
    // This format keeps colour separate from alpha, so a soft edge pixel still reports its real
    // hue.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int ink = 0;
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Alpha runs from 0 to 255; pixels less than about half opaque are left out of both
            // counts.
            if (c.alpha() < 128)
                continue;
            ++ink;
            // Hue is a circle from 0 to 1, so the shorter way round counts. A red at 0.01 is 0.97
            // from 0.98 directly but only 0.03 across the seam, and so it matches.
            const double apart = std::abs(c.hueF() - hue);
            // Greys have a hue of -1 but no saturation, so they count as ink and not as tinted.
            // The limit of 0.06 is about 22 degrees to either side.
            tinted += c.hsvSaturationF() > 0.5 && std::min(apart, 1.0 - apart) < 0.06;
        }
    return {tinted, ink};
}

} // namespace

// The view takes the preferences and the tester by reference, so each test declares both before
// the view; locals are destroyed in reverse order, and the view goes first.
class TestAIServiceManagementView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The gateway login polls a closed loopback port, never the internet.
    void initTestCase() { NimbrelBrowserLoginConnector::setWebBase(QStringLiteral("http://127.0.0.1:9")); }
    // The address outlasts this class, so it is set back for the test classes that run later in
    // the same process.
    void cleanupTestCase() { NimbrelBrowserLoginConnector::setWebBase(QStringLiteral("https://www.nimbrel.com")); }

    // The login follows the view's visibility: building the view starts nothing, showing it starts
    // the watch and a request, and hiding it drops both.
    void loginStartsOnScreenAndStopsOffScreen()
    {
        UiTestFixture fixture;
        AiConnectionTester tester;
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        QVERIFY(!view.login().isWatching());
        view.show();
        QVERIFY(view.login().isWatching());
        // The request exists as soon as show returns, with no turn of the event loop between.
        QVERIFY(view.login().request());
        view.hide();
        QVERIFY(!view.login().isWatching());
        QVERIFY(!view.login().request());
    }

    // The rows of the list line up with the connect panel and the rules above and below it, the
    // selected one included (its wash is the row's own rectangle).
    void rowsLineUpWithThePanel()
    {
        UiTestFixture fixture;
        AiConnectionTester tester;
        addProfile(fixture.preferences(), QStringLiteral("Local"), AIProtocolType::ollama, true);
        addProfile(fixture.preferences(), QStringLiteral("Cloud"), AIProtocolType::openAI, false);
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        view.resize(680, 620);
        view.show();
        // Positions are only worth comparing once the window is exposed and its layout has run.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *panel = view.findChild<ui::NimbrelConnectPanel *>();
        QVERIFY(panel);
        // The panel and the rows may have different parents, so both are mapped into the view's
        // coordinates before they are compared.
        const QRect panelBox(panel->mapTo(&view, QPoint(0, 0)), panel->size());
        // Without this the loop below would pass on an empty list, having compared nothing.
        QVERIFY(view.rows().size() >= 2);
        // Makes sure the loop meets a selected row, since that is the case where a different inset
        // would show.
        QVERIFY(std::any_of(view.rows().cbegin(), view.rows().cend(),
                            [](const ui::ProfileRowView *row) { return row->isSelected(); }));
        for (ui::ProfileRowView *row : view.rows()) {
            const QRect box(row->mapTo(&view, QPoint(0, 0)), row->size());
            QCOMPARE(box.left(), panelBox.left());
            QCOMPARE(box.right(), panelBox.right());
        }
    }

    // The outcome line's symbol is green after a passed test and red after a failed one.
    void outcomeSymbolTakesItsColour_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<double>("hue");
        // Hues are fractions of the circle: 0.38 is about 137 degrees, a green, and 0.98 about 353
        // degrees, a red just short of the seam.
        QTest::newRow("passed") << true << 0.38;
        QTest::newRow("failed") << false << 0.98;
    }

    void outcomeSymbolTakesItsColour()
    {
        QFETCH(bool, succeeded);
        QFETCH(double, hue);
        UiTestFixture fixture;
        AiConnectionTester tester;
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        view.state().setOutcome(QStringLiteral("outcome"), succeeded);
        // The label is found by its object name, so renaming it in the view breaks this test.
        auto *icon = view.findChild<QLabel *>(QStringLiteral("outcomeIcon"));
        QVERIFY(icon);
        const auto [tinted, ink] = tintedInk(icon->pixmap().toImage(), hue);
        // A blank picture has no ink, and 0 >= 0 would pass the share check below, so some ink is
        // required first.
        QVERIFY(ink > 10);
        // Nine tenths in whole numbers: of 200 ink pixels at least 180 must be tinted. The
        // remainder leaves room for blended edges.
        QVERIFY2(tinted * 10 >= ink * 9, qPrintable(QStringLiteral("%1 of %2").arg(tinted).arg(ink)));
    }

    // A row's symbols take their colours: the default's star yellow, the star button yellow, the
    // pencil the accent, the bin red; not the text colour of the skin.
    void rowSymbolsTakeTheirTints_data()
    {
        QTest::addColumn<QString>("symbol");
        for (const QString symbol :
             {QStringLiteral("defaultStar"), QStringLiteral("star"), QStringLiteral("pencil"), QStringLiteral("trash")})
            QTest::newRow(qPrintable(symbol)) << symbol;
    }

    void rowSymbolsTakeTheirTints()
    {
        QFETCH(QString, symbol);
        UiTestFixture fixture;
        AiConnectionTester tester;
        addProfile(fixture.preferences(), QStringLiteral("Local"), AIProtocolType::ollama, true);
        addProfile(fixture.preferences(), QStringLiteral("Cloud"), AIProtocolType::openAI, false);
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        view.resize(680, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QList<ui::ProfileRowView *> rows = view.rows();
        // One row of each kind is needed: the default row carries the star label, while the star
        // button exists only on a row that is not the default.
        const auto standard = std::find_if(rows.cbegin(), rows.cend(),
                                           [](const ui::ProfileRowView *row) { return row->profile().isDefault; });
        const auto other = std::find_if(rows.cbegin(), rows.cend(),
                                        [](const ui::ProfileRowView *row) { return !row->profile().isDefault; });
        QVERIFY(standard != rows.cend() && other != rows.cend());
        QImage picture;
        double hue = 0;
        if (symbol == QLatin1String("defaultStar")) {
            auto *star = (*standard)->findChild<QLabel *>(QStringLiteral("defaultStar"));
            QVERIFY(star);
            picture = star->pixmap().toImage();
            // 48 degrees become about 0.133 on the 0 to 1 scale that tintedInk uses.
            hue = 48.0 / 360;
        } else {
            // Anything other than "star" and "pencil" is taken as the bin, so a new symbol needs a
            // branch here and in the choice of hue below.
            QToolButton *button = symbol == QLatin1String("star") ? (*other)->defaultButton()
                : symbol == QLatin1String("pencil")               ? (*other)->editButton()
                                                                  : (*other)->deleteButton();
            QVERIFY(button);
            // Rendered at the button's own icon size and pixel ratio, so the count is made at the
            // size the button uses.
            picture = button->icon().pixmap(button->iconSize(), button->devicePixelRatioF()).toImage();
            // The accent is read from the palette, so the pencil's check follows the skin. The
            // other two hues are fixed: 354 degrees is about 0.983.
            hue = symbol == QLatin1String("star")   ? 48.0 / 360
                : symbol == QLatin1String("pencil") ? button->palette().color(QPalette::Highlight).hueF()
                                                    : 354.0 / 360;
        }
        const auto [tinted, ink] = tintedInk(picture, hue);
        QVERIFY(ink > 10);
        QVERIFY2(tinted * 10 >= ink * 9, qPrintable(QStringLiteral("%1 of %2").arg(tinted).arg(ink)));
    }

    // The gateway button's label keeps clear of its border in both states and languages.
    void gatewayButtonLabelHasRoom_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans");
        QTest::newRow("en") << QStringLiteral("en");
    }

    void gatewayButtonLabelHasRoom()
    {
        QFETCH(QString, language);
        UiTestFixture fixture;
        // Installed before the view is built, so its labels are made in the language under test.
        StringTables::installLanguage(language);
        // A failed QVERIFY returns from the function at once; the guard clears the lookup on that
        // path too, so later tests do not inherit this language.
        const auto restore = qScopeGuard([] { localized::setLookup({}); });
        AiConnectionTester tester;
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        view.resize(680, 620);
        auto *panel = view.findChild<ui::NimbrelConnectPanel *>();
        QVERIFY(panel);
        QPushButton *button = panel->button();
        // The width left over after the text, the icon and 4 pixels between them. A 200 pixel
        // button with 150 pixels of text and a 16 pixel icon has 30 left, which passes the limit
        // of 24, or 12 on each side of a centred label.
        const auto room = [button] {
            const int label = button->fontMetrics().horizontalAdvance(button->text()) + button->iconSize().width() + 4;
            return button->width() - label;
        };
        view.show(); // starts the login: the waiting label
        QVERIFY(view.login().isWatching());
        // Lets the layout take in the new label before the width is read.
        QCoreApplication::processEvents();
        QVERIFY2(room() >= 24, qPrintable(QStringLiteral("%1: %2 px").arg(button->text()).arg(room())));
        view.hide(); // stops it: the label that opens the browser
        QCoreApplication::processEvents();
        view.show();
        // Showing the view started the login again, so it is stopped by hand; the other label is
        // then measured while the view stays visible.
        view.login().stop();
        QCoreApplication::processEvents();
        QVERIFY2(room() >= 24, qPrintable(QStringLiteral("%1: %2 px").arg(button->text()).arg(room())));
    }

    // Starts from an empty list, then stores two profiles and checks which one is selected and how
    // the default moves between them.
    void emptyAndSelection()
    {
        UiTestFixture fixture;
        // Cleared explicitly, so the test does not depend on what new preferences start with.
        fixture.preferences().setAIServiceProfiles({});
        AiConnectionTester tester;
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        view.resize(640, 620);
        view.show();
        QVERIFY(view.showsEmptyState());
        // isVisibleTo asks whether the button would show whenever the view does, so the answer
        // does not depend on the window itself being on screen.
        QVERIFY(view.addButton()->isVisibleTo(&view));
        QVERIFY(!view.editButton()->isVisibleTo(&view));
        QVERIFY(!view.testButton()->isVisibleTo(&view));
        QVERIFY(!view.duplicateButton()->isVisibleTo(&view));

        addProfile(fixture.preferences(), QStringLiteral("A"), AIProtocolType::openAI, false);
        const AIServiceProfile b = addProfile(fixture.preferences(), QStringLiteral("B"), AIProtocolType::claude, true);
        // The profiles were stored directly, not through the view; coming on screen again makes it
        // take them in.
        view.hide();
        view.show();
        QCOMPARE(view.rows().size(), 2);
        // The selection goes to the default profile, although it is second in the list.
        QCOMPARE(view.state().selectedId(), std::optional<QUuid>(b.id));
        QVERIFY(view.rows().at(1)->isSelected());
        // The default row has no star button; another row's star moves the default there.
        QVERIFY(!view.rows().at(1)->defaultButton());
        view.rows().at(0)->defaultButton()->click();
        // The click reaches the preferences at once. Moving the default to A leaves the selection
        // on B.
        QVERIFY(fixture.preferences().aiServiceProfiles().first().isDefault);
        QCOMPARE(view.state().selectedId(), std::optional<QUuid>(b.id));
        QVERIFY(view.testButton()->isVisibleTo(&view));
        QVERIFY(UiTestFixture::labelsNotPlainText(&view).isEmpty());
    }

    // The bin button only opens the sheet. The first round cancels and finds the profile still
    // stored; the second confirms and finds the list empty and the selection gone.
    void deleteAsksFirst()
    {
        // Supplies the one message this test reads and answers nothing for other keys. The name
        // has to replace the %@ mark, so finding "Doomed" in the label shows that it was filled
        // in.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QStringLiteral("ai.service.delete.confirm.message"))
                return QStringLiteral("确定要删除「%@」吗？");
            return std::nullopt;
        });
        UiTestFixture fixture;
        fixture.preferences().setAIServiceProfiles({});
        const AIServiceProfile a =
            addProfile(fixture.preferences(), QStringLiteral("Doomed"), AIProtocolType::openAI, true);
        AiConnectionTester tester;
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        view.show();
        view.rows().first()->deleteButton()->click();
        QVERIFY(view.deleteSheet());
        QVERIFY(view.deleteSheet()->messageLabel()->text().contains(QStringLiteral("Doomed")));
        view.deleteSheet()->cancelButton()->click();
        QCOMPARE(fixture.preferences().aiServiceProfiles().size(), 1);
        // The closed sheet may need the event loop to go away, so the check is retried. The second
        // round must not start with the old sheet still in place.
        QTRY_VERIFY(!view.deleteSheet());
        view.rows().first()->deleteButton()->click();
        view.deleteSheet()->deleteButton()->click();
        QVERIFY(fixture.preferences().aiServiceProfiles().isEmpty());
        QVERIFY(!view.state().selectedId());
        QVERIFY(view.showsEmptyState());
        Q_UNUSED(a);
        localized::setLookup({});
    }

    // Each change of visibility gives exactly one signal; the spies are attached before the first
    // show so that none is missed.
    void onAndOffScreen()
    {
        UiTestFixture fixture;
        AiConnectionTester tester;
        ui::AIServiceManagementView view(fixture.preferences(), tester);
        QSignalSpy came(&view, &ui::AIServiceManagementView::cameOnScreen);
        QSignalSpy went(&view, &ui::AIServiceManagementView::wentOffScreen);
        view.show();
        QCOMPARE(came.size(), 1);
        view.hide();
        QCOMPARE(went.size(), 1);
    }
};

class TestAIScenarioMappingView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Filling the controls from stored settings must not count as an edit. The file is compared
    // byte for byte across building, showing and one turn of the event loop, so a write queued for
    // that turn is caught as well.
    void openingWritesNothing()
    {
        UiTestFixture fixture;
        fixture.preferences().setAIServiceProfiles({});
        const AIServiceProfile a =
            addProfile(fixture.preferences(), QStringLiteral("Main"), AIProtocolType::openAI, true);
        const AIServiceProfile b =
            addProfile(fixture.preferences(), QStringLiteral("Other"), AIProtocolType::claude, false);
        fixture.preferences().saveScenarioBinding({AIScenario::emailReply, b.id, QStringLiteral("m"), 20.0});
        // Read after the setup, which changes the settings itself.
        const QByteArray before = settingsBytes(fixture);
        ui::AIScenarioMappingView view(fixture.preferences());
        view.resize(600, 900);
        view.show();
        QCoreApplication::processEvents();
        QCOMPARE(settingsBytes(fixture), before);
        // The rows have a fixed order: index 3 shows the emailReply binding saved above, while the
        // first row has no binding and uses the default.
        ui::ScenarioMappingRowView *reply = view.rows().at(3);
        QVERIFY(!reply->useDefaultToggle()->isChecked());
        QCOMPARE(reply->profilePicker()->currentText(), QStringLiteral("Other"));
        QCOMPARE(reply->modelField()->text(), QStringLiteral("m"));
        // The slider counts half seconds, so the stored 20.0 seconds stand at position 40.
        QCOMPARE(reply->timeoutSlider()->value(), 40);
        QVERIFY(reply->resetButton()->isEnabled());
        ui::ScenarioMappingRowView *translate = view.rows().first();
        QVERIFY(translate->useDefaultToggle()->isChecked());
        QVERIFY(!translate->modelBlock()->isVisibleTo(translate));
        // The footer names the default profile and then its model in brackets, "model-Main" as
        // addProfile made it.
        QCOMPARE(translate->footer()->text(), QStringLiteral("当前使用默认配置：Main (model-Main)"));
        Q_UNUSED(a);
    }

    // Takes one row from the default to its own settings and back. Each edit is looked up in the
    // preferences right after it is made, since this view stores changes without a save step.
    void userEditsStore()
    {
        UiTestFixture fixture;
        fixture.preferences().setAIServiceProfiles({});
        const AIServiceProfile a =
            addProfile(fixture.preferences(), QStringLiteral("Main"), AIProtocolType::openAI, true);
        ui::AIScenarioMappingView view(fixture.preferences());
        view.show();
        ui::ScenarioMappingRowView *row = view.rows().at(1);
        row->useDefaultToggle()->click();
        QCOMPARE(fixture.preferences().aiScenarioBindings().size(), 1);
        // A new binding starts from the default profile, so switching the toggle alone does not
        // change which service is used.
        QCOMPARE(fixture.preferences().aiScenarioBindings().first().profileId, std::optional<QUuid>(a.id));
        QTest::keyClicks(row->modelField(), QStringLiteral("gpt"));
        QCOMPARE(fixture.preferences().aiScenarioBindings().first().modelOverride,
                 std::optional<QString>(QStringLiteral("gpt")));
        // Suggested models: the first chip is "use default".
        QVERIFY(!row->chips().isEmpty());
        row->chips().first()->click();
        // Choosing the default removes the override instead of storing the name of the profile's
        // model.
        QVERIFY(!fixture.preferences().aiScenarioBindings().first().modelOverride);
        row->timeoutSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        // The slider starts from the profile's 30.0 seconds, and one step adds half a second.
        QCOMPARE(fixture.preferences().aiScenarioBindings().first().timeoutOverride, std::optional<double>(30.5));
        QCOMPARE(row->timeoutValue()->text(), QStringLiteral("30.5 秒"));
        row->resetButton()->click();
        // Reset drops the override but keeps the binding, so first() still has an element to
        // return.
        QVERIFY(!fixture.preferences().aiScenarioBindings().first().timeoutOverride);
        QVERIFY(!row->resetButton()->isEnabled());
        row->useDefaultToggle()->click();
        // Going back to the default removes the whole binding, not just its overrides.
        QVERIFY(fixture.preferences().aiScenarioBindings().isEmpty());
    }
};

class TestAIProfileEditView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A stored key is not put in the field; a separate label shows dots and its last four
    // characters. A key typed here replaces the stored one on saving, while the profile keeps its
    // id, so the result can be matched to the profile that was opened.
    void storedKeyStaysOutOfTheField()
    {
        UiTestFixture fixture;
        AIServiceProfile p =
            AIServiceProfile::make(uuid::create(), QStringLiteral("Cloud"), AIProtocolType::openAI, std::nullopt,
                                   QStringLiteral("sk-stored-7777"), QStringLiteral("gpt-4o"), std::nullopt, false,
                                   clock::now(), clock::now());
        ui::AIProfileEditView view(p);
        view.show();
        QCOMPARE(view.keyField()->text(), QString());
        QCOMPARE(view.keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(view.storedKeyLabel()->text(), QStringLiteral("••••7777"));
        // The eye shows only what was typed here.
        view.eyeButton()->click();
        QCOMPARE(view.keyField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(view.keyField()->text(), QString());
        QTest::keyClicks(view.keyField(), QStringLiteral("sk-typed"));
        QSignalSpy saved(&view, &ui::AIProfileEditView::saved);
        view.saveButton()->click();
        QCOMPARE(saved.size(), 1);
        // The signal's first argument is the whole profile, wrapped in a QVariant, so the test has
        // to unpack it.
        QCOMPARE(saved.first().first().value<AIServiceProfile>().apiKey, QStringLiteral("sk-typed"));
        QCOMPARE(saved.first().first().value<AIServiceProfile>().id, p.id);
    }

    // Filled fields keep saying what they hold; a stored key is shown once, under the field.
    void fieldsAreTitledAndTheStoredKeyShowsOnce()
    {
        UiTestFixture fixture;
        AIServiceProfile p = AIServiceProfile::make(uuid::create(), QStringLiteral("Gateway"), AIProtocolType::nimbrel,
                                                    std::nullopt, QStringLiteral("sk-stored-4242"), QString(),
                                                    std::nullopt, false, clock::now(), clock::now());
        ui::AIProfileEditView view(p);
        view.resize(620, 720);
        view.show();
        // The expected titles go through the same text lookup as the rest of the interface, so no
        // language is fixed here.
        const QStringList titles{ui::text(QStringLiteral("ai.service.name")),
                                 ui::text(QStringLiteral("ai.service.endpoint"), QStringLiteral("API Endpoint")),
                                 ui::text(QStringLiteral("ai.service.apikey"), QStringLiteral("API Key")),
                                 ui::text(QStringLiteral("ai.model.default"))};
        // The count is checked first, which keeps at(i) in range and makes an extra title fail
        // too.
        QCOMPARE(view.fieldTitles().size(), titles.size());
        for (int i = 0; i < titles.size(); ++i) {
            QLabel *title = view.fieldTitles().at(i);
            QCOMPARE(title->text(), titles.at(i));
            QVERIFY2(title->isVisible(), qPrintable(titles.at(i)));
            // The buddy ties a title to its input, which lets a mnemonic or a screen reader get
            // from one to the other.
            QVERIFY(title->buddy() != nullptr);
        }
        QCOMPARE(view.storedKeyLabel()->text(), QStringLiteral("••••4242"));
        // The ending already stands in the label, so the placeholder must not repeat it.
        QVERIFY(!view.keyField()->placeholderText().contains(QStringLiteral("4242")));
        view.state().setProtocol(AIProtocolType::ollama);
        // The last title depends on the protocol: Ollama asks for the model's name, the gateway
        // for a default model.
        QCOMPARE(view.fieldTitles().last()->text(), ui::text(QStringLiteral("ai.model.name")));
    }

    // A new profile cannot be saved without a name. For Ollama a name is enough, while the gateway
    // with the same name still keeps the save button disabled.
    void saveRuleAndGateway()
    {
        UiTestFixture fixture;
        ui::AIProfileEditView view(std::nullopt);
        view.show();
        QVERIFY(!view.saveButton()->isEnabled());
        // The form starts on Ollama, where the key field is hidden.
        QVERIFY(!view.keyField()->isVisibleTo(&view));
        QTest::keyClicks(view.nameField(), QStringLiteral("Mine"));
        QVERIFY(view.saveButton()->isEnabled());
        view.protocolPicker()->setCurrentIndex(int(AIProtocolType::nimbrel));
        // A programmatic change is no user choice.
        QCOMPARE(view.state().protocolType(), AIProtocolType::ollama);
        // The protocol is set on the state itself, since moving the picker from code was just
        // shown not to change it.
        view.state().setProtocol(AIProtocolType::nimbrel);
        QVERIFY(!view.endpointField()->isVisibleTo(&view));
        QVERIFY(!view.saveButton()->isEnabled());
        QSignalSpy cancelled(&view, &ui::AIProfileEditView::cancelled);
        // The key goes to the view itself, not to a field, and has to end in a single cancelled
        // signal.
        QTest::keyClick(&view, Qt::Key_Escape);
        QCOMPARE(cancelled.size(), 1);
    }
};

// The Q_OBJECT classes are defined in a source file and not in a header, so their moc output is
// included after the registrations.
ORVELLE_TEST(TestAIProfileEditView)
ORVELLE_TEST(TestAIServiceManagementView)
ORVELLE_TEST(TestAIScenarioMappingView)

#include "test_ai_views.moc"
