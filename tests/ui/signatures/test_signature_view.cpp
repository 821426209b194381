// The signature list screen, offscreen, over the real service and a fixture database.
#include "database/email_database.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_view_model.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/signatures/email_signature_view.h"
#include "ui/signatures/signature_row.h"
#include "ui/signatures/signature_sheet_opener.h"
#include "ui_test_fixture.h"

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// Records what the screen asked to open.
class RecordingOpener : public SignatureSheetOpener
{
public:
    // The two optionals tell the requests apart: both empty means a blank signature, a set
    // signature means an edit, and a set design means a start from a template.
    struct Editor {
        std::optional<EmailSignature> signature;
        std::optional<EmailSignatureTemplate> design;
        std::function<void()> onSaved;
    };
    // Requests are appended in call order, so last() is the newest one and size() shows whether a
    // step opened another editor.
    QList<Editor> editors;
    // Kept instead of called, so a test decides when the design is chosen. A later picker request
    // replaces it.
    std::function<void(const EmailSignatureTemplate &)> pickerSelect;
    int pickers = 0;

    // No window appears. onSaved is stored and runs only when a test calls it, so opening an
    // editor without calling it stands for a cancelled edit.
    void openEditor(QWidget *, EmailSignatureViewModel &, std::optional<EmailSignature> signature,
                    std::optional<EmailSignatureTemplate> design, std::function<void()> onSaved) override
    {
        editors.append({std::move(signature), std::move(design), std::move(onSaved)});
    }
    void openTemplatePicker(QWidget *, EmailSignatureViewModel &,
                            std::function<void(const EmailSignatureTemplate &)> onSelect) override
    {
        ++pickers;
        pickerSelect = std::move(onSelect);
    }
};

// Member order matters: the service is built from the fixture's database and the view model from
// the service, so they are constructed in that order and destroyed in reverse.
struct Screen {
    test::UiTestFixture fixture;
    EmailSignatureService service{fixture.database()};
    EmailAccount account;
    std::unique_ptr<EmailSignatureViewModel> viewModel;

    // The id comes from the seeded account, so signatures saved by add() belong to an account the
    // database knows. The name and address are set on this local copy and are not written back.
    Screen()
    {
        account.id = fixture.seed(0).account;
        account.displayName = QStringLiteral("Sender");
        account.emailAddress = QStringLiteral("sender@example.com");
        // The provider lambda captures a copy, so it does not depend on this struct's address, and
        // later changes to the account field do not reach the view model.
        const EmailAccount a = account;
        viewModel = std::make_unique<EmailSignatureViewModel>(service, [a] { return std::optional<EmailAccount>(a); });
    }
    // Writes through the service and waits for the save to finish. The returned value carries the
    // new id, which tests compare against later. Call load() after the last add() so that the view
    // model reads the saved rows.
    EmailSignature add(const QString &name, const QString &content, bool isHtml = false, bool isDefault = false)
    {
        EmailSignature s;
        s.id = uuid::create();
        s.accountId = account.id;
        s.name = name;
        s.content = content;
        s.isHtml = isHtml;
        s.isDefault = isDefault;
        s.createdAt = clock::now();
        test::await(service.saveSignature(s));
        return s;
    }
    void load() { test::await(viewModel->loadSignatures()); }
};

// Looks the list up by object name, so renaming it in the view makes this return null, and the
// callers use the result without a check.
QListView *listOf(EmailSignatureView &view)
{
    return view.findChild<QListView *>(QStringLiteral("signatureList"));
}

// Judges by the object name of the page on top of the first stacked widget found. A view with no
// stack counts as not empty.
bool showsEmptyState(EmailSignatureView &view)
{
    auto *stack = view.findChild<QStackedWidget *>();
    return stack && stack->currentWidget()->objectName() == u"emptyState";
}

} // namespace

