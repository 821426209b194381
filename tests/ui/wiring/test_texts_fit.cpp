// Texts fit the room their views give them, in the English and the Chinese interface: nothing is
// elided or clipped while there is space, controls line up, and a one-line field or a menu button
// draws nothing it does not mean (offscreen).
#include "../ai/chat_fixture.h"
#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "test_registry.h"
#include "ui_test_fixture.h"
#include "view_model_harness.h"

#include "database/contact_store.h"
#include "database/email_stats_service.h"
#include "database/label_store.h"
#include "database/template_store.h"
#include "receive/email_notification_service.h"
#include "receive/system_notification_center.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_junk_filter_service.h"
#include "signatures/email_signature_service.h"
#include "signatures/email_signature_view_model.h"
#include "ui/ai/ai_chat_sidebar_view.h"
#include "ui/ai/chat_input_field.h"
#include "ui/app/app_launch_service.h"
#include "ui/common/menu_indicator.h"
#include "ui/common/symbol_icon.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/email_compose_window_view.h"
#include "ui/compose/recipient_token_field.h"
#include "ui/mainwindow/email_bulk_action_bar.h"
#include "ui/mainwindow/email_stats_dashboard.h"
#include "ui/mainwindow/message_row_delegate.h"
#include "ui/mainwindow/shortcut_help_view.h"
#include "ui/reader/email_internal_note_card.h"
#include "ui/settings/about_view.h"
#include "ui/settings/email/email_settings_tab.h"
#include "ui/settings/quick_settings_tab.h"
#include "ui/signatures/email_signature_editor_view.h"
#include "ui/signatures/signature_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Builds the prefix the fault messages share: class name, object name, then the text, as in
// "QLabel aboutName: ...". Many widgets here are found by object name, so a failing row can be
// traced to its widget without a screen.
QString where(const QObject *o, const QString &text)
{
    return QString::fromLatin1(o->metaObject()->className()) + u' ' + o->objectName() + QStringLiteral(": ") + text;
}

// Whether one line of text is shown whole in `width` pixels, as an eliding painter decides.
bool showsWhole(const QFont &font, const QString &text, int width)
{
    // elidedText hands back its input unchanged when it fits, so comparing the two strings answers
    // the question by the same rule a painter applies, without a width comparison that could round
    // differently.
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, width) == text;
}

// A plain label that neither wraps nor elides clips what passes its width (half a pixel is the
// rounding of the label's own size hint).
bool labelFits(const QLabel *label)
{
    // The text is measured as one unbroken line, so this holds only for plain text. Markup would
    // be measured with its tags, and a wrapping label would be reported as clipped.
    return QFontMetricsF(label->font()).horizontalAdvance(label->text()) <= label->contentsRect().width() + 0.5;
}

