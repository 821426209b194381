// The signature previews in the web engine (Xvfb): the editor's preview runs no script of the
// content and loads only its one remote image from a loopback server that records every request;
// the design picker's categories, previews, choice and cancel, and its web views across category
// switches; the opener closes the picker after a choice.
#include "loopback_http_server.h"
#include "model/localized_text.h"
#include "platform/uuid.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_view_model.h"
#include "store/email_store.h"
#include "test_registry.h"
#include "ui/common/mail_web_page.h"
#include "ui/common/web_view_host.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/signatures/email_signature_editor_view.h"
#include "ui/signatures/signature_dialog_opener.h"
#include "ui/signatures/signature_preview_view.h"
#include "ui/signatures/signature_template_picker_view.h"
#include "ui/signatures/signature_text_editor.h"
#include "ui/signatures/template_preview_card.h"
#include "ui_test_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::ui;
using test::HttpRequest;
using test::HttpResponse;
using test::LoopbackHttpServer;

namespace {

// The body the loopback server sends for every request, labelled as image/png.
const QByteArray png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

#if defined(__SANITIZE_ADDRESS__)
// Declared by hand because no sanitizer header is included; the guard keeps it out of builds that
// have no such symbol to link.
extern "C" void __sanitizer_purge_allocator();
#endif

// Reads the resident memory of this process only. The result is meant for comparing two readings,
// and 0 stands for a reading that failed.
qint64 residentKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine (resident, up to 256 MiB): give it back first,
    // so only what is still held counts.
    __sanitizer_purge_allocator();
#endif
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the number of resident pages. With 4096-byte pages each counts
    // 4 KiB, so 5000 pages give 20000 KiB.
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Unlike a fixed account, the view model here asks the store for its preferred account, so the
// previews take the path from database to store to view model. The view model is declared last and
// is therefore destroyed before the service and the fixture.
struct Sheets {
    test::UiTestFixture fixture;
    EmailSignatureService service{fixture.database()};
    std::unique_ptr<EmailSignatureViewModel> viewModel;

    // displayName: none leaves the database without accounts.
    explicit Sheets(std::optional<QString> displayName)
    {
        if (displayName) {
            const QUuid account = fixture.seed(0).account;
            // The name is passed as a bound parameter, so tags and braces reach the database
            // exactly as the test wrote them.
            fixture.database().write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("UPDATE email_accounts SET display_name = ? WHERE id = ?"),
                          {*displayName, uuid::toText(account)});
            });
            // Must follow the update: the store then loads the new name, and waiting for it means
            // the account is there before a sheet asks.
            QCoro::waitFor(fixture.store().loadAccounts());
        }
        // The lambda asks the store anew at each call instead of holding an account. The pointer
        // stays valid because the fixture owns the store and outlives the view model.
        EmailStore *store = &fixture.store();
        viewModel = std::make_unique<EmailSignatureViewModel>(service, [store] { return store->preferredAccount(); });
    }
    // Hands out pointers to objects owned by the fixture, so the sheets built from them must not
    // outlive this struct.
    SignatureSheetServices services() { return {&fixture.store(), &fixture.preferences()}; }
};

// The page's text once it holds `needle` (or the last text read after 10 s).
QString pageTextWith(QWebEnginePage *page, const QString &needle)
{
    QString out;
    // Rendering may still be going on when the first text arrives, so the page is read again, up
    // to 100 times with 100 ms between tries. The caller must still check the text, since the last
    // one is returned even without the needle.
    for (int attempt = 0; attempt < 100 && !out.contains(needle); ++attempt) {
        bool done = false;
        page->toPlainText([&](const QString &text) {
            out = text;
            done = true;
        });
        // toPlainText() answers through a callback, which needs the event loop. qWait() runs it in
        // steps of 10 ms, for up to a second per try.
        for (int i = 0; i < 100 && !done; ++i)
            QTest::qWait(10);
        if (!out.contains(needle))
            QTest::qWait(100);
    }
    return out;
}

// Waits for the load the view started last; call it before the event loop ran again.
bool rendered(EmailBodyWebView *view)
{
    // A signal sent before the spy exists is not counted, so a late call would sit out the full 30
    // seconds and return false.
    QSignalSpy spy(view, &EmailBodyWebView::renderFinished);
    return spy.wait(30000);
}

} // namespace

