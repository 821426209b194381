// The list's building blocks on real widgets over the real view model: message and conversation
// rows, the category tab, and the persistent three-column split.
#include "main_view_environment.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/clock.h"
#include "platform/sqlite_connection.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/mainwindow/category_tab_button.h"
#include "ui/mainwindow/conversation_row_delegate.h"
#include "ui/mainwindow/message_row_delegate.h"
#include "ui/mainwindow/persistent_three_column_split_view.h"
#include "ui/mainwindow/row_painting.h"
#include "viewmodel/email_message_list_model.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

using namespace orvelle;
using namespace orvelle::test;
using orvelle::ui::MessageRowDelegate;

namespace {
// Builds one read, plain message from an index. Ids come from MailSeed::stableId, so calling it
// twice with the same i gives the same id, which lets a test compare a signal's message with a
// freshly built rowMessage(1). Dates fall by 60 seconds per index, so row 0 is the newest and row
// 2 is two minutes older.
EmailMessage rowMessage(int i)
{
    EmailMessage m;
    m.id = MailSeed::stableId(QStringLiteral("row:%1").arg(i));
    m.accountId = MailSeed::stableId(QStringLiteral("row-account"));
    m.subject = QStringLiteral("Subject %1").arg(i);
    m.from = EmailContact(QStringLiteral("Sender %1").arg(i), QStringLiteral("s%1@example.org").arg(i));
    m.preview = QStringLiteral("Preview %1").arg(i);
    m.date = clock::fromSeconds(MailSeed::baseSeconds - 60.0 * i);
    m.updatedAt = m.date;
    m.isRead = true;
    return m;
}

// A shown list view with the real model and delegate over one view model. The declaration order
// matters: env needs the fixture, vm comes from env, and the model and delegate take vm, so
// members must be built in this order and torn down in reverse.
struct RowRig {
    UiTestFixture fixture;
    MainViewEnvironment env{fixture};
    std::unique_ptr<EmailViewModel> vm = env.makeViewModel();
    QListView view;
    EmailMessageListModel model{vm.get()};
    MessageRowDelegate delegate{*vm, fixture.preferences()};

    RowRig()
    {
        view.setModel(&model);
        // The view does not take ownership of an item delegate, so the rig holds it as a member.
        view.setItemDelegate(&delegate);
        delegate.attach(&view);
        // A fixed size and a shown view give the rows real geometry: visualRect, hover and clicks
        // in the tests depend on it.
        view.resize(480, 700);
        view.show();
    }
    // Only the rect is filled in, in viewport coordinates. What hoverButtonRect and chipRect
    // return for it can therefore be clicked in the viewport without mapping.
    QStyleOptionViewItem option(int row)
    {
        QStyleOptionViewItem o;
        o.rect = view.visualRect(model.index(row, 0));
        return o;
    }
};
} // namespace

// Each test builds its own rig or fixture, so no preference or message carries over through those.
// A slot ending in _data supplies the rows for the slot of the same name, which Qt Test then runs
// once per row. Row tests mostly read the delegate's rowState or button and chip rects rather than
// pixels; the drawing tests compare whole images.
class TestListBlocks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowState_data();
    void rowState();
    void chips_data();
    void chips();
    void hoverReplyEmitsForThatMessage();
    void multiSelectClickToggles();
    void chipDeleteRemovesTheTag();
    void accessibleText();
    void longTextLinesNeverOverlap_data();
    void longTextLinesNeverOverlap();
    void shapedLineDrawsAsDrawText_data();
    void shapedLineDrawsAsDrawText();
    void partFillsMatchOneFill_data();
    void partFillsMatchOneFill();
    void repaintedRowFollowsItsMessage_data();
    void repaintedRowFollowsItsMessage();
    void conversationRows();
    void categoryTab();
    void splitLaysOutAndRemembers();
    void splitDragClamps_data();
    void splitDragClamps();
    void splitWritesAtMostFourTimesASecond();
};

// The bar is 2 wide for unread, 3 for selected and 0 otherwise. An unread draft shows none of the
// unread marks, and in multi-select a hovered row gets the selection circle in place of the hover
// buttons.
void TestListBlocks::rowState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("dot");
    QTest::addColumn<bool>("emphasised"); // headline semibold sender, medium subject
    QTest::addColumn<bool>("buttons");
    QTest::addColumn<bool>("circle");
    QTest::newRow("unread") << "unread" << 2 << true << true << false << false;
    QTest::newRow("read") << "read" << 0 << false << false << false << false;
    QTest::newRow("unread draft") << "draft" << 0 << false << false << false << false;
    QTest::newRow("selected read") << "selected" << 3 << false << false << false << false;
    QTest::newRow("hovered") << "hovered" << 0 << false << false << true << false;
    QTest::newRow("multi-select, hovered") << "multi" << 0 << false << false << false << true;
}

