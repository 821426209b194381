// Attachments of the reader: a stored copy is used only inside the private attachments folder,
// else the attachment is downloaded again; types that would run something are never opened.
#include "viewmodel/attachment_opener.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include "model/localized_text.h"
#include "platform/log.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
} // namespace

// Both sides are compared in canonical form, so symbolic links and ".." parts are resolved before
// the prefix test. A path that no longer exists canonicalises to an empty string and gives false,
// which makes resolveAttachmentFile download the attachment again.
bool EmailViewModel::isInsidePrivateAttachments(const QString &path)
{
    const Result<QString, EmailServiceError> probe = EmailService::temporaryAttachmentURL(QStringLiteral("probe"));
    if (!probe)
        return false;
    // The probe file need not exist: only its parent directory is canonicalised, and that comes
    // back empty while the directory is missing.
    const QString folder = QFileInfo(QFileInfo(*probe).absolutePath()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    // The added slash keeps out sibling folders that share the prefix: with folder "/t/att",
    // "/t/att/a.pdf" passes and "/t/att-old/a.pdf" does not.
    return !folder.isEmpty() && !file.isEmpty() && file.startsWith(folder + QLatin1Char('/'));
}

// The parameters are taken by value because the coroutine still reads them after its suspensions,
// when a caller's references could be gone.
QCoro::Task<Result<QString, EmailServiceError>> EmailViewModel::resolveAttachmentFile(EmailAttachment attachment,
                                                                                      EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    const std::optional<EmailAccount> account = selectedAccount();
    const std::optional<EmailFolder> folder = message.folderId ? findFolder(*message.folderId) : std::nullopt;
    // The folder and the account must be the message's own (no borrowed session).
    if (!account || !folder || folder->accountId != message.accountId || account->id != message.accountId)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("无法找到邮件所在文件夹"));
    if (attachment.localPath && isInsidePrivateAttachments(*attachment.localPath))
        co_return *attachment.localPath;

    auto downloading = m_emailService->downloadAttachment(*account, *folder, message, attachment);
    auto downloaded = co_await std::move(downloading);
    // The view model can be destroyed during the download. From here on members are reached
    // through self, and only after this test.
    if (!self)
        co_return EmailServiceError::invalidConfiguration(QStringLiteral("无法找到邮件所在文件夹"));
    if (!downloaded)
        co_return downloaded.error();
    const QString path = downloaded.value();

    // Only the path goes into the store's current copy of the message.
    EmailMessage current = message;
    // The stored message may have changed while the download ran, so writing back the caller's
    // copy could undo that change. That copy serves only when the store has none.
    if (const std::optional<EmailMessage> stored = self->m_emailStore->message(message.id))
        current = *stored;
    for (EmailAttachment &a : current.attachments)
        if (a.id == attachment.id) {
            a.localPath = path;
            auto writing = self->m_emailStore->updateMessage(current);
            auto written = co_await std::move(writing);
            // The file is already on disk here, so the path is still a valid result without a view
            // model.
            if (!self)
                co_return path;
            if (!written)
                co_return EmailServiceError::passedOn(written.error().description);
            // Reached only after a successful write, so the list does not show a path the store
            // failed to take.
            self->replaceMessageInList(current);
            break;
        }
    // Also reached when the current copy no longer lists this attachment; nothing is written then.
    co_return path;
}

QCoro::Task<> EmailViewModel::openAttachment(EmailAttachment attachment, EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    auto resolving = resolveAttachmentFile(std::move(attachment), std::move(message));
    auto resolved = co_await std::move(resolving);
    if (!self)
        co_return;
    if (!resolved) {
        const QString error = resolved.error().localizedDescription();
        self->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::openAttachment, resolved.error()));
        log::error("❌", component, QStringLiteral("预览附件失败: ") + error);
        co_return;
    }
    // The check runs on the resolved path, so it covers stored and freshly downloaded files alike,
    // and it must stay ahead of open.
    if (AttachmentOpener::isBlockedType(resolved.value())) {
        self->setErrorMessage(ErrorSentence::headed(
            ErrorSentence::Action::openAttachment,
            localized::text(QStringLiteral("attachment.open.blocked"),
                            QStringLiteral("出于安全原因，不直接打开可执行文件或启动器类型的附件"))));
        log::warning("⚠️", component, QStringLiteral("附件类型不会直接打开"));
        co_return;
    }
    AttachmentOpener::open(resolved.value());
}

} // namespace orvelle
