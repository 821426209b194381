// Saving one message as an .eml file: the server's raw source when it can be fetched, else a file
// built from the stored message. The place comes from the installed ExportPresenter's save panel;
// the file is written atomically and never gets exec bits.
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include "content/email_eml_builder.h"
#include "content/export_presenter.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "transport/email_service.h"

#include <QCoroFuture>
#include <QFileDevice>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QStringEncoder>
#include <memory>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr qsizetype maxFileNameBytes = 200;

// The save panel of the installed presenter, awaited. None when cancelled or with no presenter.
QCoro::Task<std::optional<QString>> askForEmlPath(QString suggestedName)
{
    const std::shared_ptr<ExportPresenter> presenter = ExportPresenter::installed();
    if (!presenter)
        co_return std::nullopt;
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QFuture<std::optional<QString>> answer = promise->future();
    presenter->chooseSaveLocation(QStringLiteral("保存邮件"), suggestedName, {QStringLiteral("*.eml")},
                                  [promise](std::optional<QString> path) {
                                      if (promise->future().isFinished())
                                          return;
                                      promise->addResult(std::move(path));
                                      promise->finish();
                                  });
    // A presenter that drops the completion still ends the wait (the promise goes with it).
    promise.reset();
    co_await answer;
    if (!answer.isValid() || answer.isCanceled() || answer.resultCount() == 0)
        co_return std::nullopt;
    const std::optional<QString> path = answer.result();
    if (!path || path->isEmpty())
        co_return std::nullopt;
    co_return path;
}

// Replaces the file atomically, owner read and write only. The error text, or none on success.
std::optional<QString> writeEml(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Set on the new file before it replaces the old one, so no moment exposes it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QString suggestedEmlName(const EmailMessage &message)
{
    const QString subject = message.subject.isEmpty() ? QStringLiteral("邮件") : message.subject;
    return EmailViewModel::sanitizedFileName(subject) + QStringLiteral(".eml");
}
} // namespace

QString EmailViewModel::sanitizedFileName(const QString &text)
{
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        // Control characters have no place in a file name (line breaks, NUL, escapes).
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            continue;
        name.append(QStringView(u"/\\?%*|\"<>").contains(c) ? QChar(u'_') : c);
    }
    name = text::trimmed(name);
    if (name.toUtf8().size() <= maxFileNameBytes)
        return name;
    // File systems take 255 bytes; whole user-perceived characters only, so the name stays readable.
    QString cut;
    qsizetype bytes = 0;
    text::forEachGrapheme(name, [&](qsizetype begin, qsizetype end) {
        const QStringView grapheme = QStringView(name).mid(begin, end - begin);
        const qsizetype n = grapheme.toUtf8().size();
        if (bytes + n > maxFileNameBytes)
            return false;
        cut += grapheme;
        bytes += n;
        return true;
    });
    return cut;
}

QCoro::Task<> EmailViewModel::saveMessageAsEML(EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    const std::optional<EmailAccount> account = selectedAccount();
    if (!account) {
        setErrorMessage(localized::text(QStringLiteral("未选择账号")));
        co_return;
    }
    const std::optional<EmailFolder> folder = message.folderId ? findFolder(*message.folderId) : std::nullopt;
    // The server is asked only with the message's own account and folder.
    if (!folder || folder->accountId != message.accountId || account->id != message.accountId) {
        setErrorMessage(localized::text(QStringLiteral("无法获取邮件所在文件夹")));
        co_return;
    }

    auto fetching = m_emailService->fetchRawMessage(*account, *folder, message);
    auto fetched = co_await std::move(fetching);
    if (!self)
        co_return;
    QString failure;
    QString shown;
    if (fetched) {
        auto asking = askForEmlPath(suggestedEmlName(message));
        const std::optional<QString> path = co_await std::move(asking);
        if (!self || !path)
            co_return;
        const std::optional<QString> writeError = writeEml(*path, fetched.value());
        if (!writeError) {
            log::info("✅", component, QStringLiteral("邮件已保存为 .eml 文件: ") + *path);
            co_return;
        }
        failure = *writeError;
        shown = ErrorSentence::of(ErrorSentence::Action::saveMessage, failure);
    } else {
        failure = fetched.error().localizedDescription();
        shown = ErrorSentence::of(ErrorSentence::Action::saveMessage, fetched.error(), account);
    }
    log::error("❌", component, QStringLiteral("保存邮件失败: ") + failure);
    self->setErrorMessage(shown);
    auto building = self->saveBuiltEML(std::move(message));
    co_await std::move(building);
}

QCoro::Task<> EmailViewModel::saveBuiltEML(EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = utf8.encode(EmailEMLBuilder::buildEML(message));
    if (utf8.hasError()) {
        setErrorMessage(localized::text(QStringLiteral("无法构建 .eml 文件内容")));
        co_return;
    }
    auto asking = askForEmlPath(suggestedEmlName(message));
    const std::optional<QString> path = co_await std::move(asking);
    if (!self || !path)
        co_return;
    if (const std::optional<QString> writeError = writeEml(*path, bytes)) {
        self->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::saveMessage, *writeError));
        co_return;
    }
    log::info("✅", component, QStringLiteral("邮件已保存为 .eml 文件（手动构建）: ") + *path);
}

} // namespace orvelle
