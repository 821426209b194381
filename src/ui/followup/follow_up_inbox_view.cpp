/*
 * Shows three message lists behind a segment switch, with a stack that changes between a loading,
 * an empty and a list page. The first showing starts load(), which fetches all lists and assigns
 * them in one go; refresh() then brings count, model, empty texts and page in line with the
 * members. Whatever alters the segment, the lists, the loading flag or the language ends in
 * refresh(), which fetches nothing itself. load() and unmark() are coroutines that may outlive the
 * view, so they check a guarded pointer before touching members after a wait.
 */
#include "ui/followup/follow_up_inbox_view.h"

#include "followup/email_follow_up_service.h"
#include "preferences/user_preferences.h"
#include "receive/snooze_service.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/followup/follow_up_inbox_model.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
QString titleText()
{
    return text(QStringLiteral("followup.inbox.title"), QStringLiteral("跟进收件箱"));
}
} // namespace

FollowUpInboxView::FollowUpInboxView(EmailFollowUpService &service, SnoozeService &snooze, EmailStore &store,
                                     UserPreferences &preferences, PrivateAccountGate &gate, QWidget *parent)
    : QWidget(parent), m_service(service), m_snooze(snooze), m_preferences(preferences)
{
    setMinimumSize(minimumPanelSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const InboxPanelHeader header =
        addInboxPanelHeader(layout, this, QStringLiteral("arrowshape.turn.up.left.circle"), 22);
    m_title = header.title;
    m_count = header.count;
    m_ok = header.ok;
    connect(m_ok, &QPushButton::clicked, this, &FollowUpInboxView::dismissRequested);

    auto *segmentRow = new QHBoxLayout;
    segmentRow->setContentsMargins(16, 8, 16, 8);
    segmentRow->setSpacing(0);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    // The enum value doubles as the button id, which lets a click be turned back into a segment.
    // The buttons get their text in retranslate().
    for (Segment s : allFollowUpInboxSegments()) {
        auto *button = new QPushButton(symbolIcon(followUpSegmentSymbol(s)), QString(), this);
        button->setCheckable(true);
        m_segments->addButton(button, int(s));
        segmentRow->addWidget(button, 1);
    }
    m_segments->button(int(Segment::replyLater))->setChecked(true);
    layout->addLayout(segmentRow);
    layout->addWidget(horizontalRule(this));

    // The order of adding fixes the page numbers that refresh() and shownState() rely on: loading
    // 0, empty 1, list 2. A page inserted earlier would shift them.
    m_stack = new QStackedWidget(this);
    m_loadingText = addInboxLoadingPage(m_stack);
    const InboxEmptyPage empty = addInboxEmptyPage(m_stack);
    m_emptyIcon = empty.icon;
    m_emptyTitle = empty.title;
    m_emptyHint = empty.hint;

    m_model = new FollowUpInboxModel(store, gate, this);
    m_list = new QListView(m_stack);
    m_list->setModel(m_model);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The view may measure one row and reuse the result, which holds because the delegate's
    // sizeHint ignores the index.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto *delegate = new FollowUpInboxDelegate(m_list);
    m_list->setItemDelegate(delegate);
    connectInboxList(
        m_list, delegate, this,
        [this](int row) {
            // The row is looked up again at the time of the click; if the model has no message
            // there, nothing is emitted.
            if (const auto message = m_model->messageAt(row))
                Q_EMIT messageSelected(*message);
        },
        [this](int row, QPoint globalPosition) { showMenu(row, globalPosition); });
    m_stack->addWidget(m_list);
    layout->addWidget(m_stack, 1);

    // idClicked comes from clicks and not from setChecked, so setSegment() can check the button
    // without calling itself again.
    connect(m_segments, &QButtonGroup::idClicked, this, [this](int id) { setSegment(Segment(id)); });
    // This updates the number in the header; the lists stay as the last load left them.
    connect(&m_service, &EmailFollowUpService::countsChanged, this, &FollowUpInboxView::refresh);
    // New waiting days reach the model through refresh(), which recomputes status and overdue
    // state without fetching.
    connect(&m_preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::followUpWaitingDays)
            refresh();
    });
    // Needs the labels, buttons, stack and model from above, since it fills their texts and
    // refreshes the model.
    retranslate();
    refresh();
}

void FollowUpInboxView::retranslate()
{
    m_title->setText(titleText());
    m_ok->setText(text(QStringLiteral("common.ok")));
    m_ok->setAccessibleName(m_ok->text());
    for (Segment s : allFollowUpInboxSegments()) {
        QAbstractButton *button = m_segments->button(int(s));
        button->setText(followUpSegmentTitle(s));
        button->setAccessibleName(button->text());
    }
    m_loadingText->setText(text(QStringLiteral("followup.loading"), QStringLiteral("正在加载…")));
    // The empty page's texts and the model's row texts depend on the language too, and refresh()
    // sets them again.
    refresh();
}