void TestListBlocks::rowState()
{
    QFETCH(QString, state);
    QFETCH(int, bar);
    QFETCH(bool, dot);
    QFETCH(bool, emphasised);
    QFETCH(bool, buttons);
    QFETCH(bool, circle);
    RowRig rig;
    EmailMessage m = rowMessage(0);
    // Both "unread" and "draft" make an unread message, so the draft row proves that being a draft
    // suppresses the unread look; a read draft would prove nothing.
    m.isRead = state != QLatin1String("unread") && state != QLatin1String("draft");
    m.isDraft = state == QLatin1String("draft");
    rig.vm->setMessages({m, rowMessage(1)});
    QCOMPARE(rig.model.rowCount(), 2);
    if (state == QLatin1String("selected"))
        rig.vm->setSelectedMessageIds({m.id});
    if (state == QLatin1String("multi"))
        rig.vm->setIsMultiSelectMode(true);
    // Hover reaches the delegate through a mouse move on the viewport, as it would in use. It
    // comes after multi-select mode is switched on, so that case checks that the mode wins over
    // the hover.
    if (state == QLatin1String("hovered") || state == QLatin1String("multi"))
        QTest::mouseMove(rig.view.viewport(), rig.view.visualRect(rig.model.index(0, 0)).center());
    const auto s = rig.delegate.rowState(rig.model.index(0, 0));
    QCOMPARE(s.barWidth, bar);
    QCOMPARE(s.showsUnreadDot, dot);
    QCOMPARE(s.isEmphasised, emphasised);
    QCOMPARE(s.senderWeight, emphasised ? QFont::DemiBold : QFont::Normal);
    QCOMPARE(s.senderStyle, emphasised ? ui::TextStyle::headline : ui::TextStyle::subheadline);
    QCOMPARE(s.subjectWeight, emphasised ? QFont::Medium : QFont::Normal);
    QCOMPARE(s.showsHoverButtons, buttons);
    QCOMPARE(s.showsSelectionCircle, circle);
    if (state == QLatin1String("selected"))
        QVERIFY(s.background.isValid() && s.background.alpha() > 0);
    // A row without a background may report either an invalid colour or a fully transparent one;
    // both count as none.
    if (state == QLatin1String("read"))
        QVERIFY(!s.background.isValid() || s.background.alpha() == 0);
    // The other row is never affected.
    QCOMPARE(rig.delegate.rowState(rig.model.index(1, 0)).showsHoverButtons, false);
}

// The message has five tags and two attachments in each case. With the feature on, only the first
// three tags are expected; shown attachments give the chip "2", their count. Normal priority adds
// no chip and urgent adds one, while -1 leaves the priority unset.
void TestListBlocks::chips_data()
{
    QTest::addColumn<bool>("tagsOn");
    QTest::addColumn<bool>("showAttachments");
    QTest::addColumn<int>("priority"); // -1: none
    QTest::addColumn<QStringList>("chips");
    const int normal = int(EmailPriority::normal);
    const int urgent = int(EmailPriority::urgent);
    QTest::newRow("five tags, feature on") << true << false << normal << QStringList{"t1", "t2", "t3"};
    QTest::newRow("five tags, feature off") << false << false << normal << QStringList{};
    QTest::newRow("attachments hidden") << false << false << -1 << QStringList{};
    QTest::newRow("attachments shown, urgent") << false << true << urgent << QStringList{"2", "priority.urgent"};
}

void TestListBlocks::chips()
{
    QFETCH(bool, tagsOn);
    QFETCH(bool, showAttachments);
    QFETCH(int, priority);
    QFETCH(QStringList, chips);
    RowRig rig;
    rig.fixture.preferences().set<Setting::featureTagSystemEnabled>(tagsOn);
    rig.vm->setShowAttachments(showAttachments);
    EmailMessage m = rowMessage(0);
    m.aiTags = {"t1", "t2", "t3", "t4", "t5"};
    m.hasAttachments = true;
    m.attachments = {EmailAttachment{.filename = "a"}, EmailAttachment{.filename = "b"}};
    if (priority >= 0)
        m.aiPriority = EmailPriority(priority);
    rig.vm->setMessages({m});
    // Chip texts are collected in display order, so the comparison also fixes that the attachment
    // count comes before the priority.
    QStringList shown;
    for (const auto &chip : rig.delegate.rowState(rig.model.index(0, 0)).chips)
        shown << chip.text;
    QCOMPARE(shown, chips);
    // No chip line: the row is as high as one without any chips.
    EmailMessage plain = rowMessage(1);
    // The second message has no tags, attachments or priority, so it serves as the height of a row
    // without chips. The first row must be taller exactly when chips are expected: with the
    // features off it still carries five tags, yet must not reserve a line for them.
    rig.vm->setMessages({m, plain});
    const int withChips = rig.view.visualRect(rig.model.index(0, 0)).height();
    const int without = rig.view.visualRect(rig.model.index(1, 0)).height();
    QCOMPARE(withChips > without, !chips.isEmpty());
}

