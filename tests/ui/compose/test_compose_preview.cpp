// The HTML signature preview renders in the mail-body view (under Xvfb).
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/common/web_view_host.h"
#include "ui/compose/compose_signatures.h"
#include "ui/reader/email_body_web_view.h"
#include "ui_test_fixture.h"

#include <QColor>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// A value the page computes (empty when it gives none in time).
QString evaluated(WebViewHost *host, const QString &script)
{
    QString result;
    bool done = false;
    // The page runs no script of its own; the host's run in their own world.
    host->view()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
        result = v.toString();
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

} // namespace

class TestComposePreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void previewRendersTheSignature()
    {
        test::UiTestFixture f;
        SignaturePreview preview(QStringLiteral("<p id=\"s\"><b>Ann</b> &amp; team</p>"), f.preferences());
        auto *body = preview.findChild<EmailBodyWebView *>();
        QVERIFY(body);
        QSignalSpy finished(body, &EmailBodyWebView::renderFinished);
        preview.resize(480, 200);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QVERIFY(body->showsWebPage());
        // The block's frame keeps within the preview's bounds.
        QTRY_VERIFY(preview.bodyView()->height() >= SignaturePreview::minimumBodyHeight);
        QVERIFY(preview.bodyView()->height() <= SignaturePreview::maximumBodyHeight);
        QString text;
        body->host()->view()->page()->toPlainText([&](const QString &t) { text = t; });
        QTRY_VERIFY_WITH_TIMEOUT(text.contains(QStringLiteral("Ann & team")), 10000);
        test::UiTestFixture::grabToArtifact(&preview, QStringLiteral("compose-signature-preview"));
    }

    // The block reads as a message body in the user's reading theme: a dark page with light text in
    // the dark theme (not a white page with the browser's serif default inside a dark window).
    void previewTakesTheReadingTheme_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << QStringLiteral("dark") << true;
        QTest::newRow("classic") << QStringLiteral("classic") << false;
    }

    void previewTakesTheReadingTheme()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dark);
        test::UiTestFixture f;
        f.preferences().setText(Setting::emailReadingThemeMode, mode);
        SignaturePreview preview(QStringLiteral("<p>Ann Lee</p>"), f.preferences());
        auto *body = preview.findChild<EmailBodyWebView *>();
        QVERIFY(body);
        QSignalSpy finished(body, &EmailBodyWebView::renderFinished);
        preview.resize(480, 200);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        const auto lightness = [](const QString &css) {
            // "rgb(r, g, b)" or "rgba(r, g, b, a)"
            const QStringList parts = QString(css).remove(QRegularExpression(QStringLiteral("[^0-9.,]"))).split(u',');
            return parts.size() >= 3 ? QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()).lightnessF() : -1.0;
        };
        const QString background =
            evaluated(body->host(), QStringLiteral("getComputedStyle(document.body).backgroundColor"));
        const QString color = evaluated(body->host(), QStringLiteral("getComputedStyle(document.body).color"));
        const QString family = evaluated(body->host(), QStringLiteral("getComputedStyle(document.body).fontFamily"));
        QVERIFY2(family.contains(QLatin1String("sans-serif")), qPrintable(family));
        if (dark) {
            QVERIFY2(lightness(background) < 0.3, qPrintable(background));
            QVERIFY2(lightness(color) > 0.7, qPrintable(color));
        } else {
            QVERIFY2(lightness(background) > 0.8, qPrintable(background));
            QVERIFY2(lightness(color) < 0.3, qPrintable(color));
        }
    }
};

ORVELLE_TEST(TestComposePreview)
#include "test_compose_preview.moc"