class TestSignatureWeb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void previewRunsNothingAndLoadsOnlyItsImage();
    void plainPreviewIsText();
    void pickerCategoriesAndValues_data();
    void pickerCategoriesAndValues();
    void pickerChoiceAndCancel();
    void pickerSidebarRowsAndGalleryScrollbar();
    void pickerInTheInterfaceLanguage();
    void previewsKeepALightPageInTheDarkTheme();
    void categorySwitchesKeepFewViews();
    void openerClosesThePickerAfterAChoice();
};

void TestSignatureWeb::previewRunsNothingAndLoadsOnlyItsImage()
{
    // Each path gets the same valid answer, so an unwanted request would succeed and show up in
    // the recorded list like the wanted one.
    LoopbackHttpServer server([](const HttpRequest &) {
        HttpResponse r;
        r.headers = {{"Content-Type", "image/png"}};
        r.body = png;
        return r;
    });
    QVERIFY(server.listen());
    // The tags in the name show whether an account value is escaped when it is put into HTML
    // content.
    Sheets s(QStringLiteral("<b>Bold</b>"));
    EmailSignatureEditorView editor(*s.viewModel, std::nullopt, std::nullopt, {}, s.services());
    editor.show();
    editor.nameField()->setText(QStringLiteral("n"));
    // Decides the kind of preview: with the box ticked the content goes to a web view, otherwise
    // to a plain label, as the next test checks.
    editor.htmlCheckBox()->setChecked(true);
    const QString b = server.baseUrl();
    // Three ways to run script are tried: a script element, an onerror handler and an onmouseover
    // handler. The cid image has nothing to load, so its handler would fire if it were left in. A
    // single arg() call fills %1 in all the places it occurs.
    editor.textEditor()->setPlainText(
        QStringLiteral("<p>{{name}}</p>\n<img src=\"%1/pixel.png\" width=\"10\" height=\"10\">\n"
                       "<script>document.title='x'; new Image().src='%1/script.png';</script>\n"
                       "<img src=\"cid:nothing\" onerror=\"document.title='x'; new Image().src='%1/onerror.png'\">\n"
                       "<a href=\"%1/link\" onmouseover=\"document.title='x'\">link</a>")
            .arg(b));
    QDialog *sheet = editor.openPreview();
    auto *preview = qobject_cast<SignaturePreviewView *>(sheet);
    QVERIFY(preview);
    QVERIFY(preview->webView());
    // First the markup handed to the page is checked; the requests and the title further down then
    // show what the engine really did with it.
    QVERIFY(!preview->renderedContent().contains(QLatin1String("<script")));
    QVERIFY(!preview->renderedContent().contains(QLatin1String("onerror")));
    QVERIFY(rendered(preview->webView()));
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 10000);
    // The first request proves that loading works. The extra half second leaves time for a
    // forbidden request to arrive, because checking at once could pass too early.
    QTest::qWait(500);
    QStringList paths;
    for (const HttpRequest &r : server.requests())
        paths << r.path;
    // Comparing the whole list also rejects a second request for the same image.
    QCOMPARE(paths, QStringList{QStringLiteral("/pixel.png")});
    QWebEnginePage *page = preview->webView()->host()->page();
    // All the script fragments set the title to "x", so this catches one that ran even if its
    // request never left.
    QVERIFY(page->title() != QLatin1String("x"));
    // The account's name arrives as text, tags and all.
    const QString shown = pageTextWith(page, QStringLiteral("<b>Bold</b>"));
    QVERIFY2(shown.contains(QStringLiteral("<b>Bold</b>")), qPrintable(shown));
}

void TestSignatureWeb::plainPreviewIsText()
{
    // The HTML box is left alone, so this covers the content kind a new signature starts with.
    Sheets s(QStringLiteral("Me"));
    EmailSignatureEditorView editor(*s.viewModel, std::nullopt, std::nullopt, {}, s.services());
    editor.show();
    editor.textEditor()->setPlainText(QStringLiteral("-- \n{{name}} <{{email}}>\n{{title}}"));
    auto *preview = qobject_cast<SignaturePreviewView *>(editor.openPreview());
    QVERIFY(preview);
    QVERIFY(!preview->webView());
    // With rich text or automatic detection the address in angle brackets could be taken for a tag
    // and vanish from the label.
    QCOMPARE(preview->textLabel()->textFormat(), Qt::PlainText);
    // The line of the unfilled title goes.
    QCOMPARE(preview->textLabel()->text(), QStringLiteral("-- \nMe <me@example.org>\n"));
    QCOMPARE(preview->windowTitle(), QStringLiteral("签名预览"));
}