// Uses the middle of three rows, so a delegate that reported the first or last message would be
// caught by the id comparison.
void TestListBlocks::hoverReplyEmitsForThatMessage()
{
    RowRig rig;
    rig.vm->setMessages({rowMessage(0), rowMessage(1), rowMessage(2)});
    QSignalSpy reply(&rig.delegate, &MessageRowDelegate::replyRequested);
    QSignalSpy archive(&rig.delegate, &MessageRowDelegate::archiveRequested);
    const QRect row = rig.view.visualRect(rig.model.index(1, 0));
    // The hover has to come first: the buttons belong to the hovered row, and the click below
    // relies on them being there.
    QTest::mouseMove(rig.view.viewport(), row.center());
    QVERIFY(rig.delegate.rowState(rig.model.index(1, 0)).showsHoverButtons);
    // The rect comes from the delegate's own layout, so the click follows the button if the layout
    // moves. The containment check that follows makes sure the click lands in row 1 and not in a
    // neighbour.
    const QRect button =
        rig.delegate.hoverButtonRect(rig.option(1), rig.model.index(1, 0), MessageRowDelegate::HitKind::reply);
    QVERIFY(row.contains(button));
    QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {}, button.center());
    QCOMPARE(reply.count(), 1);
    QCOMPARE(reply.at(0).at(0).value<EmailMessage>().id, rowMessage(1).id);
    QCOMPARE(archive.count(), 0);

    // Without an archive action there is no archive button.
    rig.delegate.setHoverActions({.reply = true, .forward = true, .archive = false});
    // The mouse has not left row 1, so the null rect comes from the switched-off action and not
    // from a lost hover.
    QVERIFY(rig.delegate.hoverButtonRect(rig.option(1), rig.model.index(1, 0), MessageRowDelegate::HitKind::archive)
                .isNull());
}

void TestListBlocks::multiSelectClickToggles()
{
    RowRig rig;
    rig.vm->setMessages({rowMessage(0), rowMessage(1)});
    rig.vm->setIsMultiSelectMode(true);
    QSignalSpy toggle(&rig.delegate, &MessageRowDelegate::toggleSelectionRequested);
    QSignalSpy reply(&rig.delegate, &MessageRowDelegate::replyRequested);
    const QRect row = rig.view.visualRect(rig.model.index(1, 0));
    // Where the reply button would be: in multi-select there are no hover buttons.
    QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {}, QPoint(row.right() - 20, row.top() + 20));
    // Together with the click near the right edge this makes two toggles for the same row. The
    // second one's payload is checked, and the reply spy must stay empty for both.
    QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(toggle.count(), 2);
    QCOMPARE(toggle.at(1).at(0).value<EmailMessage>().id, rowMessage(1).id);
    QCOMPARE(reply.count(), 0);
    // A shift-click is the list's (it extends the selection), not a toggle.
    QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, row.center());
    QCOMPARE(toggle.count(), 2);
}

