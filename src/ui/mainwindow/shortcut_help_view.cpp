/*
 * Builds the sheet of keyboard shortcuts from one static table. The constructor turns each section
 * into a box with a heading and rows, and notes the width at which none of its lines would wrap.
 * The box widths are fixed only after the last section is measured, because shareWidth needs the
 * natural widths together to divide the room. keyCaps reads the same table as the labels, so the
 * two cannot drift apart.
 */
#include "ui/mainwindow/shortcut_help_view.h"

#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvelle::ui {

namespace {
// The narrowest width at which a wrapping label keeps its text on one line: line breaking keeps
// clear the glyphs' overhang, so the advance alone can be a pixel or two short.
int oneLineWidth(const QLabel *label)
{
    // A width far beyond any text here gives the height of the unwrapped label, which the search
    // compares against.
    const int oneLine = label->heightForWidth(QWIDGETSIZE_MAX / 2);
    // Binary search between the bare advance, which may be slightly short, and that advance plus
    // the font's widest glyph. The upper bound is taken as wide enough and is not tested, so it is
    // the answer when no smaller width passes.
    int lo = textAdvance(label->font(), label->text());
    int hi = lo + QFontMetrics(label->font()).maxWidth();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (label->heightForWidth(mid) <= oneLine)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}
} // namespace

// Finds one cap and applies it to each width, keeping the order of the input. With natural widths
// 100, 200, 300 and a room of 450, the cap is 175 and the result is 100, 175, 175.
QList<int> ShortcutHelpView::shareWidth(const QList<int> &natural, int room)
{
    // Summed in 64 bits so that large widths cannot overflow an int.
    qint64 total = 0;
    for (int w : natural)
        total += w;
    if (total <= room || natural.isEmpty())
        return natural;
    // The largest cap c with the sum of min(natural, c) within the room.
    QList<int> sorted = natural;
    std::sort(sorted.begin(), sorted.end());
    int cap = 0;
    qint64 below = 0;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const qsizetype rest = sorted.size() - i;
        // The share each remaining column gets if the narrower ones before it keep their natural
        // width. In the example it is 450 / 3 = 150, more than 100, so that column stays whole;
        // then (450 - 100) / 2 = 175 is below 200 and becomes the cap. The last column always
        // stops the loop, since the total exceeds the room. Division rounds down, so a few pixels
        // may stay unused but the room is not exceeded.
        const qint64 even = (room - below) / rest;
        if (even <= sorted.at(i)) {
            // A negative room gives a cap of 0 rather than negative widths.
            cap = int(std::max<qint64>(0, even));
            break;
        }
        below += sorted.at(i);
    }
    QList<int> widths;
    for (int w : natural)
        widths << std::min(w, cap);
    return widths;
}

const QList<ShortcutHelpView::Section> &ShortcutHelpView::sections()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. The string keys are plain ASCII and are read with fromLatin1; key caps and fallbacks
    // hold other characters and must go through fromUtf8.
    static const QList<Section> table = {
        {"shortcuts.section.navigation",
         "导航",
         {{"j / ↓", "shortcuts.next_message", "下一封邮件"},
          {"k / ↑", "shortcuts.prev_message", "上一封邮件"},
          {"Home", "shortcuts.first_message", "第一封邮件"},
          {"End", "shortcuts.last_message", "最后一封邮件"},
          {"Esc", "shortcuts.deselect", "取消选择"}}},
        {"shortcuts.section.actions",
         "操作",
         {{"r", "shortcuts.reply", "回复"},
          {"f", "shortcuts.forward", "转发"},
          {"c", "shortcuts.compose", "写邮件"},
          {"e", "shortcuts.archive", "归档"},
          {"⌫", "shortcuts.delete", "删除"}}},
        {"shortcuts.section.organize",
         "整理",
         {{"s", "shortcuts.star", "星标"},
          {"u", "shortcuts.toggle_read", "切换已读/未读"},
          {"x", "shortcuts.select", "选择"},
          {"?", "shortcuts.help", "快捷键帮助"}}},
    };
    return table;
}

