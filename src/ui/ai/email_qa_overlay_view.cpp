/*
 * Shows one QAConversation as a fixed-size panel and sends the user's input back to it. The frame,
 * scope chips and input row are built once, while the column of turns is thrown away and made
 * again by rebuild() whenever the conversation reports a change. Streamed pieces take a shorter
 * path: they go straight into the current streaming bubble without a rebuild. The conversation
 * holds the question text, and the field and the send button are brought in line with it after
 * each step.
 */
#include "ui/ai/email_qa_overlay_view.h"

#include "ui/ai/ai_chat_sidebar_view.h"
#include "ui/ai/chat_bubble.h"
#include "ui/ai/chat_input_field.h"
#include "ui/ai/chat_panel_parts.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

EmailQAOverlayView::EmailQAOverlayView(EmailMessage message, std::optional<QUuid> folderId, EmailQAService *qa,
                                       QWidget *parent)
    : QWidget(parent), m_conversation(new QAConversation(std::move(message), folderId, qa, this))
{
    setFixedSize(panelSize);
    // A child widget paints no background of its own by default, so the reader below would show
    // through the panel.
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    QLabel *icon = plainLabel(QString(), this);
    setSymbolPixmap(icon, QStringLiteral("sparkles"), 16);
    header->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("qa.title"), QStringLiteral("问问这封邮件")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    auto *close = new QToolButton(this);
    close->setAutoRaise(true);
    close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    close->setToolTip(text(QStringLiteral("qa.close"), QStringLiteral("关闭")));
    close->setAccessibleName(close->toolTip());
    connect(close, &QToolButton::clicked, this, &EmailQAOverlayView::dismissRequested);
    header->addWidget(close);
    layout->addLayout(header);
    layout->addWidget(horizontalRule(this));

    m_chipHolder = new QWidget(this);
    auto *scopeRow = new QHBoxLayout(m_chipHolder);
    scopeRow->setContentsMargins(16, 10, 16, 10);
    scopeRow->setSpacing(8);
    QLabel *scopeLabel = plainLabel(text(QStringLiteral("qa.scope.label"), QStringLiteral("作用范围")), m_chipHolder);
    scopeLabel->setFont(textStyleFont(TextStyle::caption));
    scopeLabel->setForegroundRole(QPalette::PlaceholderText);
    scopeRow->addWidget(scopeLabel);
    // Chips are made once, from the scopes available at construction; rebuild() only changes which
    // one is checked. Each handler captures its kind by value because the loop variable is gone by
    // the time of a click.
    for (EmailQAScopeKind kind : m_conversation->availableScopes()) {
        auto *chip = new QPushButton(symbolIcon(orvelle::icon(kind)), orvelle::title(kind), m_chipHolder);
        chip->setFlat(true);
        chip->setCheckable(true);
        chip->setFont(textStyleFont(TextStyle::caption));
        chip->setAccessibleName(chip->text());
        connect(chip, &QPushButton::clicked, this, [this, kind] { m_conversation->selectScope(kind); });
        scopeRow->addWidget(chip);
        m_chips.append(chip);
    }
    scopeRow->addStretch(1);
    m_clear = new QPushButton(text(QStringLiteral("qa.clear.history"), QStringLiteral("清空对话")), m_chipHolder);
    m_clear->setFlat(true);
    m_clear->setFont(textStyleFont(TextStyle::caption));
    m_clear->setAccessibleName(m_clear->text());
    connect(m_clear, &QPushButton::clicked, this, [this] { m_conversation->clear(); });
    scopeRow->addWidget(m_clear);
    layout->addWidget(m_chipHolder);
    layout->addWidget(horizontalRule(this));

    const ChatScroll scroll = addChatScroll(layout, this, 16, 14);
    m_scroll = scroll.scroll;
    m_list = scroll.list;
    layout->addWidget(horizontalRule(this));

    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(16, 12, 16, 12);
    inputRow->setSpacing(8);
    m_input = new ChatInputField(this);
    m_input->setPlaceholderText(
        text(QStringLiteral("qa.input.placeholder"), QStringLiteral("继续提问…（Ctrl+↩ 发送，Esc 关闭）")));
    m_input->setAccessibleName(m_input->placeholderText());
    inputRow->addWidget(m_input, 1);
    m_send = new QToolButton(this);
    m_send->setAutoRaise(true);
    m_send->setIcon(symbolIcon(QStringLiteral("paperplane.fill")));
    m_send->setToolTip(text(QStringLiteral("qa.send.help"), QStringLiteral("发送（Ctrl+↩）")));
    m_send->setAccessibleName(m_send->toolTip());
    inputRow->addWidget(m_send);
    layout->addLayout(inputRow);

    // Typing updates the question but does not rebuild the column; only the send button depends on
    // it.
    connect(m_input, &ChatInputField::textEdited, this, [this](const QString &t) {
        m_conversation->question = t;
        refreshInput();
    });
    connect(m_input, &ChatInputField::returnPressed, this, &EmailQAOverlayView::send);
    connect(m_send, &QToolButton::clicked, this, &EmailQAOverlayView::send);
    connect(m_conversation, &QAConversation::changed, this, &EmailQAOverlayView::rebuild);
    // Pieces are added in place, which spares a rebuild of all turns for each one. With no
    // streaming bubble on screen the piece is not drawn here; a later rebuild() takes the text
    // from streamingAnswer() instead.
    connect(m_conversation, &QAConversation::pieceAppended, this, [this](const QString &piece) {
        if (!m_streamingBubble)
            return;
        appendStreamedPiece(m_streamingBubble, text(QStringLiteral("qa.thinking"), QStringLiteral("正在思考…")), piece);
        // Each piece moves the view to the bottom of the scroll range, even if the user had
        // scrolled up.
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    });
    // The first fill has to come last: rebuild() uses the chips, the clear button, the column and,
    // through refreshInput(), the send button.
    rebuild();
}

