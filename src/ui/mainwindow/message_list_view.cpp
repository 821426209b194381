#include "ui/mainwindow/message_list_view.h"

#include "platform/log.h"
#include "platform/timing.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/conversation_row_delegate.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_navigation.h"
#include "ui/mainwindow/message_list_footer_proxy.h"
#include "ui/mainwindow/message_row_delegate.h"
#include "ui/mainwindow/row_painting.h"
#include "viewmodel/email_message_list_model.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>
#include <utility>

namespace orvelle::ui {

namespace {
MessageMenuCreator &menuCreator()
{
    static MessageMenuCreator creator;
    return creator;
}

// Rows go to the delegate of the mode; the footer is painted here.
class DispatchDelegate : public QStyledItemDelegate
{
public:
    DispatchDelegate(MessageListView &view) : QStyledItemDelegate(&view), m_view(view) {}

    QAbstractItemDelegate *rowDelegate() const
    {
        return m_view.isConversationMode() ? static_cast<QAbstractItemDelegate *>(m_view.conversationDelegate())
                                           : m_view.messageDelegate();
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!m_view.proxy()->isFooter(index))
            return rowDelegate()->paint(p, option, index);
        const auto footer = MessageListFooterProxy::Footer(index.data(MessageListFooterProxy::FooterRole).toInt());
        if (footer == MessageListFooterProxy::Footer::trigger)
            return;
        p->save();
        p->setFont(textStyleFont(TextStyle::subheadline));
        p->setPen(textColor(option.palette,
                            footer == MessageListFooterProxy::Footer::loading ? TextStrength::secondary
                                                                              : TextStrength::tertiary));
        const QString label = footer == MessageListFooterProxy::Footer::loading
            ? text(QStringLiteral("email.load.more"))
            : text(QStringLiteral("email.no.more.messages"));
        p->drawText(option.rect, Qt::AlignCenter, label);
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!m_view.proxy()->isFooter(index))
            return rowDelegate()->sizeHint(option, index);
        const int line = QFontMetrics(textStyleFont(TextStyle::subheadline)).height();
        switch (MessageListFooterProxy::Footer(index.data(MessageListFooterProxy::FooterRole).toInt())) {
        case MessageListFooterProxy::Footer::loading:
            return QSize(1, line + 32);
        case MessageListFooterProxy::Footer::trigger:
            return QSize(1, 1);
        case MessageListFooterProxy::Footer::end:
            return QSize(1, line + 24);
        }
        return QSize(1, 1);
    }

private:
    MessageListView &m_view;
};
} // namespace

void setMessageMenuCreator(MessageMenuCreator creator)
{
    menuCreator() = std::move(creator);
}

