/*
 * Lays out the inbox panel and passes signals between the list, the model and the store. The model
 * holds the segment and the rows, and refresh() reads both after each reset to set the header
 * count, the empty page and the visible stack page. A click on a row's circle goes to the store,
 * and the panel changes only once the store announces the new items. The stack order matters: the
 * empty page is index 0 and the list index 1.
 */
#include "ui/followup/action_inbox_view.h"

#include "followup/email_action_store.h"
#include "platform/clock.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/followup/action_inbox_model.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvelle::ui {

ActionInboxView::ActionInboxView(EmailActionStore &store, EmailStore &mail, PrivateAccountGate &gate, QWidget *parent)
    : QWidget(parent), m_store(store)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const InboxPanelHeader header = addInboxPanelHeader(layout, this, QStringLiteral("checklist"), 20);
    header.title->setText(text(QStringLiteral("action.inbox.title"), QStringLiteral("行动收件箱")));
    m_count = header.count;
    m_ok = header.ok;
    m_ok->setText(text(QStringLiteral("common.ok"), QStringLiteral("OK")));
    m_ok->setAccessibleName(m_ok->text());
    connect(m_ok, &QPushButton::clicked, this, &ActionInboxView::dismissRequested);

    auto *segmentRow = new QHBoxLayout;
    segmentRow->setContentsMargins(16, 8, 16, 8);
    segmentRow->setSpacing(0);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    for (ActionInboxSegment s : allActionInboxSegments()) {
        auto *button = new QPushButton(actionInboxSegmentTitle(s), this);
        button->setCheckable(true);
        button->setAccessibleName(button->text());
        // The button id is the segment's enum value, which the idClicked handler casts back.
        m_segments->addButton(button, int(s));
        segmentRow->addWidget(button, 1);
    }
    m_segments->button(int(ActionInboxSegment::open))->setChecked(true);
    layout->addLayout(segmentRow);
    layout->addWidget(horizontalRule(this));

    m_stack = new QStackedWidget(this);
    const InboxEmptyPage empty = addInboxEmptyPage(m_stack);
    m_emptyIcon = empty.icon;
    m_emptyText = empty.title;
    empty.hint->setText(text(QStringLiteral("action.inbox.empty.description"),
                             QStringLiteral("打开邮件后会自动提取行动项；也可以手动添加。")));

    m_model = new ActionInboxModel(store, mail, gate, this);
    m_list = new QListView(m_stack);
    m_list->setModel(m_model);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows with a subject line are taller, so each row has to be measured by itself.
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    auto *delegate = new ActionInboxDelegate(m_list);
    m_list->setItemDelegate(delegate);
    connect(delegate, &ActionInboxDelegate::doneToggled, this, &ActionInboxView::toggleDone);
    connect(delegate, &ActionInboxDelegate::rowActivated, this, &ActionInboxView::itemSelected);
    m_stack->addWidget(m_list);
    layout->addWidget(m_stack, 1);

    connect(m_segments, &QButtonGroup::idClicked, this, [this](int id) { setSegment(ActionInboxSegment(id)); });
    connect(&m_store, &EmailActionStore::itemsChanged, this, &ActionInboxView::refresh);
    // Covers segment and lock changes, which reset the model without any signal from the store.
    // When the store does change, the model was connected first, so its rows are already new when
    // refresh() runs.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ActionInboxView::refresh);
    // The model filled itself before the connection above existed, so the first refresh is called
    // by hand.
    refresh();
}

void ActionInboxView::setSegment(ActionInboxSegment segment)
{
    // Checking a button from code doesn't emit idClicked, so this can't call back into
    // setSegment(). It keeps the buttons right when the segment is set by a caller instead of a
    // click.
    if (QAbstractButton *button = m_segments->button(int(segment)))
        button->setChecked(true);
    m_model->setSegment(segment);
}

ActionInboxSegment ActionInboxView::segment() const
{
    return m_model->segment();
}

QAbstractButton *ActionInboxView::segmentButton(ActionInboxSegment segment) const
{
    return m_segments->button(int(segment));
}

bool ActionInboxView::showsEmptyState() const
{
    return m_stack->currentIndex() == 0;
}

void ActionInboxView::refresh()
{
    // Counted over the store, whichever segment is shown, so it can differ from the number of
    // rows.
    m_count->setText(QStringLiteral("(%1)").arg(m_store.activeCount(clock::now())));
    const ActionInboxSegment s = m_model->segment();
    setSymbolPixmap(m_emptyIcon, actionInboxSegmentSymbol(s), 40);
    m_emptyText->setText(actionInboxSegmentEmptyText(s));
    m_stack->setCurrentIndex(m_model->rowCount() == 0 ? 0 : 1);
}

void ActionInboxView::toggleDone(const EmailActionItem &item)
{
    // The store republishes when its write is done; the rows follow from that.
    if (item.state == EmailActionItemState::done)
        m_store.reopen(item);
    else
        m_store.markDone(item);
}

void ActionInboxView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the button so that Escape and OK share one way to dismissRequested.
        m_ok->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
