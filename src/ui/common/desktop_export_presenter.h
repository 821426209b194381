#pragma once
// DesktopExportPresenter: the desktop side of the exports. The save panel is a window-modal file
// dialog over the active window; printing lays the text out on US Letter with 72-point margins and
// runs the print dialog (a PDF file is one of its outputs); a saved file is shown through the file
// manager's D-Bus interface (org.freedesktop.FileManager1 ShowItems), else its folder is opened by
// the desktop's handler. Main thread only.
#include "content/export_presenter.h"

#include <QUrl>
#include <functional>

class QPrinter;
class QWidget;

namespace orvelle {
struct EmailMessage;
} // namespace orvelle

namespace orvelle::ui {

class DesktopExportPresenter : public ExportPresenter
{
public:
    // Shows the print dialog for the printer and answers whether to print (tests answer at once
    // with a PDF file as the output). The default is a window-modal QPrintDialog.
    using PrintDialog = std::function<void(QPrinter &printer, QWidget *parent, std::function<void(bool)> answer)>;
    // Opens a folder when no file manager takes the D-Bus call (default: QDesktopServices).
    using FolderOpener = std::function<bool(const QUrl &folder)>;

    DesktopExportPresenter();

    void chooseSaveLocation(const QString &title, const QString &suggestedName, const QStringList &nameFilters,
                            std::function<void(std::optional<QString>)> completion) override;
    void printText(const QString &text) override;
    void revealFile(const QString &path) override;

    void setPrintDialog(PrintDialog dialog) { m_printDialog = std::move(dialog); }
    void setFolderOpener(FolderOpener opener) { m_folderOpener = std::move(opener); }

    // Letter paper, 72-point margins on all sides, in points.
    static void setUpLetterPage(QPrinter &printer);
    // Lays the text out in the 12-point system font inside the printer's page and prints it.
    static void printPlainText(const QString &text, QPrinter &printer);

private:
    PrintDialog m_printDialog;
    FolderOpener m_folderOpener;
};

// Installs one DesktopExportPresenter as the process-wide ExportPresenter (at start, after the
// application object exists) and answers it, for the settings of tests.
std::shared_ptr<DesktopExportPresenter> installDesktopExportPresenter();

// The message menu's export kinds ("eml", "text", "thread", "print") to the export services.
void runMessageExport(const EmailMessage &message, const QString &kind);

} // namespace orvelle::ui
