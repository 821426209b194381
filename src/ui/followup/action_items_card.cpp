/*
 * Shows the action items of one message and lets the user complete, snooze, date, delete and add
 * them. User actions go to the store, whose itemsChanged signal leads to rebuild(), which discards
 * the rows and creates new ones instead of updating them. On its first show the card also imports
 * the message's AI to-dos if the store held no items for it at construction. The add row submits
 * on Return, on its button and on loss of focus, and m_showAddRow decides whether a loss of focus
 * counts.
 */
#include "ui/followup/action_items_card.h"

#include "followup/action_item_dates.h"
#include "followup/action_item_lists.h"
#include "followup/email_action_store.h"
#include "platform/clock.h"
#include "receive/private_account_gate.h"
#include "receive/snooze_duration.h"
#include "store/email_store.h"
#include "ui/common/menu_indicator.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/followup/action_due_date_dialog.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
const QColor kGreen(52, 168, 83);
const QColor kRed(220, 53, 69);

// Makes the small coloured line used for the due and the wake-up time. The colour is set on a copy
// of the label's palette, so its other colours stay as they were.
QLabel *captionLine(const QString &symbol, const QString &content, const QColor &color, QWidget *parent)
{
    auto *label = plainLabel(QString(), parent);
    label->setFont(textStyleFont(TextStyle::caption2));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setText(content);
    label->setToolTip(symbol);
    return label;
}
} // namespace

