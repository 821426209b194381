/*
 * Builds the bar of actions for the selected messages and fits it to the width it is given. Clicks
 * go straight to the view model, except delete, which goes to the callback; the view model's
 * signals come back through refresh(), which updates the count, the select-all button and the
 * enabled state. Five action buttons move between two layout rows: measureActions() records their
 * widths, and arrange() compares these with the bar's width to choose a form. The widths depend on
 * the labels, so a language change has to measure again before arranging. The two menus are filled
 * each time they open.
 */
#include "ui/mainwindow/email_bulk_action_bar.h"

#include "viewmodel/main_view_decisions.h"

#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvelle::ui {

namespace {
// An empty symbol leaves the button without an icon: select-all gets its icon in refresh(), and
// done shows text only.
QToolButton *toolButton(const QString &symbol, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    if (!symbol.isEmpty())
        b->setIcon(symbolIcon(symbol));
    b->setFont(textStyleFont(TextStyle::subheadline));
    return b;
}

// The accessible name keeps the text as it came, without menuText(); arrange() also uses it as the
// tooltip when a button shows only its icon.
void setLabelled(QToolButton *b, const QString &text)
{
    b->setText(menuText(text));
    b->setAccessibleName(text);
}
} // namespace

// The view model is held by reference and must outlive the bar. retranslate() has to stay the last
// step, because it labels, measures and arranges buttons, menus and layouts that must exist by
// then.
EmailBulkActionBar::EmailBulkActionBar(EmailViewModel &viewModel, std::function<void()> onDelete, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_onDelete(std::move(onDelete))
{
    setObjectName(QStringLiteral("bulkActionBar"));
    // Auto fill paints the palette's Window colour, which is set just below; without it a plain
    // child widget would show no background of its own.
    setAutoFillBackground(true);
    QPalette p = palette();
    QColor fill = SkinColors::current().cardBackground;
    fill.setAlphaF(0.9f);
    p.setColor(QPalette::Window, fill);
    setPalette(p);

    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(16, 10, 16, 10);
    rows->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    rows->addLayout(row);
    m_row = row;
    m_actionRow = new QHBoxLayout;
    m_actionRow->setSpacing(14);
    // This stretch stays first in the second row and pushes the buttons that arrange() adds after
    // it to the right.
    m_actionRow->addStretch(1);
    rows->addLayout(m_actionRow);

    m_selectAll = toolButton(QString(), this);
    m_count = plainLabel(QString(), this);
    QFont countFont = textStyleFont(TextStyle::subheadline);
    countFont.setWeight(QFont::Medium);
    m_count->setFont(countFont);
    m_markRead = toolButton(QStringLiteral("envelope.open"), this);
    m_markUnread = toolButton(QStringLiteral("envelope.badge"), this);
    m_move = toolButton(QStringLiteral("folder"), this);
    m_tag = toolButton(QStringLiteral("tag"), this);
    m_delete = toolButton(QStringLiteral("trash"), this);
    // Red only while it can delete: disabled it greys like its neighbours.
    QPalette red = m_delete->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        red.setColor(group, QPalette::ButtonText, QColor(0xFF, 0x3B, 0x30));
    m_delete->setPalette(red);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(16);
    m_divider = divider;
    m_done = toolButton(QString(), this);
    m_done->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont doneFont = textStyleFont(TextStyle::subheadline);
    doneFont.setWeight(QFont::Medium);
    m_done->setFont(doneFont);
    QPalette accent = m_done->palette();
    accent.setColor(QPalette::ButtonText, SkinColors::current().accent);
    m_done->setPalette(accent);

    m_moveMenu = new QMenu(this);
    m_move->setMenu(m_moveMenu);
    // An instant popup opens the menu on a plain press, so move and tag need no clicked handler.
    m_move->setPopupMode(QToolButton::InstantPopup);
    m_tagMenu = new QMenu(this);
    m_tag->setMenu(m_tagMenu);
    m_tag->setPopupMode(QToolButton::InstantPopup);
    // Filling on aboutToShow means the folders and tags are those known at the moment of opening,
    // with no need to follow their changes while the menu is closed.
    connect(m_moveMenu, &QMenu::aboutToShow, this, &EmailBulkActionBar::rebuildMoveMenu);
    connect(m_tagMenu, &QMenu::aboutToShow, this, &EmailBulkActionBar::rebuildTagMenu);

    row->addWidget(m_selectAll);
    row->addWidget(m_count);
    row->addStretch(1);
    for (QWidget *w : {static_cast<QWidget *>(m_markRead), static_cast<QWidget *>(m_markUnread),
                       static_cast<QWidget *>(m_move), static_cast<QWidget *>(m_tag), static_cast<QWidget *>(m_delete),
                       static_cast<QWidget *>(divider), static_cast<QWidget *>(m_done)})
        row->addWidget(w);
    // Tab order follows the row.
    QWidget *previous = m_selectAll;
    // The divider is left out as it takes no focus. The tab chain belongs to the widgets and not
    // to the layouts, so it still holds after arrange() moves buttons to the other row.
    for (QWidget *w :
         {static_cast<QWidget *>(m_markRead), static_cast<QWidget *>(m_markUnread), static_cast<QWidget *>(m_move),
          static_cast<QWidget *>(m_tag), static_cast<QWidget *>(m_delete), static_cast<QWidget *>(m_done)}) {
        w->setFocusPolicy(Qt::StrongFocus);
        setTabOrder(previous, w);
        previous = w;
    }
    m_selectAll->setFocusPolicy(Qt::StrongFocus);

    EmailViewModel *vm = &m_viewModel;
    connect(m_selectAll, &QToolButton::clicked, this, [vm] { vm->toggleSelectAll(); });
    connect(m_markRead, &QToolButton::clicked, this, [vm] { vm->markSelectedMessagesAsRead(); });
    connect(m_markUnread, &QToolButton::clicked, this, [vm] { vm->markSelectedMessagesAsUnread(); });
    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (m_onDelete)
            m_onDelete();
    });
    connect(m_done, &QToolButton::clicked, this, [vm] { vm->toggleMultiSelectMode(); });

    for (auto signal : {&EmailViewModel::selectedMessageIdsChanged, &EmailViewModel::displayedMessagesChanged})
        connect(vm, signal, this, &EmailBulkActionBar::refresh);
    retranslate();
}

