/*
 * Drives the chat sidebar, the question overlay, the text bubbles and the input field as a user
 * would, by keys and clicks, and checks what they show and what reaches the fake AI server. Tests
 * of whole panels build a UiTestFixture, then a ChatFixture over it, then the view, so that
 * destruction runs the other way round. Answers arrive through the event loop, hence the QTRY_
 * macros between an action and the checks that depend on it. Tests that install a skin or a
 * language change state of the whole process and put it back through a scope guard, also when a
 * check fails.
 */
#include "chat_fixture.h"
#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/ai/ai_chat_sidebar_view.h"
#include "ui/ai/chat_bubble.h"
#include "ui/ai/chat_input_field.h"
#include "ui/ai/email_qa_overlay_view.h"
#include "ui/common/skin_applier.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui_test_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

// Qt Test runs each private slot as a test, except those ending in _data: these fill the table for
// the test of the same name, which then runs once per row.
class TestChatViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendButtonAndRuleReply()
    {
        UiTestFixture fixture;
        ChatFixture chat(fixture);
        ui::AIChatSidebarView view(chat.message, chat.executor.get(), chat.qa.get());
        view.resize(360, 600);
        view.show();
        QCOMPARE(view.quickPromptButtons().size(), 5);
        // Blanks alone must not enable sending. The clear that follows keeps them out of the next
        // step.
        QTest::keyClicks(view.input(), QStringLiteral("  \t"));
        QVERIFY(!view.sendButton()->isEnabled());
        view.input()->clear();
        // A quick prompt is sent by its click alone. The two messages awaited are the question and
        // its reply, and the request count of 0 further down shows that the reply was made without
        // the server.
        view.quickPromptButtons().last()->click();
        QTRY_COMPARE(view.session().messages().size(), 2);
        QTRY_VERIFY(!view.session().isLoading());
        const AIChatMessage reply = view.session().messages().last();
        QVERIFY(reply.content.startsWith(QStringLiteral("这个账户还没有")));
        QCOMPARE(chat.fake.server.requests().size(), 0);
        // The bubble is found by message id and waited for, which allows the view to build it
        // after the session already has the message.
        QTRY_VERIFY(view.bubbleText(reply.id));
        QCOMPARE(view.bubbleText(reply.id)->toPlainText(), reply.content);
        QVERIFY(view.bubbleText(reply.id)->isReadOnly());
        // Without a reply callback only Copy; copy is text/plain only.
        QCOMPARE(view.actionButtons(reply.id).size(), 1);
        view.actionButtons(reply.id).first()->click();
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        // The whole list is compared, so a second format such as text/html beside the plain text
        // would fail here.
        QCOMPARE(data->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(data->text(), reply.content);
    }

    // The panel as it is first laid out, an answer already there: every bubble is as tall as its
    // wrapped text, and the answer's buttons sit below it.
    void answerBubbleHoldsItsLines_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("skin");
        QTest::addColumn<int>("width");
        // With the account's rules the answer lists them: many lines, Latin and Han mixed.
        QTest::addColumn<bool>("rules");
        QTest::newRow("en mist 360") << QStringLiteral("en") << QStringLiteral("mist") << 360 << false;
        QTest::newRow("en midnight 360") << QStringLiteral("en") << QStringLiteral("midnight") << 360 << false;
        QTest::newRow("zh-Hans mist 360") << QStringLiteral("zh-Hans") << QStringLiteral("mist") << 360 << false;
        QTest::newRow("en mist 300") << QStringLiteral("en") << QStringLiteral("mist") << 300 << false;
        QTest::newRow("zh-Hans mist 360 rules") << QStringLiteral("zh-Hans") << QStringLiteral("mist") << 360 << true;
        QTest::newRow("en midnight 300 rules") << QStringLiteral("en") << QStringLiteral("midnight") << 300 << true;
    }

    void answerBubbleHoldsItsLines()
    {
        QFETCH(QString, language);
        QFETCH(QString, skin);
        QFETCH(int, width);
        QFETCH(bool, rules);
        UiTestFixture fixture;
        // The program's skin: its style sheet and font are what the bubble is measured in.
        const QString sheet = qApp->styleSheet();
        const QPalette palette = QApplication::palette();
        const QFont font = QApplication::font();
        // Declared after the fixture and before the applier: on leaving, the applier goes first,
        // then the old sheet, palette and font return, and the fixture goes last. A failed check
        // returns from the function, so the guard runs then too.
        const auto restore = qScopeGuard([&] {
            localized::setLookup({});
            QLocale::setDefault(QLocale::system());
            qApp->setStyleSheet(sheet);
            QApplication::setPalette(palette);
            QApplication::setFont(font);
        });
        fixture.preferences().setText(Setting::appVisualSkin, skin);
        ui::SkinApplier applier(*qApp, fixture.preferences());
        // Skin and language are both set before any widget is made, so the panel's first layout is
        // already measured with them.
        StringTables::installLanguage(language);
        ChatFixture chat(fixture);
        if (rules)
            chat.addSampleRules();
        QWidget frame;
        auto *layout = new QVBoxLayout(&frame);
        // Without margins the layout takes nothing off the row's width, so the text wraps in a
        // panel as wide as the frame.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new ui::AIChatSidebarView(chat.message, chat.executor.get(), chat.qa.get(), true, &frame);
        layout->addWidget(view);
        view->session().sendQuickPrompt(AIChatSession::quickPrompts().last());
        frame.resize(width, 620);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QTRY_VERIFY(!view->session().isLoading() && view->session().messages().size() == 2);
        const AIChatMessage answer = view->session().messages().last();
        // Both are awaited together because the geometry checks below need the bubble and its
        // buttons; last() on an empty list would be invalid.
        QTRY_VERIFY(view->bubbleText(answer.id) && !view->actionButtons(answer.id).isEmpty());
        // The first frame the user sees: painting changes no height and moves nothing.
        QCoreApplication::processEvents();
        // Rendering into a pixmap carries out pending layout and painting, so the positions below
        // are those after a paint.
        frame.grab();
        for (const AIChatMessage &m : view->session().messages()) {
            ui::ChatBubbleText *bubble = view->bubbleText(m.id);
            QVERIFY(bubble);
            QTextCursor end(bubble->document());
            end.movePosition(QTextCursor::End);
            // A value above 0 would mean that the text had scrolled inside its bubble and its
            // first lines were cut off.
            QCOMPARE(bubble->verticalScrollBar()->value(), 0);
            // The cursor at the document's end stands on the last wrapped line. Its rectangle is
            // in viewport coordinates and has to be mapped to the bubble before it can be compared
            // with the bubble's height.
            const int textBottom = bubble->viewport()->mapTo(bubble, bubble->cursorRect(end).bottomLeft()).y();
            QVERIFY2(textBottom < bubble->height(),
                     qPrintable(QStringLiteral("%1 >= %2").arg(textBottom).arg(bubble->height())));
            // Both edges are mapped to the frame so that they share one coordinate system. A
            // message without buttons passes with nothing to compare.
            for (QPushButton *button : view->actionButtons(m.id))
                QVERIFY(button->mapTo(&frame, QPoint(0, 0)).y() >=
                        bubble->mapTo(&frame, QPoint(0, bubble->height())).y());
        }
        // A column that fits the panel scrolls nowhere: no scroll bar beside it.
        const QList<QScrollArea *> scrolls = view->findChildren<QScrollArea *>();
        // There must be exactly one, or first() could pick an area other than the message column.
        QCOMPARE(scrolls.size(), 1);
        QScrollArea *scroll = scrolls.first();
        QPushButton *last = view->actionButtons(answer.id).last();
        // Measured in the scrolled widget, so the current scroll position does not matter.
        const int contentBottom = last->mapTo(scroll->widget(), QPoint(0, last->height())).y();
        // The size the viewport would have with no scroll bars shown, so a bar that appears
        // wrongly cannot shrink the limit it is judged by.
        const int room = scroll->maximumViewportSize().height();
        // Only content that ends at least 12 pixels above the limit is judged: with a room of 500,
        // an end at 488 must not scroll, while an end at 489 skips the check.
        if (contentBottom + 12 <= room)
            QVERIFY2(scroll->verticalScrollBar()->maximum() == 0,
                     qPrintable(QStringLiteral("content ends at %1 of %2, scrolls %3")
                                    .arg(contentBottom)
                                    .arg(room)
                                    .arg(scroll->verticalScrollBar()->maximum())));
    }

    // A streamed answer, appended in frames of pieces that start new paragraphs, ends with the text
    // and height of the same answer set at once, and its height is fitted once per append.
    void streamedPiecesFitLikeTheWholeText()
    {
        QWidget frame;
        auto *layout = new QVBoxLayout(&frame);
        // The layout makes both bubbles children of the frame. Being declared after it, they are
        // destroyed first and leave its child list, so the frame never tries to delete these stack
        // objects.
        ui::ChatBubbleText streamed{QString()}, whole{QString()};
        layout->addWidget(&streamed);
        layout->addWidget(&whole);
        // Takes up the spare height, so that the column does not stretch the bubbles to fill the
        // frame.
        layout->addStretch(1);
        frame.resize(320, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QString text;
        for (int frameNumber = 0; frameNumber < 10; ++frameNumber) {
            // Read before the first append, so passes made by appendPiece count as well as those
            // of the flush. Twelve pieces may cost one pass together; one pass per piece would
            // show up as 12.
            const int layoutsBefore = streamed.layoutPasses();
            for (int i = 0; i < 12; ++i) {
                const QString piece = i == 11 ? QStringLiteral("\n\n") : QStringLiteral("words in a line ");
                streamed.appendPiece(piece);
                text += piece;
            }
            streamed.flush();
            QVERIFY2(streamed.layoutPasses() - layoutsBefore <= 1,
                     qPrintable(QStringLiteral("frame %1: %2 passes")
                                    .arg(frameNumber)
                                    .arg(streamed.layoutPasses() - layoutsBefore)));
        }
        whole.setText(text);
        // The text ends in two line breaks, so this also checks that trailing empty paragraphs are
        // kept.
        QCOMPARE(streamed.toPlainText(), text);
        // First the height computed for a fixed width, then the height the layout really gives,
        // which is waited for because it arrives with a later layout.
        QCOMPARE(streamed.heightForWidth(300), whole.heightForWidth(300));
        QTRY_COMPARE(streamed.height(), whole.height());
        // Guards against both bubbles being equally too short. Each of the 10 frames adds 11 * 16
        // = 176 characters and a blank line, which must take more than 3 lines at this width, so
        // more than 30 in all.
        QVERIFY(streamed.heightForWidth(300) > 10 * 3 * streamed.fontMetrics().lineSpacing());
    }

    void streamedAnswerIsPlainText()
    {
        UiTestFixture fixture;
        ChatFixture chat(fixture);
        // Tags and asterisks must survive as characters: read as HTML, the tags would be missing
        // from toPlainText(). The two pieces must also join into one message with nothing between
        // them.
        chat.fake.setPieces({QStringLiteral("<b>bold</b> "), QStringLiteral("**not markdown**")});
        ui::AIChatSidebarView view(chat.message, chat.executor.get(), chat.qa.get(), true);
        view.show();
        QSignalSpy reply(&view, &ui::AIChatSidebarView::replyRequested);
        QTest::keyClicks(view.input(), QStringLiteral("Summary?"));
        view.sendButton()->click();
        // Checked with no turn of the event loop in between, so the click itself must start the
        // loading state.
        QVERIFY(view.session().isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!view.session().isLoading(), 10000);
        const AIChatMessage answer = view.session().messages().last();
        QCOMPARE(answer.content, QStringLiteral("<b>bold</b> **not markdown**"));
        QTRY_VERIFY(view.bubbleText(answer.id));
        QCOMPARE(view.bubbleText(answer.id)->toPlainText(), answer.content);
        // The true passed to the view adds a second button after Copy. Clicking it emits
        // replyRequested with the answer's text as its first argument.
        QCOMPARE(view.actionButtons(answer.id).size(), 2);
        view.actionButtons(answer.id).last()->click();
        QCOMPARE(reply.first().first().toString(), answer.content);
    }

    // The send button is the stop while an answer streams: the server sees the hang-up at once and
    // the panel is ready for the next question.
    void stopButtonHangsUp()
    {
        UiTestFixture fixture;
        ChatFixture chat(fixture);
        // The stalled server keeps the request open after its text, so the answer stays unfinished
        // until the test stops it.
        chat.fake.setMode(FakeAIProvider::Mode::stalled);
        chat.fake.setPieces({QStringLiteral("So far")});
        chat.fake.setStallAfterPieces(2);
        ui::AIChatSidebarView view(chat.message, chat.executor.get(), chat.qa.get());
        view.show();
        QTest::keyClicks(view.input(), QStringLiteral("Summary?"));
        view.sendButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.session().messages().last().content, QStringLiteral("So far"), 10000);
        // The send has emptied the input, which would disable a send button; as the stop, it has
        // to stay enabled.
        QVERIFY(view.sendButton()->isEnabled());
        // One button plays both roles, and its accessible name tells which: 停止 is stop, 发送 is
        // send.
        QCOMPARE(view.sendButton()->accessibleName(), QStringLiteral("停止"));
        // The spy is in place before the click so that the signal cannot be missed. The wait
        // allows 2000 ms although the limit is 100, so a slow hang-up fails with its measured time
        // instead of a bare timeout.
        QSignalSpy hungUp(&chat.fake.server, &LoopbackHttpServer::clientHungUp);
        QElapsedTimer t;
        t.start();
        view.sendButton()->click();
        QVERIFY(hungUp.wait(2000));
        QVERIFY2(t.elapsed() < 100, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!view.session().isLoading());
        QCOMPARE(view.sendButton()->accessibleName(), QStringLiteral("发送"));
        // It is the send button again, and with an empty input there is nothing to send.
        QVERIFY(!view.sendButton()->isEnabled());
        const AIChatMessage answer = view.session().messages().last();
        // Stopping keeps the text that had already arrived, in the session and in the bubble.
        QCOMPARE(answer.content, QStringLiteral("So far"));
        QTRY_VERIFY(view.bubbleText(answer.id));
        QCOMPARE(view.bubbleText(answer.id)->toPlainText(), QStringLiteral("So far"));
    }

    // While an answer streams the send button is the stop symbol in the skin's accent colour (not
    // the text colour of the icon theme: a bare white or black block).
    void stopSymbolTakesTheAccent_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::newRow("mist") << QStringLiteral("mist");
        QTest::newRow("midnight") << QStringLiteral("midnight");
    }

    void stopSymbolTakesTheAccent()
    {
        QFETCH(QString, skin);
        UiTestFixture fixture;
        const QString sheet = qApp->styleSheet();
        const QPalette palette = QApplication::palette();
        const QFont font = QApplication::font();
        const auto restore = qScopeGuard([&] {
            qApp->setStyleSheet(sheet);
            QApplication::setPalette(palette);
            QApplication::setFont(font);
            ui::useFallbackIconTheme(false);
        });
        fixture.preferences().setText(Setting::appVisualSkin, skin);
        ui::SkinApplier applier(*qApp, fixture.preferences());
        ChatFixture chat(fixture);
        chat.fake.setMode(FakeAIProvider::Mode::stalled);
        chat.fake.setPieces({QStringLiteral("So far")});
        chat.fake.setStallAfterPieces(2);
        ui::AIChatSidebarView view(chat.message, chat.executor.get(), chat.qa.get());
        view.show();
        QTest::keyClicks(view.input(), QStringLiteral("Summary?"));
        view.sendButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.session().messages().last().content, QStringLiteral("So far"), 10000);
        // A format without transparency, so that equal colours share one key in the counts below.
        const QImage image = view.sendButton()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The ground is the most common colour; ink is what stands out from it.
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y)];
        // Starts from a corner colour, which has been counted at least once; another colour
        // replaces it only with a strictly higher count. value() inserts nothing, so the iteration
        // stays valid.
        QRgb ground = image.pixel(0, 0);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(ground))
                ground = it.key();
        // Sum of the three channel differences, from 0 to 765: (10, 20, 30) against (20, 20, 0)
        // gives 10 + 0 + 30 = 40.
        const auto distance = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        };
        const QRgb accent = ui::SkinColors::current().accent.rgb();
        int ink = 0;
        int accentInk = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                // Pixels close to the ground, such as faint smoothed edges, are left out; they
                // would lower the accent's share without being part of the symbol's solid shape.
                if (distance(c, ground) < 90)
                    continue;
                ++ink;
                accentInk += distance(c, accent) < 60;
            }
        // Needed before the share is tested: a blank button has no ink and would pass as 0 >= 0.
        QVERIFY(ink > 40);
        // At least 80 percent, in whole numbers: of 100 ink pixels, 80 pass as 800 >= 800 and 79
        // fail as 790 >= 800.
        QVERIFY2(accentInk * 10 >= ink * 8,
                 qPrintable(QStringLiteral("%1 of %2 ink pixels in the accent colour").arg(accentInk).arg(ink)));
    }

    // Closing the window that holds the panel ends its request as quickly.
    void closingThePanelHangsUp()
    {
        UiTestFixture fixture;
        ChatFixture chat(fixture);
        chat.fake.setMode(FakeAIProvider::Mode::stalled);
        // On the heap because the window deletes itself once closed. The view is its child and
        // goes with it.
        auto *window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(window);
        auto *view = new ui::AIChatSidebarView(chat.message, chat.executor.get(), chat.qa.get(), false, window);
        layout->addWidget(view);
        window->show();
        QTest::keyClicks(view->input(), QStringLiteral("Summary?"));
        view->sendButton()->click();
        // The request must have reached the server first, or there would be no connection to hang
        // up.
        QTRY_COMPARE_WITH_TIMEOUT(chat.fake.server.requests().size(), 1, 10000);
        QSignalSpy hungUp(&chat.fake.server, &LoopbackHttpServer::clientHungUp);
        // Turns null when the window is destroyed, which is how the test can tell without touching
        // a deleted object.
        QPointer<QWidget> alive(window);
        QElapsedTimer t;
        t.start();
        window->close();
        // The application's event loop deletes the closed window on its next turn; the test's
        // waiting loop does not run deferred deletes, so run them as that turn would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!alive);
        QVERIFY(hungUp.wait(2000));
        QVERIFY2(t.elapsed() < 100, qPrintable(QString::number(t.elapsed())));
    }

    void inputFieldGrowsUpToFourLines_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("lines");
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("one line") << QStringLiteral("Summary?") << 1;
        QTest::newRow("two") << QStringLiteral("a\nb") << 2;
        QTest::newRow("four") << QStringLiteral("a\nb\nc\nd") << 4;
        QTest::newRow("seven stay four") << QStringLiteral("a\nb\nc\nd\ne\nf\ng") << 4;
        // No line break here: 1000 characters in a field 240 wide have to reach the limit by
        // wrapping alone.
        QTest::newRow("wrapped") << QStringLiteral("word ").repeated(200) << 4;
    }
    void inputFieldGrowsUpToFourLines()
    {
        QFETCH(QString, typed);
        QFETCH(int, lines);
        UiTestFixture fixture;
        ui::ChatInputField field;
        field.resize(240, field.sizeHint().height());
        field.show();
        // The height of the empty field, frame and padding included, is the base, so the test
        // needs to know only how much each further line adds.
        const int oneLine = field.height();
        field.setText(typed);
        // The count is capped here because it may run past the limit, as with seven typed lines;
        // the height is what has to stop at four.
        QTRY_COMPARE(std::min(field.visibleLineCount(), ui::ChatInputField::maxLines), lines);
        const int step = field.fontMetrics().lineSpacing();
        // Four lines are the base plus three line spacings.
        QCOMPARE(field.height(), oneLine + (lines - 1) * step);
        // Emptied after a send, it is one line again.
        field.setText(QString());
        QTRY_COMPARE(field.height(), oneLine);
    }
    void inputFieldKeys()
    {
        UiTestFixture fixture;
        ui::ChatInputField field;
        field.show();
        QSignalSpy edited(&field, &ui::ChatInputField::textEdited);
        QSignalSpy submitted(&field, &ui::ChatInputField::returnPressed);
        field.setText(QStringLiteral("set"));
        // Text set by code must not be reported as an edit; textEdited is for the user's typing.
        QCOMPARE(edited.size(), 0);
        field.clear();
        QTest::keyClicks(&field, QStringLiteral("ab"));
        QCOMPARE(edited.last().first().toString(), QStringLiteral("ab"));
        // Shift+Return breaks the line and submits nothing, as the count of 0 below confirms.
        QTest::keyClick(&field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(&field, QStringLiteral("c"));
        QCOMPARE(field.text(), QStringLiteral("ab\nc"));
        QCOMPARE(submitted.size(), 0);
        QTest::keyClick(&field, Qt::Key_Return);
        // The keypad's Enter has its own key code and carries a modifier, so a field that accepted
        // only an unmodified Return would miss it.
        QTest::keyClick(&field, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(submitted.size(), 2);
        // The field does not empty itself on submitting. In the panel the input is empty after a
        // send, so that is left to the field's user.
        QCOMPARE(field.text(), QStringLiteral("ab\nc"));
    }
    void multiLineQuestionIsSentWhole()
    {
        UiTestFixture fixture;
        ChatFixture chat(fixture);
        ui::AIChatSidebarView view(chat.message, chat.executor.get(), chat.qa.get());
        view.show();
        QTest::keyClicks(view.input(), QStringLiteral("first"));
        QTest::keyClick(view.input(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(view.input(), QStringLiteral("second"));
        // The session's text must follow the typing, line break included, before anything is sent.
        QCOMPARE(view.session().inputText, QStringLiteral("first\nsecond"));
        QTest::keyClick(view.input(), Qt::Key_Return);
        QTRY_VERIFY(!view.session().messages().isEmpty());
        QCOMPARE(view.session().messages().first().content, QStringLiteral("first\nsecond"));
        QVERIFY(view.input()->text().isEmpty());
    }
    void overlayScopesAndError()
    {
        UiTestFixture fixture;
        ChatFixture chat(fixture);
        EmailMessage noThread = chat.message;
        noThread.threadId = QString();
        // With neither a thread id nor the optional second argument, one scope is left; the view
        // below has both and offers three.
        ui::EmailQAOverlayView alone(noThread, std::nullopt, chat.qa.get());
        QCOMPARE(alone.scopeChips().size(), 1);
        ui::EmailQAOverlayView view(chat.message, QUuid::createUuid(), chat.qa.get());
        view.show();
        QCOMPARE(view.scopeChips().size(), 3);
        QCOMPARE(view.exampleButtons().size(), 4);
        // An example only fills the input. Nothing goes to the server until the user submits it.
        view.exampleButtons().first()->click();
        QCOMPARE(view.input()->text(), QAConversation::examples().first());
        QCOMPARE(chat.fake.server.requests().size(), 0);
        QSignalSpy dismissed(&view, &ui::EmailQAOverlayView::dismissRequested);
        QTest::keyClick(&view, Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 1);
        // Thinking before the first piece.
        chat.fake.setMode(FakeAIProvider::Mode::stalled);
        chat.fake.setPieces({QStringLiteral("x")});
        QTest::keyClicks(view.input(), QStringLiteral("Q?"));
        view.sendButton()->click();
        // No event is processed between the click and these checks, so no piece can have arrived
        // and the bubble must still show its placeholder.
        QVERIFY(view.conversation().isStreaming());
        QVERIFY(view.streamingBubble());
        QCOMPARE(view.streamingBubble()->toPlainText(), QStringLiteral("正在思考…"));
        // No scope: the error, nothing sent.
        ui::EmailQAOverlayView lone(noThread, std::nullopt, chat.qa.get());
        // The message has no thread, so this choice leaves the question without a usable scope.
        lone.conversation().selectScope(EmailQAScopeKind::thread);
        lone.input()->setText(QStringLiteral("Q"));
        // The stalled question above may already be counted, so the test asks for an unchanged
        // number, not for 0.
        const qsizetype before = chat.fake.server.requests().size();
        QTest::keyClick(lone.input(), Qt::Key_Return);
        QVERIFY(lone.errorLabel());
        QCOMPARE(lone.errorLabel()->text(), QStringLiteral("当前没有可用的作用范围。"));
        QCOMPARE(chat.fake.server.requests().size(), before);
    }
};

ORVELLE_TEST(TestChatViews)

#include "test_chat_views.moc"
