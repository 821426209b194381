/*
 * Shows a conversation as a header and a column of message cards, and creates card widgets just
 * for the range scrolled into view. contentHeight() adds up measured and estimated heights into
 * m_tops, relayout() places the cards that exist, and buildVisible() creates the ones in range and
 * lays out again, since real heights replace estimates. A card is open when its id is in
 * m_expanded or its message is selected in the view model; refresh() carries that state to the
 * built cards. m_laying silences the scroll bar's handler while the layout code itself moves or
 * resizes things.
 */
#include "ui/reader/conversation_detail_view.h"

#include "followup/action_item_dates.h"
#include "platform/clock.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Counts the cards constructed by all views in the process and is not lowered when a card is
// deleted.
int builtCount = 0;

QLabel *line(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    // Lets clicks fall through to the header button beneath; otherwise a click on the text could
    // miss it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void shade(QLabel *label, double alpha)
{
    QPalette p = label->palette();
    QColor c = p.color(QPalette::WindowText);
    // Sets the alpha outright instead of multiplying it, so shading a label twice leaves just the
    // last value.
    c.setAlphaF(float(alpha));
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

void scaleFont(QWidget *w, double factor, bool bold = false)
{
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * factor);
    f.setBold(bold);
    w->setFont(f);
}

int layoutHeight(QLayout *l, int width)
{
    // A layout with wrapped text needs the width to tell its height; without any, the size hint is
    // enough.
    return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
}

// The card's header: one button over its whole row, tinted while the message is selected.
class CardHeader : public QAbstractButton
{
public:
    explicit CardHeader(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("conversationCardHeader"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // The header keeps the height its texts need, and extra card height goes elsewhere.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Paints just the wash and the focus frame. The texts are child labels, which Qt draws on
        // top of this.
        QPainter p(this);
        if (m_selected) {
            QColor wash = palette().color(QPalette::Highlight);
            wash.setAlphaF(0.08f);
            p.fillRect(rect(), wash);
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1));
            // A one-pixel pen draws the right and bottom edges just outside the given rectangle,
            // so it is shrunk by one to stay inside the widget.
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

private:
    bool m_selected = false;
};

// The unread dot: accent when unread, clear when read.
class UnreadDot : public QWidget
{
public:
    explicit UnreadDot(QWidget *parent) : QWidget(parent)
    {
        // The size is the same for read messages, where nothing is painted, so the sender does not
        // shift when a message is read.
        setFixedSize(6, 6);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setUnread(bool unread)
    {
        m_unread = unread;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_unread)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawEllipse(rect());
    }

private:
    bool m_unread = false;
};
} // namespace

// Compares local calendar days, not elapsed hours. With now at 2 May 2024, a mail of that day at
// 09:05 shows "09:05", one of 30 April at 18:20 shows "4/30 18:20", and one of 31 December 2023
// shows "2023/12/31", without a time.
QString conversationCardDate(const QDateTime &date, const QDateTime &now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return formatIcuPattern(date, QStringLiteral("HH:mm"));
    if (day.year() == today.year())
        return formatIcuPattern(date, QStringLiteral("M/d HH:mm"));
    return formatIcuPattern(date, QStringLiteral("yyyy/M/d"));
}

QString conversationContactName(const EmailContact &contact)
{
    // A name that is present but empty counts as missing and gives way to the address.
    return contact.name && !contact.name->isEmpty() ? *contact.name : contact.email;
}

QString conversationRecipients(const QList<EmailContact> &to)
{
    QStringList names;
    // Names the first three recipients at most; further ones are dropped without a mark, and an
    // empty list gives an empty string.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, to.size()); ++i)
        names << conversationContactName(to.at(i));
    return names.join(QStringLiteral(", "));
}

// ---- Card ----

ConversationMessageRow::ConversationMessageRow(const EmailMessage &message, bool isExpanded, bool isSelected,
                                               QWidget *parent)
    : QWidget(parent), m_message(message), m_expanded(isExpanded), m_selected(isSelected)
{
    // Creates the whole widget tree with empty labels, including the details of a collapsed card;
    // bind() at the end fills it. Later changes therefore go through bind() alone and create no
    // widgets.
    ++builtCount;
    setObjectName(QStringLiteral("conversationCard"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    m_header = new CardHeader(this);
    auto *h = new QHBoxLayout(m_header);
    h->setContentsMargins(16, 8, 16, 8);
    h->setSpacing(10);
    m_dot = new UnreadDot(m_header);
    h->addWidget(m_dot, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *top = new QHBoxLayout;
    m_sender = line(QString(), m_header);
    m_sender->setObjectName(QStringLiteral("conversationSender"));
    // With the Ignored policy the name's length does not count as a wish for width, so a long
    // sender is cut off instead of pushing the date and chevron out.
    m_sender->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(m_sender, 1);
    m_date = line(QString(), m_header);
    m_date->setObjectName(QStringLiteral("conversationDate"));
    scaleFont(m_date, 0.9);
    shade(m_date, 0.6);
    top->addWidget(m_date);
    m_chevron = line(QString(), m_header);
    m_chevron->setFixedSize(12, 12);
    top->addWidget(m_chevron);
    texts->addLayout(top);
    m_preview = line(QString(), m_header);
    m_preview->setObjectName(QStringLiteral("conversationPreview"));
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scaleFont(m_preview, 0.9);
    shade(m_preview, 0.45);
    texts->addWidget(m_preview);
    h->addLayout(texts, 1);
    v->addWidget(m_header);
    connect(m_header, &QAbstractButton::clicked, this, &ConversationMessageRow::tapped);

    m_details = new QWidget(this);
    auto *d = new QVBoxLayout(m_details);
    // 32 is the header's 16-pixel margin plus the 6-pixel dot and the 10-pixel spacing, which
    // lines the details up with the sender. The rule under the card uses the same inset.
    d->setContentsMargins(32, 0, 32, 12);
    d->setSpacing(8);
    m_recipientsRow = new QWidget(m_details);
    auto *r = new QHBoxLayout(m_recipientsRow);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(4);
    QLabel *toLabel = plainLabel(text(QStringLiteral("email.to.label")), m_recipientsRow);
    scaleFont(toLabel, 0.9);
    shade(toLabel, 0.45);
    r->addWidget(toLabel);
    m_recipients = plainLabel(QString(), m_recipientsRow);
    m_recipients->setObjectName(QStringLiteral("conversationRecipients"));
    m_recipients->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scaleFont(m_recipients, 0.9);
    shade(m_recipients, 0.65);
    r->addWidget(m_recipients, 1);
    d->addWidget(m_recipientsRow);
    m_body = plainLabel(QString(), m_details);
    m_body->setObjectName(QStringLiteral("conversationBody"));
    // Word wrap makes the card's height depend on its width, which is why cardHeight() takes one.
    m_body->setWordWrap(true);
    m_body->setContentsMargins(0, 4, 0, 0);
    d->addWidget(m_body);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(16);
    m_reply = new QToolButton(m_details);
    m_reply->setObjectName(QStringLiteral("conversationReply"));
    m_reply->setAutoRaise(true);
    m_reply->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_reply->setIcon(symbolIcon(QStringLiteral("arrowshape.turn.up.left")));
    m_reply->setText(text(QStringLiteral("email.reply")));
    connect(m_reply, &QToolButton::clicked, this, &ConversationMessageRow::replyRequested);
    buttons->addWidget(m_reply);
    m_forward = new QToolButton(m_details);
    m_forward->setObjectName(QStringLiteral("conversationForward"));
    m_forward->setAutoRaise(true);
    m_forward->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_forward->setIcon(symbolIcon(QStringLiteral("arrowshape.turn.up.right")));
    m_forward->setText(text(QStringLiteral("email.forward")));
    connect(m_forward, &QToolButton::clicked, this, &ConversationMessageRow::forwardRequested);
    buttons->addWidget(m_forward);
    buttons->addStretch(1);
    d->addLayout(buttons);
    v->addWidget(m_details);

    auto *rule = new QWidget(this);
    auto *ruleRow = new QHBoxLayout(rule);
    ruleRow->setContentsMargins(32, 0, 0, 0);
    auto *divider = new QFrame(rule);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    ruleRow->addWidget(divider);
    v->addWidget(rule);
    bind();
}

void ConversationMessageRow::setMessage(const EmailMessage &message)
{
    // Replaces the content and keeps the open and selected state.
    m_message = message;
    bind();
}

void ConversationMessageRow::setState(bool isExpanded, bool isSelected)
{
    // The view calls this on every built card at each refresh, so an unchanged card returns before
    // any relabelling.
    if (isExpanded == m_expanded && isSelected == m_selected)
        return;
    m_expanded = isExpanded;
    m_selected = isSelected;
    bind();
}

// Asks the layout directly and not the widget's current geometry, so the view can measure a card
// before it is placed. Hidden parts, such as the details of a collapsed card, do not count.
int ConversationMessageRow::cardHeight(int width) const
{
    return layoutHeight(layout(), width);
}

// Brings every part of the card in line with m_message and the two flags. It can run any number of
// times, because it sets values and adds nothing. The two casts hold because the constructor
// creates exactly these types.
void ConversationMessageRow::bind()
{
    const EmailMessage &m = m_message;
    static_cast<UnreadDot *>(m_dot)->setUnread(!m.isRead);
    static_cast<CardHeader *>(m_header)->setSelected(m_selected);
    m_sender->setText(conversationContactName(m.from));
    QFont f = m_sender->font();
    f.setBold(!m.isRead);
    m_sender->setFont(f);
    m_date->setText(conversationCardDate(m.date, clock::now()));
    setSymbolPixmap(m_chevron, m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 12);
    QString preview = m.preview;
    // Line breaks would make the label taller. On one line, collapsed cards need about the same
    // height, which the view's single m_collapsedHeight relies on.
    preview.replace(u'\n', u' ');
    m_preview->setText(preview);
    m_preview->setVisible(!m_expanded);
    m_header->setAccessibleName(conversationContactName(m.from) + u' ' + m_date->text());
    m_details->setVisible(m_expanded);
    // A collapsed card leaves its hidden details as they were. Opening it goes through setState(),
    // which binds again and fills them.
    if (!m_expanded)
        return;
    m_recipientsRow->setVisible(!m.to.isEmpty());
    m_recipients->setText(conversationRecipients(m.to));
    // Without a text body the preview stands in for it, dimmed and not selectable, so it can be
    // told from the real text.
    const bool hasText = m.textBody && !m.textBody->isEmpty();
    m_body->setText(hasText ? *m.textBody : m.preview);
    m_body->setTextInteractionFlags(hasText ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                            : Qt::NoTextInteraction);
    QPalette p = m_body->palette();
    // Starts from the row's colour, not the label's, so the alpha set by an earlier bind has no
    // influence.
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(hasText ? 1.0f : 0.65f);
    p.setColor(QPalette::WindowText, ink);
    m_body->setPalette(p);
}

// ---- View ----

int ConversationDetailView::cardsBuilt()
{
    return builtCount;
}

ConversationDetailView::ConversationDetailView(const ConversationGroup &conversation, EmailViewModel &viewModel,
                                               QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_group(conversation)
{
    // Sets up the scroll area and the header but no cards. They are created when a show, resize,
    // scroll or refresh leads to buildVisible().
    setObjectName(QStringLiteral("conversationDetail"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content widget has no layout of its own: relayout() sizes it and sets each card's
    // geometry by hand.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is shown by relayout(), only when the cards overflow.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("conversationCards"));
    m_scroll->setWidget(m_content);
    v->addWidget(m_scroll);

    m_headerBox = new QWidget(m_content);
    auto *hv = new QVBoxLayout(m_headerBox);
    hv->setContentsMargins(0, 8, 0, 0);
    hv->setSpacing(8);
    m_subject = plainLabel(QString(), m_headerBox);
    m_subject->setObjectName(QStringLiteral("conversationSubject"));
    m_subject->setWordWrap(true);
    m_subject->setContentsMargins(16, 0, 16, 0);
    m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scaleFont(m_subject, 1.35, true);
    hv->addWidget(m_subject);
    auto *counts = new QHBoxLayout;
    counts->setContentsMargins(16, 0, 16, 0);
    counts->setSpacing(12);
    const auto iconLabel = [this](const QString &symbol) {
        QLabel *icon = plainLabel(QString(), m_headerBox);
        setSymbolPixmap(icon, symbol, 12);
        return icon;
    };
    QLabel *bubbles = iconLabel(QStringLiteral("bubble.left.and.bubble.right"));
    counts->addWidget(bubbles);
    m_count = plainLabel(QString(), m_headerBox);
    m_count->setObjectName(QStringLiteral("conversationCount"));
    scaleFont(m_count, 0.9);
    shade(m_count, 0.65);
    counts->addWidget(m_count);
    QLabel *envelope = iconLabel(QStringLiteral("envelope.badge"));
    envelope->setObjectName(QStringLiteral("conversationUnreadIcon"));
    counts->addWidget(envelope);
    m_unread = plainLabel(QString(), m_headerBox);
    m_unread->setObjectName(QStringLiteral("conversationUnread"));
    scaleFont(m_unread, 0.9);
    QPalette up = m_unread->palette();
    up.setColor(QPalette::WindowText, QColor(0x1E, 0x6F, 0xE6));
    m_unread->setPalette(up);
    counts->addWidget(m_unread);
    counts->addStretch(1);
    hv->addLayout(counts);
    auto *divider = new QFrame(m_headerBox);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    hv->addWidget(divider);

    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Scrolling by the user brings new cards into range. Movements caused by relayout() or
        // centre() are skipped, as their callers build the cards themselves, and reacting here
        // would nest one layout in another.
        if (!m_laying)
            buildVisible();
    });
    bindHeader();
    // m_tops runs parallel to the messages, and contentHeight() writes it by index, so it must
    // have their length before any layout.
    m_tops.resize(m_group.messages.size());
}

ConversationDetailView::~ConversationDetailView() = default;

void ConversationDetailView::bindHeader()
{
    m_subject->setText(m_group.subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : m_group.subject);
    m_count->setText(format(countedText(QStringLiteral("conversation.message_count"), m_group.messageCount()),
                            int(m_group.messageCount())));
    const bool unread = m_group.unreadCount >= 1;
    m_unread->setText(unread ? format(text(QStringLiteral("conversation.unread_count")), m_group.unreadCount)
                             : QString());
    m_unread->setVisible(unread);
    // The icon is not kept as a member but found by its object name, so this string and the one in
    // the constructor must stay the same.
    m_headerBox->findChild<QLabel *>(QStringLiteral("conversationUnreadIcon"))->setVisible(unread);
}

void ConversationDetailView::setConversation(const ConversationGroup &conversation)
{
    // Compared before m_group is overwritten, as the old id is gone afterwards.
    const bool another = conversation.id != m_group.id;
    m_group = conversation;
    if (another) {
        // Another conversation starts afresh: its cards, open ids and measured height have nothing
        // to do with the previous one.
        qDeleteAll(m_cards);
        m_cards.clear();
        m_expanded.clear();
        m_collapsedHeight = 0;
    } else {
        // For an update of the same conversation the built cards are kept, so open messages and
        // their widgets survive. Changed messages are bound again, and cards whose message has
        // gone are deleted. New messages get a card when they come into view.
        QSet<QUuid> present;
        for (const EmailMessage &m : std::as_const(m_group.messages)) {
            present.insert(m.id);
            if (ConversationMessageRow *card = m_cards.value(m.id))
                if (!(card->message() == m))
                    card->setMessage(m);
        }
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            if (present.contains(it.key())) {
                ++it;
            } else {
                delete it.value();
                // erase() returns the next position, so the loop advances in just one of its two
                // branches.
                it = m_cards.erase(it);
            }
        }
    }
    m_tops.resize(m_group.messages.size());
    bindHeader();
    // While the view is hidden the opening expansion is left to showEvent(), when the viewport has
    // a real size to centre in.
    if (another && isVisible())
        openingExpansion();
    else
        refresh();
}

bool ConversationDetailView::isExpanded(const QUuid &id) const
{
    // The selected message is open even when it was not tapped here. With no selection the empty
    // optional equals no id.
    return m_expanded.contains(id) || m_viewModel.selectedMessageId() == id;
}

void ConversationDetailView::refresh()
{
    const std::optional<QUuid> selected = m_viewModel.selectedMessageId();
    // The states come first because opening or closing changes heights. relayout() then moves the
    // cards, and buildVisible() fills the gap when shrunken cards let others into view.
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
        it.value()->setState(isExpanded(it.key()), selected == it.key());
    relayout();
    buildVisible();
}

void ConversationDetailView::tap(const QUuid &messageId)
{
    // remove() also tells whether the id was in the set, so one call both tests and takes it out.
    if (m_expanded.remove(messageId)) {
        refresh();
        return;
    }
    // Stored before selectMessage(), so anything that asks isExpanded() during that call already
    // gets the new state.
    m_expanded.insert(messageId);
    for (const EmailMessage &m : std::as_const(m_group.messages))
        if (m.id == messageId) {
            m_viewModel.selectMessage(m);
            break;
        }
    refresh();
}

void ConversationDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Expanding again then would scroll the reader away from their place.
    if (!event->spontaneous())
        openingExpansion();
}

void ConversationDetailView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the texts differently, so the heights are computed anew before looking for
    // cards that a larger viewport uncovers.
    relayout();
    buildVisible();
}

void ConversationDetailView::openingExpansion()
{
    const QList<EmailMessage> &messages = m_group.messages;
    // Searches from the end, so the last unread message in list order is opened and centred. With
    // read, unread, unread, read, that is index 2.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (!messages.at(i).isRead) {
            m_expanded.insert(messages.at(i).id);
            // Straight to the card: nothing is built at the old scroll position first.
            const std::optional<QUuid> selected = m_viewModel.selectedMessageId();
            for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
                it.value()->setState(isExpanded(it.key()), selected == it.key());
            centre(int(i));
            return;
        }
    }
    // With everything read the last message is opened but the view is not scrolled to it. An empty
    // conversation just refreshes its layout.
    if (!messages.isEmpty())
        m_expanded.insert(messages.constLast().id);
    refresh();
}

