// Saving a message as .eml: the server's exact bytes, the locally built file when the source cannot
// be fetched, cancelling, refusals, the file name and the file's mode.
#include "database/email_account_row.h"
#include "rig_mail.h"
#include "test_env.h"
#include "test_registry.h"
#include "view_model_fixture.h"

#include "content/email_eml_builder.h"
#include "content/export_presenter.h"
#include "model/mail_store_keys.h"
#include "transport/email_store_access.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Answers save panels from a queue (none: cancel) and records what each panel proposed.
class ScriptedPresenter : public ExportPresenter
{
public:
    // Each panel takes one entry from the front, so an unused entry would answer a later panel.
    // The tests therefore assign the whole list anew before the save that needs an answer.
    QList<std::optional<QString>> answers;
    // The three lists grow by one entry per panel, so the size of a list is the number of panels
    // shown. The tests clear only suggested between steps, so titles and filters still hold
    // entries from earlier panels.
    QStringList titles;
    QStringList suggested;
    QList<QStringList> filters;
    // The completion runs inside this call, after the proposal is recorded, so no dialog or user
    // is needed for a save to go on.
    void chooseSaveLocation(const QString &title, const QString &name, const QStringList &nameFilters,
                            std::function<void(std::optional<QString>)> completion) override
    {
        titles << title;
        suggested << name;
        filters << nameFilters;
        completion(answers.isEmpty() ? std::nullopt : answers.takeFirst());
    }
    void printText(const QString &) override {}
    void revealFile(const QString &) override {}
};

// Declared before the fixture and view model in each test, so it is destroyed after them and the
// presenter stays installed while they exist.
struct InstalledPresenter {
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    InstalledPresenter() { ExportPresenter::install(presenter); }
    ~InstalledPresenter() { ExportPresenter::install(nullptr); }
};

// Makes the fixture's store the shared one for the scope. It must be declared after the fixture,
// so that the shared access is cleared before the fixture goes away.
struct InstalledStore {
    explicit InstalledStore(EmailStore &store) { store.installAsShared(); }
    ~InstalledStore() { EmailStoreAccess::install(nullptr); }
};

// A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes
// fails.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed stat gives 07777, which can never equal the expected 0600, so a missing file fails the
// mode check. The mask also keeps the setuid, setgid and sticky bits, so a stray one would show.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}
} // namespace

// Qt Test runs these slots in declaration order and pairs fileNames with fileNames_data by the
// suffix, running it once per row.
class TestViewModelEml : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fileNames_data();
    void fileNames();
    void refusals();
    void localMailGetsTheBuiltFile();
    void againstTheRig();
};

void TestViewModelEml::fileNames_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected"); // "*" checks only the byte limit and a clean cut
    QTest::newRow("slash and question mark") << "Q3/Q4 plan?"
                                             << "Q3_Q4 plan_";
    QTest::newRow("all nine") << "a/b\\c?d%e*f|g\"h<i>j"
                              << "a_b_c_d_e_f_g_h_i_j";
    QTest::newRow("colon kept") << "Re: 12:30"
                                << "Re: 12:30";
    // The sanitizer leaves blank input empty and does not pick a fallback. The generic name comes
    // in later, when a panel is proposed.
    QTest::newRow("blanks") << "   \t "
                            << "";
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, \x01 and d would be read as one escape.
    QTest::newRow("controls dropped") << QString::fromUtf8("a\nb\rc\x01"
                                                           "d\x7F")
                                      << "abcd";
    // Each of these characters takes 3 bytes in UTF-8, so 100 make 300 bytes. The longest
    // whole-character cut within 200 is 66 characters, or 198 bytes.
    QTest::newRow("300-byte CJK") << QString(100, QChar(0x6F22)) << "*";
    QTest::newRow("120 CJK") << QString(120, QChar(0x4E2D)) << "*";
    // Family emoji (ZWJ sequences, 25 bytes each) are never split.
    QTest::newRow("ZWJ family") << QString::fromUtf8("👨‍👩‍👧‍👦").repeated(12) << "*";
}

