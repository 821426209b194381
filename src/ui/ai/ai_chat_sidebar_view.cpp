/*
 * Shows one AIChatSession as a column of bubbles over an input row, and keeps no conversation of
 * its own: user actions go to the session, and its signals bring the view up to date.
 * messagesChanged rebuilds the whole list, pieceAppended writes into a bubble that is already
 * there, found by message id, and loadingChanged refreshes the input row alone. Since a rebuild
 * drops the old rows, the id maps and the prompt list are cleared with them and filled again as
 * the new rows are made.
 */
#include "ui/ai/ai_chat_sidebar_view.h"

#include "preferences/user_preferences.h"
#include "ui/ai/chat_bubble.h"
#include "ui/ai/chat_input_field.h"
#include "ui/ai/chat_panel_parts.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// The scope menu's button: the scope's symbol and title and, after them, its own "chevron.down"
// in place of the style's corner arrow.
class ScopeMenuButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

    // Reserves the 12 pixels that paintEvent takes from the label, so a base hint of 100 becomes
    // 112 and the title is not cut.
    QSize sizeHint() const override
    {
        QSize hint = QToolButton::sizeHint();
        hint.rwidth() += chevronSize + chevronGap;
        return hint;
    }

protected:
    void initStyleOption(QStyleOptionToolButton *option) const override
    {
        QToolButton::initStyleOption(option);
        // The flag is what makes the style draw its own arrow. Clearing it here changes the
        // drawing alone; the menu still belongs to the button and opens as before.
        option->features &= ~QStyleOptionToolButton::HasMenu;
    }

    void paintEvent(QPaintEvent *) override
    {
        QStylePainter p(this);
        QStyleOptionToolButton opt;
        initStyleOption(&opt);
        // The frame over the whole button, the label left of the chevron.
        QStyleOptionToolButton frame = opt;
        // Common styles draw the label as part of this complex control, so text and icon are
        // emptied for the frame pass; otherwise they would appear twice, once at full width and
        // once beside the chevron.
        frame.text.clear();
        frame.icon = QIcon();
        p.drawComplexControl(QStyle::CC_ToolButton, frame);
        QStyleOptionToolButton label = opt;
        // At a width of 112 the label gets pixels 0 to 99. QRect::right() is the last pixel
        // inside, so right() + 1 puts the chevron at 100 to 107, and the gap of 4 is left at the
        // trailing edge.
        label.rect.setWidth(opt.rect.width() - chevronSize - chevronGap);
        p.drawControl(QStyle::CE_ToolButtonLabel, label);
        const QRect chevron(label.rect.right() + 1, (height() - chevronSize) / 2, chevronSize, chevronSize);
        p.drawPixmap(chevron,
                     symbolIcon(QStringLiteral("chevron.down"))
                         .pixmap(chevronSize, chevronSize, isEnabled() ? QIcon::Normal : QIcon::Disabled));
    }

private:
    // sizeHint and paintEvent must use the same two sizes, or the room reserved and the room drawn
    // no longer agree.
    static constexpr int chevronSize = 8;
    static constexpr int chevronGap = 4;
};

} // namespace

void QtClipboard::setPlainText(const QString &text)
{
    // Only text/plain: an answer never goes out as HTML.
    auto *data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), text.toUtf8());
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

QtClipboard &QtClipboard::shared()
{
    // Made at the first call and kept until the program ends, so the copy handlers can refer to it
    // without owning it.
    static QtClipboard clipboard;
    return clipboard;
}