// Uses the best height known: that of the built card, else the one measured on a collapsed card,
// else an estimate from the font. With a 16-pixel line the estimate is 32 + 2 + 16 + 1 = 51. A
// message without a card is taken as collapsed even if it is marked open, until it is built.
int ConversationDetailView::heightOf(int index) const
{
    const QUuid id = m_group.messages.at(index).id;
    if (ConversationMessageRow *card = m_cards.value(id))
        return card->cardHeight(m_width);
    if (m_collapsedHeight > 0)
        return m_collapsedHeight;
    // Until a collapsed card is measured: two lines, the header's padding and the divider.
    return fontMetrics().height() * 2 + 2 + 16 + 1;
}

// Returns the total height and, on the way, stores the width and each card's top, which the other
// layout methods read. With a 60-pixel header and two cards of 51, the tops are 61 and 113, and
// the result is 165 + 8 = 173.
int ConversationDetailView::contentHeight(int width)
{
    // Stored first, because heightOf() measures the built cards at m_width.
    m_width = width;
    const int headerHeight = layoutHeight(m_headerBox->layout(), width);
    // The stack's spacing of 1 between the header and the cards and between cards.
    int y = headerHeight + 1;
    for (int i = 0; i < m_group.messages.size(); ++i) {
        m_tops[i] = y;
        y += heightOf(i) + 1;
    }
    return y + 8;
}