void TestSignatureWeb::pickerCategoriesAndValues_data()
{
    QTest::addColumn<std::optional<QString>>("displayName");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("shownEmail");
    // With no account the sample person stands in for both name and address.
    QTest::newRow("no account") << std::optional<QString>() << QStringLiteral("张三")
                                << QStringLiteral("zhang.san@example.com");
    QTest::newRow("account") << std::optional<QString>(QStringLiteral("Li Si")) << QStringLiteral("Li Si")
                             << QStringLiteral("me@example.org");
    // A display name can itself look like a placeholder. It ends up as the sample title, so the
    // braces do not survive into the preview.
    QTest::newRow("name holding title") << std::optional<QString>(QStringLiteral("{{title}}"))
                                        << QStringLiteral("产品经理") << QStringLiteral("me@example.org");
}

void TestSignatureWeb::pickerCategoriesAndValues()
{
    QFETCH(std::optional<QString>, displayName);
    QFETCH(QString, shownName);
    QFETCH(QString, shownEmail);
    Sheets s(displayName);
    SignatureTemplatePickerView picker(*s.viewModel, {}, s.services());
    picker.resize(1000, 700);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // Rows are addressed by index from here on, so the categories' number and order are part of
    // what is tested.
    QCOMPARE(picker.sidebar()->count(), 5);
    QCOMPARE(picker.sidebar()->item(3)->text(), QStringLiteral("精致风格"));
    QCOMPARE(picker.selectedCategory(), QStringLiteral("简洁风格"));
    QCOMPARE(picker.cards().size(), 3);
    picker.sidebar()->setCurrentRow(4);
    QCOMPARE(picker.selectedCategory(), QStringLiteral("纯文本风格"));
    QCOMPARE(picker.cards().size(), 3);
    // Taken after the switch, so this is a card of the category just selected and not of the one
    // shown at the start.
    TemplatePreviewCard *card = picker.cards().first();
    QVERIFY(card->previewHTML().contains(shownName));
    QVERIFY(card->previewHTML().contains(shownEmail));
    // No opening braces may remain, so each placeholder in the design has been filled or removed.
    QVERIFY(!card->previewHTML().contains(QLatin1String("{{")));
    // The preview shows the same values.
    QVERIFY(card->webView() != nullptr);
    QVERIFY(rendered(card->webView()));
    const QString shown = pageTextWith(card->webView()->host()->page(), shownName);
    QVERIFY2(shown.contains(shownName), qPrintable(shown));
    // A plain design keeps its lines on the page.
    const QString lines = QStringLiteral("--\n") + shownName + u'\n' + shownEmail;
    QVERIFY2(shown.contains(lines), qPrintable(shown));
}

// The category rows stand off the sidebar's edges; the gallery shows a scroll bar only when its
// cards do not fit.
void TestSignatureWeb::pickerSidebarRowsAndGalleryScrollbar()
{
    Sheets s(QStringLiteral("Me"));
    SignatureTemplatePickerView picker(*s.viewModel, {}, s.services());
    picker.resize(1100, 700);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // A category whose cards are expected to fit a window 700 pixels high, which is what makes the
    // hidden scroll bar below the right outcome.
    picker.sidebar()->setCurrentRow(4);
    QListWidget *sidebar = picker.sidebar();
    for (int row = 0; row < sidebar->count(); ++row) {
        const QRect r = sidebar->visualItemRect(sidebar->item(row));
        // visualItemRect() counts from the viewport, so the point is mapped to the sidebar itself
        // to include the margin around the viewport. A first row at 0, 0 in a viewport placed at
        // 8, 8 gives 8, 8 and just passes.
        const QPoint at = sidebar->viewport()->mapTo(sidebar, r.topLeft());
        QVERIFY2(at.x() >= 8 && at.y() >= 8, qPrintable(sidebar->item(row)->text()));
        QVERIFY(r.height() >= 24);
    }
    auto *gallery = picker.findChild<QScrollArea *>(QStringLiteral("gallery"));
    QVERIFY(gallery);
    // The gallery's height settles over some event loop rounds, so this waits for it; testing the
    // scroll bar sooner could see a passing state.
    QTRY_VERIFY(gallery->widget()->height() <= gallery->viewport()->height());
    QVERIFY(!gallery->verticalScrollBar()->isVisible());
}

