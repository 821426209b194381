// Screenshots of the AI chat beside a message and of the Q&A overlay: empty, streaming, a rule
// reply; empty, answered, and an error.
#include "chat_fixture.h"
#include "screenshot_registry.h"
#include "ui/ai/ai_chat_sidebar_view.h"
#include "ui/ai/chat_bubble.h"
#include "ui/ai/email_qa_overlay_view.h"
#include "ui_test_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The fake provider's answer in the scene's language.
QString inLanguage(const ScreenshotContext &c, const QString &chinese, const QString &english)
{
    // The comparison is exact: "en" picks the English text, while anything else, even "en-US",
    // gets the Chinese one.
    return c.language == QLatin1String("en") ? english : chinese;
}

// The chat fixture lives as long as the widget it was made for.
struct ChatHolder : QObject {
    std::unique_ptr<ChatFixture> chat;
};

// Makes the holder a child of the widget, so deleting the widget frees the fixture too. The
// returned reference is good only while the widget lives, and each call builds and seeds a new
// fixture.
ChatFixture &chatFor(QWidget *widget, UiTestFixture &fixture)
{
    auto *holder = new ChatHolder;
    holder->chat = std::make_unique<ChatFixture>(fixture);
    holder->setParent(widget);
    return *holder->chat;
}

// A frame whose panel is built once the frame exists (the fixture hangs off the frame).
template<typename Build> QWidget *framed(ScreenshotContext &c, Build build)
{
    auto *frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // The fixture comes before the panel, because build takes the message and the services from
    // it.
    ChatFixture &chat = chatFor(frame, c.fixture);
    layout->addWidget(build(chat, frame));
    return frame;
}

// Builds the chat for state 0 (empty), 1 (answer still streaming) or 2 (reply to a rule prompt).
// The lambda may hold c by reference because framed runs it before returning.
QWidget *chatPanel(ScreenshotContext &c, int state)
{
    return framed(c, [state, &c](ChatFixture &chat, QWidget *frame) -> QWidget * {
        auto *view = new ui::AIChatSidebarView(chat.message, chat.executor.get(), chat.qa.get(), true, frame);
        if (state == 1) {
            // A stream that sends one piece and then keeps the answer open.
            const QString piece = inLanguage(c, QStringLiteral("这封邮件是关于第三季度预算的确认，对方希望你在周五前"),
                                             QStringLiteral("This message confirms the third-quarter budget; the "
                                                            "sender would like you to reply before Friday"));
            // The handler is set before the prompt is sent, so the request already meets it. The
            // piece is captured by value because the handler outlives this lambda.
            chat.fake.server.setHandler([piece](const HttpRequest &) {
                HttpResponse r;
                r.headers = {{"Content-Type", "text/event-stream"}};
                const QJsonObject delta{{QStringLiteral("content"), piece}};
                const QJsonObject choice{{QStringLiteral("delta"), delta}};
                const QJsonObject event{{QStringLiteral("choices"), QJsonArray{choice}}};
                // One server-sent event: a data line and the blank line that ends it. No closing
                // event follows, so the answer stays unfinished.
                r.chunks = {"data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n"};
                r.holdOpen = true;
                return r;
            });
            view->session().sendQuickPrompt(AIChatSession::quickPrompts().first());
        } else if (state == 2) {
            // The rules are saved before the prompt goes out, so the reply can already draw on
            // them.
            chat.addSampleRules();
            view->session().sendQuickPrompt(AIChatSession::quickPrompts().last());
        }
        return view;
    });
}

// Tells whether the scene has settled enough for its picture. The widget passed in is the frame,
// so the view is looked up among its descendants.
bool chatReady(QWidget *w, int state)
{
    auto *view = w->findChild<ui::AIChatSidebarView *>();
    if (!view)
        return false;
    // Nothing was sent in this state, so the view's existence is enough.
    if (state == 0)
        return true;
    const auto &messages = view->session().messages();
    // The prompt and its answer make two messages. With only one, the prompt's own bubble could
    // pass for a finished answer.
    if (messages.size() < 2)
        return false;
    // Only the rule reply has to be complete; the streaming scene is meant to be caught while it
    // is still loading.
    if (state == 2 && view->session().isLoading())
        return false;
    // The session can be ahead of the widgets, so the bubble may still be absent, hold older text
    // or be too low for its lines. A picture taken then would show the answer missing or cut.
    ui::ChatBubbleText *bubble = view->bubbleText(messages.last().id);
    // The streamed text, and the layout has given the bubble the height of its lines.
    return bubble && !messages.last().content.isEmpty() && bubble->toPlainText() == messages.last().content &&
        bubble->height() >= bubble->heightForWidth(bubble->width());
}

