// Screens opened with the English interface show no Chinese, Japanese or Korean text of their own:
// every label, button, picker entry and window title comes from the English table (offscreen).
#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "side_panels_seed.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/label_store.h"
#include "receive/email_notification_service.h"
#include "receive/system_notification_center.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_junk_filter_service.h"
#include "store/email_store.h"

#include "ui/app/memory_monitor.h"
#include "ui/common/ui_text.h"
#include "ui/followup/sender_profile_view.h"
#include "ui/mainwindow/shortcut_help_view.h"
#include "ui/onboarding/email_dashboard_view.h"
#include "ui/onboarding/email_home_view.h"
#include "ui/reader/delete_confirmation_view.h"
#include "ui/reader/email_privacy_card.h"
#include "ui/reader/message_headers_view.h"
#include "ui/settings/email/email_settings_tab.h"
#include "ui/settings/memory_chart_views.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/home_dashboard.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Builds one screen after another in English, with sample data, and collects the visible texts
// that contain CJK characters. A builder returns the widget together with optional steps: when it
// is ready, what to open in it, and which texts come from the mail. The test runs them in that
// order, since a screen may fill in only after loading and show more once something is opened.
// Helper objects are tied to an owner that outlives the widget, because the views keep using them.
bool isCjk(QChar c)
{
    // CJK punctuation (「」、。) and full-width forms belong to those scripts' texts too.
    if ((c.unicode() >= 0x3000 && c.unicode() <= 0x303F) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF))
        return true;
    // Many of the punctuation marks tested above have the script Common in Unicode, so this switch
    // alone would let 、 or 。 through.
    switch (c.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return true;
    default:
        return false;
    }
}

// "where: text" of every text shown in root (its title, labels, buttons, combo entries, the
// accessible names of what paints its own text) that holds a CJK character; the mail's own texts
// (names, subjects) are left out.
QStringList cjkTexts(QWidget *root, const QStringList &mailTexts)
{
    QStringList found;
    const auto check = [&](const QObject *o, const QString &text) {
        // Mail texts are excused by exact match. A label that puts a CJK name into a longer
        // sentence of its own is still reported.
        if (!mailTexts.contains(text) && std::any_of(text.begin(), text.end(), isCjk))
            found << QString::fromLatin1(o->metaObject()->className()) + u' ' + o->objectName() + u": " + text;
    };
    check(root, root->windowTitle());
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Asks whether the widget would be visible if root were, so hidden pages and collapsed
        // sections are skipped. A screen has to open those itself to have them checked.
        if (!w->isVisibleTo(root))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            check(w, label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            check(w, button->text());
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                check(w, combo->itemText(i));
        // Checked for widgets of every kind, in addition to the text read above.
        check(w, w->toolTip());
        // A widget that paints its text names it for assistive tools.
        check(w, w->accessibleName());
    }
    return found;
}

// A fixed moment, used for the sample dates and as the clock of the home models, so relative
// wording does not depend on the day of the run.
const QDateTime kNow(QDate(2026, 3, 6), QTime(15, 0), QTimeZone::utc());

// The texts are plain English, so a CJK character found on a screen cannot come from this message.
// A new id per call keeps several samples apart in one list.
EmailMessage sampleMessage(const QDateTime &date)
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Quarterly report");
    m.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    m.to = {EmailContact(std::nullopt, QStringLiteral("me@example.org"))};
    m.date = date;
    m.receivedDate = date;
    m.preview = QStringLiteral("the numbers are in");
    m.aiSummary = QStringLiteral("The numbers are in.");
    return m;
}

// One screen: built over the fixture, shown, and ready to be read once `ready` holds.
struct Screen {
    // Handed to the test, which deletes it; the functions below hold plain pointers to it and must
    // not be called after that.
    QWidget *widget = nullptr;
    // Left empty when the screen can be read as soon as it is exposed.
    std::function<bool()> ready;
    std::function<void()> open; // once ready: what a user opens in it
    // Has a default because the test calls it without checking, unlike `ready` and `open`.
    std::function<QStringList()> mailTexts = [] { return QStringList(); }; // shown as the mail has them
};

using Builder = std::function<Screen(UiTestFixture &, QObject *owner)>;

Screen headersSheet(UiTestFixture &f, QObject *owner)
{
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    // The sheet takes the view model by reference. The owner deletes it after the widget is gone.
    auto *vm = new EmailViewModel(s, owner);
    // No folder to fetch from: the sheet shows its sections and the reason beside them.
    auto *sheet = new MessageHeadersView(sampleMessage(kNow), *vm);
    return {sheet, [sheet] { return !sheet->isLoading(); }};
}

