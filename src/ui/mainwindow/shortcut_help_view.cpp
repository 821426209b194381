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

namespace orvelle::ui {

const QList<ShortcutHelpView::Section> &ShortcutHelpView::sections()
{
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
    if (body.pixelSize() > 0)
        mono.setPixelSize(body.pixelSize());
    else
        mono.setPointSizeF(body.pointSizeF());
    QFont headline = textStyleFont(TextStyle::headline);
    for (const Section &section : sections()) {
        auto *column = new QVBoxLayout;
        column->setSpacing(8);
        QLabel *heading =
            plainLabel(text(QString::fromLatin1(section.titleKey), QString::fromUtf8(section.fallback)), this);
        heading->setFont(headline);
        QPalette secondary = heading->palette();
        secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
        heading->setPalette(secondary);
        column->addWidget(heading);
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
        }
        column->addStretch(1);
        columns->addLayout(column, 1);
    }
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