// Shows a widget and lets its layout come to rest before anything is measured. It has to return
// void, because QVERIFY leaves the enclosing function with a bare return when it fails.
void settle(QWidget *w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Handling one round of events can post new layout requests for nested widgets, so a few
    // rounds are run before sizes are read.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The first baseline of a one-line plain label, in `root`'s coordinates.
double baseline(const QLabel *label, const QWidget *root)
{
    // Rebuilds where the label puts its text: the top of the text box follows from the vertical
    // alignment, and the font's ascent is added. With a 30 px high contents rect, a 16 px font and
    // an ascent of 12, a centred label has its baseline at 7 + 12 = 19 px below its own top. A
    // label with neither centre nor bottom alignment counts as top aligned.
    const QRect r = label->contentsRect();
    const QFontMetricsF fm(label->font());
    double top = r.top();
    if (label->alignment() & Qt::AlignVCenter)
        top += (r.height() - fm.height()) / 2;
    else if (label->alignment() & Qt::AlignBottom)
        top += r.height() - fm.height();
    return label->mapTo(root, QPoint(0, 0)).y() + top + fm.ascent();
}

// The height of a text's first two lines wrapped at a width, with the fonts the lines really use.
double twoLines(const QString &text, const QFont &font, double width)
{
    // A QTextLayout is used instead of font metrics times two because each line's height includes
    // the fallback fonts its glyphs need, and Chinese text in a Latin font can give taller lines
    // than the font itself reports.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    for (int i = 0; i < 2; ++i) {
        // The line is invalid once the text is used up, so a text that fits one line counts one
        // line height and an empty tail adds nothing.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the height is read, since setting it is what fills the
        // line with text.
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// A message with fresh random ids. The ids matter because selection goes by id: messages sharing
// one could not be selected separately.
EmailMessage message(const QString &subject)
{
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = QUuid::createUuid();
    m.subject = subject;
    return m;
}

// ---- The cases: each returns the faults it found ----

using Case = std::function<QStringList(UiTestFixture &)>;

// Checks the bulk action bar at a forced width with three of four messages selected. The table
// runs it at 380 and at 900 px; the one-row demand applies from 900 px up, so the narrow run may
// break into rows as long as nothing is cut or pushed outside.
QStringList bulkBar(UiTestFixture &f, int width)
{
    ViewModelHarness h(f);
    EmailViewModel &vm = h.vm();
    const EmailViewModel::MessageList list{message(QStringLiteral("a")), message(QStringLiteral("b")),
                                           message(QStringLiteral("c")), message(QStringLiteral("d"))};
    vm.setDisplayedMessages(list);
    vm.setIsMultiSelectMode(true);
    for (int i = 0; i < 3; ++i)
        vm.toggleSelection(list.at(i).id);
    // The bar gets the width of the column it sits in, whatever it would like.
    QWidget column;
    // The column has no layout, so the geometry set by hand is not overridden. The column owns the
    // bar and is destroyed before the harness whose view model the bar refers to.
    auto *bar = new EmailBulkActionBar(vm, {}, &column);
    column.resize(width, 200);
    bar->setGeometry(0, 0, width, 60);
    settle(&column);
    // The width stays fixed while the height becomes what the bar asks for after being shown. The
    // check for buttons outside the bar would otherwise measure against the provisional 60 px.
    bar->setGeometry(0, 0, width, bar->sizeHint().height());
    QCoreApplication::processEvents();
    QStringList faults;
    if (!labelFits(bar->countLabel()))
        faults << where(bar->countLabel(), bar->countLabel()->text());
    for (QToolButton *b : bar->findChildren<QToolButton *>()) {
        if (!b->isVisible())
            continue;
        // An icon-only button has no label to cut and is exempt from the width test, but it still
        // has to lie inside the bar.
        if (b->toolButtonStyle() != Qt::ToolButtonIconOnly && b->width() < b->sizeHint().width())
            faults << where(b, QStringLiteral("%1 px for %2").arg(b->width()).arg(b->sizeHint().width()));
        // findChildren also returns buttons in nested containers, so each position is mapped to
        // the bar before the rectangles are compared.
        if (!bar->rect().contains(QRect(b->mapTo(bar, QPoint(0, 0)), b->size())))
            faults << where(b, QStringLiteral("outside the bar"));
    }
    if (width >= 900 && !bar->isOneRow())
        faults << QStringLiteral("two rows in %1 px").arg(width);
    return faults;
}

// A chip's label, asked for at the width the delegate itself computes for that chip, must come
// back unchanged. This ties chipWidth and chipLabel together: if one changes its padding or font
// without the other, the label is shortened. The ampersands catch a label altered by mnemonic
// handling, and the accented and Chinese tags cover text outside ASCII.
QStringList tagChips(UiTestFixture &)
{
    QStringList faults;
    for (const QString &tag : {QStringLiteral("a&b"), QStringLiteral("R&D"), QStringLiteral("finance"),
                               QStringLiteral("工作"), QStringLiteral("Ünïcödé")}) {
        MessageRowDelegate::Chip chip{MessageRowDelegate::ChipKind::tag, QStringLiteral("tag.fill"), tag, Qt::red};
        if (const QString shown = MessageRowDelegate::chipLabel(chip, MessageRowDelegate::chipWidth(chip));
            shown != tag)
            faults << tag + QStringLiteral(" drawn as ") + shown;
    }
    return faults;
}

// Measures the placeholder of the To field at a generous 900 px, where there is no reason for it
// to be elided.
QStringList recipientPlaceholder(UiTestFixture &)
{
    QWidget frame;
    auto *layout = new QVBoxLayout(&frame);
    auto *field = new RecipientTokenField(QStringLiteral("To"), nullptr, &frame);
    layout->addWidget(field);
    // The stretch takes the spare height, so the field keeps its natural height at the top of the
    // frame.
    layout->addStretch(1);
    frame.resize(900, 200);
    settle(&frame);
    QLineEdit *input = field->input();
    // The line edit keeps 2 px on each side of its text and elides the placeholder to the rest.
    const QFontMetrics fm(input->font());
    const QMargins margins = input->textMargins();
    // The room left for text is the contents width less the text margins, 2 px on either side and
    // any overhang of glyphs to the left of their origin. With 300 px of contents, no margins and
    // a left bearing of -1, that is 300 - 4 - 1 = 295 px. A positive bearing takes nothing away.
    const int room =
        input->contentsRect().width() - margins.left() - margins.right() - 2 * 2 - std::max(0, -fm.minLeftBearing());
    if (!showsWhole(input->font(), input->placeholderText(), room))
        return {where(input, input->placeholderText() + QStringLiteral(" in %1 px").arg(room))};
    return {};
}

// Opens the reading section of the email settings and checks that each theme button shows its name
// unclipped. The services are locals declared ahead of the tab, which receives pointers to them,
// so they outlive it.
QStringList readingThemes(UiTestFixture &f)
{
    QObject owner;
    NoOpSystemNotificationCenter center;
    EmailNotificationService::Dependencies d;
    d.center = &center;
    d.preferences = &f.preferences();
    d.store = &f.store();
    d.currentDesktop = [] { return QString(); };
    EmailNotificationService notifications(d);
    EmailImageDisplayPreferences images(f.defaults());
    EmailJunkFilterService junk(f.database(), f.defaults());
    LabelStore labels(f.database());
    EmailSettingsTab tab(&f.preferences(), &notifications, &images, &junk, &f.store(), &labels);
    tab.selectSection(EmailSettingsTab::Section::reading);
    tab.resize(760, 1300);
    settle(&tab);
    QStringList faults;
    int buttons = 0;
    for (QPushButton *b : tab.findChildren<QPushButton *>()) {
        // The object name prefix is the only thing that tells theme buttons from the other push
        // buttons in the tab. Renaming the buttons means changing it here too.
        if (!b->objectName().startsWith(QLatin1String("theme-")))
            continue;
        ++buttons;
        // The name is a child label, not the button's own text. Labels without text are skipped,
        // and a fault names the button, because its object name identifies the theme.
        for (QLabel *name : b->findChildren<QLabel *>())
            if (!name->text().isEmpty() && !labelFits(name))
                faults << where(b, name->text());
    }
    // Without this count a renamed prefix or a section that was not built would leave the loop
    // with nothing to check, and the case would pass.
    if (buttons != 5)
        faults << QStringLiteral("%1 theme buttons").arg(buttons);
    return faults;
}

// Compares the room each skin card leaves for its description with the height of that text's first
// two lines. The card paints its texts itself, so there are no labels to measure and the card's
// geometry is recomputed here.
QStringList skinCards(UiTestFixture &f)
{
    QTemporaryDir autostart;
    // The launch service is given a path in a temporary directory, which is removed when the case
    // ends.
    AppLaunchService launch(f.preferences(), autostart.filePath(QStringLiteral("orvelle.desktop")));
    QuickSettingsTab tab(f.preferences(), launch);
    tab.resize(780, 900);
    settle(&tab);
    QStringList faults;
    // This font and the caption font below have to match the ones the card paints with. If the
    // card's fonts, paddings or preview height change, the figures here must follow, or the case
    // measures a card that no longer exists.
    QFont title = QApplication::font();
    title.setPixelSize(13);
    title.setWeight(QFont::DemiBold);
    const QFont caption = textStyleFont(TextStyle::caption2);
    for (VisualSkinCard *card : tab.findChildren<VisualSkinCard *>()) {
        // The card draws 10 px padding, a 54 px preview, 10 px, the title, 3 px and then the
        // description, with 10 px padding below.
        const double room = card->height() - (10 + 54 + 10) - QFontMetricsF(title).height() - 3 - 10;
        // A card 130 px high with a 16 px title leaves 130 - 74 - 16 - 3 - 10 = 27 px for the
        // description. The text is read from the accessible description, and wraps at the card's
        // width less 10 px on each side.
        const QString description = card->accessibleDescription();
        const double needed = twoLines(description, caption, card->width() - 20);
        if (needed > room + 0.5)
            faults << where(card, description + QStringLiteral(" needs %1 px, has %2").arg(needed).arg(room));
    }
    // Guards against a pass with cards missing from the tab. The count is reported only when no
    // description overflowed.
    if (faults.isEmpty() && tab.findChildren<VisualSkinCard *>().size() != 8)
        faults << QStringLiteral("not eight cards");
    return faults;
}

// Previews a two-line note at a wide and a narrow width. Where the first line fits, the preview
// must be exactly that line, neither shortened nor joined by the second; at either width the text
// it settles on must not be clipped.
QStringList notePreview(UiTestFixture &)
{
    EmailMessage m = message(QStringLiteral("note"));
    const QString first = QStringLiteral("Call Lin before Tuesday about the budget line.");
    m.internalNote = first + QStringLiteral("\nSecond line.");
    QStringList faults;
    for (const int width : {600, 220}) {
        QWidget frame;
        auto *layout = new QVBoxLayout(&frame);
        // Zero margins give the card the whole width under test.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *card = new EmailInternalNoteCard(m, {}, &frame);
        layout->addWidget(card);
        layout->addStretch(1);
        frame.resize(width, 200);
        settle(&frame);
        QLabel *preview = card->preview();
        // Whether the first line fits is measured from the label's real width, not assumed from
        // the frame's, so the case still holds if the card's padding or font changes.
        const bool room = QFontMetricsF(preview->font()).horizontalAdvance(first) <= preview->contentsRect().width();
        if (room && preview->text() != first)
            faults << QStringLiteral("%1 px: ").arg(width) + preview->text();
        if (!labelFits(preview))
            faults << QStringLiteral("%1 px: clipped ").arg(width) + preview->text();
    }
    return faults;
}

// The narrowest width at which a word-wrapping label keeps its text on one line.
int oneLineWidth(const QLabel *label)
{
    // The height at 4000 px serves as the one-line height, so a text wider than that would be
    // misjudged. The binary search relies on the height never growing as the width grows.
    const int oneLine = label->heightForWidth(4000);
    int lo = 1;
    int hi = 4000;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        // The upper bound is always a width that fits and everything below the lower bound is too
        // narrow, so both meet at the smallest fitting width. A label that needs 137 px yields 137
        // after about a dozen steps. Halving rounds down, so the lower bound has to move to mid +
        // 1 for the loop to end.
        if (label->heightForWidth(mid) <= oneLine)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Judges the share of width between the columns, not wrapping as such. With one column 200 px wide
// needing 180 and another 150 px wide needing 170, 20 px are spare and the wrapped line in the
// second is a fault. If neither had room to spare, the same wrapping would be accepted.
QStringList shortcutHelp(UiTestFixture &)
{
    ShortcutHelpView help;
    settle(&help);
    // The descriptions by column (their left edge); a description may wrap only in a column
    // narrower than its line while no column has room to spare.
    QMap<int, QList<QLabel *>> columns;
    for (QLabel *label : help.findChildren<QLabel *>())
        if (label->wordWrap())
            columns[label->mapTo(&help, QPoint(0, 0)).x()] << label;
    int spare = 0;
    for (const QList<QLabel *> &column : std::as_const(columns)) {
        int natural = 0;
        for (QLabel *label : column)
            natural = std::max(natural, oneLineWidth(label));
        // The first label's width stands for the whole column. A column that is too narrow gives a
        // negative number, which the starting value of 0 keeps out of the result.
        spare = std::max(spare, column.first()->width() - natural);
    }
    QStringList faults;
    for (const QList<QLabel *> &column : std::as_const(columns))
        for (QLabel *label : column) {
            if (label->width() >= oneLineWidth(label))
                continue;
            if (spare > 0)
                faults << where(label,
                                label->text() +
                                    QStringLiteral(" wraps in %1 px while a column has %2 px spare")
                                        .arg(label->width())
                                        .arg(spare));
        }
    return faults;
}

// Name and version are compared by baseline, not by top or centre, because labels with fonts of
// different sizes only look aligned when their letters stand on the same line. One pixel of
// difference is allowed for rounding.
QStringList aboutBaseline(UiTestFixture &)
{
    AboutView about;
    settle(&about);
    auto *name = about.findChild<QLabel *>(QStringLiteral("aboutName"));
    auto *version = about.findChild<QLabel *>(QStringLiteral("aboutVersion"));
    // A missing label is reported as a fault, since the lines below dereference both.
    if (!name || !version)
        return {QStringLiteral("no name or version label")};
    const double a = baseline(name, &about);
    const double b = baseline(version, &about);
    QStringList faults;
    if (std::abs(a - b) > 1)
        faults << QStringLiteral("name baseline %1, version baseline %2").arg(a).arg(b);
    // The summary follows the name row 8 px below, as tall as its text.
    if (auto *summary = about.findChild<QLabel *>(QStringLiteral("aboutSummary"))) {
        // The gap runs from the bottom edge of the name to the top edge of the summary. The height
        // check catches a summary stretched by spare space in the layout, which would look like a
        // gap even when the positions are right. Both allow 1 px of rounding.
        const int gap = summary->mapTo(&about, QPoint(0, 0)).y() - name->mapTo(&about, QPoint(0, name->height())).y();
        if (gap > 8 + 1 || summary->height() > summary->heightForWidth(summary->width()) + 1)
            faults << QStringLiteral("summary %1 px below the name, %2 px high").arg(gap).arg(summary->height());
    }
    return faults;
}

// Checks that the question field needs no scrolling when empty, when only its placeholder shows,
// and with texts of up to three lines. The scroll range is tested besides the bar's visibility,
// because a field can be scrollable while its bar is hidden.
QStringList chatInput(UiTestFixture &)
{
    QStringList faults;
    for (const QString &typed : {QString(), QStringLiteral("Summary?"), QStringLiteral("总结一下这封邮件的要点"),
                                 QStringLiteral("a\nb"), QStringLiteral("问\n答\n再问")}) {
        QWidget frame;
        auto *layout = new QVBoxLayout(&frame);
        auto *field = new ChatInputField(&frame);
        field->setPlaceholderText(QStringLiteral("Ask a question…"));
        layout->addWidget(field);
        frame.resize(320, 200);
        field->setText(typed);
        settle(&frame);
        // Fewer lines than the limit: the field grows instead of scrolling.
        if (field->verticalScrollBar()->isVisible() || field->verticalScrollBar()->maximum() != 0)
            faults << QStringLiteral("scroll bar for \"%1\" at %2 px").arg(typed).arg(field->height());
    }
    return faults;
}

// A menu button that must not draw the style's drop-down arrow looks the same with its menu as
// without one.
QStringList drawsIndicator(QToolButton *button)
{
    // Grabs the button with and without its menu and compares the pixels, so any mark the menu
    // adds shows up, whatever the style draws. The button must already be laid out, as both
    // pictures have to be taken at the same size.
    QMenu *menu = button->menu();
    const QImage with = button->grab().toImage();
    button->setMenu(nullptr);
    const QImage without = button->grab().toImage();
    // A tool button does not own the menu set on it, so the menu survives being detached and can
    // be put back. It is restored before the comparison returns, leaving the button as it was.
    button->setMenu(menu);
    if (with != without)
        return {where(button, button->text() + QStringLiteral(" draws a menu indicator"))};
    return {};
}

// Tests two buttons: a bare one prepared with hideMenuIndicator, which checks that helper by
// itself, and the scope button of the chat sidebar, which checks its use in a real view.
QStringList menuIndicators(UiTestFixture &f)
{
    QStringList faults;
    QWidget frame;
    auto *layout = new QVBoxLayout(&frame);
    auto *more = new QToolButton(&frame);
    more->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    more->setIconSize(QSize(20, 20));
    more->setAutoRaise(true);
    // A tool button with a menu in this popup mode normally gets a small arrow from the style,
    // which is the mark the helper has to suppress.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setMenu(new QMenu(more));
    hideMenuIndicator(more);
    layout->addWidget(more);
    ChatFixture chat(f);
    auto *view = new AIChatSidebarView(chat.message, chat.executor.get(), chat.qa.get(), true, &frame);
    layout->addWidget(view);
    frame.resize(360, 620);
    settle(&frame);
    faults << drawsIndicator(more) << drawsIndicator(view->scopeButton());
    return faults;
}

QStringList dailyBars(UiTestFixture &f)
{
    EmailStatsService service(f.database());
    EmailStatsDashboard dashboard(service, {});
    EmailStats stats;
    stats.dailyVolume = {{QStringLiteral("2026-09-24"), 879, 0},
                         {QStringLiteral("2026-09-25"), 1440, 0},
                         {QStringLiteral("2026-09-26"), 486, 0}};
    dashboard.resize(560, 720);
    settle(&dashboard);
    // Shown, it loads once (an empty database here); then these figures arrive.
    QTest::qWait(50);
    // These figures have to come after the dashboard's own load, which would otherwise replace
    // them with the empty database's.
    dashboard.showStats(stats);
    QCoreApplication::processEvents();
    QStringList faults;
    QList<QWidget *> bars = dashboard.findChildren<QWidget *>(QStringLiteral("volumeBar"));
    // Returning here also protects the indexed access to three bars and three heights further
    // down.
    if (bars.size() != 3)
        return {QStringLiteral("%1 bars").arg(bars.size())};
    std::sort(bars.begin(), bars.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
    QList<int> heights;
    for (QWidget *bar : bars) {
        heights << bar->height();
        // Bar and labels are both mapped to the dashboard, so that their rectangles can be
        // compared whichever container each sits in. Rectangles that merely touch do not
        // intersect.
        const QRect r(bar->mapTo(&dashboard, QPoint(0, 0)), bar->size());
        // The count above its bar, the date below it, in the bar's column.
        for (QLabel *label : bar->parentWidget()->findChildren<QLabel *>()) {
            const QRect l(label->mapTo(&dashboard, QPoint(0, 0)), label->size());
            if (l.intersects(r))
                faults << QStringLiteral("\"%1\" over a bar").arg(label->text());
        }
    }
    if (heights != QList<int>{879 * 3, 1440 * 3, 486 * 3})
        faults << QStringLiteral("bar heights %1 %2 %3").arg(heights.at(0)).arg(heights.at(1)).arg(heights.at(2));
    // The bars stand on one line.
    if (bars.at(0)->mapTo(&dashboard, QPoint(0, bars.at(0)->height())).y() !=
        bars.at(1)->mapTo(&dashboard, QPoint(0, bars.at(1)->height())).y())
        faults << QStringLiteral("bars end at different heights");
    return faults;
}

// Every control of the compose window's action bar shows its whole label at the width the window
// opens with (a squeezed tool button cuts its label in the middle: "Inser…plate").
QStringList composeActionBar(UiTestFixture &f)
{
    // The session services are plain pointers to these locals, so they are declared before the
    // window and are destroyed after it.
    ViewModelHarness h(f);
    EmailSignatureService signatures(f.database());
    ComposeDraftSaver saver(&f.store());
    ContactStore contacts(f.database());
    TemplateStore templates(f.database());
    ComposeSession::Services s;
    s.store = &f.store();
    s.signatures = &signatures;
    s.saver = &saver;
    s.preferences = &f.preferences();
    s.contacts = &contacts;
    s.templates = &templates;
    h.vm().startNewMessage();
    // A desktop font larger than the default one (a larger interface scale, a high-DPI desktop).
    const QFont before = QApplication::font();
    // Declared before the window, the guard runs after the window is gone, and it also runs on the
    // early return below. Without it the larger font would leak into the rows that follow.
    const auto restore = qScopeGuard([before] { QApplication::setFont(before); });
    QFont larger = before;
    // A 10 pt desktop font becomes 13 pt. It is set before the window is built, so that the
    // window's size hints and minimum size are worked out with it.
    larger.setPointSizeF(before.pointSizeF() * 1.3);
    QApplication::setFont(larger);
    auto *window = new EmailComposeWindowView(h.vm(), ComposeSlot::Kind::newMessage, std::nullopt, s);
    const std::unique_ptr<QWidget> owned(window);
    // The unique_ptr owns the window. If closing also deleted it, it would be destroyed twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // expandedTo takes the larger value in each direction, so the window is never made smaller
    // than its own minimum, which can exceed the constant with a larger font or longer labels.
    window->resize(window->minimumSize().expandedTo(QSize(EmailComposeWindowView::minimumWindowWidth, 700)));
    settle(window);
    QStringList faults;
    QWidget *bar = window->findChild<QWidget *>(QStringLiteral("composeActionBar"));
    if (!bar)
        return {QStringLiteral("no action bar")};
    // Only direct children are taken, because their geometry is in the bar's coordinates and can
    // be compared with its contents rect without mapping.
    for (QAbstractButton *b : bar->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly)) {
        if (!b->isVisible() || b->text().isEmpty())
            continue;
        if (b->width() < b->sizeHint().width())
            faults << where(b,
                            b->text() + QStringLiteral(" in %1 of %2 px").arg(b->width()).arg(b->sizeHint().width()));
        if (b->geometry().right() > bar->contentsRect().right())
            faults << where(b, b->text() + QStringLiteral(" past the bar's edge"));
    }
    return faults;
}

// The variable chips of the signature editor: a name is shown whole where its column can widen to
// hold it; a name cut past that ends in an ellipsis and the chip says it whole to assistive tools.
QStringList variableChips(UiTestFixture &f)
{
    // The view model gets a callback that reports no account, so the chips are laid out without
    // any account data behind them.
    EmailSignatureService signatures(f.database());
    EmailSignatureViewModel model(signatures, [] { return std::optional<EmailAccount>(); });
    EmailSignatureEditorView view(model, std::nullopt, std::nullopt, {}, {&f.store(), &f.preferences()});
    view.resize(760, 600);
    settle(&view);
    QStringList faults;
    const auto chips = view.findChildren<QAbstractButton *>(QStringLiteral("variableChip"));
    if (chips.isEmpty())
        return {QStringLiteral("no chips")};
    for (QAbstractButton *c : chips) {
        // The chip carries its variable as a raw value in a property, which leads back to the full
        // label to compare with.
        const auto variable = signatureVariableFromRawValue(c->property("placeholder").toString());
        if (!variable)
            return {QStringLiteral("a chip of no variable")};
        // Asks the editor which name it would draw at the chip's present width, instead of reading
        // pixels.
        const QString drawn = EmailSignatureEditorView::chipTexts(*variable, c->width()).name;
        const QString whole = variableLabel(*variable);
        if (drawn == whole)
            continue;
        // 200 px is the limit up to which a column is expected to widen. A chip that asks for 180
        // px and is cut at 150 is a fault; one that asks for 240 px may be cut, provided the name
        // ends in an ellipsis and the accessible name holds it whole.
        if (c->sizeHint().width() <= 200)
            faults << QStringLiteral("%1 cut to \"%2\" in %3 px").arg(whole, drawn).arg(c->width());
        else if (!drawn.endsWith(QChar(0x2026)) || !c->accessibleName().contains(whole))
            faults << QStringLiteral("%1 cut without an ellipsis: \"%2\"").arg(whole, drawn);
    }
    return faults;
}

// Cases read in all five languages.
const QList<QPair<const char *, Case>> &everyLanguageCases()
{
    // Built once and returned by reference. A case's position in the table is the index passed to
    // the test, and its text becomes part of the row's name.
    static const QList<QPair<const char *, Case>> table = {
        {"compose action bar", composeActionBar},
        {"signature variable chips", variableChips},
    };
    return table;
}

const QList<QPair<const char *, Case>> &cases()
{
    // A case added here runs in English and Chinese only. The bulk bar takes a width as well, so
    // two lambdas adapt it to the common signature.
    static const QList<QPair<const char *, Case>> table = {
        {"bulk bar in the list column", [](UiTestFixture &f) { return bulkBar(f, 380); }},
        {"bulk bar in a wide pane", [](UiTestFixture &f) { return bulkBar(f, 900); }},
        {"message row tag chips", tagChips},
        {"compose recipient placeholder", recipientPlaceholder},
        {"reading theme names", readingThemes},
        {"skin card descriptions", skinCards},
        {"internal note preview", notePreview},
        {"shortcut help columns", shortcutHelp},
        {"about name and version", aboutBaseline},
        {"chat question field", chatInput},
        {"menu buttons with their own glyph", menuIndicators},
        {"daily volume bars", dailyBars},
    };
    return table;
}

} // namespace

// Runs each case as a data row of its own, so one row's faults do not hide another's and a single
// language and case can be run by name. Q_OBJECT in a .cpp file is the reason the moc output is
// included at the end.
class TestTextsFit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the data function by the _data suffix on the test's name, so the two have to
    // be renamed together.
    void fits_data();
    void fits();
};

void TestTextsFit::fits_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("index");
    for (const char *language : {"en", "zh-Hans"})
        for (qsizetype i = 0; i < cases().size(); ++i)
            QTest::addRow("%s: %s", language, cases().at(i).first) << QString::fromLatin1(language) << int(i);
    // Indexes run on from the first table, so one integer covers both: with twelve cases there,
    // the signature chips get index 13 in each of the five languages.
    for (const char *language : {"en", "zh-Hans", "ja", "ko", "yue"})
        for (qsizetype i = 0; i < everyLanguageCases().size(); ++i)
            QTest::addRow("%s: %s", language, everyLanguageCases().at(i).first)
                << QString::fromLatin1(language) << int(cases().size() + i);
}

void TestTextsFit::fits()
{
    QFETCH(QString, language);
    QFETCH(int, index);
    // The language is installed before the fixture and the views exist, so that they are built
    // with its texts.
    StringTables::installLanguage(language);
    // Declared before the fixture, this runs after it is destroyed, and also when the check below
    // fails, so a row does not pass its language on to the next.
    const auto restore = qScopeGuard([] {
        localized::setLookup({});
        QLocale::setDefault(QLocale::system());
    });
    UiTestFixture f;
    // An index past the first table is shifted back into the second: 13 - 12 gives entry 1. Each
    // row works on a fresh fixture.
    const QStringList faults = index < cases().size() ? cases().at(index).second(f)
                                                      : everyLanguageCases().at(index - cases().size()).second(f);
    // All faults of a case are joined into one message, so a failing run reports every misfit it
    // found and not just the first.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

ORVELLE_TEST(TestTextsFit)
#include "test_texts_fit.moc"