// Follows a tag deletion from the chip's context menu to the database row. The delegate only emits
// tagDeleteRequested, so the test plays the receiver and writes the shortened tag list through the
// store.
void TestListBlocks::chipDeleteRemovesTheTag()
{
    RowRig rig;
    const MailSeedResult seed = rig.fixture.seed(12);
    rig.fixture.preferences().set<Setting::featureTagSystemEnabled>(true);
    QCoro::waitFor(rig.env.loadInbox(rig.vm.get(), seed));
    QVERIFY(waitUntil([&] { return rig.model.rowCount() > 0; }));
    // Seed message 0 carries the AI tags "finance" and "a&b".
    const QUuid id = MailSeed::stableId(QStringLiteral("inbox:0"));
    int row = -1;
    // The row is looked up by id, so the test does not depend on where the seeded message is
    // sorted.
    for (int r = 0; r < rig.model.rowCount(); ++r)
        if (rig.model.messageAt(r)->id == id)
            row = r;
    QVERIFY(row >= 0);
    connect(&rig.delegate, &MessageRowDelegate::tagDeleteRequested, this,
            [&](const QString &tag, const EmailMessage &m) {
                // Works on a copy of the message's tags and sets only aiTags in the change set.
                QStringList tags = m.aiTags;
                tags.removeAll(tag);
                EmailStore::AIFieldChanges changes;
                changes.aiTags = tags;
                // The coroutine lambda captures nothing and takes its data as parameters.
                // Parameters are copied into the coroutine frame and outlive a suspension, whereas
                // captures would live in the temporary lambda object, which is gone once this
                // statement ends.
                [](EmailStore *store, QUuid target, EmailStore::AIFieldChanges c) -> QCoro::Task<> {
                    co_await store->updateAIFields(target, c);
                }(&rig.fixture.store(), m.id, changes);
            });
    // Scrolling comes before asking for the chip's rect, since option() takes the row's current
    // place in the viewport and the menu event must fall inside it.
    rig.view.scrollTo(rig.model.index(row, 0));
    // Chip indexes count from 0, so 1 is the second tag, "a&b"; "finance" must be what remains.
    const QRect chip = rig.delegate.chipRect(rig.option(row), rig.model.index(row, 0), 1);
    QVERIFY(!chip.isNull());
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, chip.center(),
                                rig.view.viewport()->mapToGlobal(chip.center()));
    QCoreApplication::sendEvent(rig.view.viewport(), &menuEvent);
    // The menu is found by object name as a child of the view right after the event returns, so it
    // has to be opened without blocking and still exist here.
    auto *menu = rig.view.findChild<QMenu *>(QStringLiteral("tagChipMenu"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 3);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("按此标签过滤"));
    QVERIFY(menu->actions().at(1)->isSeparator());
    auto *remove = menu->findChild<QAction *>(QStringLiteral("tagDelete"));
    QVERIFY(remove);
    remove->trigger();
    // Reads the row straight from the database, not from the store's memory. A vanished row yields
    // "missing", which can never equal the expected list, so losing the message is not taken for a
    // removed tag.
    auto stored = [&] {
        return rig.fixture.database().read([&](SqliteConnection &c) {
            const auto r = c.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
            return r ? EmailMessageRows::decodeMessage(*r, c).aiTags : QStringList{QStringLiteral("missing")};
        });
    };
    QVERIFY(waitUntil([&] { return stored() == QStringList{QStringLiteral("finance")}; }));
}

// Fixes only the start (sender, subject) and the end (the unread word) of the text a screen reader
// gets; what stands between them is left unchecked.
void TestListBlocks::accessibleText()
{
    RowRig rig;
    EmailMessage m = rowMessage(0);
    m.isRead = false;
    rig.vm->setMessages({m});
    const QString text = rig.model.index(0, 0).data(Qt::AccessibleTextRole).toString();
    QVERIFY(text.startsWith(QStringLiteral("Sender 0, Subject 0, ")));
    QVERIFY(text.endsWith(QStringLiteral("未读")));
}

void TestListBlocks::longTextLinesNeverOverlap_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quoted reply") << QStringLiteral(
        "Thanks, see below. > On Monday, Anna Berg wrote: > Could you send the signed contract and the invoice "
        "for March before Friday? > The auditors asked twice already and the deadline is close. > Best, Anna");
    QTest::newRow("cjk") << QStringLiteral("好的，我们周五之前发送合同。> 周一 Anna 写道：> 请在周五之前把签好的合同和三月份的发票"
                                           "发给我，审计已经催了两次，截止日期快到了，谢谢。> 祝好");
}