MessageListView::MessageListView(EmailView &view, QWidget *parent)
    : QListView(parent), m_view(view), m_vm(view.viewModel())
{
    setObjectName(QStringLiteral("messageList"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setResizeMode(QListView::Adjust);
    setViewportMargins(4, 8, 4, 0);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);

    m_messages = new EmailMessageListModel(&m_vm, this);
    m_groups = new ConversationListModel(&m_vm, this);
    m_proxy = new MessageListFooterProxy(this);
    m_messageDelegate = new MessageRowDelegate(m_vm, m_vm.preferences(), this);
    m_conversationDelegate = new ConversationRowDelegate(m_vm, this);
    m_dispatch = new DispatchDelegate(*this);
    setItemDelegate(m_dispatch);
    m_messageDelegate->attach(this);

    // The row's actions: replies go through the window's compose opener; the others to the hooks.
    QPointer<EmailView> guard(&view);
    connect(m_messageDelegate, &MessageRowDelegate::replyRequested, this, [guard](const EmailMessage &m) {
        if (guard)
            guard->openCompose(ComposeType::of(ComposeType::Kind::reply, m));
    });
    connect(m_messageDelegate, &MessageRowDelegate::forwardRequested, this, [guard](const EmailMessage &m) {
        if (guard)
            guard->openCompose(ComposeType::of(ComposeType::Kind::forward, m));
    });
    connect(m_messageDelegate, &MessageRowDelegate::archiveRequested, this, [guard](const EmailMessage &m) {
        if (guard && mainViewActions().archiveMessage)
            mainViewActions().archiveMessage(guard->viewModel(), m);
    });
    connect(m_messageDelegate, &MessageRowDelegate::tagTapped, this, [guard](const QString &tag) {
        // The tag replaces the search text; the search layer quotes it for any server.
        if (guard)
            guard->viewModel().setSearchText(QStringLiteral("tag:") + tag);
    });
    connect(m_messageDelegate, &MessageRowDelegate::tagDeleteRequested, this,
            [guard](const QString &tag, const EmailMessage &m) {
                if (guard && mainViewActions().removeAITag)
                    mainViewActions().removeAITag(guard->viewModel(), tag, m);
            });
    connect(m_messageDelegate, &MessageRowDelegate::toggleSelectionRequested, this, [this](const EmailMessage &m) {
        if (mainViewActions().toggleSelection)
            mainViewActions().toggleSelection(m_vm, m.id);
    });

    connect(&m_vm, &EmailViewModel::viewModeChanged, this, &MessageListView::followMode);
    connect(&m_vm, &EmailViewModel::isLoadingMoreChanged, this, [this] {
        if (!m_vm.isLoadingMore() && m_displayedAtPage >= 0) {
            m_gate.pageEnded(m_displayedAtPage, m_vm.displayedMessages().size(), m_pageIsAutomatic);
            m_displayedAtPage = -1;
        }
        updateFooter();
    });
    connect(&m_vm, &EmailViewModel::hasMoreMessagesChanged, this, &MessageListView::updateFooter);
    // A search's further results are known with its count, after its first page.
    connect(&m_vm, &EmailViewModel::stateChanged, this, &MessageListView::updateFooter);
    connect(&m_vm, &EmailViewModel::selectedMessageIdChanged, this, [this] {
        mirrorSelection();
        // A selection made by key, click, the reader or a link shows its row (not one restored
        // while a folder opens at its top).
        if (!m_toTop && currentIndex().isValid() && !m_proxy->isFooter(currentIndex()))
            reveal(currentIndex().row());
    });
    auto repaint = [this] { viewport()->update(); };
    connect(&m_vm, &EmailViewModel::selectedMessageIdsChanged, this, repaint);
    connect(&m_vm, &EmailViewModel::isMultiSelectModeChanged, this, [this] { scheduleDelayedItemsLayout(); });
    connect(&m_vm, &EmailViewModel::showAttachmentsChanged, this, [this] { scheduleDelayedItemsLayout(); });
    // Another folder, filter or search: automatic paging starts afresh, at the first row.
    for (auto signal : {&EmailViewModel::selectedFolderIdChanged, &EmailViewModel::selectedVirtualFolderChanged,
                        &EmailViewModel::selectedAccountIdChanged, &EmailViewModel::filterModeChanged,
                        &EmailViewModel::searchTextChanged})
        connect(&m_vm, signal, this, [this] {
            m_gate.reset();
            m_toTop = true;
            m_anchor.reset();
            dropPending();
            m_userAsksMore = false;
            const QScopedValueRollback placing(m_placing, true);
            scrollToTop();
        });
    // After the layout that follows an insert or a reset.
    auto later = [this] {
        QMetaObject::invokeMethod(this, &MessageListView::checkPagingTrigger, Qt::QueuedConnection);
    };
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, later);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, later);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, later);
    // Rows that arrive, go or are re-sorted leave the rows the user looks at where they were.
    connect(m_proxy, &QAbstractItemModel::modelAboutToBeReset, this, &MessageListView::holdPlace);
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeInserted, this, &MessageListView::holdPlace);
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MessageListView::holdPlace);
    // After the view itself took the change in (its handlers run after these).
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &MessageListView::keepPlace, Qt::QueuedConnection);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, &MessageListView::keepPlace, Qt::QueuedConnection);
    // The batched layout reaches later rows in later turns; the range grows with each batch.
    auto laidOut = [this] { revealPending(); };
    connect(this, &QListView::indexesMoved, this, laidOut);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, laidOut, Qt::QueuedConnection);
    // Rows of the next page arrived (the batched layout widens the range batch by batch).
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &MessageListView::scrollPending,
            Qt::QueuedConnection);
    // The user's own drag or click on the scroll bar ends the held place.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderNoAction)
            m_scrollTarget = -1;
    });
    followMode();
    updateFooter();
}

