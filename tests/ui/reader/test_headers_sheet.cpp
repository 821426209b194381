// The headers sheet: the header block of CRLF, LF and blank-less sources, Latin-1 bodies under
// UTF-8 headers, file names, and on the rig the fetched block, the saved .eml byte for byte, its
// mode, a refused write shown in the sheet, and \Seen untouched by the fetch.
#include "../../core/transport/rig_user.h"
#include "database/email_account_row.h"
#include "test_await.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "model/localized_text.h"
#include "platform/sqlite_connection.h"
#include "preferences/string_tables.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "ui/reader/detail_contacts.h"
#include "ui/reader/message_headers_text.h"
#include "ui/reader/message_headers_view.h"
#include "viewmodel/email_view_model.h"

#include "database/email_database.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <sys/stat.h>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;
namespace T = orvelle::ui::MessageHeadersText;

// Checks the text functions behind the headers sheet on tables of small inputs, and the sheet
// itself on a view model, first with local data alone and then against the mail rig. A rig test
// appends a known source to a new user's mailbox, hands the sheet a message that points at it by
// account, folder and UID, waits for the loading to end, and compares the header block, the raw
// bytes and the saved file. Each test with a sheet builds its fixture first, then the view model,
// then the sheet, because the services hold plain pointers and destruction runs in reverse. The
// rig tests finish by asking the server whether the message is still unread.
class TestHeadersSheet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerBlock_data();
    void headerBlock();
    void fileNames_data();
    void fileNames();
    void labelsSitOnTheValuesBaseline();
    void fiftyThousandCopiesShowTheirFirstAndACount();
    void rigSourceAndSave();
    void rigSources_data();
    void rigSources();

private:
    // Kept out of the slots section, so Qt Test does not run it as a test of its own;
    // rigSourceAndSave() calls it inside a try block.
    void rigSteps();
};

void TestHeadersSheet::headerBlock_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("block");
    // The body has a blank line of its own, so the cut has to come at the first one. The line end
    // before the blank line is dropped: the block ends in "b", not in a newline.
    QTest::newRow("CRLF") << QByteArray("Subject: a\r\nFrom: b\r\n\r\nbody\r\n\r\nmore") << "Subject: a\nFrom: b";
    QTest::newRow("LF") << QByteArray("Subject: a\nFrom: b\n\nbody") << "Subject: a\nFrom: b";
    // With no blank line the whole source is the block, and its last line end stays, as a plain
    // LF.
    QTest::newRow("no blank line") << QByteArray("Subject: a\r\nFrom: b\r\n") << "Subject: a\nFrom: b\n";
    // A UTF-8 subject over a Latin-1 body: only the header bytes are decoded.
    QTest::newRow("latin-1 body") << QByteArray("Subject: \xe4\xbd\xa0\xe5\xa5\xbd\r\n\r\ncaf\xe9\r\n")
                                  << "Subject: 你好";
    // A lone E9 byte is not valid UTF-8, so the expected "é" can come only from reading the header
    // as Latin-1 instead.
    QTest::newRow("latin-1 header") << QByteArray("Subject: caf\xe9\n\nx") << "Subject: café";
}

void TestHeadersSheet::headerBlock()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, block);
    // No row expects an empty block, so a missing result, turned into an empty string here, fails
    // whichever row it occurs in.
    QCOMPARE(T::headerBlock(source).value_or(QString()), block);
}

void TestHeadersSheet::fileNames_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("name");
    QTest::newRow("slash and question") << "Re: a/b?"
                                        << "Re: a_b_";
    // With the slash and the question mark of the row above, these seven make the nine characters
    // that become an underscore. The colon in "Re:" is not one of them.
    QTest::newRow("nine characters") << "a\\b%c*d|e\"f<g>h"
                                     << "a_b_c_d_e_f_g_h";
    // Blanks are trimmed away entirely, so a caller has to be ready for an empty name.
    QTest::newRow("blanks") << "   "
                            << "";
    QTest::newRow("controls") << QStringLiteral("a\u0001b\tc\nd") << "abcd";
}

