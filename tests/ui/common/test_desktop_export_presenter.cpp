// The desktop side of the exports: the window-modal save dialog answers once, printing makes a
// Letter page with 72-point margins (to a PDF file here), a saved file is shown through the file
// manager's D-Bus interface or its folder is opened, and the menu's export kinds reach the services.
#include "test_registry.h"

#include "content/export_presenter.h"
#include "model/email_message.h"
#include "ui/common/desktop_export_presenter.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace orvelle;
using namespace orvelle::ui;

namespace {
// Plays the desktop's file manager on the session bus. The class info gives the exported slot the
// interface name that callers ask for, and the URIs of each call are kept for the test.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

// Notes each request as a prefixed string and opens no dialog. A save is answered at once without
// a path, as a cancelled dialog would answer.
class RecordingPresenter : public ExportPresenter
{
public:
    QStringList calls;
    void chooseSaveLocation(const QString &, const QString &name, const QStringList &,
                            std::function<void(std::optional<QString>)> completion) override
    {
        calls << QStringLiteral("save:") + name;
        completion(std::nullopt);
    }
    // Keeps only what stands before the first newline, so the entry stays short.
    void printText(const QString &text) override { calls << QStringLiteral("print:") + text.section(u'\n', 0, 0); }
    void revealFile(const QString &path) override { calls << QStringLiteral("reveal:") + path; }
};

// Finds the save dialog among the top-level widgets. Hidden ones are skipped, so a dialog that has
// closed but is not yet deleted counts as gone and the result is null.
QFileDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
            return d;
    return nullptr;
}
} // namespace

class TestDesktopExportPresenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void saveDialog_data();
    void saveDialog();
    void printsLetterPdf();
    void revealsThroughTheFileManager();
    void menuKinds_data();
    void menuKinds();
};

void TestDesktopExportPresenter::saveDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("saved") << true;
    QTest::newRow("cancelled") << false;
}

void TestDesktopExportPresenter::saveDialog()
{
    QFETCH(bool, accept);
    QTemporaryDir dir;
    QWidget window;
    window.resize(400, 300);
    window.show();
    // The dialog is expected to take the active window as its parent, which is compared below.
    QApplication::setActiveWindow(&window);
    DesktopExportPresenter presenter;
    // Counts the answers instead of noting that one came, so a second call of the completion fails
    // the test.
    int answers = 0;
    std::optional<QString> answered;
    presenter.chooseSaveLocation(QStringLiteral("保存邮件"), QStringLiteral("周报.eml"), {QStringLiteral("*.eml")},
                                 [&](std::optional<QString> path) {
                                     ++answers;
                                     answered = path;
                                 });
    QFileDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(answers, 0); // it does not block
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->parentWidget(), &window);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("*.eml")});
    const QString path = dir.filePath(QStringLiteral("周报.eml"));
    if (accept) {
        // A question about replacing a file would hold up accept(), with nobody there to answer
        // it.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setDirectory(dir.path());
        dialog->selectFile(path);
        // QFileDialog makes accept() protected while QDialog has it public. The cast gets past
        // that, and the virtual call still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    } else {
        dialog->reject();
    }
    QTRY_COMPARE(answers, 1);
    QCOMPARE(answered, accept ? std::optional<QString>(path) : std::nullopt);
    QTRY_VERIFY(!openDialog());
    // Counted again once the dialog is gone, because closing it must not bring a second answer.
    QCOMPARE(answers, 1);
}