MessageListView::~MessageListView() = default;

void MessageListView::reset()
{
    QListView::reset();
    // After every reset handler (the selection model's clears the current row too).
    QMetaObject::invokeMethod(this, &MessageListView::restoreAfterReset, Qt::QueuedConnection);
}

void MessageListView::restoreAfterReset()
{
    mirrorSelection();
    keepPlace();
}

void MessageListView::holdPlace()
{
    if (m_anchor)
        return; // the first of several changes in one turn decides
    if (m_toTop || m_conversations)
        return;
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    // The pointer holds a row only while it rests there, not after the keys moved the list.
    const bool pointed = m_pointerRests && viewport()->rect().contains(pointer) && underMouse();
    const QScrollBar *bar = verticalScrollBar();
    // At the top and not pointed at, the newest mail shows as it arrives.
    if (!pointed && bar->value() <= bar->minimum())
        return;
    const QPoint at = pointed ? pointer : QPoint(1, 1);
    const QModelIndex index = indexAt(at);
    if (const auto m = messageAt(index)) {
        m_anchor = m->id;
        m_anchorTop = visualRect(index).top();
    }
}

void MessageListView::keepPlace()
{
    if (m_toTop) {
        const QScopedValueRollback placing(m_placing, true);
        scrollToTop();
        // The folder's first rows are in: from now on it keeps the user's place.
        if (m_proxy->rowCount() > 1)
            m_toTop = false;
        return;
    }
    if (!m_anchor)
        return;
    const QUuid anchor = *m_anchor;
    m_anchor.reset();
    if (m_conversations)
        return;
    const int row = m_messages->rowOf(anchor);
    if (row < 0)
        return;
    executeDelayedItemsLayout();
    const QRect rect = visualRect(m_proxy->index(row, 0));
    if (!rect.isValid())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int shift = rect.top() - m_anchorTop;
    if (m_scrollTarget >= 0)
        m_scrollTarget += shift;
    bar->setValue(bar->value() + shift);
}

void MessageListView::reveal(int row)
{
    m_pendingReveal = -1;
    executeDelayedItemsLayout();
    const QModelIndex index = m_proxy->index(row, 0);
    if (!index.isValid())
        return;
    if (!visualRect(index).isValid()) {
        m_pendingReveal = row;
        return;
    }
    scrollTo(index, QAbstractItemView::EnsureVisible);
}

void MessageListView::revealPending()
{
    // Only the row still current: a later selection or End has taken over.
    if (m_pendingReveal >= 0 && currentIndex().row() == m_pendingReveal)
        reveal(m_pendingReveal);
    else
        m_pendingReveal = -1;
}