void TestSignatureWeb::pickerChoiceAndCancel()
{
    Sheets s(QStringLiteral("Me"));
    QList<QString> chosen;
    // The callback only records ids and does not close anything, so whatever happens to the window
    // is the picker's own doing.
    SignatureTemplatePickerView picker(
        *s.viewModel, [&chosen](const EmailSignatureTemplate &t) { chosen << t.id; }, s.services());
    picker.show();
    picker.cards().at(1)->selectButton()->click();
    QCOMPARE(chosen, QList<QString>{QStringLiteral("minimal")});
    // The picker stays open: closing is its presenter's.
    QVERIFY(picker.isVisible());
    // A second choice from the same open picker must be reported too, which shows that the first
    // one did not use the callback up.
    picker.cards().at(0)->selectButton()->click();
    QCOMPARE(chosen.size(), 2);
    // Cancelling closes the dialog as rejected and must not report a design, so the list still
    // holds two ids afterwards.
    picker.cancelButton()->click();
    QVERIFY(!picker.isVisible());
    QCOMPARE(picker.result(), int(QDialog::Rejected));
    QCOMPARE(chosen.size(), 2);
}

void TestSignatureWeb::pickerInTheInterfaceLanguage()
{
    // In English: the category names, every design's name and description, the sample values of
    // the previews and the name a chosen design starts with; the categories keep their own names.
    StringTables::installLanguage(QStringLiteral("en"));
    // The lookup and the default locale apply to the whole process. The guard resets them on every
    // way out, including a failed check, which returns from the test early; otherwise later tests
    // would see English texts.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    // One Han character is enough to show that a text was left untranslated.
    const auto hasHan = [](const QString &t) {
        return std::any_of(t.begin(), t.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
    };
    Sheets s(QStringLiteral("Me"));
    // Whole designs are kept here, not just ids, because the translated name is checked as well.
    QList<EmailSignatureTemplate> chosen;
    SignatureTemplatePickerView picker(
        *s.viewModel, [&chosen](const EmailSignatureTemplate &t) { chosen << t; }, s.services());
    picker.resize(1000, 700);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(picker.sidebar()->item(0)->text(), QStringLiteral("Simple"));
    for (int row = 0; row < picker.sidebar()->count(); ++row) {
        QVERIFY2(!hasHan(picker.sidebar()->item(row)->text()), qPrintable(picker.sidebar()->item(row)->text()));
        picker.sidebar()->setCurrentRow(row);
        // An empty category would let the inner loop pass without looking at a single card.
        QVERIFY(!picker.cards().isEmpty());
        for (TemplatePreviewCard *card : picker.cards()) {
            for (const char *name : {"designName", "designDescription"}) {
                auto *label = card->findChild<QLabel *>(QLatin1String(name));
                QVERIFY(label && !label->text().isEmpty());
                QVERIFY2(!hasHan(label->text()), qPrintable(label->text()));
            }
            // The sample values; a design's own markup is its content and stays as written.
            for (const QString &sample : {QStringLiteral("产品经理"), QStringLiteral("科技有限公司"),
                                          QStringLiteral("北京市朝阳区")})
                QVERIFY2(!card->previewHTML().contains(sample), qPrintable(card->property("designId").toString()));
        }
    }
    // The loop ended on the last row, and the category still answers with its Chinese name: that
    // name is the key, and only the label in the sidebar is translated.
    QCOMPARE(picker.selectedCategory(), QStringLiteral("纯文本风格"));
    picker.sidebar()->setCurrentRow(0);
    picker.cards().at(1)->selectButton()->click();
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().id, QStringLiteral("minimal"));
    QCOMPARE(chosen.first().name, QStringLiteral("Minimal"));
}

