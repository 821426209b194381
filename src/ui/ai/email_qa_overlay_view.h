#pragma once
// EmailQAOverlayView: the floating question-and-answer panel over the reader (QAConversation):
// scope chips, the turns as plain-text bubbles, the streaming answer ("正在思考…" before the first
// piece), the error row and the input. Ctrl+Return or Return sends; Escape asks to close
// (dismissRequested). Main thread; 560 × 540.
#include "aipanels/qa_conversation.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvelle::ui {

class ChatBubbleText;
class ChatInputField;

class EmailQAOverlayView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize panelSize{560, 540};

    EmailQAOverlayView(EmailMessage message, std::optional<QUuid> folderId, EmailQAService *qa = nullptr,
                       QWidget *parent = nullptr);

    QAConversation &conversation() { return *m_conversation; }
    ChatInputField *input() const { return m_input; }
    QToolButton *sendButton() const { return m_send; }
    QList<QPushButton *> scopeChips() const { return m_chips; }
    QPushButton *clearButton() const { return m_clear; }
    QList<QPushButton *> exampleButtons() const { return m_examples; }
    ChatBubbleText *streamingBubble() const { return m_streamingBubble; }
    QLabel *errorLabel() const { return m_error; }
    QSize sizeHint() const override { return panelSize; }

Q_SIGNALS:
    void dismissRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void refreshInput();
    void send();

    QAConversation *m_conversation = nullptr;
    QVBoxLayout *m_chipRow = nullptr;
    QList<QPushButton *> m_chips;
    QPushButton *m_clear = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QPushButton *> m_examples;
    ChatBubbleText *m_streamingBubble = nullptr;
    QLabel *m_error = nullptr;
    ChatInputField *m_input = nullptr;
    QToolButton *m_send = nullptr;
    QWidget *m_chipHolder = nullptr;
};

} // namespace orvelle::ui