void MessageListView::wheelEvent(QWheelEvent *event)
{
    m_toTop = false;
    QScrollBar *bar = verticalScrollBar();
    const int before = bar->value();
    // The scroll bar reports the wheel as its own action, which would end the held place.
    const int held = m_scrollTarget;
    QListView::wheelEvent(event);
    m_scrollTarget = held;
    // What the notches ask for in pixels, as the scroll bar steps (modified wheels page or zoom).
    if (event->modifiers() != Qt::NoModifier || event->angleDelta().y() == 0)
        return;
    const double notches = -event->angleDelta().y() / 120.0;
    const int wanted = int(notches * QApplication::wheelScrollLines() * bar->singleStep());
    if (wanted <= 0) {
        m_scrollTarget = -1;
        return;
    }
    const int moved = bar->value() - before;
    if (m_scrollTarget >= 0) {
        // Each notch moves the place aimed at on, wherever a layout pass has put the list meanwhile.
        m_scrollTarget += wanted;
        scrollPending();
    } else if (wanted > moved && bar->value() >= bar->maximum() && morePossible()) {
        m_scrollTarget = bar->value() + (wanted - moved);
    }
    if (m_scrollTarget >= 0) {
        m_userAsksMore = true;
        checkPagingTrigger();
    }
}

bool MessageListView::morePossible() const
{
    return m_vm.isLoadingMore() || m_vm.canPageList();
}

void MessageListView::scrollPending()
{
    // A place in pixels: the older rows come below, and each layout pass that starts over (batch by
    // batch) may cut the position back to the rows laid out so far, so the place is aimed at again.
    if (m_scrollTarget < 0)
        return;
    QScrollBar *bar = verticalScrollBar();
    if (bar->value() < m_scrollTarget) {
        const QScopedValueRollback placing(m_placing, true);
        bar->setValue(std::min(m_scrollTarget, bar->maximum()));
    }
    // Held also once reached (a later layout pass cuts it back the same way) until the user moves
    // the list otherwise, or the true end: nothing more to come and the last row laid out.
    const bool laidOutToTheEnd = visualRect(m_proxy->footerIndex()).isValid() && bar->value() >= bar->maximum();
    if (!morePossible() && laidOutToTheEnd)
        m_scrollTarget = -1;
}

void MessageListView::dropPending()
{
    m_scrollTarget = -1;
}

void MessageListView::followMode()
{
    m_conversations = m_vm.viewMode() == EmailViewModel::ViewMode::thread;
    // Conversations are grouped only while they are shown.
    m_groups->setActive(m_conversations);
    QAbstractItemModel *source = m_conversations ? static_cast<QAbstractItemModel *>(m_groups) : m_messages;
    if (m_proxy->sourceModel() != source)
        m_proxy->setSourceModel(source);
    if (model() != m_proxy)
        setModel(m_proxy);
    mirrorSelection();
}

void MessageListView::updateFooter()
{
    using F = MessageListFooterProxy::Footer;
    const F footer = m_vm.isLoadingMore() ? F::loading : m_vm.canPageList() ? F::trigger : F::end;
    if (footer == m_proxy->footer())
        return;
    m_proxy->setFooter(footer);
    // The footer's height changes with its kind.
    scheduleDelayedItemsLayout();
    QMetaObject::invokeMethod(this, &MessageListView::checkPagingTrigger, Qt::QueuedConnection);
}

std::optional<EmailMessage> MessageListView::messageAt(const QModelIndex &index) const
{
    if (!index.isValid() || m_proxy->isFooter(index) || m_conversations)
        return std::nullopt;
    return m_messages->messageAt(m_proxy->mapToSource(index).row());
}

QStyleOptionViewItem MessageListView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

void MessageListView::mirrorSelection()
{
    // Only a mirror: the current row follows the view model's selected message.
    const auto id = m_vm.selectedMessageId();
    if (!id || !selectionModel())
        return;
    const int rows = m_proxy->rowCount() - 1;
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = m_proxy->index(r, 0);
        if (m_conversations) {
            const auto group = m_groups->groupAt(r);
            if (!group)
                continue;
            for (const EmailMessage &m : group->messages)
                if (m.id == *id) {
                    selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
                    viewport()->update();
                    return;
                }
        } else if (const auto m = m_messages->messageAt(r); m && m->id == *id) {
            selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
            return;
        }
    }
}