void ConversationDetailView::relayout()
{
    // Changing the bar or resizing the content can move the scroll value, and its signal would
    // call buildVisible() in the middle of the layout.
    m_laying = true;
    // The vertical bar only when the cards overflow at the full width (narrower, they only grow).
    const QRect area = m_scroll->contentsRect();
    const int bar = m_scroll->verticalScrollBar()->sizeHint().width();
    int height = contentHeight(area.width());
    const bool overflow = height > area.height();
    // The second call overwrites m_width and m_tops with those for the narrower column; the
    // placement below depends on the last call having used the final width.
    if (overflow)
        height = contentHeight(area.width() - bar);
    const Qt::ScrollBarPolicy policy = overflow ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (m_scroll->verticalScrollBarPolicy() != policy)
        m_scroll->setVerticalScrollBarPolicy(policy);
    m_headerBox->setGeometry(0, 0, m_width, layoutHeight(m_headerBox->layout(), m_width));
    // Cards without a widget are left as gaps, so that the scroll range covers the whole
    // conversation from the start.
    for (int i = 0; i < m_group.messages.size(); ++i)
        if (ConversationMessageRow *card = m_cards.value(m_group.messages.at(i).id))
            card->setGeometry(0, m_tops.at(i), m_width, heightOf(i));
    m_content->resize(m_width, height);
    m_laying = false;
}

