/*
 * Runs StandInWindow on a seeded mail store and checks the inbox page it loads, that private mail
 * stays out of the list, and when the startup probe logs its line. Each test builds its own
 * fixture, seeds it and constructs the window on that fixture's store before calling load(). Two
 * tests then wait on the loaded signal, while the probe test waits for log text collected by
 * capture().
 */
#include "inbox_list_model.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "stand_in_window.h"
#include "store/email_store.h"
#include "test_registry.h"
#include "ui/common/startup_probe.h"
#include "ui/common/web_view_host.h"
#include "ui_test_fixture.h"

#include <QTest>
#include <QTreeView>

using namespace orvelle;
using namespace orvelle::ui;

namespace {
// Shared by the whole file and kept between tests, so a test that reads it has to clear it first.
QStringList captured;
void capture(const QString &line)
{
    captured << line;
}
} // namespace

class TestStandInWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsTheInboxFirstPage();
    void privateAccountIsNeverShown();
    void probeLineAfterFirstPaintWithRows();
};

void TestStandInWindow::showsTheInboxFirstPage()
{
    test::UiTestFixture f;
    const test::MailSeedResult seeded = f.seed(300);
    StandInWindow window(f.store());
    // The spy must exist before load(), or a signal emitted during that call would go uncounted
    // and the wait below could time out.
    QSignalSpy loaded(&window, &StandInWindow::loaded);
    window.load();
    QVERIFY(loaded.count() > 0 || loaded.wait(20000)); // it may come before the wait starts
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    InboxListModel *model = window.model();
    QCOMPARE(model->folder(), seeded.inbox);
    QVERIFY(model->rowCount() >= EmailStore::firstPageSize);
    // Newest first; message 0 is the newest of the seed.
    QCOMPARE(model->index(0, InboxListModel::subjectColumn).data().toString(), QStringLiteral("季度报告草稿"));
    // The subject holds & and angle brackets, so this also shows that the model returns the text
    // unescaped.
    QCOMPARE(model->index(6, InboxListModel::subjectColumn).data().toString(), QStringLiteral("R&D budget <draft>"));
    QCOMPARE(model->index(0, 0).data(InboxListModel::messageIdRole).toUuid(),
             test::MailSeed::stableId(QStringLiteral("inbox:0")));
    QCOMPARE(window.messageList()->objectName(), QStringLiteral("messageList"));
    QVERIFY(test::UiTestFixture::buttonsWithoutAccessibleName(&window).isEmpty());
    QVERIFY(test::UiTestFixture::labelsNotPlainText(&window).isEmpty());
    // No web engine until a body is shown.
    QVERIFY(!window.body()->view());
    QVERIFY(!WebViewHost::engineStarted());
    QVERIFY(!test::UiTestFixture::grabToArtifact(&window, QStringLiteral("stand-in-window")).isEmpty());
}

void TestStandInWindow::privateAccountIsNeverShown()
{
    test::UiTestFixture f;
    const test::MailSeedResult seeded = f.seed(5);
    // Even when it is the preferred account.
    f.store().database().write([&](SqliteConnection &c) {
        // One statement sets 1 on the private account and 0 on all others, leaving it as the sole
        // default.
        c.execute(QStringLiteral("UPDATE email_accounts SET is_default = CASE WHEN id = ? THEN 1 ELSE 0 END"),
                  {uuid::toText(seeded.privateAccount)});
    });
    StandInWindow window(f.store());
    QSignalSpy loaded(&window, &StandInWindow::loaded);
    window.load();
    QVERIFY(loaded.count() > 0 || loaded.wait(20000)); // it may come before the wait starts
    QCOMPARE(window.model()->folder(), seeded.inbox);
    for (int row = 0; row < window.model()->rowCount(); ++row)
        QVERIFY(!window.model()->index(row, 0).data().toString().startsWith(QStringLiteral("Private matter")));
}

void TestStandInWindow::probeLineAfterFirstPaintWithRows()
{
    test::UiTestFixture f;
    f.seed(3);
    captured.clear();
    log::setSink(capture);
    StandInWindow window(f.store());
    // Watching starts before show() so that the first, empty paint happens under the probe.
    StartupProbe::watch(window.messageList());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    // Painted empty: no line yet.
    QVERIFY(captured.filter(QStringLiteral("StartupProbe")).isEmpty());
    window.load();
    // Runs the event loop until the line arrives; its "3 rows" comes from seed(3).
    QTRY_COMPARE(captured.filter(QStringLiteral("StartupProbe")).size(), 1);
    QVERIFY(captured.filter(QStringLiteral("StartupProbe"))
                .first()
                .contains(QStringLiteral("messageList painted with 3 rows after ")));
    log::setSink(nullptr);
}

ORVELLE_TEST(TestStandInWindow)
#include "test_stand_in_window.moc"