// The session is a child of the view and ends with it. The widgets come first, then the
// connections, and rebuild() last, because it uses the list, the scroll area, the scope button and
// the send button.
AIChatSidebarView::AIChatSidebarView(EmailMessage message, RuleCommandExecutor *rules, EmailQAService *qa,
                                     bool offersReply, QWidget *parent)
    : QWidget(parent), m_session(new AIChatSession(std::move(message), rules, qa, this)), m_offersReply(offersReply)
{
    const SkinColors colors = SkinColors::current();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(8);
    QLabel *icon = plainLabel(QString(), this);
    setSymbolPixmap(icon, QStringLiteral("sparkles"), 14);
    header->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("chat.sidebar.title"), QStringLiteral("AI 助手")), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    m_scope = new ScopeMenuButton(this);
    m_scope->setPopupMode(QToolButton::InstantPopup);
    m_scope->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_scope->setAutoRaise(true);
    auto *menu = new QMenu(m_scope);
    for (const AIChatScope &scope : m_session->availableScopes()) {
        QAction *action = menu->addAction(symbolIcon(scope.icon()), menuText(scope.title()));
        // The scope is captured by value, since the loop variable refers into a list that is gone
        // when the action fires. The scopes are read once, here, so the menu stays as built for
        // the life of the view.
        connect(action, &QAction::triggered, this, [this, scope] { m_session->selectScope(scope); });
    }
    m_scope->setMenu(menu);
    header->addWidget(m_scope);
    layout->addLayout(header);
    layout->addWidget(horizontalRule(this));

    const ChatScroll scroll = addChatScroll(layout, this, 12, 12);
    m_scroll = scroll.scroll;
    m_list = scroll.list;
    layout->addWidget(horizontalRule(this));

    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(12, 10, 12, 10);
    inputRow->setSpacing(8);
    m_input = new ChatInputField(this);
    m_input->setPlaceholderText(text(QStringLiteral("chat.input.placeholder"), QStringLiteral("输入问题…")));
    m_input->setAccessibleName(m_input->placeholderText());
    inputRow->addWidget(m_input, 1);
    m_send = new QToolButton(this);
    m_send->setAutoRaise(true);
    m_send->setIconSize(QSize(22, 22));
    m_send->setAccessibleName(text(QStringLiteral("chat.send"), QStringLiteral("发送")));
    inputRow->addWidget(m_send);
    layout->addLayout(inputRow);

    // Animates the scroll bar through its "value" property. scrollToBottom sets both ends before
    // each run, so none are given here.
    m_scrollAnimation = new QPropertyAnimation(m_scroll->verticalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(150);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);

    connect(m_input, &ChatInputField::textEdited, this, [this](const QString &t) {
        // The session gets the text first, because refreshInput then asks it whether the button
        // can be pressed.
        m_session->inputText = t;
        refreshInput();
    });
    // Used by Return and by the button. After sending, the field is set from the session's
    // inputText, so it shows what the session left there: an emptied text clears the field, a text
    // it kept stays for the user.
    const auto send = [this] {
        m_session->inputText = m_input->text();
        m_session->send();
        m_input->setText(m_session->inputText);
        refreshInput();
    };
    connect(m_input, &ChatInputField::returnPressed, this, send);
    // While an answer streams the button is its stop.
    connect(m_send, &QToolButton::clicked, this, [this, send] {
        // This check belongs to the button alone. Return goes straight to send and does not call
        // stop() here.
        if (m_session->isLoading()) {
            m_session->stop();
            refreshInput();
            return;
        }
        send();
    });
    connect(m_session, &AIChatSession::messagesChanged, this, &AIChatSidebarView::rebuild);
    connect(m_session, &AIChatSession::loadingChanged, this, &AIChatSidebarView::refreshInput);
    // Writes into the existing bubble, so a streamed answer does not rebuild the list for each
    // piece. An id without a bubble gives null and the piece is not drawn. The thinking text goes
    // along because messageRow puts it into an empty streaming bubble, where it is no part of the
    // answer.
    connect(m_session, &AIChatSession::pieceAppended, this, [this](const QUuid &id, const QString &piece) {
        if (ChatBubbleText *bubble = m_texts.value(id))
            appendStreamedPiece(bubble, text(QStringLiteral("chat.thinking"), QStringLiteral("思考中…")), piece);
    });
    connect(m_session, &AIChatSession::scrollToBottomRequested, this, &AIChatSidebarView::scrollToBottom);
    Q_UNUSED(colors);
    // The first fill is done by hand, as the signals above report later changes only.
    rebuild();
}