Screen deleteConfirmation(UiTestFixture &, QObject *)
{
    auto *view = new DeleteConfirmationView([] { return false; }, [](bool) {}, 3, [] {});
    // The server option's description is whole: a label of its own with the height its lines need.
    const QString description = ui::text(QStringLiteral("邮件将从服务器和本应用中删除"));
    // Readiness doubles as a layout check: it holds only when one label has the complete
    // translated text, wraps it, and is at least as high as its wrapped lines need at the current
    // width. A cut-off label makes the test time out.
    return {view, [view, description] {
                for (const QLabel *label : view->serverOption()->findChildren<QLabel *>())
                    if (label->text() == description && label->wordWrap() &&
                        label->height() >= label->heightForWidth(label->width()))
                        return true;
                return false;
            }};
}

Screen privacyCard(UiTestFixture &, QObject *)
{
    auto *card = new EmailPrivacyCard(
        sampleMessage(kNow), [] {}, false,
        [](const EmailMessage &) {
            // A made-up report, so the result does not depend on analysing the message. It has two
            // trackers, two links with different reasons, a reply-to mismatch and hidden text, to
            // bring up the wording for each of these.
            EmailPrivacyReport r;
            r.trackerCount = 2;
            r.suspiciousLinks = {SuspiciousLink(QUrl(QStringLiteral("http://192.0.2.7/x")), std::nullopt,
                                                SuspiciousLink::Reason::ipAddress),
                                 SuspiciousLink(QUrl(QStringLiteral("https://evil.example/")),
                                                QStringLiteral("bank.example"),
                                                SuspiciousLink::Reason::displayMismatch)};
            r.senderTrust.status = SenderTrustCheck::Status::replyToDomainMismatch(QStringLiteral("example.org"),
                                                                                   QStringLiteral("evil.example"));
            r.injection = {PromptInjectionHit(PromptInjectionHit::Kind::hiddenText, QStringLiteral("ignore this"))};
            return r;
        });
    // Expanded once the report has arrived, since details in a collapsed card would be skipped as
    // not visible.
    return {card, [card] { return card->report().has_value(); }, [card] { card->setExpanded(true); }};
}

Screen memoryChart(UiTestFixture &, QObject *owner)
{
    auto *dir = new QTemporaryDir;
    // QTemporaryDir is not a QObject and cannot be a child of the owner, so its deletion is tied
    // to the owner's destroyed signal.
    QObject::connect(owner, &QObject::destroyed, [dir] { delete dir; });
    auto *monitor = new MemoryMonitor(
        dir->filePath(QStringLiteral("memory.json")), {}, [] { return 512.0; }, owner);
    // One reading of the fixed value 512, so the chart has a sample to show.
    monitor->sampleMemory();
    return {new MonitorChartView(*monitor), {}};
}

Screen shortcutHelp(UiTestFixture &, QObject *)
{
    return {new ShortcutHelpView, {}};
}

Screen homeView(UiTestFixture &, QObject *owner)
{
    auto *model = new HomeDashboardModel(
        {[] { return kNow; }, [] { return QTimeZone(QTimeZone::utc()); }, [] { return QLocale(); }}, owner);
    // Ten minutes, one day, three days and twenty days before the fixed clock: the same day, the
    // day before, and two older ages, so wording for different ages can appear.
    model->setMessages({sampleMessage(kNow.addSecs(-600)), sampleMessage(kNow.addDays(-1)),
                        sampleMessage(kNow.addDays(-3)), sampleMessage(kNow.addDays(-20))});
    return {new EmailHomeView(*model), {}};
}

// The summary dashboard: its tiles as well as its sections.
Screen summaryDashboard(UiTestFixture &, QObject *owner)
{
    auto *model = new HomeDashboardModel(
        {[] { return kNow; }, [] { return QTimeZone(QTimeZone::utc()); }, [] { return QLocale(); }}, owner);
    // Starred and twenty minutes old, which gives the dashboard an important message from the same
    // day beside the ordinary ones.
    EmailMessage important = sampleMessage(kNow.addSecs(-1200));
    important.isStarred = true;
    model->setMessages({sampleMessage(kNow.addSecs(-600)), important, sampleMessage(kNow.addDays(-3))});
    return {new EmailDashboardView(*model), {}};
}

