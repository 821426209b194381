// The provider picker (order, one report before closing, Escape reports nothing, columns) and the
// onboarding (steps and Return, the AI and mail rows, Skip and Done write both flags).
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "model/email_provider_catalog.h"
#include "model/localized_text.h"
#include "platform/user_defaults.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/common/ui_text.h"
#include "ui/onboarding/email_provider_picker.h"
#include "ui/onboarding/onboarding_view.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

// Drives the provider picker and the onboarding view through their buttons and keys, then compares
// what they report, show and store. Slots ending in _data supply the rows for the test of the same
// name. The picker tests pass in a callback and look at what it was told. The onboarding tests
// start from a UiTestFixture, since the view works on its preferences and store, and several
// change these while the view exists to see the status rows follow. Tests that install a language
// put the text lookup and the default locale back through a scope guard.
class TestOnboarding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pickerOrder();
    void pickerReportsOnceBeforeClosing();
    void pickerEscapeReportsNothing();
    void pickerColumns_data();
    void pickerColumns();
    void pickerTilesAlikeAndLogosReadOnEverySkin_data();
    void pickerTilesAlikeAndLogosReadOnEverySkin();
    void stepsAndReturn();
    void aiRowNeedsAWorkingTranslationService();
    void mailRowFollowsTheStore();
    void longStatusWraps();
    void migratedProfileNameInTheInterfaceLanguage_data();
    void migratedProfileNameInTheInterfaceLanguage();
    void skipWritesBothFlags();
};

void TestOnboarding::pickerOrder()
{
    EmailProviderPicker picker({});
    QList<EmailServiceType> shown;
    for (ProviderCard *card : picker.cards())
        shown << card->provider();
    // The expected list is built from the catalog, so adding a brand there needs no change here.
    QList<EmailServiceType> expected;
    for (const EmailProviderBrand &b : EmailProviderCatalog::brands())
        expected << b.id;
    // The custom entry is not taken from the catalog's brands and has to be the last card.
    expected << EmailServiceType::custom;
    QCOMPARE(shown, expected);
    // The comparison above would still hold if the catalog were reordered; this pins one position
    // to a fixed name.
    QCOMPARE(picker.cards().at(2)->accessibleName(), QStringLiteral("Google"));
}

void TestOnboarding::pickerReportsOnceBeforeClosing()
{
    QList<EmailServiceType> reported;
    bool visibleWhenReported = false;
    // The callback captures this pointer by reference and reads it only when a card is picked, so
    // it is declared before the picker is constructed and assigned afterwards.
    EmailProviderPicker *picker = nullptr;
    picker = new EmailProviderPicker([&](EmailServiceType t) {
        reported << t;
        // Records whether the report came while the picker was still open; after closing, that
        // could no longer be told.
        visibleWhenReported = picker->isVisible();
    });
    picker->show();
    picker->cards().at(7)->click(); // qq
    // By now the first click has closed the picker. Neither this click nor the select() with
    // another provider may add a report, so the list must hold qq alone.
    picker->cards().at(7)->click();
    picker->select(EmailServiceType::gmail);
    QCOMPARE(reported, QList<EmailServiceType>{EmailServiceType::qq});
    QVERIFY(visibleWhenReported);
    QVERIFY(!picker->isVisible());
    delete picker;
}

void TestOnboarding::pickerEscapeReportsNothing()
{
    int reported = 0;
    EmailProviderPicker picker([&](EmailServiceType) { ++reported; });
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QTest::keyClick(&picker, Qt::Key_Escape);
    QVERIFY(!picker.isVisible());
    // The same picker is shown again, so one counter covers both ways out: Escape first, then the
    // Cancel button.
    picker.show();
    // The button is found by its object name, which the picker therefore has to keep.
    picker.findChild<QPushButton *>(QStringLiteral("pickerCancel"))->click();
    QCOMPARE(reported, 0);
    QCOMPARE(picker.result(), int(QDialog::Rejected));
}

void TestOnboarding::pickerColumns_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("560") << 560 << 2;
    QTest::newRow("820") << 820 << 3;
}

void TestOnboarding::pickerColumns()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    EmailProviderPicker picker({});
    picker.resize(width, 520);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // The grid as laid out and the static rule must agree: a width of 560 gives 2 columns in both,
    // 820 gives 3.
    QCOMPARE(picker.columnCount(), columns);
    QCOMPARE(EmailProviderPicker::columnsForWidth(width), columns);
}

void TestOnboarding::pickerTilesAlikeAndLogosReadOnEverySkin_data()
{
    QTest::addColumn<QString>("skin");
    for (AppVisualSkin skin : allAppVisualSkins())
        QTest::newRow(qPrintable(rawValue(skin))) << rawValue(skin);
}

