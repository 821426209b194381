// The HTML signature preview renders in the mail-body web host (under Xvfb).
#include "test_registry.h"
#include "ui/common/web_view_host.h"
#include "ui/compose/compose_signatures.h"
#include "ui_test_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace orvelle;
using namespace orvelle::ui;

class TestComposePreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void previewRendersTheSignature()
    {
        test::UiTestFixture f;
        SignaturePreview preview(QStringLiteral("<p id=\"s\"><b>Ann</b> &amp; team</p>"));
        auto *host = qobject_cast<WebViewHost *>(preview.bodyView());
        QVERIFY(host);
        QSignalSpy finished(host, &WebViewHost::loadFinished);
        preview.resize(480, 200);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QVERIFY(host->minimumHeight() == SignaturePreview::minimumBodyHeight);
        QVERIFY(host->maximumHeight() == SignaturePreview::maximumBodyHeight);
        QString text;
        host->view()->page()->toPlainText([&](const QString &t) { text = t; });
        QTRY_VERIFY_WITH_TIMEOUT(text.contains(QStringLiteral("Ann & team")), 10000);
        test::UiTestFixture::grabToArtifact(&preview, QStringLiteral("compose-signature-preview"));
    }
};

ORVELLE_TEST(TestComposePreview)
#include "test_compose_preview.moc"