void TestDesktopExportPresenter::printsLetterPdf()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("message.pdf"));
    DesktopExportPresenter presenter;
    int asked = 0;
    QPageLayout layout;
    // Takes the place of the print dialog. It copies the page layout as the presenter prepared it,
    // then turns the output to a PDF file and agrees.
    presenter.setPrintDialog([&](QPrinter &printer, QWidget *, std::function<void(bool)> answer) {
        ++asked;
        layout = printer.pageLayout();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        answer(true);
    });
    QString text = QStringLiteral("主题: 季度报告\n发件人: a@example.org\n---\n");
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("第 %1 行 the quick brown fox jumps over the lazy dog\n").arg(i);
    presenter.printText(text);
    QCOMPARE(asked, 1);
    QCOMPARE(layout.pageSize().id(), QPageSize::Letter);
    QCOMPARE(layout.margins(QPageLayout::Point), QMarginsF(72, 72, 72, 72));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    const QString pdfText = QString::fromLatin1(bytes);
    // The media box lists two corners in points. Letter is 8.5 by 11 inches, so at 72 points an
    // inch the far corner is 612, 792. The search works on the raw bytes and needs the page
    // entries to be uncompressed.
    const QRegularExpressionMatch box =
        QRegularExpression(QStringLiteral("/MediaBox\\s*\\[([^\\]]*)\\]")).match(pdfText);
    QVERIFY(box.hasMatch());
    const QStringList corners = box.captured(1).simplified().split(u' ');
    QCOMPARE(corners.size(), 4);
    QCOMPARE(qRound(corners.at(2).toDouble()), 612);
    QCOMPARE(qRound(corners.at(3).toDouble()), 792);
    // 123 lines of 12-point text do not fit one Letter page inside the margins.
    const qsizetype pages = QString::fromLatin1(bytes).count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]")));
    // The pattern wants a character other than "s" after "/Page", so the "/Pages" node is not
    // counted. The margins leave 792 - 144 = 648 points, about 54 lines of 12 points, so 123 lines
    // must run over.
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));

    // Declined: nothing is printed.
    QFile::remove(pdf);
    // The first run's file has been removed and the same name is set again, so a file found
    // afterwards could only come from printing despite the refusal.
    presenter.setPrintDialog([&](QPrinter &printer, QWidget *, std::function<void(bool)> answer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        answer(false);
    });
    presenter.printText(text);
    QVERIFY(!QFile::exists(pdf));
}

void TestDesktopExportPresenter::revealsThroughTheFileManager()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("needs a session bus (dbus-run-session)");
    // With a real file manager on the bus, the folder opener would not be the expected route and
    // the fake could not claim the name.
    if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
        QSKIP("a file manager already owns the name on this bus");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("报告 1.eml"));
    // Creates an empty file to reveal. The space and the Chinese characters in its name put the
    // URI encoding to the test.
    QFile(path).open(QIODevice::WriteOnly);
    DesktopExportPresenter presenter;
    QList<QUrl> opened;
    presenter.setFolderOpener([&](const QUrl &folder) {
        opened << folder;
        return true;
    });

    // No file manager on the bus: the folder is opened instead.
    presenter.revealFile(path);
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened.first(), QUrl::fromLocalFile(dir.path()));

    FakeFileManager manager;
    // The object is registered before the name, so whoever sees the name on the bus can already
    // call it.
    QVERIFY(
        bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    presenter.revealFile(path);
    QTRY_COMPARE(manager.shown.size(), 1);
    // The file is passed as an encoded URI: the space arrives as %20 and the Chinese characters as
    // percent-encoded UTF-8.
    QCOMPARE(manager.shown.first(), QStringList{QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded())});
    // Leaves time for a folder to be opened as well; the one counted must still be that of the
    // first part.
    QTest::qWait(50);
    QCOMPARE(opened.size(), 1);
    // The manager is a local object, so its name and path are given back before it goes.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

void TestDesktopExportPresenter::menuKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("call");
    // The subject "Plan: A" becomes the file name "Plan_ A": the colon is replaced and the space
    // stays.
    QTest::newRow("eml") << "eml"
                         << "save:Plan_ A.eml";
    QTest::newRow("text") << "text"
                          << "save:Plan_ A.txt";
    QTest::newRow("print") << "print"
                           << "print:";
    // An empty expectation stands for no call at all.
    QTest::newRow("unknown") << "pdf"
                             << "";
}

void TestDesktopExportPresenter::menuKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, call);
    auto recording = std::make_shared<RecordingPresenter>();
    // The presenter is installed for the whole process. It is taken out right after the export,
    // before the checks, because a failing check leaves the function early.
    ExportPresenter::install(recording);
    EmailMessage m;
    m.id = QUuid::createUuid();
    m.subject = QStringLiteral("Plan: A");
    m.from = EmailContact{std::nullopt, QStringLiteral("a@example.org")};
    runMessageExport(m, kind);
    ExportPresenter::install(nullptr);
    if (call.isEmpty()) {
        QVERIFY(recording->calls.isEmpty());
        return;
    }
    QCOMPARE(recording->calls.size(), 1);
    // Only the start is compared, since the print entry goes on with the first line of the text.
    QVERIFY2(recording->calls.first().startsWith(call), qPrintable(recording->calls.first()));
    if (kind == QLatin1String("print"))
        QVERIFY(recording->calls.first().contains(QStringLiteral("a@example.org")));
}

ORVELLE_TEST(TestDesktopExportPresenter)
#include "test_desktop_export_presenter.moc"