// m_send is null until the constructor has made the input row, and a change event may come before
// that.
void AIChatSidebarView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The send symbol is drawn in the skin's colours.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_send)
        refreshInput();
}

// Brings the scope button and the send button in line with the session. It only reads the session,
// so it can be called after any change.
void AIChatSidebarView::refreshInput()
{
    const AIChatScope &scope = m_session->selectedScope();
    m_scope->setIcon(symbolIcon(scope.icon()));
    m_scope->setText(scope.title());
    m_scope->setAccessibleName(scope.title());
    // The symbol in the accent colour while it can be pressed, else in the secondary colour, faint.
    const QString symbol =
        m_session->isLoading() ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up.circle.fill");
    const int size = m_send->iconSize().width();
    QColor faint = palette().color(QPalette::PlaceholderText);
    faint.setAlphaF(0.4f);
    // One icon holds the look for both states, so setEnabled below is enough to switch between
    // accent and faint. The pixmaps are made for the current device pixel ratio.
    QIcon icon;
    icon.addPixmap(coloredSymbol(symbol, size, SkinColors::current().accent, devicePixelRatioF()), QIcon::Normal);
    icon.addPixmap(coloredSymbol(symbol, size, faint, devicePixelRatioF()), QIcon::Disabled);
    m_send->setIcon(icon);
    m_send->setAccessibleName(m_session->isLoading() ? text(QStringLiteral("chat.stop"), QStringLiteral("停止"))
                                                     : text(QStringLiteral("chat.send"), QStringLiteral("发送")));
    // One answer covers both roles of the button: the click handler can reach stop() only while
    // the button is enabled.
    m_send->setEnabled(m_session->canPressSend());
}

// Makes the list anew from the session's messages. Pointers taken earlier from bubbleText(),
// actionButtons() or quickPromptButtons() belong to the old rows and must be asked for again.
void AIChatSidebarView::rebuild()
{
    clearChatList(m_list);
    m_texts.clear();
    m_actions.clear();
    m_prompts.clear();
    QWidget *content = m_scroll->widget();
    const QColor accent = SkinColors::current().accent;
    // With no messages the loop below adds nothing, so the list holds either the prompts or the
    // rows, not both.
    if (m_session->messages().isEmpty())
        addEmptyState(content, accent);
    for (const AIChatMessage &m : m_session->messages())
        m_list->addWidget(messageRow(m, content, accent));
    // The stretch takes the spare height, which keeps a short conversation at the top.
    m_list->addStretch(1);
    refreshInput();
}

void AIChatSidebarView::addEmptyState(QWidget *content, const QColor &accent)
{
    QLabel *empty =
        plainLabel(text(QStringLiteral("chat.empty.title"), QStringLiteral("可以问我关于这封邮件的任何问题")), content);
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    empty->setForegroundRole(QPalette::PlaceholderText);
    m_list->addSpacing(20);
    m_list->addWidget(empty);
    for (const QString &prompt : AIChatSession::quickPrompts()) {
        auto *button = new QPushButton(symbolIcon(QStringLiteral("text.bubble")), prompt, content);
        button->setFlat(true);
        button->setAccessibleName(prompt);
        // QString::arg replaces each place of the lowest marker, so red, green and blue are given
        // once and used twice. An accent of #007aff gives rgba(0,122,255,15) for the background,
        // about 6 % opaque, and rgba(0,122,255,31) for the border, about 12 %.
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 7px 10px; border-radius: 8px; "
                                             "color: %1; background: rgba(%2,%3,%4,15); border: 0.5px solid "
                                             "rgba(%2,%3,%4,31); }")
                                  .arg(accent.name())
                                  .arg(accent.red())
                                  .arg(accent.green())
                                  .arg(accent.blue()));
        connect(button, &QPushButton::clicked, this, [this, prompt] {
            m_session->sendQuickPrompt(prompt);
            m_input->setText(m_session->inputText);
            refreshInput();
        });
        m_list->addWidget(button);
        m_prompts.append(button);
    }
}

