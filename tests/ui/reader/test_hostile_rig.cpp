// Hostile mail from the rig's Dovecot, received, stored, listed and opened in the reader with its
// web view, under the main-thread stall meter: a header of a megabyte (50 000 Cc addresses) and a
// body that is one line of 200 MB. The reader shows the first addresses and a count of the rest,
// and the start of the long line.
#include "../../core/transport/rig_user.h"
#include "database/email_account_row.h"
#include "main_thread_stall_meter.h"
#include "test_await.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/sqlite_connection.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/email_view_model.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QWebEngineScript>

#include "ui/common/mail_web_page.h"
#include "ui/common/web_view_host.h"

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {

constexpr int kCopies = 50000;
constexpr qsizetype kLine = 200 * 1000 * 1000;

// Builds a mail whose Cc header is folded: after the first address, each one starts a continuation
// line with CRLF and a space. The header as a whole passes a megabyte while each physical line
// stays short, so this row tests the number of addresses and leaves line length to the other row.
QByteArray manyCopies()
{
    QByteArray cc;
    // 26 bytes is the most one entry takes: 4 for the separator, 4 for "copy", up to 5 digits and
    // 13 for "@many.example". That makes 1 300 000 bytes, so the loop never has to grow the
    // buffer.
    cc.reserve(kCopies * 26);
    for (int i = 0; i < kCopies; ++i) {
        if (i)
            cc += ",\r\n ";
        // The number makes each address different, so the check on cc.size() further down still
        // holds if duplicates are merged on the way.
        cc += "copy" + QByteArray::number(i) + "@many.example";
    }
    return "From: Ines <ines@example.org>\r\nTo: reader@example.org\r\nCc: " + cc +
        "\r\nSubject: Everyone in copy\r\nMessage-ID: <copies@example.org>\r\n"
        "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n\r\nA word to all of you.\r\n";
}

QByteArray plainMessage()
{
    return "From: Ann <ann@example.org>\r\nTo: reader@example.org\r\nCc: bob@example.org\r\n"
           "Subject: The message before\r\nMessage-ID: <before@example.org>\r\n"
           "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\n\r\nRead first.\r\n";
}

// The body has no line break until its very end. It begins with a readable marker, which the test
// later looks for in the reader; the rest is filler.
QByteArray oneLongLine()
{
    QByteArray m = "From: Ines <ines@example.org>\r\nTo: reader@example.org\r\nSubject: One endless line\r\n"
                   "Message-ID: <line@example.org>\r\nDate: Mon, 14 Dec 2026 11:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                   "START OF THE LINE ";
    // The two extra bytes leave room for the closing CRLF.
    m.reserve(kLine + 2);
    // Fills up to exactly kLine bytes, headers and marker included, so the body line itself is a
    // few hundred bytes short of 200 000 000.
    m.append(kLine - m.size(), 'x');
    return m + "\r\n";
}

// Scope guard for the process-wide store. A failed QVERIFY returns from the test function early,
// and the destructor still uninstalls the store then. Declare it after the fixture that owns the
// store, so that it is destroyed first.
struct InstalledStore {
    explicit InstalledStore(EmailStore &store) { store.installAsShared(); }
    ~InstalledStore() { EmailStoreAccess::install(nullptr); }
};

// Worst main-thread stall of each phase, in milliseconds.
struct Stalls {
    double receive = 0;
    double ordinary = 0; // opening the plain message before it
    double open = 0;
};

} // namespace

class TestHostileRig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the data rows; if it fails, they are not run.
    void initTestCase()
    {
        // The web engine's own start is not what is measured.
        UiTestFixture f;
        EmailBodyWebView warm(f.preferences());
        warm.resize(400, 300);
        warm.show();
        // The spy exists before setContent, so the signal cannot slip by between the two.
        QSignalSpy rendered(&warm, &EmailBodyWebView::renderFinished);
        warm.setContent(QStringLiteral("<p>warm</p>"), std::nullopt, false);
        QVERIFY(rendered.wait(60000));
    }
    void hostileMessageNeverHoldsTheWindow_data()
    {
        QTest::addColumn<bool>("copies");
        QTest::newRow("50 000 Cc addresses") << true;
        QTest::newRow("one line of 200 MB") << false;
    }
    void hostileMessageNeverHoldsTheWindow();
};