// Return, Ctrl+Return and the button all end here. The keys do not look at the button's enabled
// state, so whether a question goes out is decided by the conversation.
void EmailQAOverlayView::send()
{
    m_conversation->question = m_input->text();
    m_conversation->send();
    // The field shows whatever the conversation left in question, be it emptied or kept. setText
    // emits no textEdited, so this does not loop back, and the button has to be refreshed by hand.
    m_input->setText(m_conversation->question);
    refreshInput();
}

void EmailQAOverlayView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_input->setFocus();
}

void EmailQAOverlayView::refreshInput()
{
    // Both conditions are needed: a valid question typed during an answer keeps the button off
    // until streaming ends and a rebuild refreshes it.
    m_send->setEnabled(m_conversation->canSend() && !m_conversation->isStreaming());
}

void EmailQAOverlayView::rebuild()
{
    // Pointers into the old column are dropped together with it. The old widgets live on until the
    // event loop deletes them, so a kept m_streamingBubble would take pieces meant for the new
    // bubble and later dangle.
    clearChatList(m_list);
    m_examples.clear();
    m_streamingBubble = nullptr;
    m_error = nullptr;
    QWidget *content = m_scroll->widget();
    // A chip is matched by its label, which was set from the same title() at construction. This
    // relies on the scope titles differing from one another, and a chip's text must not be changed
    // elsewhere.
    for (QPushButton *chip : std::as_const(m_chips))
        chip->setChecked(chip->text() == orvelle::title(m_conversation->scopeKind()));
    m_clear->setVisible(!m_conversation->history().isEmpty());
    const QAConversation &c = *m_conversation;
    // The hint and the examples need a wholly idle, empty conversation: an error alone, or a
    // stream that has not yet delivered text, is enough to leave them out.
    if (c.history().isEmpty() && c.streamingAnswer().isEmpty() && !c.errorText() && !c.isStreaming()) {
        QLabel *hint = plainLabel(text(QStringLiteral("qa.empty.hint"),
                                       QStringLiteral("可以问问这封邮件、整条线程或当前文件夹的事情，例如：")),
                                  content);
        hint->setWordWrap(true);
        hint->setForegroundRole(QPalette::PlaceholderText);
        m_list->addWidget(hint);
        for (const QString &example : QAConversation::examples()) {
            auto *button = new QPushButton(symbolIcon(QStringLiteral("arrow.up.right.circle")), example, content);
            button->setFlat(true);
            button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
            button->setAccessibleName(example);
            // An example only fills the field; the user still has to send it. The question is set
            // separately because setText does not emit textEdited, and the button would otherwise
            // judge the old question.
            connect(button, &QPushButton::clicked, this, [this, example] {
                m_conversation->question = example;
                m_input->setText(example);
                m_input->setFocus();
                refreshInput();
            });
            m_list->addWidget(button);
            m_examples.append(button);
        }
    }
    // Makes one turn, adds it at the end of the column and returns its text widget, which matters
    // for the streaming answer alone. The captures are references, so the lambda must not outlive
    // this call.
    const auto bubble = [&](bool user, const QString &value) {
        auto *row = new QWidget(content);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 10, 10, 10);
        rowLayout->setSpacing(8);
        QLabel *avatar = plainLabel(QString(), row);
        setSymbolPixmap(
            avatar, user ? QStringLiteral("person.circle.fill") : QStringLiteral("sparkles.square.filled.on.square"),
            18);
        rowLayout->addWidget(avatar, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(6);
        auto *text = new ChatBubbleText(value, row);
        text->setFont(textStyleFont(TextStyle::subheadline));
        text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        column->addWidget(text);
        rowLayout->addLayout(column, 1);
        // The object name in the selector keeps the tint and the rounded corners on the row
        // itself; a bare QWidget rule would also reach the avatar and the button inside it.
        row->setStyleSheet(
            user ? QStringLiteral("QWidget#qaTurn { background: rgba(0,122,255,15); border-radius: 10px; }")
                 : QStringLiteral("QWidget#qaTurn { background: rgba(128,128,128,15); border-radius: 10px; }"));
        row->setObjectName(QStringLiteral("qaTurn"));
        // Only answers can be copied, and only while nothing streams: during a new answer the
        // earlier ones lose their button too, until a rebuild after the stream. The streaming
        // placeholder therefore never offers itself for copying.
        if (!user && !value.isEmpty() && !c.isStreaming()) {
            // The local variable text hides the function of that name, hence the qualified
            // ui::text.
            auto *copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc")),
                                         ui::text(QStringLiteral("qa.copy"), QStringLiteral("复制")), row);
            copy->setFlat(true);
            copy->setFont(textStyleFont(TextStyle::caption2));
            copy->setAccessibleName(copy->text());
            connect(copy, &QPushButton::clicked, this, [value] { QtClipboard::shared().setPlainText(value); });
            column->addWidget(copy, 0, Qt::AlignLeft);
        }
        m_list->addWidget(row);
        return text;
    };
    for (const EmailQAMessage &turn : c.history())
        bubble(turn.role == EmailQAMessage::Role::user, turn.content);
    // A rebuild in mid-stream starts the bubble with the text received so far, so following pieces
    // continue it. Before the first piece it holds the same placeholder that appendStreamedPiece
    // compares with; the two strings must stay identical.
    if (c.isStreaming() || !c.streamingAnswer().isEmpty())
        m_streamingBubble =
            bubble(false,
                   c.streamingAnswer().isEmpty() ? text(QStringLiteral("qa.thinking"), QStringLiteral("正在思考…"))
                                                 : c.streamingAnswer());
    if (c.errorText()) {
        m_error = plainLabel(*c.errorText(), content);
        m_error->setWordWrap(true);
        m_error->setFont(textStyleFont(TextStyle::caption));
        m_error->setForegroundRole(QPalette::PlaceholderText);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(6);
        QLabel *warning = plainLabel(QString(), content);
        setSymbolPixmap(warning, QStringLiteral("exclamationmark.triangle.fill"), 14);
        row->addWidget(warning);
        row->addWidget(m_error, 1);
        m_list->addLayout(row);
    }
    // The stretch takes the spare height, so a few turns stay at the top instead of spreading over
    // the panel.
    m_list->addStretch(1);
    refreshInput();
}

// Qt passes a key up to this widget only if the focused child did not accept it.
void EmailQAOverlayView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT dismissRequested();
        return;
    }
    // Key_Enter is the keypad's key. The modifier test is a mask, so Ctrl+Shift+Return sends as
    // well.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ControlModifier)) {
        send();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