void TestViewModelEml::fileNames()
{
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    const QString name = EmailViewModel::sanitizedFileName(subject);
    if (expected != QLatin1String("*")) {
        QCOMPARE(name, expected);
        return;
    }
    QVERIFY(name.toUtf8().size() <= 200);
    // The lower bound catches a cut that throws away far more than the limit requires. Even whole
    // 25-byte families can get well past it: 8 of them are exactly 200 bytes.
    QVERIFY(name.toUtf8().size() > 170);
    // The starred subjects hold nothing to replace or drop, so the result must be an unchanged
    // prefix.
    QVERIFY(subject.startsWith(name));
    // The next whole character would pass the limit.
    const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
    // Sizes here are UTF-16 units: one family is 4 surrogate pairs plus 3 joiners, 11 units, so 8
    // families give 88 and no remainder.
    if (subject.startsWith(family))
        QCOMPARE(name.size() % family.size(), 0);
    // A cut through a surrogate pair would leave a lone half, which UTF-8 conversion replaces, so
    // the round trip would differ.
    QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
}

void TestViewModelEml::refusals()
{
    InstalledPresenter installed;
    ViewModelFixture f(QStringLiteral("vm-eml-refusals"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    const QList<EmailMessage> seeded = f.seedMessages(account.id, inbox.id, 1);
    auto vm = f.makeViewModel();

    // No account: nothing asked.
    vm->setSelectedAccountId(std::nullopt);
    QVERIFY(!vm->selectedAccount());
    await(vm->saveMessageAsEML(seeded.first()));
    QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("未选择账号")));
    QVERIFY(installed.presenter->suggested.isEmpty());

    // A folder the view model does not know.
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    EmailMessage elsewhere = seeded.first();
    elsewhere.folderId = QUuid::createUuid();
    await(vm->saveMessageAsEML(elsewhere));
    QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("无法获取邮件所在文件夹")));
    // Another account's message is never fetched with the selected account's login.
    EmailMessage foreign = seeded.first();
    // The folder id stays valid here, so only the account mismatch can cause the refusal.
    foreign.accountId = QUuid::createUuid();
    // Cleared because the refusal before it gave the same text, which would otherwise satisfy the
    // next check by itself.
    vm->setErrorMessage(std::nullopt);
    await(vm->saveMessageAsEML(foreign));
    QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("无法获取邮件所在文件夹")));
    EmailMessage noFolder = seeded.first();
    noFolder.folderId.reset();
    vm->setFolders(f.store().folders(account.id));
    vm->setErrorMessage(std::nullopt);
    await(vm->saveMessageAsEML(noFolder));
    QCOMPARE(vm->errorMessage(), std::optional<QString>(QStringLiteral("无法获取邮件所在文件夹")));
    // Covers all the refusals above: none of them got as far as a panel.
    QVERIFY(installed.presenter->suggested.isEmpty());
}

void TestViewModelEml::localMailGetsTheBuiltFile()
{
    InstalledPresenter installed;
    QTemporaryDir out;
    ViewModelFixture f(QStringLiteral("vm-eml-local"));
    const EmailAccount account = f.addAccount();
    const EmailFolder sent = f.addFolder(account.id, QString(localSentFolderPath), EmailFolderType::sent);
    f.publishFolders();
    EmailMessage message = f.seedMessages(account.id, sent.id, 1).first();
    // Only this copy is changed, and the proposed name follows it: the slash and the question mark
    // each become an underscore, then .eml is added.
    message.subject = QStringLiteral("周报/第 3 周?");
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));

    // The service refuses a local folder: the reason is shown, then the built file is offered.
    const QString path = out.filePath(QStringLiteral("built.eml"));
    installed.presenter->answers = {path};
    await(vm->saveMessageAsEML(message));
    QCOMPARE(installed.presenter->suggested, QStringList{QStringLiteral("周报_第 3 周_.eml")});
    QCOMPARE(installed.presenter->titles, QStringList{QStringLiteral("保存邮件")});
    QCOMPARE(installed.presenter->filters.value(0), QStringList{QStringLiteral("*.eml")});
    // The fetch failure stays visible even though the built file is then saved.
    QVERIFY(vm->errorMessage() && vm->errorMessage()->startsWith(QStringLiteral("保存失败: ")));
    // The builder runs a second time here, so this holds only if it gives the same text for the
    // same message each time.
    QCOMPARE(readAll(path), EmailEMLBuilder::buildEML(message).toUtf8());
    QCOMPARE(modeOf(path), mode_t(0600));

    // Cancelled: nothing is written.
    installed.presenter->suggested.clear();
    const QString other = out.filePath(QStringLiteral("other.eml"));
    installed.presenter->answers = {std::nullopt};
    await(vm->saveMessageAsEML(message));
    QCOMPARE(installed.presenter->suggested.size(), 1);
    QVERIFY(!QFileInfo::exists(other));

    // An unwritable place: the second failure is shown, with no third panel.
    installed.presenter->suggested.clear();
    // The parent directory does not exist, so the write fails after the panel has been answered.
    installed.presenter->answers = {out.filePath(QStringLiteral("missing/dir/x.eml"))};
    // Called directly to skip the fetch, so the single panel counted below belongs to the built
    // file.
    await(vm->saveBuiltEML(message));
    QCOMPARE(installed.presenter->suggested.size(), 1);
    QVERIFY(vm->errorMessage() && vm->errorMessage()->startsWith(QStringLiteral("保存失败: ")));

    // An empty subject proposes the generic name.
    installed.presenter->suggested.clear();
    message.subject.clear();
    // The queue is empty by now, so this panel is cancelled; only the proposed name matters.
    await(vm->saveBuiltEML(message));
    QCOMPARE(installed.presenter->suggested, QStringList{QStringLiteral("邮件.eml")});
}