// The slots run as separate tests, and forms_data() feeds forms() one row at a time. Q_OBJECT in a
// .cpp file needs the .moc include at the end of the file.
class TestSignatureView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "从模板新建" and "从模板创建" are filled with the skin's accent, like every prominent button,
    // not with the desktop's selection colour.
    void prominentButtonsTakeTheSkinAccent()
    {
        Screen s;
        // The order is preference, applier, view: the skin is already chosen when the applier
        // starts, and the buttons are created after that.
        s.fixture.preferences().setText(Setting::appVisualSkin, QStringLiteral("mist"));
        ui::SkinApplier applier(*qApp, s.fixture.preferences());
        EmailSignatureView view(false, s.viewModel.get());
        view.resize(720, 520);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QColor accent = SkinColors::current().accent;
        int checked = 0;
        for (QPushButton *b : view.findChildren<QPushButton *>()) {
            if (b->text() != QStringLiteral("从模板新建") && b->text() != QStringLiteral("从模板创建"))
                continue;
            const QImage image = b->grab().toImage();
            // Samples five pixels in from the right edge at half height, away from the centred
            // label and the outline. In an image 100 wide and 30 high that is the pixel at 95, 15.
            const QColor fill = image.pixelColor(image.width() - 5, image.height() / 2);
            // Each channel may differ by up to 3 to absorb rounding in the painting: an accent red
            // of 100 accepts 97 to 103. The failure message gives the button's text and both
            // colours.
            QVERIFY2(qAbs(fill.red() - accent.red()) <= 3 && qAbs(fill.green() - accent.green()) <= 3 &&
                         qAbs(fill.blue() - accent.blue()) <= 3,
                     qPrintable(b->text() + QLatin1Char(' ') + fill.name() + QLatin1String(" vs ") + accent.name()));
            ++checked;
        }
        // Without this count a changed button text would make the loop skip that button and the
        // test would pass having compared nothing.
        QCOMPARE(checked, 2);
    }

    void forms_data()
    {
        QTest::addColumn<bool>("showsDoneButton");
        QTest::newRow("compose") << true;
        QTest::newRow("settings") << false;
    }
    void forms()
    {
        QFETCH(bool, showsDoneButton);
        Screen s;
        EmailSignatureView view(showsDoneButton, s.viewModel.get());
        // The two forms exclude each other: the one with the done button has a toolbar and no
        // header, the other has the header and no toolbar.
        QCOMPARE(view.findChild<QToolBar *>() != nullptr, showsDoneButton);
        QCOMPARE(view.findChild<QWidget *>(QStringLiteral("signatureHeader")) != nullptr, !showsDoneButton);
        QCOMPARE(view.title(), showsDoneButton ? QStringLiteral("邮件签名") : QString());
        if (showsDoneButton) {
            QVERIFY(view.minimumWidth() >= 600 && view.minimumHeight() >= 400);
            auto *done = view.findChild<QToolButton *>(QStringLiteral("doneButton"));
            QCOMPARE(done->text(), QStringLiteral("完成"));
            // The spy must exist before the click, since it records only signals sent after its
            // creation.
            QSignalSpy dismissed(&view, &EmailSignatureView::dismissRequested);
            done->click();
            QCOMPARE(dismissed.count(), 1);
            auto *add = view.findChild<QToolButton *>(QStringLiteral("newMenuButton"));
            QCOMPARE(add->popupMode(), QToolButton::InstantPopup);
            QStringList entries;
            // A separator becomes "-" so that its place between the two entries is compared as
            // well as the texts.
            for (QAction *a : add->menu()->actions())
                entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
            QCOMPARE(entries,
                     (QStringList{QStringLiteral("新建空白签名"), QStringLiteral("-"), QStringLiteral("从模板新建")}));
        } else {
            // The embedded form sets no minimum width, so the page around it decides the size.
            QCOMPARE(view.minimumWidth(), 0);
            QStringList texts;
            for (auto *b : view.findChild<QWidget *>(QStringLiteral("signatureHeader"))->findChildren<QPushButton *>())
                texts << b->text();
            QCOMPARE(texts, (QStringList{QStringLiteral("新建空白签名"), QStringLiteral("从模板新建")}));
        }
        // Empty before anything loaded, with its two buttons stacked.
        QVERIFY(showsEmptyState(view));
        auto *blank = view.findChild<QPushButton *>(QStringLiteral("emptyBlankButton"));
        auto *fromDesign = view.findChild<QPushButton *>(QStringLiteral("emptyTemplateButton"));
        view.resize(700, 500);
        // The layout gives the buttons their final geometry when the window is shown, so positions
        // are compared only after it is exposed.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(blank->geometry().bottom() < fromDesign->geometry().top());
        QVERIFY(test::UiTestFixture::labelsNotPlainText(&view).isEmpty());
    }

    void rowsAndPreviews()
    {
        Screen s;
        // One visible character made of four emoji joined by three zero-width joiners: 4 x 2 + 3 =
        // 11 UTF-16 units.
        const QString family = QStringLiteral("👨‍👩‍👧‍👦");
        s.add(QStringLiteral("<b>x</b>"), QStringLiteral("<p>A&amp;B</p>"), true, true);
        // 119 letters and the family make 120 visible characters, so the preview ends there and
        // drops "zzz". Counted in UTF-16 units the kept text is 130 long; a cut at 120 units would
        // split the emoji.
        s.add(QStringLiteral("Plain"), QString(119, u'a') + family + QStringLiteral("zzz"));
        s.add(QStringLiteral("Long"), QString(200, u'b'));
        s.load();
        EmailSignatureView view(false, s.viewModel.get());
        auto *model = listOf(view)->model();
        QCOMPARE(model->rowCount(), 3);
        QVERIFY(!showsEmptyState(view));
        // Names are shown as written, tags included.
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("<b>x</b>"));
        QCOMPARE(model->index(0, 0).data(SignatureListModel::previewRole).toString(), QStringLiteral("A&B"));
        QVERIFY(model->index(0, 0).data(SignatureListModel::isDefaultRole).toBool());
        QVERIFY(model->index(0, 0).data(SignatureListModel::isHtmlRole).toBool());
        const QString plainPreview = model->index(1, 0).data(SignatureListModel::previewRole).toString();
        QCOMPARE(plainPreview, QString(119, u'a') + family); // the family is one character
        QCOMPARE(model->index(2, 0).data(SignatureListModel::previewRole).toString(), QString(120, u'b'));
        // The text has no space to break at, so this also checks that a long word is broken inside
        // to fit 100 pixels, and that the result stops at previewLines.
        const QStringList lines = SignatureRow::previewLinesFor(QString(120, u'b'), QFont(), 100);
        QCOMPARE(lines.size(), SignatureRow::previewLines);

        // The default row's menu: "设为默认" disabled with the filled check mark.
        view.resize(700, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The row's menu button sits in a widget laid over the list item, not in the painted item,
        // so it is reached through indexWidget() once the window is up.
        auto *overlay = listOf(view)->indexWidget(model->index(0, 0));
        QVERIFY(overlay);
        auto *menuButton = overlay->findChild<QToolButton *>(QStringLiteral("rowMenuButton"));
        QCOMPARE(menuButton->popupMode(), QToolButton::InstantPopup);
        QStringList entries;
        for (QAction *a : menuButton->menu()->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(entries,
                 (QStringList{QStringLiteral("设为默认"), QStringLiteral("编辑"), QStringLiteral("-"),
                              QStringLiteral("删除")}));
        // This row is already the default, so choosing it again must not be possible.
        QVERIFY(!menuButton->menu()->findChild<QAction *>(QStringLiteral("setDefaultAction"))->isEnabled());
        QVERIFY(!test::UiTestFixture::grabToArtifact(&view, QStringLiteral("signature-list-rows")).isEmpty());
    }

    void deleteAndSetDefaultReload()
    {
        Screen s;
        const EmailSignature first = s.add(QStringLiteral("One"), QStringLiteral("1"), false, true);
        const EmailSignature second = s.add(QStringLiteral("Two"), QStringLiteral("2"));
        s.load();
        EmailSignatureView view(true, s.viewModel.get());
        auto *list = listOf(view);
        // Looks the row widget up afresh on each call, because a reload can replace the widgets
        // and move a signature to another row.
        auto menuOf = [&](int row) {
            return list->indexWidget(list->model()->index(row, 0))->findChild<QToolButton *>()->menu();
        };
        QSignalSpy changed(s.viewModel.get(), &EmailSignatureViewModel::signaturesChanged);
        menuOf(1)->findChild<QAction *>(QStringLiteral("setDefaultAction"))->trigger();
        // The change is saved asynchronously, so the check runs the event loop until the signal
        // arrives. "Two" is then the default and stands in row 0, which is why the next step
        // deletes row 0 and leaves "One".
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Two"));
        menuOf(0)->findChild<QAction *>(QStringLiteral("deleteAction"))->trigger();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("One"));
        // Removing the last signature must bring the empty page back without the view being
        // rebuilt.
        menuOf(0)->findChild<QAction *>(QStringLiteral("deleteAction"))->trigger();
        QTRY_VERIFY(showsEmptyState(view));
        Q_UNUSED(first);
        Q_UNUSED(second);
    }

    void sheets()
    {
        Screen s;
        const EmailSignature existing = s.add(QStringLiteral("One"), QStringLiteral("1"));
        s.load();
        RecordingOpener opener;
        // The view takes no opener as an argument, so the recorder is installed through the static
        // call before the view is asked to open a sheet.
        SignatureSheetOpener::install(&opener);
        // Time stands still until advance() is called, so the delay before the editor can be
        // checked to the millisecond without real waiting.
        timing::VirtualScheduler scheduler;
        EmailSignatureView view(false, s.viewModel.get());

        // A tap on a row edits it; cancelling and then "new blank" opens an empty editor.
        view.edit(existing);
        QCOMPARE(opener.editors.size(), 1);
        QCOMPARE(opener.editors.last().signature->id, existing.id);
        // The edit before this was never saved, so its signature must not leak into the blank
        // editor.
        view.newBlank();
        QCOMPARE(opener.editors.size(), 2);
        QVERIFY(!opener.editors.last().signature && !opener.editors.last().design);

        // A chosen design opens the editor a tenth of a second later, prefilled.
        view.newFromTemplate();
        QCOMPARE(opener.pickers, 1);
        const auto design = *EmailSignatureTemplates::shared().templateWithId(QStringLiteral("minimal"));
        opener.pickerSelect(design);
        QCOMPARE(opener.editors.size(), 2);
        // At 99 ms the editor must still be closed; the one further millisecond reaches 100 and
        // opens it.
        scheduler.advance(timing::Milliseconds(99));
        QCOMPARE(opener.editors.size(), 2);
        scheduler.advance(timing::Milliseconds(1));
        QCOMPARE(opener.editors.size(), 3);
        QCOMPARE(opener.editors.last().design->id, QStringLiteral("minimal"));
        QVERIFY(!opener.editors.last().signature);
        // Editing a signature ignores the design; a save clears both.
        view.edit(existing);
        QVERIFY(!opener.editors.last().design);
        // Plays the editor's part after a successful save. The design chosen earlier was never
        // saved either, so this also shows that the callback clears it, and the blank editor that
        // follows gets neither value.
        opener.editors.last().onSaved();
        QVERIFY(!view.editingSignature() && !view.selectedTemplate());
        view.newBlank();
        QVERIFY(!opener.editors.last().signature && !opener.editors.last().design);
        SignatureSheetOpener::install(nullptr);
    }
};

ORVELLE_TEST(TestSignatureView)
#include "test_signature_view.moc"