// Creates the card for a message that has none yet. It gets its position from the next relayout(),
// so callers must lay out after building.
ConversationMessageRow *ConversationDetailView::buildCard(int index)
{
    const EmailMessage message = m_group.messages.at(index);
    const QUuid id = message.id;
    auto *card = new ConversationMessageRow(message, isExpanded(id), m_viewModel.selectedMessageId() == id, m_content);
    connect(card, &ConversationMessageRow::tapped, this, [this, id] { tap(id); });
    // The message is read from the card at the time of the click, so a reply after setMessage()
    // uses the current version.
    connect(card, &ConversationMessageRow::replyRequested, this,
            [this, card] { Q_EMIT replyRequested(card->message()); });
    connect(card, &ConversationMessageRow::forwardRequested, this,
            [this, card] { Q_EMIT forwardRequested(card->message()); });
    m_cards.insert(id, card);
    // The first collapsed card built sets the height assumed for the ones still missing, in place
    // of the font estimate.
    if (m_collapsedHeight == 0 && !card->isExpanded())
        m_collapsedHeight = card->cardHeight(m_width);
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    card->show();
    return card;
}

// Relies on m_tops from an earlier relayout(). It stops as soon as a pass builds nothing, and
// after four passes in any case.
void ConversationDetailView::buildVisible()
{
    // A few passes: a built card's real height moves the ones below it.
    for (int pass = 0; pass < 4; ++pass) {
        const int viewport = m_scroll->viewport()->height();
        const int from = m_scroll->verticalScrollBar()->value();
        const int to = from + viewport;
        bool built = false;
        for (int i = 0; i < m_group.messages.size(); ++i) {
            const int top = m_tops.at(i);
            // The tops ascend, so no later card can be in range. With the view from 300 to 700 and
            // cards 51 high, the one at 240 ends at 291 and is skipped, the one at 292 ends at 343
            // and is built, and the one at 708 ends the loop.
            if (top > to)
                break;
            if (top + heightOf(i) < from || m_cards.contains(m_group.messages.at(i).id))
                continue;
            buildCard(i);
            built = true;
        }
        if (!built)
            return;
        relayout();
    }
}

// Scrolls so that the middle of the given message sits in the middle of the viewport. It repeats
// because the target is usually built only after the first scroll, and its real height then moves
// the middle.
void ConversationDetailView::centre(int index)
{
    const QUuid id = m_group.messages.at(index).id;
    for (int pass = 0; pass < 4; ++pass) {
        relayout();
        const int viewport = m_scroll->viewport()->height();
        const ConversationMessageRow *card = m_cards.value(id);
        // Without a widget the middle is worked out from the estimate: top 900 and height 51 give
        // 925, and a 400-pixel viewport then scrolls to 725. The bar clamps the value, so messages
        // near either end stay off centre.
        const int middle = card ? card->geometry().center().y() : m_tops.at(index) + heightOf(index) / 2;
        m_laying = true;
        m_scroll->verticalScrollBar()->setValue(middle - viewport / 2);
        m_laying = false;
        if (pass == 0 && m_collapsedHeight == 0) {
            // Measure a collapsed card first, so that the estimate below the target is right.
            buildCard(std::max(0, index - 1));
            // Goes back to relayout() so that the tops use the measured height before any cards
            // are built around the target.
            continue;
        }
        // Called by hand, since the scroll signal was silenced above.
        buildVisible();
    }
}

} // namespace orvelle::ui
