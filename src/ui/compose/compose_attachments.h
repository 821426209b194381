#pragma once
// Files attached to a message being written: the MIME type of a chosen file, the private copy
// each import makes, and the sweep of copies nothing refers to any more.
//
// Each import gets its own folder <data>/pellor/Email/ComposeAttachments/<UUID>/<file name>
// (folders 0700, files 0600, created O_EXCL|O_NOFOLLOW), written by a streamed copy off the main
// thread, so two files of one name keep their own bytes and a large file never sits in memory.
// The data folder, not the cache: drafts, undo-sends and scheduled messages need the copies after
// a restart.
#include "model/email_attachment.h"
#include "platform/result.h"
#include "ui/compose/compose_slot.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace orvelle::ui {

// The type the desktop's MIME database gives a file (by content and name); none when unknown.
using MimeLookup = std::function<std::optional<QString>(const QString &path)>;
MimeLookup systemMimeLookup();
// The lookup first; only where it is unknown or answers "application/octet-stream", the
// extension table (lower-cased); else "application/octet-stream".
QString composeMimeType(const QString &path, const MimeLookup &lookup = systemMimeLookup());
// The system symbol of a row by MIME type.
QString attachmentSymbol(const QString &mimeType);

// <data>/pellor/Email/ComposeAttachments, created 0700; empty when there is no usable data folder.
QString composeAttachmentsRoot();

// Copies the file into root/<folderId>/<fileName> (blocking: call off the main thread). The
// console lines of a failure are written here; the error is their text.
Result<EmailAttachment, QString> copyComposeAttachment(const QString &sourcePath, const QString &fileName,
                                                       const QString &mimeType, const QString &root,
                                                       const QUuid &folderId);
// The copy on a worker thread.
QCoro::Task<Result<EmailAttachment, QString>> importComposeAttachmentCopy(QString sourcePath, QString fileName,
                                                                          QString mimeType, QString root = QString());
// The whole import for a window: copy, then, on the main thread and while the view model and the
// window's draft still exist, add it to the window's slot. Answers the attachment added.
QCoro::Task<std::optional<EmailAttachment>> importAttachment(QPointer<EmailViewModel> viewModel, ComposeSlot::Kind kind,
                                                             QUuid windowDraftId, QString sourcePath, QString fileName,
                                                             QString mimeType, QString root = QString());

// The import folders (names) the attachments point into.
QSet<QString> composeAttachmentFolders(const QList<EmailAttachment> &attachments, const QString &root);
// Deletes import folders older than maxAgeSeconds that are not in `inUse`; the number deleted.
int sweepComposeAttachments(const QString &root, const QSet<QString> &inUse, qint64 maxAgeSeconds = 24 * 3600);

} // namespace orvelle::ui
