#pragma once
// AIChatSidebarView: the AI chat beside one message (AIChatSession): a scope menu, the bubbles,
// five quick prompts while the conversation is empty, and the input row. Answers are shown as
// plain text only; copy puts text/plain on the clipboard, "use as reply" hands plain text to the
// host (replyRequested). While an answer streams, the send button stops it; closing the panel
// destroys the session and with it a running request.
// QtClipboard is the desktop clipboard behind the session's Clipboard. Main thread.
#include "aipanels/ai_chat_session.h"

#include <QHash>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvelle::ui {

class ChatBubbleText;
class ChatInputField;

class QtClipboard final : public Clipboard
{
public:
    void setPlainText(const QString &text) override;
    static QtClipboard &shared();
};

class AIChatSidebarView : public QWidget
{
    Q_OBJECT
public:
    AIChatSidebarView(EmailMessage message, RuleCommandExecutor *rules, EmailQAService *qa = nullptr,
                      bool offersReply = false, QWidget *parent = nullptr);

    AIChatSession &session() { return *m_session; }
    ChatInputField *input() const { return m_input; }
    QToolButton *sendButton() const { return m_send; }
    QToolButton *scopeButton() const { return m_scope; }
    QList<QPushButton *> quickPromptButtons() const { return m_prompts; }
    ChatBubbleText *bubbleText(const QUuid &id) const { return m_texts.value(id); }
    QList<QPushButton *> actionButtons(const QUuid &id) const { return m_actions.value(id); }

Q_SIGNALS:
    void replyRequested(const QString &plainText);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void addEmptyState(QWidget *content, const QColor &accent);
    QWidget *messageRow(const AIChatMessage &m, QWidget *content, const QColor &accent);
    QHBoxLayout *messageActions(const AIChatMessage &m, QWidget *row);
    void refreshInput();
    void scrollToBottom();

    AIChatSession *m_session = nullptr;
    bool m_offersReply = false;
    QToolButton *m_scope = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    ChatInputField *m_input = nullptr;
    QToolButton *m_send = nullptr;
    QList<QPushButton *> m_prompts;
    QHash<QUuid, ChatBubbleText *> m_texts;
    QHash<QUuid, QList<QPushButton *>> m_actions;
    QPropertyAnimation *m_scrollAnimation = nullptr;
};

} // namespace orvelle::ui