void TestListBlocks::longTextLinesNeverOverlap()
{
    // A text longer than two lines: the first line shows exactly its own words, nothing drawn over them.
    QFETCH(QString, text);
    const QFont font = ui::textStyleFont(ui::TextStyle::caption);
    const QFontMetrics fm(font);
    const QRect rect(4, 4, 220, 2 * fm.height());
    // Draws on white and returns only the strip down to the bottom of the first line. The second
    // line, elided in one image and absent in the other, stays out of the comparison, while
    // anything of it drawn too high would show up.
    auto render = [&](auto draw) {
        QImage image(240, rect.bottom() + 8, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setPen(Qt::black);
        draw(p);
        return image.copy(0, 0, image.width(), rect.top() + fm.height());
    };
    const QImage twoLines = render([&](QPainter &p) { ui::drawElidedText(p, rect, text, font, 2); });
    // Works out independently where the first line ends, at the same width as the rect. Breaking
    // anywhere when no word boundary fits matters for the Chinese text, which has few spaces.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(rect.width());
    layout.endLayout();
    // A precondition: if the first line held half the text or more, the sample would hardly need a
    // third line and the elision would go untested.
    QVERIFY(first.textLength() < text.size() / 2);
    const QString firstLine = text.mid(first.textStart(), first.textLength());
    const QImage oneLine = render([&](QPainter &p) {
        p.setFont(font);
        // drawText with a point takes the baseline, so the ascent is added to the top of the rect
        // to match text laid out from that top.
        p.drawText(rect.left(), rect.top() + fm.ascent(), firstLine);
    });
    QCOMPARE(twoLines, oneLine);
}

// Six texts, two styles and two pixel ratios make 24 rows. The texts mix scripts, right-to-left
// runs with digits or Latin, and an empty string, where shaping and ordering are most likely to
// differ from drawText.
void TestListBlocks::shapedLineDrawsAsDrawText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    QTest::addColumn<qreal>("ratio");
    const QList<QPair<const char *, QString>> texts{
        {"latin", QStringLiteral("Re: Your invoice #1004 ffi")},
        {"cjk and latin", QStringLiteral("Re: 会议纪要：产品评审 (draft)")},
        {"hangul", QStringLiteral("김민준")},
        {"hebrew", QStringLiteral("שלום עולם 12")},
        {"arabic in latin", QStringLiteral("Invoice فاتورة 7")},
        {"empty", QString()},
    };
    for (const auto &[name, text] : texts)
        for (const auto style : {ui::TextStyle::caption, ui::TextStyle::headline})
            for (const qreal ratio : {1.0, 2.0})
                QTest::addRow("%s, %s, x%g", name, style == ui::TextStyle::caption ? "caption" : "headline", ratio)
                    << text << int(style) << ratio;
}

void TestListBlocks::shapedLineDrawsAsDrawText()
{
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(qreal, ratio);
    QFont font = ui::textStyleFont(ui::TextStyle(style));
    font.setWeight(QFont::DemiBold);
    const QPointF baseline(5, 21);
    auto render = [&](auto draw) {
        // The image is allocated in device pixels and then given the ratio: at 2.0 it is 520 x 64
        // pixels, but drawing still uses the same 260 x 32 logical coordinates and the same
        // baseline.
        QImage image(QSize(260, 32) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor(250, 248, 240));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is translucent, so a glyph drawn twice or overlapping differently comes out
        // darker and fails the comparison.
        p.setPen(QColor(20, 20, 30, 160));
        draw(p);
        return image;
    };
    const QImage drawn = render([&](QPainter &p) {
        p.setFont(font);
        p.drawText(baseline, text);
    });
    const QImage shaped = render([&](QPainter &p) {
        p.setFont(font);
        const ui::ShapedLine line(text, p.font(), p.device());
        // The painter's font is reset after shaping, so the line must draw with the font it was
        // shaped with and not with whatever the painter holds at the time.
        p.setFont(QFont());
        line.draw(p, baseline);
    });
    QCOMPARE(shaped, drawn);
}

// Four rects, two ratios and two colour and radius pairs make 16 rows. The faint wash shows any
// overlap between parts, since a pixel covered twice gets darker. The 8.5 radius puts the arcs off
// the pixel grid at ratio 1, and on the 17 px high row its two corners meet exactly, with no
// straight edge between them.
void TestListBlocks::partFillsMatchOneFill_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<qreal>("ratio");
    const QList<QPair<const char *, QRect>> rects{{"short row", QRect(2, 0, 416, 17)},
                                                  {"row", QRect(2, 37, 300, 71)},
                                                  {"tall row", QRect(2, 0, 416, 100)},
                                                  {"taller than a part", QRect(3, 5, 60, 201)}};
    for (const auto &[name, rect] : rects)
        for (const qreal ratio : {1.0, 2.0}) {
            QTest::addRow("%s, wash, x%g", name, ratio) << rect << 8.0 << QColor(0, 122, 255, 13) << ratio;
            QTest::addRow("%s, opaque, half-pixel radius, x%g", name, ratio)
                << rect << 8.5 << QColor(200, 220, 230) << ratio;
        }
}

