#include "ui/followup/action_inbox_view.h"

#include "followup/email_action_store.h"
#include "platform/clock.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/followup/action_inbox_model.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}
} // namespace

ActionInboxView::ActionInboxView(EmailActionStore &store, EmailStore &mail, PrivateAccountGate &gate, QWidget *parent)
    : QWidget(parent), m_store(store)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolIcon(QStringLiteral("checklist")).pixmap(20, 20));
    header->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("action.inbox.title"), QStringLiteral("行动收件箱")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    m_count = plainLabel(QString(), this);
    m_count->setFont(textStyleFont(TextStyle::subheadline));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_count);
    header->addStretch(1);
    m_ok = new QPushButton(text(QStringLiteral("common.ok"), QStringLiteral("OK")), this);
    m_ok->setAccessibleName(m_ok->text());
    connect(m_ok, &QPushButton::clicked, this, &ActionInboxView::dismissRequested);
    header->addWidget(m_ok);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto *segmentRow = new QHBoxLayout;
    segmentRow->setContentsMargins(16, 8, 16, 8);
    segmentRow->setSpacing(0);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    for (ActionInboxSegment s : allActionInboxSegments()) {
        auto *button = new QPushButton(actionInboxSegmentTitle(s), this);
        button->setCheckable(true);
        button->setAccessibleName(button->text());
        m_segments->addButton(button, int(s));
        segmentRow->addWidget(button, 1);
    }
    m_segments->button(int(ActionInboxSegment::open))->setChecked(true);
    layout->addLayout(segmentRow);
    layout->addWidget(divider(this));

    m_stack = new QStackedWidget(this);
    auto *empty = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    m_emptyIcon = new QLabel(empty);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyIcon);
    m_emptyText = plainLabel(QString(), empty);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setFont(textStyleFont(TextStyle::headline));
    emptyLayout->addWidget(m_emptyText);
    QLabel *description = plainLabel(text(QStringLiteral("action.inbox.empty.description"),
                                          QStringLiteral("打开邮件后会自动提取行动项；也可以手动添加。")),
                                     empty);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setFont(textStyleFont(TextStyle::subheadline));
    description->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(description);
    emptyLayout->addStretch(1);
    m_stack->addWidget(empty);

    m_model = new ActionInboxModel(store, mail, gate, this);
    m_list = new QListView(m_stack);
    m_list->setModel(m_model);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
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
    connect(m_model, &QAbstractItemModel::modelReset, this, &ActionInboxView::refresh);
    refresh();
}

void ActionInboxView::setSegment(ActionInboxSegment segment)
{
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
    m_count->setText(QStringLiteral("(%1)").arg(m_store.activeCount(clock::now())));
    const ActionInboxSegment s = m_model->segment();
    m_emptyIcon->setPixmap(symbolIcon(actionInboxSegmentSymbol(s)).pixmap(40, 40));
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
        m_ok->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
