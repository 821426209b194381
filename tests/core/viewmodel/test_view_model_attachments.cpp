// Opening attachments: a stored copy is used only inside the private attachments folder; a
// launcher or executable is refused before the desktop sees it; a path planted elsewhere is
// downloaded again.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/paths.h"
#include "viewmodel/attachment_opener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Opens attachments through EmailViewModel::openAttachment with the desktop launch replaced by a
// recorder, then compares the paths that reached it and the error shown. The table names a place,
// a file name and its content; the test puts the file there and passes its path as the
// attachment's localPath. privateFile writes to the path the mail service itself gives for that
// name, after creating the folder, and returns an empty string if the file cannot be opened, which
// the test checks before going on.
QString privateFile(const QString &name, const QByteArray &content)
{
    const QString path = *EmailService::temporaryAttachmentURL(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(content);
    return path;
}

// Stands in for the desktop while it lives: it notes each path and reports success. The installed
// lambda keeps this object's address, so the object must stay where it is, and the destructor
// installs an empty opener to withdraw the lambda.
struct RecordingOpener {
    QStringList opened;
    RecordingOpener()
    {
        AttachmentOpener::install([this](const QString &path) {
            opened << path;
            return true;
        });
    }
    ~RecordingOpener() { AttachmentOpener::install({}); }
};
} // namespace

class TestViewModelAttachments : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opening_data();
    void opening();
};

void TestViewModelAttachments::opening_data()
{
    QTest::addColumn<QString>("where"); // inside, outside, link (inside, pointing outside)
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("error");
    const QByteArray launcher = "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c true\n";
    QTest::newRow("stored text") << "inside"
                                 << "notes.txt" << QByteArray("hello\n") << true << "";
    QTest::newRow("launcher") << "inside"
                              << "run.desktop" << launcher << false
                              << "打开附件失败: 出于安全原因，不直接打开可执行文件或启动器类型的附件";
    // The name looks like plain text, so this refusal has to come from the content.
    QTest::newRow("launcher named as text")
        << "inside"
        << "readme.txt" << launcher << false << "打开附件失败: 出于安全原因，不直接打开可执行文件或启动器类型的附件";
    QTest::newRow("script") << "inside"
                            << "setup.sh" << QByteArray("#!/bin/sh\necho hi\n") << false
                            << "打开附件失败: 出于安全原因，不直接打开可执行文件或启动器类型的附件";
    // Elsewhere: downloaded again (the offline service fails, so nothing opens).
    QTest::newRow("planted outside") << "outside"
                                     << "notes.txt" << QByteArray("x") << false << "打开附件失败: ";
    QTest::newRow("link to outside") << "link"
                                     << "notes.txt" << QByteArray("x") << false << "打开附件失败: ";
}

void TestViewModelAttachments::opening()
{
    QFETCH(QString, where);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, opened);
    QFETCH(QString, error);
    ViewModelFixture f(QStringLiteral("vm-attachments"));
    const EmailAccount account = f.addAccount();
    const EmailFolder inbox = f.addFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
    f.publishFolders();
    auto vm = f.makeViewModel();
    vm->setSelectedAccountId(account.id);
    vm->setFolders(f.store().folders(account.id));
    RecordingOpener opener;

    QString path;
    if (where == u"inside") {
        path = privateFile(name, content);
    } else {
        const QString outside = QDir(QDir::homePath()).filePath(name);
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed before the attachment is opened, so that the content is on disk by then.
        file.close();
        path = outside;
        if (where == u"link") {
            // The link sits at the private path for this name while its target lies in the home
            // folder, so the path alone looks right and the target decides.
            path = *EmailService::temporaryAttachmentURL(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QVERIFY(QFile::link(outside, path));
        }
    }
    QVERIFY(!path.isEmpty());
    EmailAttachment attachment;
    attachment.filename = name;
    attachment.localPath = path;
    EmailMessage message = StoreFixture::message(account.id, inbox.id, -60, QStringLiteral("<att@example.org>"));
    message.uid = 3;
    message.attachments = {attachment};

    await(vm->openAttachment(attachment, message));
    QCOMPARE(!opener.opened.isEmpty(), opened);
    // The recorder must hold the stored path once and nothing else.
    if (opened)
        QCOMPARE(opener.opened, QStringList{path});
    if (error.isEmpty())
        QVERIFY(!vm->errorMessage());
    else
        QVERIFY2(vm->errorMessage().value_or(QString()).startsWith(error),
                 qPrintable(vm->errorMessage().value_or(QString())));
    // False for the link as well, although its path lies in the private folder.
    QCOMPARE(EmailViewModel::isInsidePrivateAttachments(path), where == u"inside");
}

ORVELLE_TEST(TestViewModelAttachments)
#include "test_view_model_attachments.moc"