void TestViewModelEml::againstTheRig()
{
    if (!rigAvailable())
        QSKIP("needs the loopback mail rig (scripts/test-env)");
    InstalledPresenter installed;
    QTemporaryDir out;
    const RigUser user = newRigUser(QStringLiteral("vmeml"));
    // The decoded subject is 300 bytes, which forces the file name to be cut. The CRLF line ends
    // and encoded headers would expose any newline conversion or rebuilding when the saved bytes
    // are compared.
    const QByteArray source = "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.org>\r\nTo: " + user.address.toUtf8() +
        "\r\nSubject: =?UTF-8?B?" + QString(100, QChar(0x6F22)).toUtf8().toBase64() +
        "?=\r\nDate: Tue, 15 Dec 2026 09:00:00 +0000\r\nMessage-ID: <eml.rig@example.org>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" +
        QString::fromUtf8("正文第一行\r\n第二行\r\n").toUtf8();
    QVERIFY(appendMessage(user, QStringLiteral("INBOX"), source) > 0);

    ViewModelFixture f(QStringLiteral("vm-eml-rig"), true, rigMailOptions(user.password));
    InstalledStore store(f.store());
    EmailAccount account = rigAccount(user);
    account.isDefault = true;
    // The row is written straight to the database, so loadAccounts must follow for the store to
    // take it up.
    f.data().db().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    await(f.store().loadAccounts());
    // The one server folder the test needs, stored as a folder listing would store it.
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    vm->setSelectedFolderId(inbox.id);
    // Account, folders and selected folder are set first, because the load depends on that
    // selection.
    await(vm->loadMessagesAsync());
    QCOMPARE(vm->messages().size(), 1);
    const EmailMessage message = vm->messages().first();

    // The file holds the server's bytes, is owner-only, and its name fits in 200 bytes.
    const QString path = out.filePath(QStringLiteral("server.eml"));
    installed.presenter->answers = {path};
    await(vm->saveMessageAsEML(message));
    QVERIFY2(!vm->errorMessage(), qPrintable(vm->errorMessage().value_or(QString())));
    // One panel means the server's copy was offered and the built-file fallback did not run.
    QCOMPARE(installed.presenter->suggested.size(), 1);
    // 204 is the 200-byte limit for the name plus 4 bytes for .eml.
    QVERIFY(installed.presenter->suggested.first().toUtf8().size() <= 204);
    QVERIFY(installed.presenter->suggested.first().endsWith(QStringLiteral(".eml")));
    QCOMPARE(readAll(path), source);
    QCOMPARE(modeOf(path), mode_t(0600));

    // Saving again over the same file replaces it, keeping the mode.
    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther);
    installed.presenter->answers = {path};
    await(vm->saveMessageAsEML(message));
    QCOMPARE(readAll(path), source);
    QCOMPARE(modeOf(path), mode_t(0600));

    // Cancelled after a good fetch: nothing written, no text, no second panel.
    installed.presenter->suggested.clear();
    installed.presenter->answers = {std::nullopt};
    await(vm->saveMessageAsEML(message));
    QCOMPARE(installed.presenter->suggested.size(), 1);
    // Cancelling is not a failure: it neither sets an error nor falls back to the built file.
    QVERIFY(!vm->errorMessage());
}

// The generated moc file is included after the class because Q_OBJECT is used in a source file,
// and its code needs the full class definition.
ORVELLE_TEST(TestViewModelEml)
#include "test_view_model_eml.moc"