void TestListBlocks::partFillsMatchOneFill()
{
    QFETCH(QRect, rect);
    QFETCH(qreal, radius);
    QFETCH(QColor, color);
    QFETCH(qreal, ratio);
    auto render = [&](auto fill) {
        QImage image(QSize(440, 240) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor(250, 248, 240));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A clip is set, but it cuts nothing: the widest rect ends at x 418 and the tallest at y
        // 206, inside 430 x 230.
        p.setClipRect(QRect(0, 0, 430, 230));
        fill(p);
        return image;
    };
    const QImage one = render([&](QPainter &p) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect), radius, radius);
        p.fillPath(path, color);
        // Adding 3 minus the width to the right edge leaves a strip 3 px wide at the left, laid
        // over the rounded fill. It checks the plain rectangle fill on top of a background already
        // painted.
        p.fillRect(rect.adjusted(0, 0, -rect.width() + 3, 0), color);
    });
    const QImage parts = render([&](QPainter &p) {
        ui::fillRoundedRect(p, rect, radius, color);
        ui::fillRect(p, rect.adjusted(0, 0, -rect.width() + 3, 0), color);
    });
    QCOMPARE(parts, one);
}

// The message cases leave updatedAt alone, so a delegate that relied on the update time to notice
// a change would repaint stale content.
void TestListBlocks::repaintedRowFollowsItsMessage_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("subject, same update time") << "subject";
    QTest::newRow("sender name") << "sender";
    QTest::newRow("date") << "date";
    QTest::newRow("read") << "read";
    QTest::newRow("narrower row") << "width";
    QTest::newRow("interface text size") << "text size";
}

void TestListBlocks::repaintedRowFollowsItsMessage()
{
    // A row painted once keeps what it drew for the next paint; after a change it draws exactly what
    // a delegate that never painted the row draws.
    QFETCH(QString, change);
    RowRig rig;
    ui::SkinApplier applier(*qApp, rig.fixture.preferences());
    EmailMessage m = rowMessage(0);
    m.isRead = false;
    // Long enough to be elided, so the narrower row cuts it at a different place and the image has
    // to change.
    m.preview = QStringLiteral("A preview long enough to be cut at the edge of a narrow row, and then some more");
    rig.vm->setMessages({m});
    QStyleOptionViewItem option = rig.option(0);
    option.palette = rig.view.palette();
    // Draws row 0 at the origin of its own image. It captures option by reference, so narrowing
    // option.rect further down changes the later paints, while each paint moves only its own copy.
    auto paint = [&](const MessageRowDelegate &delegate) {
        QImage image(option.rect.size() + QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        QStyleOptionViewItem o = option;
        o.rect.moveTopLeft(QPoint(0, 0));
        delegate.paint(&p, o, rig.model.index(0, 0));
        return image;
    };
    // This first paint is what gives the delegate something to keep; without it the later
    // comparison would test nothing.
    const QImage before = paint(rig.delegate);
    if (change == QLatin1String("subject"))
        m.subject = QStringLiteral("Another subject");
    else if (change == QLatin1String("sender"))
        m.from.name = QStringLiteral("Somebody Else");
    else if (change == QLatin1String("date"))
        m.date = m.date.addDays(-40);
    else if (change == QLatin1String("read"))
        m.isRead = true;
    if (change == QLatin1String("width"))
        option.rect.setWidth(option.rect.width() - 120);
    else if (change == QLatin1String("text size"))
        rig.fixture.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("large"));
    else
        rig.vm->setMessages({m});
    const QImage after = paint(rig.delegate);
    // Built after the change and never painted before, so its image is the reference for what the
    // row should look like now.
    MessageRowDelegate fresh(*rig.vm, rig.fixture.preferences());
    const QImage drawnFresh = paint(fresh);
    // Put back before the checks, because a failing QCOMPARE returns at once and would leave the
    // application's text size enlarged for later tests.
    rig.fixture.preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("standard"));
    QCOMPARE(after, drawnFresh);
    // Guards against a change that has no visible effect, for which the comparison above would
    // pass even with a stale row.
    QVERIFY(after != before);
}