// Builds one row and enters its bubble in m_texts. The assistant's avatar stands before the text
// and the user's after it; a message of another role would get none.
QWidget *AIChatSidebarView::messageRow(const AIChatMessage &m, QWidget *content, const QColor &accent)
{
    auto *row = new QWidget(content);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    const bool user = m.role == AIChatMessage::Role::user;
    if (m.role == AIChatMessage::Role::assistant) {
        QLabel *avatar = plainLabel(QString(), row);
        setSymbolPixmap(avatar, QStringLiteral("sparkles"), 12);
        avatar->setFixedSize(20, 20);
        rowLayout->addWidget(avatar, 0, Qt::AlignTop);
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    // The thinking text needs both conditions: a finished message without content shows an empty
    // bubble.
    const QString shown = m.content.isEmpty() && m.isStreaming
        ? text(QStringLiteral("chat.thinking"), QStringLiteral("思考中…"))
        : m.content;
    auto *bubble = new ChatBubbleText(shown, row);
    QFont font = bubble->font();
    font.setPixelSize(13);
    bubble->setFont(font);
    // The accent is written in as a fixed colour, the one passed for this rebuild, and the text
    // colour is chosen to be readable on it.
    bubble->setStyleSheet(user ? QStringLiteral("QPlainTextEdit { color: %1; background: %2; border-radius: 12px; }")
                                     .arg(readableOn(accent).name(), accent.name())
                               : QStringLiteral("QPlainTextEdit { background: palette(base); border-radius: 12px; }"));
    column->addWidget(bubble);
    // This entry is how a streamed piece finds its bubble. A second message with the same id would
    // replace it.
    m_texts.insert(m.id, bubble);
    // A row made while the answer streams has no actions; they come with a row built after
    // isStreaming has turned false.
    if (m.role == AIChatMessage::Role::assistant && !m.content.isEmpty() && !m.isStreaming)
        column->addLayout(messageActions(m, row));
    rowLayout->addLayout(column, 1);
    if (user) {
        QLabel *avatar = plainLabel(QString(), row);
        setSymbolPixmap(avatar, QStringLiteral("person.circle.fill"), 12);
        avatar->setFixedSize(20, 20);
        rowLayout->addWidget(avatar, 0, Qt::AlignTop);
    }
    return row;
}

QHBoxLayout *AIChatSidebarView::messageActions(const AIChatMessage &m, QWidget *row)
{
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto *copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc")),
                                 text(QStringLiteral("chat.action.copy"), QStringLiteral("复制")), row);
    copy->setFlat(true);
    copy->setFont(textStyleFont(TextStyle::caption2));
    copy->setAccessibleName(copy->text());
    const QUuid id = m.id;
    // Copy passes the id, so the session looks the message up at the click. The reply button below
    // instead carries the text as it was when the row was built.
    connect(copy, &QPushButton::clicked, this, [this, id] { m_session->copy(id, QtClipboard::shared()); });
    actions->addWidget(copy);
    QList<QPushButton *> buttons{copy};
    if (m_offersReply) {
        auto *reply = new QPushButton(symbolIcon(QStringLiteral("arrowshape.turn.up.left")),
                                      text(QStringLiteral("chat.action.useAsReply"), QStringLiteral("用作回复")), row);
        reply->setFlat(true);
        reply->setFont(textStyleFont(TextStyle::caption2));
        reply->setAccessibleName(reply->text());
        const QString content = m.content;
        connect(reply, &QPushButton::clicked, this, [this, content] { Q_EMIT replyRequested(content); });
        actions->addWidget(reply);
        buttons.append(reply);
    }
    actions->addStretch(1);
    // The order is fixed: copy first, then "use as reply" if the host offers it.
    m_actions.insert(m.id, buttons);
    return actions;
}

// Runs from the present position to the present maximum. If the bar is at 600 on its way from 300
// to 900 and the maximum has grown to 950, the new run goes from 600 to 950 without a jump.
void AIChatSidebarView::scrollToBottom()
{
    if (m_session->messages().isEmpty())
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // One running scroll, restarted towards the new bottom; never a queue of them.
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(bar->maximum());
    m_scrollAnimation->start();
}

} // namespace orvelle::ui
