/*
 * Starts dialogs and a D-Bus call that return at once, and delivers each result later through a
 * callback. What a callback still needs by then, such as the printer or the folder opener, is
 * captured by value or through a shared pointer, since the starting method has already returned.
 * The print dialog and the folder opener are replaceable functions that the constructor fills with
 * defaults. runMessageExport() stands apart from the class: it hands a menu choice to the export
 * services.
 */
#include "ui/common/desktop_export_presenter.h"

#include "content/email_export_service.h"
#include "content/email_thread_exporter.h"
#include "model/email_message.h"
#include "platform/log.h"
#include "ui/common/ui_text.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextFrame>
#include <memory>

namespace orvelle::ui {

namespace {
constexpr const char *component = "ExportPresenter";

// A modal dialog comes first, because it blocks the windows under it. The answer is null when no
// window of the application is active; callers then make their dialog application-modal.
QWidget *dialogParent()
{
    if (QWidget *active = QApplication::activeModalWidget())
        return active;
    return QApplication::activeWindow();
}
} // namespace

DesktopExportPresenter::DesktopExportPresenter()
{
    // The dialog works on the caller's printer by reference, so the printer must stay alive until
    // the answer arrives. The finished signal covers both accept and cancel.
    m_printDialog = [](QPrinter &printer, QWidget *parent, std::function<void(bool)> answer) {
        auto *dialog = new QPrintDialog(&printer, parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [answer = std::move(answer)](int result) { answer(result == QDialog::Accepted); });
        dialog->open();
    };
    m_folderOpener = [](const QUrl &folder) { return QDesktopServices::openUrl(folder); };
}

void DesktopExportPresenter::chooseSaveLocation(const QString &title, const QString &suggestedName,
                                                const QStringList &nameFilters,
                                                std::function<void(std::optional<QString>)> completion)
{
    QWidget *parent = dialogParent();
    auto *dialog = new QFileDialog(parent, title.isEmpty() ? text(QStringLiteral("保存")) : text(title));
    dialog->setObjectName(QStringLiteral("exportSaveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);
    // A suggested "note.eml" gives the suffix "eml", so a typed "letter" comes back as
    // "letter.eml".
    const QString suffix = QFileInfo(suggestedName).suffix();
    if (!suffix.isEmpty())
        dialog->setDefaultSuffix(suffix);
    dialog->selectFile(suggestedName);
    dialog->setLabelText(QFileDialog::Accept, text(QStringLiteral("保存")));
    // Exactly one answer, whichever way the dialog ends.
    auto answer = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(completion));
    // The exchange empties the shared function before the reply runs, so a repeated finished
    // signal stops at the first check, as does an empty completion. Cancelling, or accepting
    // without a file name, answers nullopt.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (!*answer)
            return;
        const auto reply = std::exchange(*answer, {});
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.constFirst().isEmpty())
            reply(files.constFirst());
        else
            reply(std::nullopt);
    });
    dialog->open();
}

void DesktopExportPresenter::setUpLetterPage(QPrinter &printer)
{
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(72, 72, 72, 72),
                                      QPageLayout::Point));
}

void DesktopExportPresenter::printPlainText(const QString &text, QPrinter &printer)
{
    QTextDocument document;
    // Layout has to measure fonts at the printer's resolution, or 12 points would be sized for the
    // screen.
    document.documentLayout()->setPaintDevice(&printer);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    document.setDefaultFont(font);
    // The page's own margins are the printer's; the document adds none and wraps at the page width.
    document.setDocumentMargin(0);
    document.setPlainText(text);
    // The page size is in printer pixels: Letter less one inch per side is 6.5 by 9 inches, so
    // 3900 by 5400 at 600 dpi. Its height is what makes the layout break the text into pages.
    document.setPageSize(printer.pageLayout().paintRectPixels(printer.resolution()).size());
    document.print(&printer);
}

void DesktopExportPresenter::printText(const QString &text)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    setUpLetterPage(*printer);
    QPrinter &target = *printer;
    // The callback shares ownership of the printer, which keeps it alive after this function
    // returns with the dialog still open.
    m_printDialog(target, dialogParent(), [printer, text](bool accepted) {
        if (!accepted)
            return;
        printPlainText(text, *printer);
        log::info("🖨️", component, QStringLiteral("已打印"));
    });
}

void DesktopExportPresenter::revealFile(const QString &path)
{
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // Copied so that the late D-Bus reply does not touch this presenter, which may be gone by
    // then.
    const FolderOpener opener = m_folderOpener;
    const auto fallBack = [opener, folder] {
        if (!opener || !opener(folder))
            log::warning("⚠️", component, QStringLiteral("无法打开文件夹: ") + folder.toLocalFile());
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URIs, not paths, so a space in a file name goes out as %20.
    call << QStringList{QString::fromUtf8(file.toEncoded())} << QString();
    // The call waits at most 5000 ms for its reply; a timeout arrives as an error and leads to the
    // folder fallback.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallBack] {
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) {
            log::info("ℹ️", component, QStringLiteral("文件管理器不可用，改为打开文件夹: ") + reply.error().name());
            fallBack();
        }
    });
}

std::shared_ptr<DesktopExportPresenter> installDesktopExportPresenter()
{
    // The caller gets the same instance that is installed, so its setters affect later exports.
    auto presenter = std::make_shared<DesktopExportPresenter>();
    ExportPresenter::install(presenter);
    return presenter;
}

// Kinds other than "print" and "thread" must parse as an ExportFormat; one that does not is logged
// and nothing is exported.
void runMessageExport(const EmailMessage &message, const QString &kind)
{
    if (kind == QLatin1String("print"))
        EmailExportService::shared().print(message);
    else if (kind == QLatin1String("thread"))
        EmailThreadExporter::shared().exportThreadContext(message);
    else if (const std::optional<ExportFormat> format = exportFormatFromRawValue(kind))
        EmailExportService::shared().exportMessage(message, *format);
    else
        log::warning("⚠️", component, QStringLiteral("未知的导出方式: ") + kind);
}

} // namespace orvelle::ui