// Builds the overlay for state 0 (empty), 1 (answered) or 2 (failed); overlayReady must be given
// the same number.
QWidget *overlay(ScreenshotContext &c, int state)
{
    return framed(c, [state, &c](ChatFixture &chat, QWidget *frame) -> QWidget * {
        const EmailMessage message = chat.message;
        auto *view = new ui::EmailQAOverlayView(message, QUuid::createUuid(), chat.qa.get(), frame);
        if (state == 1) {
            // The answer comes in two pieces that are joined as they stand, which is why the
            // English first piece ends with a space.
            chat.fake.setPieces({inLanguage(c, QStringLiteral("关键信息："), QStringLiteral("Key point: ")),
                                 inLanguage(c, QStringLiteral("对方确认了周五的会议时间，并请你带上预算表。"),
                                            QStringLiteral("the sender confirmed Friday's meeting and asks you to "
                                                           "bring the budget sheet."))});
            view->conversation().question = QAConversation::examples().first();
            view->conversation().send();
        } else if (state == 2) {
            // An error a user meets: the AI service fails on a question about the selected scope.
            chat.fake.setMode(FakeAIProvider::Mode::internalError);
            // Index 2 needs at least three examples in the list. The failing mode is set first, so
            // this request already meets it.
            view->conversation().question = QAConversation::examples().at(2);
            view->conversation().send();
        }
        return view;
    });
}

bool overlayReady(QWidget *w, int state)
{
    auto *view = w->findChild<ui::EmailQAOverlayView *>();
    if (!view)
        return false;
    // The question and its answer, fully streamed.
    if (state == 1)
        return view->conversation().history().size() >= 2 && !view->conversation().isStreaming();
    // A failed question is judged by its error text and the end of the stream, not by the length
    // of the history.
    if (state == 2)
        return view->conversation().errorText().has_value() && !view->conversation().isStreaming();
    return true;
}

} // namespace

// Each scene passes its state twice, to the builder and to the readiness check. If the two
// differed, the picture could be taken too early or the check could wait for something that never
// comes.
ORVELLE_SCREENSHOT(aiChatEmpty,
                   {QStringLiteral("ai-chat-empty"), QSize(360, 620),
                    [](ScreenshotContext &c) { return chatPanel(c, 0); }, [](QWidget *w) { return chatReady(w, 0); }})
ORVELLE_SCREENSHOT(aiChatStreaming,
                   {QStringLiteral("ai-chat-streaming"), QSize(360, 620),
                    [](ScreenshotContext &c) { return chatPanel(c, 1); }, [](QWidget *w) { return chatReady(w, 1); }})
ORVELLE_SCREENSHOT(aiChatRuleReply,
                   {QStringLiteral("ai-chat-rule-reply"), QSize(360, 620),
                    [](ScreenshotContext &c) { return chatPanel(c, 2); }, [](QWidget *w) { return chatReady(w, 2); }})
ORVELLE_SCREENSHOT(qaOverlayEmpty,
                   {QStringLiteral("qa-overlay-empty"), QSize(560, 540),
                    [](ScreenshotContext &c) { return overlay(c, 0); }, [](QWidget *w) { return overlayReady(w, 0); }})
ORVELLE_SCREENSHOT(qaOverlayAnswer,
                   {QStringLiteral("qa-overlay-answer"), QSize(560, 540),
                    [](ScreenshotContext &c) { return overlay(c, 1); }, [](QWidget *w) { return overlayReady(w, 1); }})
ORVELLE_SCREENSHOT(qaOverlayError,
                   {QStringLiteral("qa-overlay-error"), QSize(560, 540),
                    [](ScreenshotContext &c) { return overlay(c, 2); }, [](QWidget *w) { return overlayReady(w, 2); }})
