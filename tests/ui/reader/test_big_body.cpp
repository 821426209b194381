// A 12 MB message opened in its own window (the deep link's view), as HTML and as plain text: the
// window's event loop never stands still for more than 100 ms while the body is prepared and
// shown, and the whole body arrives.
#include "database/email_account_row.h"
#include "main_thread_stall_meter.h"
#include "test_await.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/sqlite_connection.h"
#include "rules/device_owner_authenticator.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/relock_timer.h"
#include "store/email_store.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/independent_email_view.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWebEngineScript>

#include "ui/common/mail_web_page.h"
#include "ui/common/web_view_host.h"

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {

class Yes : public DeviceOwnerAuthenticator
{
public:
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::success();
    }
};

constexpr qsizetype kTwelveMB = 12 * 1000 * 1000;

QString longText()
{
    QString text;
    text.reserve(kTwelveMB + 200);
    for (int line = 0; text.size() < kTwelveMB; ++line)
        text +=
            QStringLiteral("Line %1 of the quarterly export, with figures 12.5, 7 and 42 and a few words.\n").arg(line);
    return text + QStringLiteral("THE LAST LINE");
}

QString longHtml()
{
    QString html = QStringLiteral("<html><body>");
    html.reserve(kTwelveMB + 200);
    for (int row = 0; html.size() < kTwelveMB; ++row)
        html += QStringLiteral("<table><tr><td><p>Row %1 with <b>bold</b> text &amp; "
                               "<a href=\"https://x.example/%1\">a link</a></p></td></tr></table>\n")
                    .arg(row);
    return html + QStringLiteral("<p>THE LAST LINE</p></body></html>");
}

} // namespace