void TestHostileRig::hostileMessageNeverHoldsTheWindow()
{
    // Checked before anything is built, so a machine without the rig reports a skip and not a
    // failure.
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    QFETCH(bool, copies);
    // A new user for each row keeps the INBOX at exactly the two messages appended below, which
    // the size checks rely on.
    const RigUser user = newRigUser(QStringLiteral("uihostile"));
    QVERIFY(!user.address.isEmpty());
    // A plain message is opened first, so that what the reader builds once is not what is measured.
    QVERIFY(appendMessage(user, QStringLiteral("INBOX"), plainMessage()));
    QVERIFY(appendMessage(user, QStringLiteral("INBOX"), copies ? manyCopies() : oneLongLine()));

    UiTestFixture fixture;
    // Declaration order matters from here on: the guard, the mail service, the view model and the
    // column all use objects declared above them, and destruction runs in reverse.
    InstalledStore installed(fixture.store());
    EmailService mail(rigOptions(user));
    const EmailAccount account = rigAccount(user);
    // The account row has to be written before loadAccounts, which reads it back into the store.
    fixture.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(fixture.store().loadAccounts());
    const EmailFolder inbox = serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    QVERIFY(await(fixture.store().saveFolder(inbox)));
    fixture.preferences().set<Setting::emailMarkAsReadDelaySeconds>(-1);
    EmailViewModel::Services s;
    s.store = &fixture.store();
    s.mailService = &mail;
    s.preferences = &fixture.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    vm.setSelectedAccountId(account.id);
    vm.setFolders({inbox});
    vm.setSelectedFolderId(inbox.id);
    EmailDetailColumn column(vm, fixture.preferences());
    column.resize(900, 700);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    Stalls stalls;

    // Received, stored and listed.
    MainThreadStallMeter receiving;
    receiving.start();
    // Lets the event loop turn under the running meter before the work starts.
    QTest::qWait(30);
    QElapsedTimer listing;
    listing.start();
    const auto synced = await(mail.syncMessages(account, inbox, std::nullopt, 10));
    QVERIFY(synced && synced->size() == 2);
    QVERIFY(await(fixture.store().saveFetchedMessages(*synced, inbox)));
    await(fixture.store().loadMessages(inbox.id, false));
    const QList<EmailMessage> stored = fixture.store().messages().value(inbox.id);
    QCOMPARE(stored.size(), 2);
    vm.setMessages(stored);
    // The view model may fill its list on a later turn of the loop, so this polls instead of
    // comparing once.
    QTRY_COMPARE(vm.displayedMessages().size(), 2);
    // Read before the settling wait, so the printed listing time leaves those 100 ms out, while
    // the stall meter still covers them.
    const qint64 listedAfter = listing.elapsed();
    QTest::qWait(100);
    receiving.stop();
    stalls.receive = receiving.worstStallMs();
    const auto bySubject = [&](const QString &subject) {
        // Looks the message up by subject because nothing here fixes the order of the stored list.
        // The result is a copy; the subject must be one that the builders above wrote.
        return *std::find_if(stored.cbegin(), stored.cend(),
                             [&](const EmailMessage &m) { return m.subject == subject; });
    };
    const EmailMessage before = bySubject(QStringLiteral("The message before"));
    const EmailMessage message =
        bySubject(copies ? QStringLiteral("Everyone in copy") : QStringLiteral("One endless line"));
    // The limit on addresses belongs to the reader alone: parsing and storing must keep all 50
    // 000.
    if (copies)
        QCOMPARE(message.cc.size(), kCopies);

    // Opened in the reader.
    EmailDetailPane *pane = column.pane();
    auto *body = pane->findChild<EmailBodyWebView *>();
    QVERIFY(body);
    // Connected before the first selection and used for both openings.
    QSignalSpy rendered(body, &EmailBodyWebView::renderFinished);
    MainThreadStallMeter ordinary;
    ordinary.start();
    QTest::qWait(30);
    vm.selectMessage(before);
    QTRY_VERIFY_WITH_TIMEOUT(vm.selectedMessage() && vm.selectedMessage()->isBodyLoaded, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!rendered.isEmpty(), 60000);
    // Work that follows the render signal still falls inside the measurement; the hostile message
    // gets the same 300 ms below.
    QTest::qWait(300);
    ordinary.stop();
    stalls.ordinary = ordinary.worstStallMs();
    // Without this, the render of the plain message would satisfy the check for the hostile one.
    rendered.clear();
    MainThreadStallMeter opening;
    opening.start();
    QTest::qWait(30);
    vm.selectMessage(message);
    QTRY_VERIFY_WITH_TIMEOUT(vm.selectedMessage() && vm.selectedMessage()->isBodyLoaded, 120000);
    // wait() sees only signals emitted after it is called. The second operand accepts a render
    // that finished while the line above was still polling for the body.
    QVERIFY(rendered.wait(120000) || !rendered.isEmpty());
    QTest::qWait(300);
    opening.stop();
    stalls.open = opening.worstStallMs();
    // Printed before the bounds are checked, so the figures are in the log even when a bound
    // fails.
    qInfo("listed after %lld ms; longest main-thread stall: receive and list %.1f ms, open %.1f ms (an ordinary "
          "message: %.1f ms)",
          listedAfter, stalls.receive, stalls.open, stalls.ordinary);

    QVERIFY(!vm.bodyLoadFailures().contains(message.id));
    const QString start = copies ? QStringLiteral("A word to all of you") : QStringLiteral("START OF THE LINE");
    // The body may be shown as a web page or in the plain text view, and the marker is searched
    // for in whichever one is in use.
    if (body->showsWebPage()) {
        QVariant found;
        // The answer comes back asynchronously. The script yields true or false, both valid
        // variants, so an invalid one can only mean that no answer has arrived yet.
        // ApplicationWorld keeps the script apart from the page's own.
        body->host()->page()->runJavaScript(QStringLiteral("document.body.innerText.indexOf('%1') >= 0").arg(start),
                                            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { found = v; });
        QTRY_VERIFY_WITH_TIMEOUT(found.isValid(), 20000);
        QCOMPARE(found.toBool(), true);
    } else {
        QVERIFY(body->showsText());
        QVERIFY(body->textView()->toPlainText().contains(start));
    }
    if (copies) {
        // The label must carry the number of addresses left out: all copies less the reader's
        // limit, in plain digits without group separators.
        const QString more = QString::number(kCopies - EmailDetailPane::shownAddressLimit);
        bool counted = false;
        for (const QLabel *l : pane->findChildren<QLabel *>(QStringLiteral("addressMore")))
            counted = counted || (l->isVisibleTo(pane) && l->text().contains(more));
        QVERIFY(counted);
    }
    // The bound of the big-body tests; on a machine so loaded that an ordinary message holds the
    // loop longer, the hostile one may take no more than twice what that one took.
    const double bound = std::max(100.0, 2 * stalls.ordinary);
    // With an ordinary stall of 30 ms the bound is 100 ms; with one of 80 ms it is 160 ms.
    QVERIFY2(stalls.receive < bound, qPrintable(QString::number(stalls.receive)));
    QVERIFY2(stalls.open < bound, qPrintable(QString::number(stalls.open)));
}

// The class is declared in a .cpp file, so its moc output has to be included below.
ORVELLE_TEST(TestHostileRig)

#include "test_hostile_rig.moc"