void MessageListView::clickRow(const QModelIndex &index, Qt::KeyboardModifiers modifiers)
{
    if (!index.isValid() || m_proxy->isFooter(index))
        return;
    if (m_conversations) {
        if (const auto group = m_groups->groupAt(m_proxy->mapToSource(index).row()))
            m_vm.selectConversation(*group);
        return;
    }
    const auto message = messageAt(index);
    if (!message)
        return;
    const MainViewActions &actions = mainViewActions();
    switch (listClick(modifiers.testFlag(Qt::ShiftModifier), m_vm.isMultiSelectMode())) {
    case ListClick::extendSelection:
        if (actions.extendSelection)
            actions.extendSelection(m_vm, message->id);
        break;
    case ListClick::toggleSelection:
        if (actions.toggleSelection)
            actions.toggleSelection(m_vm, message->id);
        break;
    case ListClick::selectMessage:
        m_vm.selectMessage(*message);
        break;
    }
}

void MessageListView::openRow(const QModelIndex &index)
{
    const auto message = messageAt(index);
    if (!message || !opensMessageWindow(m_vm.isMultiSelectMode(), m_vm.isDraftMessage(*message)))
        return;
    MainViewNavigation::openMessageWindow(m_view, *message, true);
}

void MessageListView::showRowMenu(const QModelIndex &index, const QPoint &globalPos)
{
    const auto message = messageAt(index);
    if (!message || !menuCreator())
        return;
    // The menu names its message by id; the creator re-resolves it when an item runs.
    if (QMenu *menu = menuCreator()(m_view, *message, this)) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
    }
}

void MessageListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressOnControl = false;
    if (event->button() != Qt::LeftButton || !index.isValid() || m_proxy->isFooter(index)) {
        event->accept();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_toTop = false;
    if (!m_conversations) {
        const auto hit = m_messageDelegate->hitTest(optionFor(index), index, event->position().toPoint());
        if (hit.kind != MessageRowDelegate::HitKind::row && hit.kind != MessageRowDelegate::HitKind::none) {
            m_pressOnControl = true;
            event->accept();
            return;
        }
    }
    clickRow(index, event->modifiers());
    event->accept();
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (m_pressOnControl && index.isValid()) {
        // The row's own control: its delegate emits the action.
        m_messageDelegate->editorEvent(event, model(), optionFor(index), index);
    }
    m_pressOnControl = false;
    event->accept();
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && !m_conversations) {
        const auto hit = m_messageDelegate->hitTest(optionFor(index), index, event->position().toPoint());
        if (hit.kind == MessageRowDelegate::HitKind::row)
            openRow(index);
    }
    event->accept();
}