// Runs at construction and on each language change. Labels come first, since measureActions()
// reads the size hints that result from them.
void EmailBulkActionBar::retranslate()
{
    setLabelled(m_markRead, text(QStringLiteral("batch.toolbar.mark_read"), QStringLiteral("标为已读")));
    setLabelled(m_markUnread, text(QStringLiteral("batch.toolbar.mark_unread"), QStringLiteral("标为未读")));
    setLabelled(m_move, text(QStringLiteral("batch.toolbar.move"), QStringLiteral("移动到…")));
    setLabelled(m_tag, text(QStringLiteral("batch.toolbar.tag"), QStringLiteral("打标签")));
    setLabelled(m_delete, text(QStringLiteral("batch.toolbar.delete"), QStringLiteral("删除")));
    setLabelled(m_done, text(QStringLiteral("batch.toolbar.done"), QStringLiteral("完成")));
    measureActions();
    refresh();
}

// This order is the order on screen, and the two width lists are filled in it.
QList<QToolButton *> EmailBulkActionBar::actions() const
{
    return {m_markRead, m_markUnread, m_move, m_tag, m_delete};
}

// Switches each button briefly to both styles to read its size hint, then puts the shown style
// back. Clearing m_arranged forces arrange() through even when the form stays the same, so that
// icon-only buttons get their tooltips in the new language.
void EmailBulkActionBar::measureActions()
{
    m_labelledWidths.clear();
    m_iconWidths.clear();
    for (QToolButton *b : actions()) {
        const Qt::ToolButtonStyle shown = b->toolButtonStyle();
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_labelledWidths << b->sizeHint().width();
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        m_iconWidths << b->sizeHint().width();
        b->setToolButtonStyle(shown);
    }
    m_arranged = false;
    arrange(width());
}

int EmailBulkActionBar::countRowWidth() const
{
    // Select all, count, divider and done: three gaps (the spacer takes none).
    const QMargins m = layout()->contentsMargins();
    return m.left() + m.right() + m_selectAll->sizeHint().width() + m_count->sizeHint().width() +
        m_divider->sizeHint().width() + m_done->sizeHint().width() + 3 * m_row->spacing();
}

