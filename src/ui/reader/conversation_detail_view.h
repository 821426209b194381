#pragma once
// ConversationDetailView: one conversation of the main window's list as a column of message
// cards, oldest first. A card (ConversationMessageRow) is a one-line summary, or expanded, the
// recipients, the plain-text body and reply/forward buttons. A card is expanded while its id is in
// the view's expanded set or it is the selected message. A card is built when it comes into the
// viewport (before it is painted); the others are reserved space of the collapsed height, so a
// long conversation builds a screenful, not all of it. Each time the view is shown
// (or given another conversation) the newest unread card opens and is scrolled to the centre by
// its geometry; without unread mail the newest card opens in place. Mail-derived text is plain
// text. Main thread only.
#include "model/email_message.h"
#include "viewmodel/conversation_group.h"

#include <QAbstractButton>
#include <QHash>
#include <QSet>
#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

// "HH:mm" today, "M/d HH:mm" in this year, else "yyyy/M/d" (ICU patterns, local zone).
QString conversationCardDate(const QDateTime &date, const QDateTime &now);
// The name when it is present and not empty, else the address.
QString conversationContactName(const EmailContact &contact);
// The first three recipients, joined with ", ".
QString conversationRecipients(const QList<EmailContact> &to);

class ConversationMessageRow : public QWidget
{
    Q_OBJECT
public:
    ConversationMessageRow(const EmailMessage &message, bool isExpanded, bool isSelected, QWidget *parent = nullptr);

    void setMessage(const EmailMessage &message);
    void setState(bool isExpanded, bool isSelected);
    const EmailMessage &message() const { return m_message; }
    bool isExpanded() const { return m_expanded; }
    bool isSelected() const { return m_selected; }
    QAbstractButton *headerButton() const { return m_header; }
    QToolButton *replyButton() const { return m_reply; }
    QToolButton *forwardButton() const { return m_forward; }
    QLabel *bodyLabel() const { return m_body; }
    QLabel *recipientsLabel() const { return m_recipients; }
    QLabel *dateLabel() const { return m_date; }
    // The height at that width.
    int cardHeight(int width) const;

Q_SIGNALS:
    void tapped();
    void replyRequested();
    void forwardRequested();

private:
    void bind();

    EmailMessage m_message;
    bool m_expanded = false;
    bool m_selected = false;
    QAbstractButton *m_header = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_sender = nullptr;
    QLabel *m_date = nullptr;
    QLabel *m_chevron = nullptr;
    QLabel *m_preview = nullptr;
    QWidget *m_details = nullptr;
    QWidget *m_recipientsRow = nullptr;
    QLabel *m_recipients = nullptr;
    QLabel *m_body = nullptr;
    QToolButton *m_reply = nullptr;
    QToolButton *m_forward = nullptr;
};

class ConversationDetailView : public QWidget
{
    Q_OBJECT
public:
    ConversationDetailView(const ConversationGroup &conversation, EmailViewModel &viewModel, QWidget *parent = nullptr);
    ~ConversationDetailView() override;

    // The same conversation updated (new flags, a new message) keeps the expanded set; another
    // conversation starts afresh with its opening expansion.
    void setConversation(const ConversationGroup &conversation);
    const ConversationGroup &conversation() const { return m_group; }
    const QSet<QUuid> &expandedMessageIds() const { return m_expanded; }
    // Re-reads the selection of the view model.
    void refresh();
    // The tap on a card's header.
    void tap(const QUuid &messageId);

    QScrollArea *scrollArea() const { return m_scroll; }
    // The built card of the message, or null.
    ConversationMessageRow *card(const QUuid &messageId) const { return m_cards.value(messageId); }
    int builtCardCount() const { return int(m_cards.size()); }
    QLabel *subjectLabel() const { return m_subject; }
    QLabel *unreadLabel() const { return m_unread; }
    QLabel *countLabel() const { return m_count; }
    // Cards built in this process (a probe for tests and the benchmark).
    static int cardsBuilt();

Q_SIGNALS:
    // Reply to / forward the message of that card (not necessarily the selected one).
    void replyRequested(const orvelle::EmailMessage &message);
    void forwardRequested(const orvelle::EmailMessage &message);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void bindHeader();
    void openingExpansion();
    void relayout();
    // Places the header and the card tops for a width; returns the height of the whole stack.
    int contentHeight(int width);
    void buildVisible();
    void centre(int index);
    int heightOf(int index) const;
    ConversationMessageRow *buildCard(int index);
    bool isExpanded(const QUuid &id) const;

    EmailViewModel &m_viewModel;
    ConversationGroup m_group;
    QSet<QUuid> m_expanded;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_headerBox = nullptr;
    QLabel *m_subject = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_unread = nullptr;
    QHash<QUuid, ConversationMessageRow *> m_cards;
    QList<int> m_tops;
    int m_collapsedHeight = 0;
    int m_width = 0;
    bool m_laying = false;
};

} // namespace orvelle::ui
