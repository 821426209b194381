#pragma once
// MessageListView: the list body, a QListView named "messageList" over the view model's message
// or conversation rows plus a footer row (message_list_footer_proxy.h), painted by the row
// delegates. The view model holds the selection; the view only mirrors it. Clicks: Shift extends
// the selection, multi-select toggles, a plain click selects; double-click or Enter opens the
// message's own window unless in multi-select or on a draft. Up, Down, Home, End and the page keys
// select like a click; Space toggles in multi-select; the Menu key and Shift+F10 open the row's
// menu. Paging: when the footer's trigger is on screen, 0.2 s later (and only if more is still
// wanted and nothing loads) the next page loads; five automatic pages in a row that show no new
// row stop the automatic paging until the user scrolls or presses End at the end. Wheel notches that go
// past the loaded rows while older ones can still come are kept and carried out as the next pages
// arrive. While a search is shown, the folder's own pages come only
// when the user scrolls on at the end of the results (or presses End): a short result list does not
// page the folder by itself, so the results arrive once and stay.
// Place: another folder (and the first) opens at its first row; a selected row is scrolled into
// view; rows arriving or a re-sort keep the row under the pointer (else the top row, when the list
// is scrolled) where it was, and a list at its top stays there.
// Main thread only.
#include "viewmodel/main_view_list.h"

#include <QListView>
#include <QPointer>

class QMenu;

namespace orvelle {
class EmailViewModel;
class ConversationListModel;
class EmailMessageListModel;
} // namespace orvelle

namespace orvelle::ui {

class ConversationRowDelegate;
class EmailView;
class MessageListFooterProxy;
class MessageRowDelegate;

class MessageListView : public QListView
{
    Q_OBJECT
public:
    explicit MessageListView(EmailView &view, QWidget *parent = nullptr);
    ~MessageListView() override;

    MessageListFooterProxy *proxy() const { return m_proxy; }
    MessageRowDelegate *messageDelegate() const { return m_messageDelegate; }
    ConversationRowDelegate *conversationDelegate() const { return m_conversationDelegate; }
    const PagingGate &pagingGate() const { return m_gate; }
    bool isConversationMode() const { return m_conversations; }

    // The message or conversation on a row (none for the footer).
    std::optional<EmailMessage> messageAt(const QModelIndex &index) const;
    // Acts on a row as a click with these modifiers does.
    void clickRow(const QModelIndex &index, Qt::KeyboardModifiers modifiers);
    void openRow(const QModelIndex &index);
    // The row's menu (the message context menu), at a global position.
    void showRowMenu(const QModelIndex &index, const QPoint &globalPos);
    // Checks whether the paging trigger is on screen (after layouts, scrolls and inserts).
    void checkPagingTrigger();
    // After a key moved the selection from outside the list: the list follows it. End scrolls to
    // the list's end, which is the user asking for more; Home to its start.
    void followKey(int key);
    void reset() override;

Q_SIGNALS:
    // A page load was started by the trigger.
    void pageRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void restoreAfterReset();
    void followMode();
    void updateFooter();
    void mirrorSelection();
    bool atEnd() const;
    // Scrolls the row into view, once the batched layout has reached it.
    void reveal(int row);
    void revealPending();
    // Before rows change: which row is to stay where (none: the top stays the top).
    void holdPlace();
    void keepPlace();
    QStyleOptionViewItem optionFor(const QModelIndex &index) const;
    QCoro::Task<> pageAfterDelay();
    // Whether older rows can still come (a page may be loading).
    bool morePossible() const;
    // Scrolls on by what the wheel asked for past the end while the next page was not in yet.
    void scrollPending();
    void dropPending();

    EmailView &m_view;
    EmailViewModel &m_vm;
    EmailMessageListModel *m_messages;
    ConversationListModel *m_groups;
    MessageListFooterProxy *m_proxy;
    MessageRowDelegate *m_messageDelegate;
    ConversationRowDelegate *m_conversationDelegate;
    QAbstractItemDelegate *m_dispatch;
    bool m_conversations = false;
    bool m_pressOnControl = false;
    bool m_pageScheduled = false;
    bool m_pageIsAutomatic = true;
    qsizetype m_displayedAtPage = -1;
    PagingGate m_gate;
    std::optional<QUuid> m_anchor;
    int m_anchorTop = 0;
    bool m_toTop = true; // a new folder: its first row at the top until the user scrolls
    int m_pendingReveal = -1;
    bool m_placing = false;      // the list itself scrolls (not the user)
    bool m_pointerRests = false; // the pointer moved over the rows since the keys last moved them
    int m_scrollTarget = -1;     // where the wheel asked to go past the loaded rows (scroll bar value)
    bool m_userAsksMore = false; // the user scrolled or pressed End at the end of the list
};

// The row menu of the list (the message context menu of the window's actions); none: no menu.
using MessageMenuCreator = std::function<QMenu *(EmailView &view, const EmailMessage &message, QWidget *parent)>;
void setMessageMenuCreator(MessageMenuCreator creator);

} // namespace orvelle::ui