void FollowUpInboxView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void FollowUpInboxView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Set before the load starts, so hiding and showing the panel again does not fetch a second
    // time. The dropped task keeps running by itself.
    if (!m_loadStarted) {
        m_loadStarted = true;
        load();
    }
}

void FollowUpInboxView::setSegment(Segment segment)
{
    m_segment = segment;
    // For callers other than the buttons: the exclusive group unchecks the previous segment's
    // button.
    if (QAbstractButton *button = m_segments->button(int(segment)))
        button->setChecked(true);
    refresh();
}

QAbstractButton *FollowUpInboxView::segmentButton(Segment segment) const
{
    return m_segments->button(int(segment));
}

int FollowUpInboxView::shownState() const
{
    return m_stack->currentIndex();
}

const QList<EmailMessage> &FollowUpInboxView::currentList() const
{
    switch (m_segment) {
    case Segment::replyLater:
        return m_replyLater;
    case Segment::waitingOn:
        return m_waiting;
    case Segment::snoozed:
        break;
    }
    // Placed after the switch so that every path returns a list; the reference is to a member,
    // whose contents the next load replaces.
    return m_snoozed;
}

void FollowUpInboxView::refresh()
{
    // The service's total over its pending messages, not the length of the list shown.
    m_count->setText(QStringLiteral("(%1)").arg(m_service.totalPendingCount()));
    m_model->setRows(currentList(), m_segment, m_preferences.get<Setting::followUpWaitingDays>());
    setSymbolPixmap(m_emptyIcon, followUpSegmentSymbol(m_segment), 40);
    m_emptyTitle->setText(followUpEmptyTitle(m_segment));
    m_emptyHint->setText(followUpEmptyHint(m_segment));
    // Loading wins over content: a reload with 3 rows shows page 0, then page 2 once it is done,
    // or page 1 if the segment came back empty.
    if (m_isLoading)
        m_stack->setCurrentIndex(0);
    else
        m_stack->setCurrentIndex(currentList().isEmpty() ? 1 : 2);
}

QCoro::Task<> FollowUpInboxView::load()
{
    // Taken before the first wait; it turns null if the view is destroyed while the fetches run.
    QPointer<FollowUpInboxView> self(this);
    m_isLoading = true;
    refresh();
    // Started together, awaited in order, assigned together.
    EmailFollowUpService &service = m_service;
    // A QCoro task starts running when it is called, so all three fetches are under way before the
    // first co_await.
    auto replyLater = service.fetchReplyLaterMessages();
    auto waiting = service.fetchWaitingMessages();
    auto snoozed = service.fetchSnoozedMessages();
    // Results wait in locals, so a refresh() in the meantime, after a segment click for example,
    // cannot show one new list beside two old ones.
    QList<EmailMessage> a = co_await replyLater;
    QList<EmailMessage> b = co_await waiting;
    QList<EmailMessage> c = co_await snoozed;
    if (!self)
        co_return;
    m_replyLater = std::move(a);
    m_waiting = std::move(b);
    m_snoozed = std::move(c);
    m_isLoading = false;
    refresh();
    // Emitted last, when lists, flag and page already agree, so a slot can read any of them.
    Q_EMIT loaded();
}

QCoro::Task<> FollowUpInboxView::unmark(EmailMessage message)
{
    QPointer<FollowUpInboxView> self(this);
    // The segment is read once, before any wait; switching segments during the removal does not
    // change which mark is removed.
    switch (m_segment) {
    case Segment::replyLater: {
        auto clearing = m_service.clearReplyLater(std::move(message));
        co_await clearing;
        break;
    }
    case Segment::waitingOn: {
        auto clearing = m_service.clearWaitingOn(std::move(message));
        co_await clearing;
        break;
    }
    case Segment::snoozed: {
        auto clearing = m_snooze.unsnooze(std::move(message));
        co_await clearing;
        break;
    }
    }
    // The view may have been closed and deleted during the removal, and load() would use its
    // members.
    if (!self)
        co_return;
    // Awaited so that a caller waiting on unmark() resumes with the lists already refilled.
    auto loading = load();
    co_await loading;
}

void FollowUpInboxView::showMenu(int row, QPoint globalPosition)
{
    const auto message = m_model->messageAt(row);
    if (!message)
        return;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *action =
        menu->addAction(symbolIcon(QStringLiteral("xmark.circle")), menuText(followUpUnmarkText(m_model->segment())));
    // The lambda keeps its own copy of the message, because a refresh can reset the model and move
    // rows while the menu is open.
    connect(action, &QAction::triggered, this, [this, message = *message] { unmark(message); });
    menu->popup(globalPosition);
}

void FollowUpInboxView::keyPressEvent(QKeyEvent *event)
{
    // Goes through the OK button so both ways of closing emit the same signal. Escape with a
    // modifier is left to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_ok->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