void TestHeadersSheet::fileNames()
{
    QFETCH(QString, subject);
    QFETCH(QString, name);
    QCOMPARE(T::sanitizedFileName(subject), name);
    // The length limit does not depend on the row, so this part repeats with each one. The 120
    // characters take three UTF-8 bytes each, 360 in all, well over the limit of 200.
    QString cjk;
    for (int i = 0; i < 120; ++i)
        cjk += QChar(0x4E00 + i);
    const QString cut = T::sanitizedFileName(cjk);
    QVERIFY(cut.toUtf8().size() <= 200);
    QVERIFY((cut + QStringLiteral(".eml")).toUtf8().size() <= 204);
    // The cut falls between characters: 66 of them take 198 bytes, and a 67th would make 201. With
    // the four bytes of ".eml" the full name has 202.
    QCOMPARE(cut, cjk.left(66));
}

namespace {
// Lowest image row inside `area` with ink (a pixel far from the area's corner colour).
int lowestInk(const QImage &image, const QRect &area)
{
    // The corner pixel stands for the background, so the area must start on an empty spot; ink
    // there would turn the comparison round.
    const QColor ground = image.pixelColor(area.topLeft());
    for (int y = area.bottom(); y >= area.top(); --y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The differences of the three channels are added up, 765 at most for black on white.
            // A faint edge pixel such as 200, 200, 200 on white gives 165 and does not count as
            // ink.
            if (qAbs(c.red() - ground.red()) + qAbs(c.green() - ground.green()) + qAbs(c.blue() - ground.blue()) > 180)
                return y;
        }
    // No ink at all gives -1, which callers have to rule out before they compare rows.
    return -1;
}
} // namespace

void TestHeadersSheet::labelsSitOnTheValuesBaseline()
{
    // "Date:" beside a date written with CJK characters: the label's letters and the value's digits
    // stand on one line.
    UiTestFixture f;
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    // A default-constructed QLocale is a copy of the current default, so it has to be taken before
    // the next line changes it. The guard puts it back even when a failed check returns early, and
    // later tests keep their locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Report");
    m.date = QDateTime(QDate(2026, 12, 14), QTime(9, 30), QTimeZone::utc());
    // No mail service is passed, so the rows under test come from the fields of m.
    MessageHeadersView view(m, vm, nullptr);
    view.resize(680, 720);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QLabel *label = nullptr;
    QLabel *value = nullptr;
    // Runs again on each poll until both labels exist. The value is found through the same
    // formatting function under the same locale, so the test does not spell out the whole date.
    const auto find = [&] {
        for (QLabel *l : view.findChildren<QLabel *>()) {
            if (l->text() == QStringLiteral("Date:"))
                label = l;
            else if (l->text() == T::formattedDate(m.date))
                value = l;
        }
        return label && value;
    };
    QTRY_VERIFY_WITH_TIMEOUT(find(), 5000);
    // The strip measured below is as wide as "2026", which is right only if the text begins with
    // these digits.
    QVERIFY(value->text().startsWith(QStringLiteral("2026")));
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage();
    const QPoint labelAt = label->mapTo(&view, QPoint(0, 0));
    const QPoint valueAt = value->mapTo(&view, QPoint(0, 0));
    // Only the value's leading digits: the CJK characters after them reach below the baseline.
    const int digits = value->fontMetrics().horizontalAdvance(QStringLiteral("2026")) - 1;
    // Neither the letters of "Date:" nor the digits reach below the baseline, so the lowest ink of
    // each is its baseline. Both areas are mapped into the view, which makes the two rows
    // comparable.
    const int labelFoot = lowestInk(image, QRect(labelAt, label->size()));
    const int valueFoot = lowestInk(image, QRect(valueAt, QSize(digits, value->height())));
    // Rejects the -1 of an area without ink; two of them would otherwise count as equal.
    QVERIFY(labelFoot > 0 && valueFoot > 0);
    QVERIFY2(qAbs(labelFoot - valueFoot) <= 1,
             qPrintable(QStringLiteral("label foot %1, value foot %2").arg(labelFoot).arg(valueFoot)));
}

