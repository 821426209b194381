// An embedded page leaves the wheel to the enclosing scroll area and the focus where it was.
#include "test_registry.h"
#include "ui/app/non_scrolling_web_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace orvelle::ui;

class TestNonScrollingWebView : public QObject
{
    Q_OBJECT

    struct Page {
        // Owns the whole widget tree. The two raw pointers below point into it and are valid only
        // as long as the area lives.
        std::unique_ptr<QScrollArea> area;
        QLineEdit *edit = nullptr;
        NonScrollingWebView *view = nullptr;
    };
    // Builds content of more than 2400 pixels in an area 400 high, so the outer area can scroll.
    // The page is 3000 high in a 400 pixel view, so it could take the wheel itself if the view let
    // it.
    static Page page()
    {
        Page p;
        p.area = std::make_unique<QScrollArea>();
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        p.edit = new QLineEdit(content);
        layout->addWidget(p.edit);
        p.view = new NonScrollingWebView(content);
        p.view->setFixedHeight(400);
        layout->addWidget(p.view);
        auto *tall = new QWidget(content);
        tall->setFixedHeight(2000);
        layout->addWidget(tall);
        p.area->setWidget(content);
        p.area->resize(500, 400);
        // The spy exists before setHtml, so an early signal is not missed. It is checked before
        // waiting, because wait() would otherwise sit out the time for a second one.
        QSignalSpy loaded(p.view, &QWebEngineView::loadFinished);
        p.view->setHtml(QStringLiteral("<html><body style='height:3000px'>text</body></html>"));
        p.area->show();
        if (loaded.isEmpty())
            loaded.wait(20000);
        return p;
    }

private Q_SLOTS:
    void wheelScrollsTheOuterArea()
    {
        auto p = page();
        QVERIFY(QTest::qWaitForWindowExposed(p.area.get()));
        // The web engine handles input in a child widget that the view names as its focus proxy.
        // It may appear late, and events have to go there to take the real path.
        QTRY_VERIFY_WITH_TIMEOUT(p.view->focusProxy(), 20000);
        QWidget *target = p.view->focusProxy();
        QCOMPARE(target->focusPolicy(), Qt::NoFocus);
        QCOMPARE(p.area->verticalScrollBar()->value(), 0);
        const QPoint local(50, 50);
        // An angle of -120 is one notch downwards; there is no pixel delta, as with an ordinary
        // mouse wheel.
        QWheelEvent wheel(local, target->mapToGlobal(QPointF(local)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        QVERIFY(p.area->verticalScrollBar()->value() > 0);
    }

    void clickKeepsFocusInLineEdit()
    {
        auto p = page();
        QVERIFY(QTest::qWaitForWindowExposed(p.area.get()));
        QTRY_VERIFY_WITH_TIMEOUT(p.view->focusProxy(), 20000);
        p.area->activateWindow();
        p.edit->setFocus();
        QTRY_VERIFY(p.edit->hasFocus());
        QTest::mouseClick(p.view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
        // Lets queued focus changes happen first, so that a late one is not overlooked.
        QCoreApplication::processEvents();
        QVERIFY(p.edit->hasFocus());
        QVERIFY(!p.view->hasFocus());
    }
};

ORVELLE_TEST(TestNonScrollingWebView)
#include "test_non_scrolling_web_view.moc"