// Each action brings its own gap. With margins of 16 and gaps of 14, the fixed part is 32 + 3 * 14
// + 5 * 14 = 144, plus the widths of the widgets.
int EmailBulkActionBar::oneRowWidth() const
{
    int width = countRowWidth();
    for (int w : m_labelledWidths)
        width += w + m_row->spacing();
    return width;
}

// The second row has one gap fewer than buttons: for five actions the fixed part is 32 + 4 * 14 =
// 88.
int EmailBulkActionBar::actionRowWidth(bool labelled) const
{
    const QMargins m = layout()->contentsMargins();
    int width = m.left() + m.right() + int(m_actionRow->spacing() * (m_labelledWidths.size() - 1));
    for (int w : labelled ? m_labelledWidths : m_iconWidths)
        width += w;
    return width;
}

QSize EmailBulkActionBar::minimumSizeHint() const
{
    // Narrow enough for the two-row form, so the list column can be narrower than one row.
    const QSize current = QWidget::minimumSizeHint();
    return {std::max(countRowWidth(), actionRowWidth(false)), current.height()};
}

// Chooses among three forms: one row with labels, two rows with labels, two rows with icons only.
// If the count row needs 274 and the labelled actions add up to 450, one row needs 274 + 450 + 70
// = 794 and a labelled second row 88 + 450 = 538. A width of 800 then gives one row, 600 two rows
// with labels, and 400 icons only.
void EmailBulkActionBar::arrange(int width)
{
    if (m_labelledWidths.isEmpty())
        return;
    const bool oneRow = width >= oneRowWidth();
    const bool labelled = oneRow || width >= actionRowWidth(true);
    // Resizing and each selection change come through here, so the buttons are moved only when the
    // form really changes.
    if (m_arranged && oneRow == m_oneRow && labelled == m_labelled)
        return;
    m_arranged = true;
    m_oneRow = oneRow;
    m_labelled = labelled;
    const QList<QToolButton *> buttons = actions();
    for (QToolButton *b : buttons) {
        // Taking the button out of both rows saves tracking which one holds it; removing it from a
        // row that lacks it does nothing. The button remains a child of the bar throughout.
        m_row->removeWidget(b);
        m_actionRow->removeWidget(b);
        b->setToolButtonStyle(labelled ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        b->setToolTip(labelled ? QString() : b->accessibleName());
    }
    // In one row the actions follow the spacer; in two they sit right-aligned under the count.
    int at = m_row->indexOf(m_divider);
    // Each insertion pushes the divider one place on, so counting up keeps the order: with
    // select-all, count and spacer at 0 to 2, the actions land at 3 to 7 and the divider ends at
    // 8.
    for (QToolButton *b : buttons) {
        if (oneRow)
            m_row->insertWidget(at++, b);
        else
            m_actionRow->addWidget(b);
    }
    // The number of rows changes the bar's height, so the parent layout has to ask for the size
    // hints again.
    updateGeometry();
}

void EmailBulkActionBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width());
}