void TestHeadersSheet::fiftyThousandCopiesShowTheirFirstAndACount()
{
    // The Cc row of a header of 50 000 addresses: the first ones and how many more, never one
    // label of a megabyte.
    UiTestFixture f;
    EmailViewModel::Services s;
    s.store = &f.store();
    s.preferences = &f.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Everyone");
    // The numbers start at 0, so the first fifty addresses are copy0 to copy49.
    for (int i = 0; i < 50000; ++i)
        m.cc.append(EmailContact(std::nullopt, QStringLiteral("copy%1@many.example").arg(i)));
    MessageHeadersView view(m, vm, nullptr);
    view.resize(680, 720);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The count of hidden addresses follows the shared limit; with a limit of 50 it is 49950.
    const QString more = QString::number(50000 - shownAddressLimit);
    QLabel *row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (QLabel *l : view.findChildren<QLabel *>())
                                     if (l->text().startsWith(QStringLiteral("copy0@many.example")))
                                         row = l;
                                 return row != nullptr;
                             }()),
                             5000);
    // On failure only the last 80 characters are printed, where the count is expected, since the
    // text could be huge.
    QVERIFY2(row->text().contains(more), qPrintable(row->text().right(80)));
    // These two checks pin the limit itself: the fiftieth address is shown and the fifty-first is
    // not. A change of shownAddressLimit has to be matched here.
    QVERIFY(row->text().contains(QStringLiteral("copy49@many.example")));
    QVERIFY(!row->text().contains(QStringLiteral("copy50@many.example")));
}