// A row shows the item as it was when the row was built. Its buttons only call the store or emit
// pickDueRequested; the new state becomes visible when the card replaces the row.
ActionRow::ActionRow(const EmailActionItem &item, EmailActionStore &store, bool locked, QWidget *parent)
    : QWidget(parent), m_item(item), m_store(store)
{
    const bool done = item.state == EmailActionItemState::done;
    const QDateTime now = clock::now();
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_done = new QToolButton(this);
    m_done->setAutoRaise(true);
    m_done->setIcon(symbolIcon(done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle")));
    m_done->setIconSize(QSize(16, 16));
    const QString help = done ? text(QStringLiteral("action.reopen.help"), QStringLiteral("重新打开"))
                              : text(QStringLiteral("action.done.help"), QStringLiteral("标记为完成"));
    m_done->setToolTip(help);
    m_done->setAccessibleName(help);
    connect(m_done, &QToolButton::clicked, this, [this] {
        if (m_item.state == EmailActionItemState::done)
            m_store.reopen(m_item);
        else
            m_store.markDone(m_item);
    });
    layout->addWidget(m_done, 0, Qt::AlignTop);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = plainLabel(locked ? lockedRowText() : item.title, this);
    QFont titleFont = textStyleFont(TextStyle::subheadline);
    // Only a real title is struck through, not the placeholder of a locked account.
    titleFont.setStrikeOut(done && !locked);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (done) {
        QPalette p = m_title->palette();
        p.setColor(QPalette::WindowText, secondary);
        m_title->setPalette(p);
    }
    lines->addWidget(m_title);
    if (item.dueAt) {
        m_due = captionLine(QStringLiteral("calendar"), actionCardDateText(*item.dueAt, now),
                            isOverdue(item, now) ? kRed : secondary, this);
        lines->addWidget(m_due);
    }
    // Both are tested, so a wake-up time left on an item in another state isn't shown.
    if (item.state == EmailActionItemState::snoozed && item.snoozedUntil) {
        m_snooze = captionLine(QStringLiteral("moon.zzz"),
                               format(text(QStringLiteral("action.snoozed.until"), QStringLiteral("已延期至 %@")),
                                      actionCardDateText(*item.snoozedUntil, now)),
                               secondary, this);
        lines->addWidget(m_snooze);
    }
    layout->addLayout(lines, 1);

    auto *menuButton = new QToolButton(this);
    menuButton->setAutoRaise(true);
    menuButton->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    hideMenuIndicator(menuButton);
    menuButton->setAccessibleName(text(QStringLiteral("action.menu"), QStringLiteral("更多")));
    m_menu = new QMenu(menuButton);
    m_menu->addAction(symbolIcon(QStringLiteral("calendar.badge.plus")),
                      menuText(text(QStringLiteral("action.menu.setDue"), QStringLiteral("设定截止时间"))), this,
                      [this] { Q_EMIT pickDueRequested(m_item); });
    QMenu *snooze = m_menu->addMenu(menuText(text(QStringLiteral("action.menu.snooze"), QStringLiteral("稍后提醒"))));
    for (const SnoozeDuration preset :
         {SnoozeDuration(SnoozeDuration::oneHour), SnoozeDuration(SnoozeDuration::tonight),
          SnoozeDuration(SnoozeDuration::tomorrow), SnoozeDuration(SnoozeDuration::nextWeek)}) {
        // The preset is captured by value because the loop variable is gone by the time of the
        // click. Its date is asked for on the click, not when the menu is built, and a preset that
        // yields no date leaves the item as it is.
        QAction *action = snooze->addAction(menuText(preset.title()), this, [this, preset] {
            const std::optional<QDateTime> until = preset.date();
            if (until)
                m_store.snooze(m_item, *until);
        });
        // Lets an action be told apart by its preset value, whatever the language of its title.
        action->setData(int(preset.value()));
    }
    // Offered for snoozed items as well as done ones, so a snooze can be ended early. The done
    // button can't do that: on a snoozed item it marks it done.
    if (item.state != EmailActionItemState::open)
        m_menu
            ->addAction(symbolIcon(QStringLiteral("arrow.uturn.backward.circle")),
                        menuText(text(QStringLiteral("action.menu.reopen"), QStringLiteral("重新打开"))), this,
                        [this] { m_store.reopen(m_item); })
            ->setObjectName(QStringLiteral("reopen"));
    m_menu->addSeparator();
    m_menu
        ->addAction(symbolIcon(QStringLiteral("trash")),
                    menuText(text(QStringLiteral("action.menu.delete"), QStringLiteral("删除"))), this,
                    [this] { m_store.remove(m_item); })
        ->setObjectName(QStringLiteral("delete"));
    menuButton->setMenu(m_menu);
    layout->addWidget(menuButton, 0, Qt::AlignTop);
}

EmailActionItemsCard::EmailActionItemsCard(EmailMessage message, EmailActionStore &store, EmailStore &mail,
                                           PrivateAccountGate &gate, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_store(store), m_mail(mail), m_gate(gate)
{
    // The message has been moved into m_message, so the code from here on must read the member and
    // not the parameter.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *icon = new QLabel(this);
    setSymbolPixmap(icon, QStringLiteral("checklist"), 16);
    header->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("email.ai.actionItems"), QStringLiteral("行动项")), this);
    QFont titleFont = textStyleFont(TextStyle::subheadline);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    m_badge = plainLabel(QString(), this);
    QFont badgeFont = textStyleFont(TextStyle::caption2);
    badgeFont.setWeight(QFont::DemiBold);
    m_badge->setFont(badgeFont);
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: rgb(52,168,83); background: rgba(52,168,83,38);"
                                          " border-radius: 7px; padding: 2px 6px; }"));
    header->addWidget(m_badge);
    header->addStretch(1);
    m_addButton = new QToolButton(this);
    m_addButton->setAutoRaise(true);
    // No focus: a click must not take the focus from the add field (that would add its text).
    m_addButton->setFocusPolicy(Qt::NoFocus);
    m_addButton->setToolTip(text(QStringLiteral("action.add.help"), QStringLiteral("手动添加一条行动项")));
    m_addButton->setAccessibleName(m_addButton->toolTip());
    // The same button opens the add row and cancels it, and cancelling drops the typed text.
    connect(m_addButton, &QToolButton::clicked, this, [this] { setAddRowShown(!m_showAddRow); });
    header->addWidget(m_addButton);
    layout->addLayout(header);

    m_panel = new QWidget(this);
    // The name limits the style sheet to this widget. Without the selector the rows and the add
    // field inside would take on the border and background too.
    m_panel->setObjectName(QStringLiteral("actionPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("#actionPanel { background: rgba(52,168,83,15);"
                                          " border: 1px solid rgba(52,168,83,38); border-radius: 10px; }"));
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    panelLayout->setSpacing(6);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(6);
    panelLayout->addLayout(m_rowsLayout);

    m_addRow = new QWidget(m_panel);
    auto *addLayout = new QHBoxLayout(m_addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->setSpacing(8);
    auto *plus = new QLabel(m_addRow);
    setSymbolPixmap(plus, QStringLiteral("plus.circle"), 14);
    addLayout->addWidget(plus);
    m_addField = new QLineEdit(m_addRow);
    m_addField->setFrame(false);
    m_addField->setPlaceholderText(text(QStringLiteral("action.add.placeholder"), QStringLiteral("添加新的行动项…")));
    m_addField->setAccessibleName(m_addField->placeholderText());
    // Lets eventFilter() see the field lose focus, for which QLineEdit has no signal that leaves
    // out Return.
    m_addField->installEventFilter(this);
    connect(m_addField, &QLineEdit::returnPressed, this, &EmailActionItemsCard::submitNewItem);
    addLayout->addWidget(m_addField, 1);
    m_confirm = new QPushButton(text(QStringLiteral("action.add.confirm"), QStringLiteral("添加")), m_addRow);
    m_confirm->setFont(textStyleFont(TextStyle::caption));
    m_confirm->setAccessibleName(m_confirm->text());
    // The field starts empty, so textChanged hasn't run yet and the button must be disabled by
    // hand. After that it follows the trimmed text, and a field holding only spaces keeps it
    // disabled.
    m_confirm->setEnabled(false);
    connect(m_confirm, &QPushButton::clicked, this, &EmailActionItemsCard::submitNewItem);
    connect(m_addField, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_confirm->setEnabled(!t.trimmed().isEmpty()); });
    addLayout->addWidget(m_confirm);
    m_addRow->hide();
    panelLayout->addWidget(m_addRow);
    layout->addWidget(m_panel);

    connect(&m_store, &EmailActionStore::itemsChanged, this, &EmailActionItemsCard::rebuild);
    // Locking changes no item, but the titles have to be swapped for the placeholder and back.
    connect(&m_gate, &PrivateAccountGate::lockStateChanged, this, &EmailActionItemsCard::rebuild);
    // The note of the import is taken when the card is built.
    m_importPending = !m_store.hasItems(m_message.id) && !m_message.aiActionItems.isEmpty();
    rebuild();
}