void TestSignatureWeb::previewsKeepALightPageInTheDarkTheme()
{
    // The designs write dark text for a light page: with the dark reading theme chosen, a
    // preview still shows them on the classic page (the body text stays dark).
    Sheets s(QStringLiteral("Me"));
    // Written before the picker exists, so the previews are built with the dark theme already
    // chosen.
    s.fixture.preferences().setText(Setting::emailReadingThemeMode, QStringLiteral("dark"));
    SignatureTemplatePickerView picker(*s.viewModel, {}, s.services());
    picker.resize(1000, 700);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    picker.sidebar()->setCurrentRow(1);
    TemplatePreviewCard *card = picker.cards().first();
    QVERIFY(card->webView() != nullptr);
    QVERIFY(rendered(card->webView()));
    QString color;
    // Runs in ApplicationWorld, apart from the page's own scripts, and delivers its result later
    // through the callback, so the next line waits for the string to fill.
    card->webView()->host()->page()->runJavaScript(QStringLiteral("getComputedStyle(document.body).color"),
                                                   QWebEngineScript::ApplicationWorld,
                                                   [&color](const QVariant &v) { color = v.toString(); });
    QTRY_VERIFY_WITH_TIMEOUT(!color.isEmpty(), 10000);
    // Takes the three channels out of a computed colour in either the rgb or the rgba form:
    // "rgb(34, 34, 34)" gives 34 three times.
    static const QRegularExpression rgb(QStringLiteral(R"(rgba?\((\d+),\s*(\d+),\s*(\d+))"));
    const auto m = rgb.match(color);
    QVERIFY2(m.hasMatch(), qPrintable(color));
    const QColor text(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Below the middle counts as dark: 34 in all channels is a lightness of about 0.13, while the
    // white text of a dark page would be 1.0.
    QVERIFY2(text.lightnessF() < 0.5, qPrintable(color));
}

void TestSignatureWeb::categorySwitchesKeepFewViews()
{
    Sheets s(QStringLiteral("Me"));
    SignatureTemplatePickerView picker(*s.viewModel, {}, s.services());
    // Taller than in the other tests; at this size the warm-up expects every card to have its web
    // view.
    picker.resize(1000, 1100);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // Warm up once through every category, so the engine's own start-up is not counted.
    for (int row : {3, 0}) {
        // Row 3 and then row 0, so that both selections are real changes from the starting row,
        // and so is the first switch of the measured loop, which goes to row 1.
        picker.sidebar()->setCurrentRow(row);
        for (TemplatePreviewCard *card : picker.cards())
            QVERIFY(card->webView() != nullptr);
        QVERIFY(rendered(picker.cards().last()->webView()));
    }
    // Taken after the warm-up, so the difference below covers the switches alone.
    const qint64 before = residentKiB();
    int most = 0;
    for (int i = 0; i < 10; ++i) {
        // Visits rows 1, 2, 3, 4, 1, 2, 3, 4, 1, 2. No row follows itself, so each step rebuilds
        // the cards and starts the load that rendered() waits for.
        picker.sidebar()->setCurrentRow((i % 4) + 1);
        QVERIFY(rendered(picker.cards().last()->webView()));
        QTest::qWait(50);
        // Keeps the highest count seen after a switch. Views still under the picker count as well,
        // so ones left over from earlier categories would push it up.
        most = std::max(most, int(picker.findChildren<QWebEngineView *>().size()));
    }
    QVERIFY2(most <= 6, qPrintable(QString::number(most)));
    // Guards the upper limit: if the search found no views, a count of 0 would satisfy it without
    // proving anything.
    QVERIFY(most >= 2);
    const qint64 grownKiB = residentKiB() - before;
    qInfo("RSS growth over 10 category switches: %lld KiB", grownKiB);
    // The limit is 30 x 1024 = 30720 KiB, that is 30 MiB for all ten switches. Only this process
    // is measured, not the engine's separate processes.
    QVERIFY2(grownKiB < 30 * 1024, qPrintable(QString::number(grownKiB)));
}

void TestSignatureWeb::openerClosesThePickerAfterAChoice()
{
    Sheets s(QStringLiteral("Me"));
    SignatureDialogOpener opener(s.services());
    QWidget presenter;
    presenter.show();
    QList<QString> chosen;
    opener.openTemplatePicker(&presenter, *s.viewModel, [&chosen](const EmailSignatureTemplate &t) { chosen << t.id; });
    // A QPointer turns null when its object is deleted, so the later check proves that the dialog
    // was destroyed and not just hidden.
    QPointer<SignatureTemplatePickerView> picker = opener.lastPicker();
    QVERIFY(picker);
    QVERIFY(picker->isVisible());
    // Window modality blocks the presenter's window and leaves unrelated windows usable.
    QCOMPARE(picker->windowModality(), Qt::WindowModal);
    picker->cards().first()->selectButton()->click();
    QCOMPARE(chosen, QList<QString>{QStringLiteral("classic")});
    // The picker goes away in the event loop after the click has returned, hence the wait.
    QTRY_VERIFY(!picker);
    const EmailSignatureTemplate design = *EmailSignatureTemplates::shared().templateWithId(QStringLiteral("classic"));
    // Passes a design and no signature, the combination for a new signature from a template, so
    // the name field must start with the design's name.
    opener.openEditor(&presenter, *s.viewModel, std::nullopt, design, {});
    QPointer<EmailSignatureEditorView> editor = opener.lastEditor();
    QVERIFY(editor);
    QCOMPARE(editor->nameField()->text(), design.name);
    // Rejecting must delete the editor too, not only hide it; the pointer turning null shows it.
    editor->reject();
    QTRY_VERIFY(!editor);
}

ORVELLE_TEST(TestSignatureWeb)
#include "test_signature_web.moc"