void TestHeadersSheet::rigSourceAndSave()
{
    // An exception from the steps, for instance out of a rig helper, becomes an ordinary failure
    // with its message.
    try {
        rigSteps();
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
}

void TestHeadersSheet::rigSteps()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("uiheaders"));
    QVERIFY(!user.address.isEmpty());
    // The same 120 characters as in fileNames(), so the suggested file name has to be shortened.
    QString subject;
    for (int i = 0; i < 120; ++i)
        subject += QChar(0x4E00 + i);
    // The subject travels as a Base64 encoded word, while the body holds a bare E9 byte. Any
    // detour of the raw data through UTF-8 text would change that byte and break the comparison
    // with the source.
    const QByteArray source = "From: a@example.org\r\nTo: " + user.address.toUtf8() + "\r\nSubject: =?UTF-8?B?" +
        subject.toUtf8().toBase64() +
        "?=\r\nMessage-ID: <hdr@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9 body\r\n";
    const quint32 uid = appendMessage(user, QStringLiteral("INBOX"), source);
    QVERIFY(uid > 0);
    UiTestFixture f;
    EmailService mail(rigOptions(user));
    EmailAccount account = rigAccount(user);
    // The row has to be in the database before loadAccounts() reads the accounts into the store.
    f.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    const EmailFolder inbox = serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    EmailViewModel::Services s;
    s.store = &f.store();
    s.mailService = &mail;
    s.preferences = &f.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    vm.setSelectedAccountId(account.id);
    vm.setFolders({inbox});
    // This message was never synced or stored; the UID from the append ties it to the copy on the
    // server.
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = account.id;
    m.folderId = inbox.id;
    m.uid = uid;
    m.subject = subject;
    MessageHeadersView sheet(m, vm, &mail);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isLoading(), 30000);
    QVERIFY2(sheet.rawHeaders().startsWith(QLatin1String("From: a@example.org\nTo: ")), qPrintable(sheet.rawHeaders()));
    QVERIFY(!sheet.rawHeaders().contains(QLatin1String("body")));
    QVERIFY(sheet.rawMessageData());
    QCOMPARE(*sheet.rawMessageData(), source);

    // Saved byte for byte, never executable, under a name of at most 204 bytes.
    QTemporaryDir dir;
    QString suggested;
    // The chooser stands in for the file dialog: it records the suggested name and answers with a
    // path in the temporary folder.
    sheet.setFileChooser([&](QWidget *, const QString &name) {
        suggested = name;
        return dir.filePath(name);
    });
    // The checks follow at once without waiting, so the file has to be complete when saveAsEML()
    // returns.
    sheet.saveAsEML();
    QVERIFY(suggested.toUtf8().size() <= 204);
    QFile saved(dir.filePath(suggested));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), source);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(saved.fileName()).constData(), &st), 0);
    // The comparison is exact: a missing read bit for group or others fails it just as an execute
    // bit does.
    QCOMPARE(st.st_mode & 0777, mode_t(0644));
    QVERIFY(sheet.saveError().isEmpty());

    // A read-only folder: the error is in the sheet.
    const QString locked = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(locked));
    // Without the owner's write bit no file can be created inside, though the folder can still be
    // entered.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    sheet.setFileChooser([&](QWidget *, const QString &) -> QString { return locked + QStringLiteral("/x.eml"); });
    sheet.saveAsEML();
    if (::geteuid() != 0)
        QVERIFY(sheet.saveError().startsWith(QStringLiteral("保存失败: ")));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Root writes into read-only folders: a place under a plain file fails for everyone.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    sheet.setFileChooser(
        [&](QWidget *, const QString &) -> QString { return plain.fileName() + QStringLiteral("/x.eml"); });
    sheet.saveAsEML();
    QVERIFY(sheet.saveError().startsWith(QStringLiteral("保存失败: ")));
    // In English the sentence says what to do; the system's own words follow it.
    {
        StringTables::installLanguage(QStringLiteral("en"));
        // Runs on every way out of this block, so a failed check does not leave English texts to
        // the tests after it.
        const auto restore = qScopeGuard([] {
            localized::setLookup({});
            QLocale::setDefault(QLocale::system());
        });
        // The chooser still points below the plain file, so this is the same failure again, now
        // worded in English.
        sheet.saveAsEML();
        const QString shown = sheet.saveError();
        QVERIFY2(shown.startsWith(localized::text(QStringLiteral("error.action.saveMessage"))), qPrintable(shown));
        QVERIFY2(shown.contains(localized::text(QStringLiteral("error.hint.file"))), qPrintable(shown));
        // A single Han character would mean that part of the sentence was left untranslated.
        QVERIFY2(std::none_of(shown.begin(), shown.end(), [](QChar c) { return c.script() == QChar::Script_Han; }),
                 qPrintable(shown));
    }

    // Opening the sheet left the message unread on the server.
    const auto listed = await(mail.syncMessages(account, inbox, std::nullopt, 10));
    QVERIFY(listed);
    QCOMPARE(listed->size(), 1);
    QVERIFY(!listed->constFirst().isRead);
}