void TestListBlocks::conversationRows()
{
    UiTestFixture fixture;
    MainViewEnvironment env(fixture);
    auto vm = env.makeViewModel();
    ConversationListModel model(vm.get());
    // Watches the model from before the messages arrive and reports a broken model contract as a
    // test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ui::ConversationRowDelegate delegate(*vm);
    EmailMessage a = rowMessage(0);
    a.threadId = QStringLiteral("T");
    a.isRead = false;
    a.from = EmailContact(QStringLiteral("Anna Berg"), QStringLiteral("anna@x.org"));
    EmailMessage b = rowMessage(1);
    b.threadId = QStringLiteral("T");
    // A contact without a name: the part of the address before the @, "bob", is expected in its
    // place.
    b.from = EmailContact(std::nullopt, QStringLiteral("bob@y.org"));
    b.hasAttachments = true;
    EmailMessage single = rowMessage(2);
    single.subject.clear();
    vm->setMessages({a, b, single});
    // Three messages make two rows: a and b share thread T, and the third stands alone.
    QCOMPARE(model.rowCount(), 2);
    auto s = delegate.rowState(model.index(0, 0));
    QCOMPARE(s.countBadge, QStringLiteral("2"));
    QVERIFY(s.hasUnread);
    QVERIFY(s.showsAttachment);
    // The order of the two people is left open; what is fixed is that first names are shown,
    // joined with a comma.
    QVERIFY(s.participants.startsWith(QStringLiteral("bob, ")) || s.participants.startsWith(QStringLiteral("Anna, ")));
    QVERIFY(!s.isSelected);
    // Message b is the older of the two, so this shows that selecting a member other than the
    // newest still marks the conversation's row.
    vm->setSelectedMessageId(b.id);
    QVERIFY(delegate.rowState(model.index(0, 0)).isSelected);
    const auto one = delegate.rowState(model.index(1, 0));
    QVERIFY(one.countBadge.isEmpty());
    QCOMPARE(one.subject, QStringLiteral("email.no.subject"));
    QVERIFY(!one.hasUnread);
}

// Covers a tab's unselected and selected colours, its clicks and its accessible name. The tab
// starts unselected, with a fully transparent background and a text colour that is not the accent.
void TestListBlocks::categoryTab()
{
    ui::CategoryTabButton tab(QStringLiteral("Promotions"), QStringLiteral("tag"), false);
    tab.show();
    QSignalSpy clicked(&tab, &QAbstractButton::clicked);
    QCOMPARE(tab.backgroundColor().alpha(), 0);
    QVERIFY(tab.foregroundColor() != tab.palette().color(QPalette::Highlight));
    tab.setSelected(true);
    // The accent's hue, in the shade that reads on its capsule.
    const QColor accent = tab.palette().color(QPalette::Highlight);
    QVERIFY(qAbs(tab.foregroundColor().hsvHue() - accent.hsvHue()) <= 3);
    // The capsule is only about 15% opaque, so the contrast is measured against it composited over
    // the window colour. 4.5 is the usual minimum ratio for normal text.
    QVERIFY(ui::contrastRatio(tab.foregroundColor(),
                              ui::composited(tab.backgroundColor(), tab.palette().color(QPalette::Window))) >= 4.5);
    QVERIFY(qAbs(tab.backgroundColor().alphaF() - 0.15) < 0.01);
    // Two quick clicks must count as two, even on a tab that is already selected.
    QTest::mouseClick(&tab, Qt::LeftButton);
    QTest::mouseClick(&tab, Qt::LeftButton);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(tab.accessibleName(), QStringLiteral("Promotions"));
}

// Two split views in turn share one defaults store and key: the first is dragged and destroyed,
// the second must open with the dragged widths.
void TestListBlocks::splitLaysOutAndRemembers()
{
    UiTestFixture fixture;
    const QString key = QStringLiteral("email.mainWindow");
    {
        ui::PersistentThreeColumnSplitView split(fixture.defaults(), key, new QWidget, new QWidget, new QWidget);
        split.resize(1200, 700);
        split.show();
        // The two dividers take 8 px each, so 1200 leaves 1184 for the columns. The default shares
        // of 20%, 30% and 50% give 236.8, 355.2 and 592, and the checks allow 1 px for rounding to
        // whole widget widths.
        QCOMPARE(split.sidebar()->width() + split.messageList()->width() + split.detail()->width(), 1184);
        QVERIFY(qAbs(split.sidebar()->width() - 236.8) <= 1);
        QVERIFY(qAbs(split.messageList()->width() - 355.2) <= 1);
        QCOMPARE(split.divider(ThreeColumnDivider::sidebarMessageList)->width(), 8);
        QCOMPARE(split.divider(ThreeColumnDivider::sidebarMessageList)->cursor().shape(), Qt::SplitHCursor);
        QCOMPARE(split.messageList()->x(), split.sidebar()->width() + 8);
        // A real drag of the first divider by 40 px.
        QWidget *divider = split.divider(ThreeColumnDivider::sidebarMessageList);
        QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(4, 300));
        // The move is built by hand with the left button held. From x 4 to x 44 it is 40 px, which
        // takes the sidebar from 236.8 to 276.8.
        QMouseEvent move(QEvent::MouseMove, QPointF(44, 300), divider->mapToGlobal(QPointF(44, 300)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(divider, &move);
        QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(44, 300));
        QVERIFY(qAbs(split.sidebar()->width() - 276.8) <= 1);
    }
    // Written on release, read back by the next window.
    QVERIFY(qAbs(fixture.defaults().doubleForKey(key + ".sidebarRatio") - 276.8 / 1184) < 1e-6);
    ui::PersistentThreeColumnSplitView again(fixture.defaults(), key, new QWidget, new QWidget, new QWidget);
    again.resize(1200, 700);
    again.show();
    QVERIFY(qAbs(again.sidebar()->width() - 276.8) <= 1);
    // Dragging the first divider trades width between the sidebar and the list only, so the detail
    // column keeps its half of 1184.
    QVERIFY(qAbs(again.detail()->width() - 592) <= 1);
}