void TestOnboarding::pickerTilesAlikeAndLogosReadOnEverySkin()
{
    // Each brand tile is its faint tint over the card (no tile laid on a ground of its own), and
    // its logo stands out on it at 3:1.
    QFETCH(QString, skin);
    UiTestFixture f;
    // The skin is stored before the applier and the picker are constructed, so this test does not
    // depend on either following a later change.
    f.preferences().setText(Setting::appVisualSkin, skin);
    SkinApplier applier(*qApp, f.preferences());
    EmailProviderPicker picker({});
    picker.resize(620, 900);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    for (ProviderCard *card : picker.cards()) {
        // Only catalog brands are measured here; the custom card is not one of them.
        if (card->provider() == EmailServiceType::custom)
            continue;
        const QImage image = card->grab().toImage();
        // Sampled 6 pixels in from the left and bottom edges, where the bare card shows. The
        // positions are raw image pixels, which match widget coordinates at a device pixel ratio
        // of 1.
        const QColor cardFill = image.pixelColor(6, card->height() - 6);
        const QColor tile = image.pixelColor(15, 31); // inside the tile, beside the logo
        // Lightness runs from 0 to 1. A card at 0.15 with a tile at 0.30 is 0.15 apart and passes,
        // while a white tile on that card would be 0.85 apart and fail.
        const double distance = std::abs(tile.lightnessF() - cardFill.lightnessF());
        QVERIFY2(
            distance < 0.25,
            qPrintable(
                QStringLiteral("%1: tile %2 on card %3").arg(card->accessibleName(), tile.name(), cardFill.name())));
        // Starts at 1, the lowest contrast ratio there is, and keeps the highest value found in
        // the 20 by 20 block from 21 to 40. One pixel that reaches 3:1 is enough, so the soft
        // edges of the logo do not count against it.
        double logo = 1;
        for (int y = 21; y < 41; ++y)
            for (int x = 21; x < 41; ++x)
                logo = std::max(logo, contrastRatio(image.pixelColor(x, y), tile));
        QVERIFY2(logo >= 3.0,
                 qPrintable(QStringLiteral("%1: logo %2:1").arg(card->accessibleName()).arg(logo, 0, 'f', 2)));
    }
}

void TestOnboarding::stepsAndReturn()
{
    UiTestFixture f;
    int dismissed = 0;
    OnboardingView view(f.preferences(), f.store(), [&] { ++dismissed; });
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.size(), QSize(560, 460));
    QVERIFY(view.backButton()->isHidden());
    // On the first step Return moves on just as the Next button does.
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(view.currentStep(), 1);
    QVERIFY(view.backButton()->isVisible());
    view.nextButton()->click();
    QCOMPARE(view.currentStep(), 2);
    QVERIFY(view.nextButton()->isHidden());
    QVERIFY(view.doneButton()->isVisible());
    view.backButton()->click();
    QCOMPARE(view.currentStep(), 1);
    // Jumps straight to the last step, where the same key must finish instead of moving on: the
    // callback runs once and both flags are set.
    view.setCurrentStep(2);
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(dismissed, 1);
    QVERIFY(f.preferences().boolValue(Setting::hasCompletedOnboarding));
    QVERIFY(f.preferences().hasShownWelcome());
}

void TestOnboarding::aiRowNeedsAWorkingTranslationService()
{
    UiTestFixture f;
    UserPreferences &prefs = f.preferences();
    // The built-in default profiles carry no keys: a profile list that is not empty is not enough.
    QVERIFY(!prefs.aiServiceProfiles().isEmpty());
    OnboardingView view(prefs, f.store(), {});
    // readinessMessage() yields something only while the scenario is not ready, so its absence is
    // what the row must report as ready.
    QCOMPARE(view.isAIReady(), !prefs.readinessMessage(AIScenario::emailTranslate));
    if (prefs.readinessMessage(AIScenario::emailTranslate))
        QCOMPARE(view.aiStatusLabel()->text(), ui::text(QStringLiteral("onboarding.ai.status.missing")));
    // This profile has no key and must still count as ready, unlike the built-in ones, because it
    // uses the local protocol.
    AIServiceProfile local;
    local.id = QUuid::createUuid();
    local.name = QStringLiteral("Local");
    local.protocolType = AIProtocolType::ollama;
    local.endpoint = QStringLiteral("http://127.0.0.1:11434");
    local.defaultModel = QStringLiteral("qwen");
    local.isDefault = true;
    // The view was built before this change, so the checks below also need it to follow the
    // preferences.
    prefs.setAIServiceProfiles({local});
    QVERIFY(view.isAIReady());
    // Nothing says the local service runs: the row names it instead of calling it ready.
    QCOMPARE(view.aiStatusLabel()->text(),
             ui::format(ui::text(QStringLiteral("onboarding.ai.status.local")), QStringLiteral("Local")));
    // Copying keeps the id, the model and the default mark; only the name, protocol, endpoint and
    // key differ from the local profile.
    AIServiceProfile cloud = local;
    cloud.name = QStringLiteral("Cloud");
    cloud.protocolType = AIProtocolType::openAI;
    cloud.endpoint = QStringLiteral("https://api.example/v1");
    cloud.apiKey = QStringLiteral("sk-test");
    prefs.setAIServiceProfiles({cloud});
    QVERIFY(view.isAIReady());
    QCOMPARE(view.aiStatusLabel()->text(), ui::text(QStringLiteral("onboarding.ai.status.ready")));
    prefs.setAIServiceProfiles({});
    QVERIFY(!view.isAIReady());
}