void TestHeadersSheet::rigSources_data()
{
    QTest::addColumn<QString>("mailbox");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("block");
    const QByteArray head = "From: a@example.org\r\nTo: b@example.org\r\nSubject: ";
    QTest::newRow("CRLF") << "INBOX" << QByteArray(head + "crlf\r\nMessage-ID: <crlf@x>\r\n\r\nbody\r\n")
                          << "From: a@example.org\nTo: b@example.org\nSubject: crlf\nMessage-ID: <crlf@x>";
    // The one row without CRLF; rigSources() does not compare its source with the server's bytes.
    QTest::newRow("LF") << "INBOX" << QByteArray("From: a@example.org\nTo: b@example.org\nSubject: lf\n\nbody\n")
                        << "From: a@example.org\nTo: b@example.org\nSubject: lf";
    QTest::newRow("no blank line") << "INBOX" << QByteArray(head + "headers only\r\nMessage-ID: <only@x>\r\n")
                                   << "From: a@example.org\nTo: b@example.org\nSubject: headers only\n"
                                      "Message-ID: <only@x>\n";
    QTest::newRow("latin-1 body, UTF-8 subject")
        << "INBOX"
        << QByteArray(head +
                      "\xe4\xbd\xa0\xe5\xa5\xbd\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\n"
                      "caf\xe9 cr\xe8me\r\n")
        << "From: a@example.org\nTo: b@example.org\nSubject: 你好\nContent-Type: text/plain; charset=ISO-8859-1";
    // The slashes make this a mailbox three levels deep, which the test creates first.
    QTest::newRow("nested folder") << "Projects/2026/Q4"
                                   << QByteArray(head + "nested\r\nMessage-ID: <nested@x>\r\n\r\nin a subfolder\r\n")
                                   << "From: a@example.org\nTo: b@example.org\nSubject: nested\nMessage-ID: <nested@x>";
    // 10 MB of attachment behind a short header block.
    QByteArray big = head +
        "big\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // 76 characters are a full Base64 line and a multiple of four, so each line decodes without
    // padding. With its line end it has 78 bytes, and the loop adds about 128 000 of them.
    const QByteArray line = QByteArray(76, 'Q') + "\r\n";
    while (big.size() < 10 * 1000 * 1000)
        big += line;
    big += "--b--\r\n";
    QTest::newRow("10 MB attachment") << "INBOX" << big
                                      << "From: a@example.org\nTo: b@example.org\nSubject: big\nMIME-Version: 1.0\n"
                                         "Content-Type: multipart/mixed; boundary=\"b\"";
}

void TestHeadersSheet::rigSources()
{
    QFETCH(QString, mailbox);
    QFETCH(QByteArray, source);
    QFETCH(QString, block);
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    const RigUser user = newRigUser(QStringLiteral("uihdrsrc"));
    // INBOX exists for every IMAP user; any other mailbox must be created before the append.
    if (mailbox != QLatin1String("INBOX"))
        QVERIFY(createMailbox(user, mailbox));
    const quint32 uid = appendMessage(user, mailbox, source);
    QVERIFY(uid > 0);
    UiTestFixture f;
    EmailService mail(rigOptions(user));
    const EmailAccount account = rigAccount(user);
    f.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    const EmailFolder folder = serverFolder(
        account.id, mailbox, mailbox == QLatin1String("INBOX") ? EmailFolderType::inbox : EmailFolderType::custom);
    EmailViewModel::Services s;
    s.store = &f.store();
    s.mailService = &mail;
    s.preferences = &f.preferences();
    s.testHost = true;
    EmailViewModel vm(s);
    vm.setSelectedAccountId(account.id);
    vm.setFolders({folder});
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.accountId = account.id;
    m.folderId = folder.id;
    m.uid = uid;
    // No row's source has this subject, so the expected block cannot come from the local message.
    m.subject = QStringLiteral("source");
    MessageHeadersView sheet(m, vm, &mail);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isLoading(), 60000);
    QVERIFY(sheet.rawMessageData());
    QCOMPARE(sheet.rawHeaders(), block);

    // The server's bytes, as a second fetch reads them, go to the file unchanged.
    const auto again = await(mail.fetchRawMessage(account, folder, m));
    QVERIFY(again);
    QCOMPARE(*sheet.rawMessageData(), again.value());
    // IMAP delivers lines with CRLF, so a source written with bare LF need not come back byte for
    // byte. For that row the two fetches are compared only with each other.
    if (source.contains("\r\n"))
        QCOMPARE(again.value(), source);
    QTemporaryDir dir;
    sheet.setFileChooser([&](QWidget *, const QString &) { return dir.filePath(QStringLiteral("m.eml")); });
    sheet.saveAsEML();
    QFile saved(dir.filePath(QStringLiteral("m.eml")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), again.value());
    QVERIFY(sheet.saveError().isEmpty());

    // \Seen, read over IMAP by another client, is still unset.
    const auto listed = rigMailbox(user, mailbox);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.begin().value().value(QStringLiteral("seen")).toBool(), false);
}

// The Q_OBJECT class is defined in a .cpp file, so the moc include below must stay, after the
// class; without it the meta-object code is missing at link time.
ORVELLE_TEST(TestHeadersSheet)
#include "test_headers_sheet.moc"