class TestBigBody : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The web engine's own start (its first page in the process, a few hundred milliseconds of
    // the main thread whatever the page) happens here, so the rows measure the message alone.
    void initTestCase()
    {
        UiTestFixture f;
        EmailBodyWebView warm(f.preferences());
        warm.resize(400, 300);
        warm.show();
        QSignalSpy rendered(&warm, &EmailBodyWebView::renderFinished);
        warm.setContent(QStringLiteral("<p>warm</p>"), std::nullopt, false);
        QVERIFY(rendered.wait(60000));
    }

    void twelveMegabytesNeverStallTheWindow_data()
    {
        QTest::addColumn<bool>("html");
        QTest::newRow("plain text") << false;
        QTest::newRow("html") << true;
    }
    void twelveMegabytesNeverStallTheWindow()
    {
        QFETCH(bool, html);
        UiTestFixture f;
        EmailAccount account({.emailAddress = QStringLiteral("me@example.org"),
                              .imapHost = QStringLiteral("imap.example.org"),
                              .smtpHost = QStringLiteral("smtp.example.org"),
                              .isDefault = true,
                              .applyPreset = false});
        f.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
        await(f.store().loadAccounts());
        EmailStore *store = &f.store();
        EmailPrivacyLockService lock(std::make_shared<Yes>(), std::make_shared<QtRelockTimer>(),
                                     [store](const QUuid &id) { return store->account(id); });
        EmailMessage message;
        message.id = QUuid::createUuid();
        message.accountId = account.id;
        message.subject = QStringLiteral("Export");
        message.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
        if (html)
            message.htmlBody = longHtml();
        else
            message.textBody = longText();
        message.isBodyLoaded = true;

        MainThreadStallMeter meter;
        meter.start();
        QTest::qWait(50);
        IndependentEmailView view(message, false, f.preferences(), f.store(), lock);
        view.resize(900, 700);
        view.show();
        auto *body = view.findChild<EmailBodyWebView *>();
        QVERIFY(body);
        QSignalSpy rendered(body, &EmailBodyWebView::renderFinished);
        QVERIFY(rendered.wait(240000));
        QVERIFY(rendered.first().at(0).toBool());
        // Scrolled and drawn for a while, as a reader would.
        QTest::qWait(500);
        meter.stop();
        QVERIFY(body->showsWebPage());
        // The page holds the whole body: it is far taller than the first 32 K characters would be.
        QVERIFY2(body->webViewHeight() > 200000, qPrintable(QString::number(body->webViewHeight())));
        qInfo("longest main-thread stall: %.1f ms (longest gap %.1f ms, most processor time in a gap %.1f ms)",
              meter.worstStallMs(), meter.worstGapMs(), meter.worstBusyMs());
        QVERIFY2(meter.worstStallMs() < 100, qPrintable(QString::number(meter.worstStallMs())));
    }

    // A text body, or a long one's beginning until its page is ready, is laid out by the text
    // view. That takes milliseconds when it is one line of thousands of characters (the wrap looks
    // ahead through the whole word for each line), so it is laid out once for each width it is
    // shown at: once as it goes in after the message before, and once for each width the column
    // then gives it. (A text the text view takes whole: a long one's page could take over meanwhile.)
    void textIsLaidOutOncePerWidth_data()
    {
        QTest::addColumn<QString>("text");
        constexpr qsizetype length = EmailBodyWebView::inlineTextLimit - 1000;
        QTest::newRow("one endless line") << QStringLiteral("START OF THE LINE ") + QString(length, u'x');
        QTest::newRow("lines of words") << longText().left(length);
    }
    void textIsLaidOutOncePerWidth()
    {
        QFETCH(QString, text);
        UiTestFixture f;
        QScrollArea area;
        area.resize(900, 700);
        area.setWidgetResizable(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *body = new EmailBodyWebView(f.preferences());
        column->addWidget(body);
        column->addStretch(1);
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        body->setContent(QString(), QStringLiteral("The message before"), false);
        QCoreApplication::processEvents();
        QVERIFY(body->showsText());

        // Each layout of the whole document reports the whole of it as changed.
        QTextDocument *document = body->textView()->document();
        QList<qreal> widths;
        connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, body, [&](const QRectF &r) {
            if (document->characterCount() > 1000 && r == QRectF(QPointF(0, 0), QSizeF(qreal(INT_MAX), qreal(INT_MAX))))
                widths << document->textWidth();
        });
        const auto eachWidthOnce = [&] {
            for (qsizetype i = 1; i < widths.size(); ++i)
                if (widths[i] == widths[i - 1])
                    return false;
            return !widths.isEmpty() && widths.last() == qreal(body->width());
        };
        body->setContent(QString(), text, false);
        QVERIFY(body->showsText());
        QCOMPARE(document->characterCount(), text.size() + 1);
        QCOMPARE(widths, QList<qreal>{qreal(body->width())});
        QCOMPARE(body->height(), int(std::ceil(document->size().height())));
        // The column takes its scroll bar.
        QCoreApplication::processEvents();
        QVERIFY2(eachWidthOnce(), qPrintable(QString::number(widths.size())));

        widths.clear();
        const double wide = document->size().height();
        area.resize(600, 700);
        QCoreApplication::processEvents();
        QVERIFY2(eachWidthOnce(), qPrintable(QString::number(widths.size())));
        // Narrower, it takes more lines and its whole new height.
        QVERIFY(document->size().height() > wide);
        QCOMPARE(body->height(), int(std::ceil(document->size().height())));
    }

    // Wrapping a run with no place to break at word boundaries takes time quadratic in its length:
    // such a text breaks anywhere. Text that has places to break, words or CJK, keeps them.
    void endlessLineIsWrappedAnywhere_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("anywhere");
        QTest::newRow("one endless line") << QStringLiteral("START OF THE LINE ") + QString(8000, u'x') << true;
        QTest::newRow("lines of words") << longText().left(8000) << false;
        QTest::newRow("a long word") << QStringLiteral("a ") + QString(1500, u'y') + QStringLiteral(" b") << false;
        QString cjk;
        for (int i = 0; i < 1500; ++i)
            cjk += QStringLiteral("邮件");
        QTest::newRow("CJK with no spaces") << cjk << false;
    }
    void endlessLineIsWrappedAnywhere()
    {
        QFETCH(QString, text);
        QFETCH(bool, anywhere);
        UiTestFixture f;
        EmailBodyWebView body(f.preferences());
        body.resize(700, 400);
        body.show();
        QVERIFY(QTest::qWaitForWindowExposed(&body));
        body.setContent(QString(), text, false);
        QVERIFY(body.showsText());
        QCOMPARE(body.textView()->wordWrapMode(),
                 anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The message after it wraps at words again.
        body.setContent(QString(), longText().left(3000), false);
        QCOMPARE(body.textView()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    // The reader keeps its body view from message to message: the long body goes into the page
    // that shows the one before, in place.
    void twelveMegabytesInPlaceNeverStallTheWindow_data() { twelveMegabytesNeverStallTheWindow_data(); }
    void twelveMegabytesInPlaceNeverStallTheWindow()
    {
        QFETCH(bool, html);
        UiTestFixture f;
        QScrollArea area;
        area.resize(900, 700);
        area.setWidgetResizable(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *body = new EmailBodyWebView(f.preferences());
        column->addWidget(body);
        column->addStretch(1);
        area.setWidget(content);
        area.show();
        QSignalSpy rendered(body, &EmailBodyWebView::renderFinished);
        body->setContent(QStringLiteral("<p>The message before</p>"), std::nullopt, false);
        QVERIFY(rendered.wait(60000));
        rendered.clear();
        const QString longBody = html ? longHtml() : longText();

        MainThreadStallMeter meter;
        meter.start();
        QTest::qWait(50);
        if (html)
            body->setContent(longBody, std::nullopt, false);
        else
            body->setContent(QString(), longBody, false);
        QVERIFY(rendered.wait(240000));
        QVERIFY(rendered.first().at(0).toBool());
        QTest::qWait(500);
        meter.stop();
        QVERIFY(body->showsWebPage());
        QVERIFY2(body->webViewHeight() > 200000, qPrintable(QString::number(body->webViewHeight())));
        // The last line is in the page.
        QVariant last;
        body->host()->page()->runJavaScript(QStringLiteral("document.body.innerText.indexOf('THE LAST LINE') >= 0"),
                                            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { last = v; });
        QTRY_VERIFY_WITH_TIMEOUT(last.isValid(), 20000);
        QCOMPARE(last.toBool(), true);
        qInfo("longest main-thread stall: %.1f ms (longest gap %.1f ms, most processor time in a gap %.1f ms)",
              meter.worstStallMs(), meter.worstGapMs(), meter.worstBusyMs());
        QVERIFY2(meter.worstStallMs() < 100, qPrintable(QString::number(meter.worstStallMs())));
    }
};

ORVELLE_TEST(TestBigBody)

#include "test_big_body.moc"
