#include "ui/mainwindow/desktop_attachment_opener.h"

#include "viewmodel/attachment_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace orvelle::ui {

void installDesktopAttachmentOpener()
{
    // A file URL to the desktop's handler: no shell, no command line built from the name.
    AttachmentOpener::install([](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
}

} // namespace orvelle::ui