ShortcutHelpView::ShortcutHelpView(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("shortcutHelp"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 360);
    setWindowTitle(text(QStringLiteral("shortcuts.help.title"), QStringLiteral("键盘快捷键")));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);

    auto *header = new QHBoxLayout;
    QLabel *title = plainLabel(windowTitle(), this);
    QFont titleFont = textStyleFont(TextStyle::title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *close = new QToolButton(this);
    close->setAutoRaise(true);
    close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    close->setIconSize(QSize(20, 20));
    close->setAccessibleName(text(QStringLiteral("common.close"), QStringLiteral("关闭")));
    // The button takes the same way out as the Esc key in a QDialog.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(close);
    outer->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    outer->addWidget(divider);

    auto *columns = new QHBoxLayout;
    columns->setSpacing(32);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont body = textStyleFont(TextStyle::body);
    // A QFont sized in points reports a pixel size of -1, so the key caps copy whichever unit the
    // body font uses.
    if (body.pixelSize() > 0)
        mono.setPixelSize(body.pixelSize());
    else
        mono.setPointSizeF(body.pointSizeF());
    QFont headline = textStyleFont(TextStyle::headline);
    QList<QWidget *> boxes;
    QList<int> natural;
    for (const Section &section : sections()) {
        auto *box = new QWidget(this);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        int widest = 0;
        QLabel *heading =
            plainLabel(text(QString::fromLatin1(section.titleKey), QString::fromUtf8(section.fallback)), this);
        heading->setFont(headline);
        QPalette secondary = heading->palette();
        // The heading borrows the placeholder colour; a label draws its text with WindowText, so
        // only that role changes.
        secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
        heading->setPalette(secondary);
        column->addWidget(heading);
        widest = textAdvance(headline, heading->text());
        for (const Row &r : section.rows) {
            auto *line = new QHBoxLayout;
            line->setSpacing(12);
            QLabel *cap = plainLabel(QString::fromUtf8(r.keyCap), this);
            cap->setObjectName(QStringLiteral("keyCap"));
            cap->setFont(mono);
            cap->setFixedWidth(keyCapWidth);
            cap->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            QPalette accent = cap->palette();
            accent.setColor(QPalette::WindowText, SkinColors::current().accent);
            cap->setPalette(accent);
            QLabel *description =
                plainLabel(text(QString::fromLatin1(r.descriptionKey), QString::fromUtf8(r.fallback)), this);
            description->setFont(textStyleFont(TextStyle::body));
            // The sheet's width is fixed: a description longer than its column wraps.
            description->setWordWrap(true);
            line->addWidget(cap);
            line->addWidget(description, 1);
            column->addLayout(line);
            widest = std::max(widest, keyCapWidth + 12 + oneLineWidth(description));
        }
        column->addStretch(1);
        columns->addWidget(box, 0, Qt::AlignTop);
        boxes << box;
        natural << widest;
    }
    columns->addStretch(1);
    // Each column as wide as its longest line; when the three do not fit, the widest give up room
    // first, so a short column never wraps while a long one has room to spare.
    const int room = width() - 2 * 24 - int(columns->spacing() * (boxes.size() - 1));
    // width() is already 620 because setFixedSize ran first. Three columns leave 620 - 48 for the
    // margins - 64 for the two gaps = 508 pixels to share.
    const QList<int> widths = shareWidth(natural, room);
    for (qsizetype i = 0; i < boxes.size(); ++i)
        boxes.at(i)->setFixedWidth(widths.at(i));
    outer->addLayout(columns);
    outer->addStretch(1);
}

QStringList ShortcutHelpView::keyCaps() const
{
    QStringList caps;
    for (const Section &section : sections())
        for (const Row &r : section.rows)
            caps << QString::fromUtf8(r.keyCap);
    return caps;
}

} // namespace orvelle::ui