// The starting widths are 236.8, 355.2 and 592, and a drag shares out only the two columns beside
// the divider. Stopping the sidebar at 180 leaves the list 592 - 180 = 412; stopping the list at
// 280 leaves the sidebar 312; stopping the detail at 420 leaves the list 947.2 - 420 = 527.2.
void TestListBlocks::splitDragClamps_data()
{
    QTest::addColumn<int>("divider");
    QTest::addColumn<double>("translation");
    QTest::addColumn<int>("sidebar");
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("detail");
    QTest::newRow("sidebar stops at 180") << 0 << -500.0 << 180 << 412 << 592;
    QTest::newRow("list stops at 280") << 0 << 500.0 << 312 << 280 << 592;
    QTest::newRow("detail stops at 420") << 1 << 500.0 << 237 << 527 << 420;
}

void TestListBlocks::splitDragClamps()
{
    QFETCH(int, divider);
    QFETCH(double, translation);
    QFETCH(int, sidebar);
    QFETCH(int, list);
    QFETCH(int, detail);
    UiTestFixture fixture;
    ui::PersistentThreeColumnSplitView split(fixture.defaults(), QStringLiteral("k"), new QWidget, new QWidget,
                                             new QWidget);
    split.resize(1200, 700);
    split.beginDrag(ThreeColumnDivider(divider));
    // dragTo takes the distance from the start of the drag, not from the previous call, so the
    // second call passes the full translation and not the other half.
    split.dragTo(ThreeColumnDivider(divider), translation / 2);
    split.dragTo(ThreeColumnDivider(divider), translation);
    split.endDrag();
    QVERIFY(qAbs(split.sidebar()->width() - sidebar) <= 1);
    QVERIFY(qAbs(split.messageList()->width() - list) <= 1);
    QVERIFY(qAbs(split.detail()->width() - detail) <= 1);
}

// Runs a drag on virtual time. The layout must follow each event, while the ratios are written
// only now and then, with the last value written on release.
void TestListBlocks::splitWritesAtMostFourTimesASecond()
{
    UiTestFixture fixture;
    // Created before the split view so that the write timing runs on virtual time; advance() below
    // moves it without real waiting.
    timing::VirtualScheduler scheduler(clock::now());
    ui::PersistentThreeColumnSplitView split(fixture.defaults(), QStringLiteral("k"), new QWidget, new QWidget,
                                             new QWidget);
    split.resize(1400, 700);
    QSignalSpy written(&split, &ui::PersistentThreeColumnSplitView::ratiosWritten);
    split.beginDrag(ThreeColumnDivider::sidebarMessageList);
    // One second of dragging at 60 events per second.
    for (int i = 1; i <= 60; ++i) {
        split.dragTo(ThreeColumnDivider::sidebarMessageList, i);
        // Integer division makes a step 16 ms, so the 60 steps cover 960 ms, just under a second.
        scheduler.advance(timing::Milliseconds(1000 / 60));
    }
    // Counted before endDrag, so these are only the writes made during the drag. The lower bound
    // rules out a view that saves nothing until the release.
    QVERIFY2(written.count() <= 4, qPrintable(QString::number(written.count())));
    QVERIFY(written.count() >= 3);
    // The layout followed every event, the file the last value once released.
    QVERIFY(qAbs(split.currentWidths().sidebar - (split.currentWidths().available * 0.2 + 60)) < 0.01);
    split.endDrag();
    // 1400 px minus the dividers leaves 1384, so the sidebar ends at 276.8 + 60 = 336.8. The
    // stored ratio times the available width must give that back, although the last timed write
    // may have held an earlier value.
    QVERIFY(qAbs(fixture.defaults().doubleForKey("k.sidebarRatio") * split.currentWidths().available -
                 split.currentWidths().sidebar) < 0.01);
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file.
ORVELLE_TEST(TestListBlocks)
#include "test_list_blocks.moc"