EmailActionItemsCard::~EmailActionItemsCard() = default;

bool EmailActionItemsCard::isLocked() const
{
    return isRowAccountLocked(m_mail, m_gate, m_message.accountId);
}

// Replaces all rows from the store's current items, then brings the badge, the add button's icon
// and the panel's visibility in line. It can be called at any time and any number of times, since
// it keeps nothing from the previous rows.
void EmailActionItemsCard::rebuild()
{
    // A row's own menu action can lead here (the store announces its change before it suspends), so
    // the old rows go on the next turn, not under the running action.
    for (ActionRow *row : std::as_const(m_rows)) {
        // Deletion waits for the event loop, so the old row is hidden and taken out of the layout
        // now. Otherwise old and new rows would show together for a moment.
        row->hide();
        m_rowsLayout->removeWidget(row);
        // A row waiting for deletion can no longer open the due dialog.
        row->disconnect(this);
        row->deleteLater();
    }
    // The pointers are dropped here because the rows will be deleted soon, and the next rebuild
    // must not touch them.
    m_rows.clear();
    const QList<EmailActionItem> items = sortedCardItems(m_store.items(m_message.id));
    const bool locked = isLocked();
    for (const EmailActionItem &item : items) {
        auto *row = new ActionRow(item, m_store, locked, m_panel);
        connect(row, &ActionRow::pickDueRequested, this, &EmailActionItemsCard::pickDue);
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
    }
    const int count = cardHeaderCount(items, clock::now());
    m_badge->setText(format(QStringLiteral("%lld"), count));
    // The count may be zero although rows are listed, and then the badge disappears instead of
    // showing 0.
    m_badge->setVisible(count > 0);
    const bool adding = m_showAddRow;
    m_addButton->setIcon(symbolIcon(adding ? QStringLiteral("xmark.circle") : QStringLiteral("plus.circle")));
    // The import note: the store holds nothing of the message while it has AI to-dos.
    m_panel->setVisible(!items.isEmpty() || !m_message.aiActionItems.isEmpty() || adding);
}