void MessageListView::mouseMoveEvent(QMouseEvent *event)
{
    m_pointerRests = true;
    // Hover only; dragging selects nothing.
    event->accept();
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    const int rows = m_proxy->rowCount() - 1;
    if (rows <= 0) {
        // End asks for more also when no row is shown (a filter may hide every loaded one).
        if (event->key() == Qt::Key_End) {
            m_gate.reset();
            m_userAsksMore = true;
            checkPagingTrigger();
            event->accept();
            return;
        }
        return QListView::keyPressEvent(event);
    }
    int current = currentIndex().isValid() && !m_proxy->isFooter(currentIndex()) ? currentIndex().row() : -1;
    int target = -1;
    const int page = qMax(1, viewport()->height() / qMax(1, sizeHintForRow(qMax(0, current))));
    switch (event->key()) {
    case Qt::Key_Up:
        target = qMax(0, current - 1);
        break;
    case Qt::Key_Down:
        target = qMin(rows - 1, current + 1);
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = rows - 1;
        // End at the list's end is the user asking for more.
        m_gate.reset();
        m_userAsksMore = true;
        break;
    case Qt::Key_PageUp:
        target = qMax(0, current - page);
        break;
    case Qt::Key_PageDown:
        target = qMin(rows - 1, current + page);
        break;
    case Qt::Key_Space:
        if (m_vm.isMultiSelectMode() && current >= 0) {
            if (const auto m = messageAt(m_proxy->index(current, 0)); m && mainViewActions().toggleSelection)
                mainViewActions().toggleSelection(m_vm, m->id);
        }
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current >= 0)
            openRow(m_proxy->index(current, 0));
        event->accept();
        return;
    case Qt::Key_Menu:
        showRowMenu(currentIndex(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
        event->accept();
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            showRowMenu(currentIndex(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    if (target < 0)
        return QListView::keyPressEvent(event);
    m_scrollTarget = -1;
    m_toTop = false;
    m_pointerRests = false;
    const QModelIndex index = m_proxy->index(target, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    reveal(target);
    // Moving by key is a click on the row reached (Shift extends); in multi-select it only moves.
    if (!m_vm.isMultiSelectMode() || event->modifiers().testFlag(Qt::ShiftModifier))
        clickRow(index, event->modifiers() & Qt::ShiftModifier);
    checkPagingTrigger();
    event->accept();
}

void MessageListView::followKey(int key)
{
    executeDelayedItemsLayout();
    m_pointerRests = false;
    switch (key) {
    case Qt::Key_End:
        m_toTop = false;
        scrollToBottom();
        m_gate.reset();
        m_userAsksMore = true;
        break;
    case Qt::Key_Home:
        scrollToTop();
        break;
    default:
        if (currentIndex().isValid())
            scrollTo(currentIndex());
        break;
    }
    checkPagingTrigger();
}

void MessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    showRowMenu(indexAt(event->pos()), event->globalPos());
    event->accept();
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    checkPagingTrigger();
}

void MessageListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // Scrolled away from the top by anything but the list's own placing: the user's place now.
    if (!m_placing && verticalScrollBar()->value() > verticalScrollBar()->minimum())
        m_toTop = false;
    // A scroll by the user at the end asks for more again.
    if (dy < 0 && atEnd()) {
        m_gate.reset();
        if (!m_placing)
            m_userAsksMore = true;
    }
    checkPagingTrigger();
}

bool MessageListView::atEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void MessageListView::checkPagingTrigger()
{
    if (m_pageScheduled || m_proxy->footer() != MessageListFooterProxy::Footer::trigger)
        return;
    executeDelayedItemsLayout();
    const QRect footer = visualRect(m_proxy->footerIndex());
    if (!footer.isValid() || !viewport()->rect().intersects(footer.adjusted(0, -1, 0, 1)))
        return;
    if (!m_gate.allowsAutomatic())
        return;
    m_pageScheduled = true;
    pageAfterDelay();
}

QCoro::Task<> MessageListView::pageAfterDelay()
{
    QPointer<MessageListView> self(this);
    co_await timing::sleepFor(timing::Milliseconds(200));
    if (!self)
        co_return;
    m_pageScheduled = false;
    // The view model checks both again; this keeps a waiting trigger from starting a second load.
    if (!m_vm.canPageList() || m_vm.isLoadingMore() || !m_gate.allowsAutomatic())
        co_return;
    // The folder's next page under a search re-runs the search over the longer list: only when the
    // user goes on past the results, not because a short result list leaves the trigger in view.
    if (m_vm.isSearchActive() && !m_vm.hasMoreSearchResults() && !std::exchange(m_userAsksMore, false))
        co_return;
    m_displayedAtPage = m_vm.displayedMessages().size();
    m_pageIsAutomatic = true;
    Q_EMIT pageRequested();
    m_vm.loadMoreMessages();
    // A load that ended at once (nothing to page) still counts.
    if (!m_vm.isLoadingMore() && m_displayedAtPage >= 0) {
        m_gate.pageEnded(m_displayedAtPage, m_vm.displayedMessages().size(), true);
        m_displayedAtPage = -1;
        checkPagingTrigger();
    }
}

} // namespace orvelle::ui