void TestOnboarding::mailRowFollowsTheStore()
{
    UiTestFixture f;
    OnboardingView view(f.preferences(), f.store(), {});
    view.setCurrentStep(2);
    QVERIFY(!view.isMailReady());
    // Both hosts are written out and the preset is off, so the account does not rely on a preset
    // for its servers.
    const EmailAccount a({.emailAddress = QStringLiteral("me@example.org"),
                          .imapHost = QStringLiteral("imap.example.org"),
                          .smtpHost = QStringLiteral("smtp.example.org"),
                          .applyPreset = false});
    QCoro::waitFor(f.store().addAccount(a));
    // No further wait follows addAccount(), so the row has to be up to date by the time that call
    // has finished.
    QVERIFY(view.isMailReady());
    QCOMPARE(view.mailStatusLabel()->text(), ui::text(QStringLiteral("onboarding.email.status.ready")));
    // The new account changes the status but must not move the view off its current step.
    QCOMPARE(view.currentStep(), 2);
}

namespace {
// Makes a default Ollama profile with a fresh id, so that the callers vary only the name that the
// status row quotes.
AIServiceProfile localProfile(const QString &name)
{
    AIServiceProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.protocolType = AIProtocolType::ollama;
    p.endpoint = QStringLiteral("http://127.0.0.1:11434");
    p.defaultModel = QStringLiteral("qwen");
    p.isDefault = true;
    return p;
}
} // namespace

void TestOnboarding::longStatusWraps()
{
    // A status naming a long service name takes more lines inside its row; none of it is cut.
    StringTables::installLanguage(QStringLiteral("en"));
    // The lookup and the default locale outlive this test. A failing QVERIFY returns early, and
    // the guard restores both on that path too.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    f.preferences().setAIServiceProfiles({localProfile(QStringLiteral("Ollama on the workstation under the desk"))});
    OnboardingView view(f.preferences(), f.store(), {});
    view.setCurrentStep(1);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QLabel *status = view.aiStatusLabel();
    // Checks the premise first: on a single line the text would be wider than the label. Without
    // this, a short text could pass with nothing to wrap.
    QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) > status->width());
    const int needed = status->heightForWidth(status->width());
    // With a line spacing of 16, for example, the text must need at least 32, and the label must
    // really have been given that height.
    QVERIFY(needed >= 2 * status->fontMetrics().lineSpacing());
    QVERIFY(status->height() >= needed);
    QWidget *box = status->parentWidget();
    // The label's position is relative to its parent, so it is compared with the box's own
    // rectangle; the box is then mapped into the view's coordinates for the next check.
    QVERIFY(box->rect().contains(QRect(status->pos(), status->size())));
    QVERIFY(view.rect().contains(QRect(box->mapTo(&view, QPoint(0, 0)), box->size())));
}

void TestOnboarding::migratedProfileNameInTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    // Both rows store the same Chinese name and differ only in the language and the label expected
    // for it.
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Default profile (migrated)");
    QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans") << QStringLiteral("默认配置（已迁移）");
}

void TestOnboarding::migratedProfileNameInTheInterfaceLanguage()
{
    // The migration stores the program's own name; the screen shows it in the running language,
    // while a name the user chose stays as written.
    QFETCH(QString, language);
    QFETCH(QString, shown);
    StringTables::installLanguage(language);
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    f.preferences().setAIServiceProfiles({localProfile(QStringLiteral("默认配置（已迁移）"))});
    OnboardingView view(f.preferences(), f.store(), {});
    QCOMPARE(view.aiStatusLabel()->text(), ui::format(ui::text(QStringLiteral("onboarding.ai.status.local")), shown));
    // Translating the name is a matter of display; the stored profile must remain unchanged.
    QCOMPARE(f.preferences().aiServiceProfiles().first().name, QStringLiteral("默认配置（已迁移）"));
    // This name begins with the same words as the migrated one, so matching on the beginning alone
    // would wrongly translate it.
    f.preferences().setAIServiceProfiles({localProfile(QStringLiteral("默认配置 家里"))});
    QCOMPARE(view.aiStatusLabel()->text(),
             ui::format(ui::text(QStringLiteral("onboarding.ai.status.local")), QStringLiteral("默认配置 家里")));
}

void TestOnboarding::skipWritesBothFlags()
{
    UiTestFixture f;
    int dismissed = 0;
    OnboardingView view(f.preferences(), f.store(), [&] { ++dismissed; });
    // The view is not shown in this test; click() works on a button that is not on screen.
    view.skipButton()->click();
    QCOMPARE(dismissed, 1);
    // Reads the settings file instead of asking the preferences object, so both flags must have
    // reached the disk by the time the click returns.
    QFile file(f.defaults().filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(stored.value(QStringLiteral("hasCompletedOnboarding")).toBool());
    QVERIFY(stored.value(QStringLiteral("hasShownWelcome")).toBool());
}

ORVELLE_TEST(TestOnboarding)
#include "test_onboarding.moc"