// Safe to repeat: it reads all its state from the view model and keeps none. An empty list counts
// as not all selected, so the button then offers to select.
void EmailBulkActionBar::refresh()
{
    const qsizetype selected = m_viewModel.selectedMessageIds().size();
    const qsizetype shown = m_viewModel.displayedMessages().size();
    // Only the counts are compared, as the view model's select-all does.
    const bool all = shown > 0 && selected == shown;
    m_selectAll->setIcon(symbolIcon(all ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle")));
    setLabelled(m_selectAll,
                all ? text(QStringLiteral("email.deselect.all"), QStringLiteral("取消全选"))
                    : text(QStringLiteral("email.select.all"), QStringLiteral("全选")));
    m_count->setText(format(text(QStringLiteral("email.selected.count"), QStringLiteral("已选择 %d 封")), selected));
    // Read out as shown: the count filled in, never the format.
    m_count->setAccessibleName(m_count->text());
    QPalette p = m_count->palette();
    p.setColor(QPalette::WindowText,
               selected > 0 ? SkinColors::current().accent : palette().color(QPalette::Disabled, QPalette::WindowText));
    m_count->setPalette(p);
    // Select-all and done are left out, so they stay usable with nothing selected.
    for (QToolButton *b : {m_markRead, m_markUnread, m_move, m_tag, m_delete})
        b->setEnabled(selected > 0);
    // The count and the select-all text change width with the selection.
    arrange(width());
}

// Clearing the menu deletes the actions it owns, and their connections go with them. The folder is
// captured by value, so an entry stays valid if the view model's list changes while the menu is
// open.
void EmailBulkActionBar::rebuildMoveMenu()
{
    m_moveMenu->clear();
    EmailViewModel *vm = &m_viewModel;
    const std::optional<QUuid> current = m_viewModel.selectedFolderId();
    bool any = false;
    for (const EmailFolder &folder : moveTargetFolders(m_viewModel.folders(), current)) {
        any = true;
        QAction *action = m_moveMenu->addAction(menuText(folder.leafName()));
        connect(action, &QAction::triggered, this, [vm, folder] { vm->moveSelectedMessages(folder); });
    }
    // A disabled entry tells the user that there is no target, where the menu would otherwise be
    // empty.
    if (!any) {
        QAction *empty = m_moveMenu->addAction(
            menuText(text(QStringLiteral("batch.toolbar.move.empty"), QStringLiteral("没有可用的目标文件夹"))));
        empty->setEnabled(false);
    }
}

// Lists the cached tags with their counts, then the entry for a new tag, which is present even
// when there are no tags; the separator appears only when tags stand above it.
void EmailBulkActionBar::rebuildTagMenu()
{
    m_tagMenu->clear();
    EmailViewModel *vm = &m_viewModel;
    const EmailViewModel::TagCounts stats = m_viewModel.cachedTagStats();
    for (const EmailViewModel::TagCount &entry : stats) {
        // The tag, a space and the count in parentheses: never a format or a key.
        const QString title = entry.first + QStringLiteral(" (") + QString::number(entry.second) + QStringLiteral(")");
        QAction *action = m_tagMenu->addAction(menuText(title));
        const QString tag = entry.first;
        connect(action, &QAction::triggered, this, [vm, tag] { vm->addTagToSelectedMessages(tag); });
    }
    if (!stats.isEmpty())
        m_tagMenu->addSeparator();
    QAction *create =
        m_tagMenu->addAction(menuText(text(QStringLiteral("batch.toolbar.tag.new"), QStringLiteral("新建标签…"))));
    connect(create, &QAction::triggered, this, &EmailBulkActionBar::openNewTagPrompt);
}

// Opens the prompt without blocking. The dialog deletes itself on closing, and its destroyed
// handler resets m_prompt; until then a second call does nothing.
void EmailBulkActionBar::openNewTagPrompt()
{
    if (m_prompt)
        return;
    // The name is kept in the bar as it is typed, and the accepted handler reads this copy and not
    // the field. Clearing it here keeps the last prompt's name from being applied when nothing is
    // typed.
    m_newTagName.clear();
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(text(QStringLiteral("batch.toolbar.tag.new.title"), QStringLiteral("新建标签")));
    auto *layout = new QVBoxLayout(dialog);
    auto *title = plainLabel(dialog->windowTitle(), dialog);
    layout->addWidget(title);
    m_promptField = new QLineEdit(dialog);
    m_promptField->setPlaceholderText(
        text(QStringLiteral("batch.toolbar.tag.new.placeholder"), QStringLiteral("标签名称")));
    m_promptField->setAccessibleName(m_promptField->placeholderText());
    layout->addWidget(m_promptField);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel =
        buttons->addButton(text(QStringLiteral("common.cancel"), QStringLiteral("取消")), QDialogButtonBox::RejectRole);
    QPushButton *ok =
        buttons->addButton(text(QStringLiteral("common.ok"), QStringLiteral("确定")), QDialogButtonBox::AcceptRole);
    cancel->setAccessibleName(cancel->text());
    ok->setAccessibleName(ok->text());
    ok->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(m_promptField, &QLineEdit::textChanged, this, [this](const QString &typed) { m_newTagName = typed; });
    EmailViewModel *vm = &m_viewModel;
    // The text goes on as typed: the view model trims it and ignores a blank one.
    connect(dialog, &QDialog::accepted, this, [this, vm] { vm->addTagToSelectedMessages(m_newTagName); });
    connect(dialog, &QObject::destroyed, this, [this] {
        m_prompt = nullptr;
        m_promptField = nullptr;
    });
    m_prompt = dialog;
    dialog->open();
}

// The result of tagStatistics() is not used here; the tag menu reads cachedTagStats() when it
// opens.
void EmailBulkActionBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_viewModel.tagStatistics();
    refresh();
}

void EmailBulkActionBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

} // namespace orvelle::ui