void EmailActionItemsCard::setAddRowShown(bool shown)
{
    // The flag is set and the text cleared before the row is hidden, because hiding a focused
    // field sends it FocusOut. With the flag still set and the text still there, eventFilter()
    // would add what the user has just cancelled.
    m_showAddRow = shown;
    if (!shown)
        m_addField->clear(); // the typed text is dropped, never added
    m_addRow->setVisible(shown);
    // The add row lies inside the panel, which is hidden while there is nothing to list, so the
    // panel's visibility has to be worked out again. The button's icon changes here too.
    rebuild();
}

void EmailActionItemsCard::submitNewItem()
{
    // Return and loss of focus don't pass through the confirm button, so the blank test is
    // repeated here. Blank text leaves the add row open.
    const QString title = m_addField->text().trimmed();
    if (title.isEmpty())
        return;
    m_store.addManualItem(title, m_message.id, m_message.accountId, std::nullopt);
    // Also clears the field. If one mouse click causes both a loss of focus and a button click,
    // the second call finds no text and adds nothing.
    setAddRowShown(false);
}

bool EmailActionItemsCard::eventFilter(QObject *watched, QEvent *event)
{
    // The flag keeps a field that is being closed from submitting. The event is only observed and
    // still reaches the field, which needs it to end its own editing state.
    if (watched == m_addField && event->type() == QEvent::FocusOut && m_showAddRow)
        submitNewItem();
    return QWidget::eventFilter(watched, event);
}

void EmailActionItemsCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_importChecked)
        return;
    // Set before the import starts, so that hiding and showing the card while the import is
    // suspended doesn't start a second one.
    m_importChecked = true;
    if (m_importPending)
        importAiItems();
    else
        rebuild();
}

// Runs up to the first suspension inside showEvent() and finishes later from the event loop. The
// caller doesn't wait for it.
QCoro::Task<> EmailActionItemsCard::importAiItems()
{
    // The card can be destroyed while the store is writing. This guard lives in the coroutine's
    // own frame, so it can still be tested after the wait, and members may be used only once it
    // has passed.
    QPointer<EmailActionItemsCard> self(this);
    auto importing = m_store.addAIItems(m_message.aiActionItems, m_message.id, m_message.accountId);
    co_await importing;
    if (!self)
        co_return;
    m_importPending = false;
    rebuild();
}

void EmailActionItemsCard::pickDue(const EmailActionItem &item)
{
    // A new request replaces a dialog that is still around, so two of them don't compete over a
    // due date.
    if (m_dueDialog)
        m_dueDialog->deleteLater();
    // An item without a due date starts one hour ahead: at 14:05 the dialog proposes 15:05.
    // Whether a date existed is passed separately, since it decides if the clear button appears.
    const QDateTime initial = item.dueAt.value_or(clock::now().addSecs(3600));
    m_dueDialog = new ActionDueDateDialog(initial, bool(item.dueAt), this);
    m_dueDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The handler keeps its own pointer because m_dueDialog may refer to a newer dialog by then.
    // The item is captured by value, as a rebuild can delete the row that asked while the dialog
    // is open. Cancelling matches neither branch and leaves the store alone.
    ActionDueDateDialog *dialog = m_dueDialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, item] {
        if (dialog->outcome() == ActionDueDateDialog::saved)
            m_store.setDueDate(item, dialog->pickedDate());
        else if (dialog->outcome() == ActionDueDateDialog::cleared)
            m_store.setDueDate(item, std::nullopt);
    });
    // Returns at once instead of blocking, so the result arrives through the finished handler.
    // Deletion on close is deferred to the event loop, which keeps the dialog alive while that
    // handler reads it.
    dialog->open();
}

} // namespace orvelle::ui