Screen filteringSettings(UiTestFixture &f, QObject *owner)
{
    auto *center = new NoOpSystemNotificationCenter;
    QObject::connect(owner, &QObject::destroyed, [center] { delete center; });
    EmailNotificationService::Dependencies d;
    d.center = center;
    d.preferences = &f.preferences();
    d.store = &f.store();
    d.currentDesktop = [] { return QString(); };
    auto *notifications = new EmailNotificationService(d, owner);
    auto *images = new EmailImageDisplayPreferences(f.defaults());
    QObject::connect(owner, &QObject::destroyed, [images] { delete images; });
    auto *junk = new EmailJunkFilterService(f.database(), f.defaults(), owner);
    // Gives the list of blocked senders an entry, so the texts of a filled row are checked too.
    junk->blockSender(f.seed(5).account, QStringLiteral("promo@shop.example"), std::nullopt);
    auto *labels = new LabelStore(f.database(), owner);
    auto *tab = new EmailSettingsTab(&f.preferences(), notifications, images, junk, &f.store(), labels);
    // Makes filtering the section on show; the text search passes over hidden sections.
    tab->selectSection(EmailSettingsTab::Section::filtering);
    return {tab, {}};
}

// The profile of a seeded sender, with a category chosen so its consequences show.
Screen senderProfile(UiTestFixture &f, QObject *owner)
{
    f.seed(20);
    auto *seed = new SidePanelsSeed(f);
    QObject::connect(owner, &QObject::destroyed, [seed] { delete seed; });
    {
        // The returned object is kept for the whole wait and released at the end of the block,
        // before the view is built.
        auto marks = seed->addMarks();
        QTest::qWaitFor([seed] { return seed->done(); }, 20000);
    }
    const EmailMessage m = *f.store().message(SidePanelsSeed::message(0));
    auto *view = new SenderProfileView({seed->profiles(), seed->contacts(), f.preferences(), f.store(), seed->gate()},
                                       m.from, std::nullopt);
    return {view, [view] { return !view->isLoading(); },
            [view] {
                // Choosing a category brings up the text on its consequences, and the wait gives
                // that label time to become visible before the texts are read.
                view->categoryChip(SenderCategory::newsletter)->click();
                QTest::qWaitFor([view] { return view->consequencesLabel()->isVisibleTo(view); }, 10000);
            },
            [view] {
                // Read when the test asks for it, after loading, because the profile is followed
                // without a check. Names, subjects and file names have to be listed exactly as
                // shown to be excused.
                QStringList texts{view->nameLabel()->text()};
                for (const auto &m : view->profile()->recentMessages)
                    texts << m.subject;
                for (const auto &a : view->profile()->recentAttachments)
                    texts << a.filename << a.messageSubject;
                for (const auto &c : view->profile()->commonCoRecipients)
                    texts << c.displayName();
                return texts;
            }};
}

} // namespace

class TestEnglishScreens : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noCjkText_data();
    void noCjkText();
};

void TestEnglishScreens::noCjkText_data()
{
    QTest::addColumn<Builder>("build");
    // Wrapped explicitly because a row's value must have the column's type, and a bare function
    // name would be passed as a function pointer.
    QTest::newRow("headers sheet") << Builder(headersSheet);
    QTest::newRow("delete confirmation") << Builder(deleteConfirmation);
    QTest::newRow("privacy card") << Builder(privacyCard);
    QTest::newRow("memory chart") << Builder(memoryChart);
    QTest::newRow("shortcut help") << Builder(shortcutHelp);
    QTest::newRow("home view") << Builder(homeView);
    QTest::newRow("dashboard") << Builder(summaryDashboard);
    QTest::newRow("filtering settings") << Builder(filteringSettings);
    QTest::newRow("sender profile") << Builder(senderProfile);
}

void TestEnglishScreens::noCjkText()
{
    QFETCH(Builder, build);
    // Installed before the builder runs, since views and builders look up texts while they are
    // being constructed.
    StringTables::installLanguage(QStringLiteral("en"));
    // Declared first, so it runs last, after widget, owner and fixture are gone. It also runs when
    // a failed check returns early, so English does not leak into later tests.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    QObject owner;
    const Screen screen = build(f, &owner);
    // Declared after the owner and the fixture, so the widget is destroyed before the models,
    // stores and services it uses.
    std::unique_ptr<QWidget> widget(screen.widget);
    widget->resize(700, 800);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    if (screen.ready)
        QTRY_VERIFY_WITH_TIMEOUT(screen.ready(), 10000);
    if (screen.open)
        screen.open();
    // Lets pending updates from the opening step run before the texts are collected.
    QCoreApplication::processEvents();
    const QStringList found = cjkTexts(widget.get(), screen.mailTexts());
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

ORVELLE_TEST(TestEnglishScreens)
#include "test_english_screens.moc"
