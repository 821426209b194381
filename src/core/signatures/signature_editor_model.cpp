/*
 * Holds four editable fields, filled once by prefill() in the constructor and then changed through
 * setters that signal only real changes. save() takes them through resolvedAccountId(),
 * validationError() and buildRecord(), and hands the resulting record to the service. That record
 * is a snapshot, so edits made while the service is writing do not reach it. The preview takes its
 * content and account as arguments and touches none of this state.
 */
#include "signatures/signature_editor_model.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "signatures/email_signature_service.h"
#include "signatures/signature_html_sanitizer.h"

#include <QPointer>

namespace orvelle {

SignatureEditorModel::Prefill SignatureEditorModel::prefill(const std::optional<EmailSignature> &signature,
                                                            const std::optional<EmailSignatureTemplate> &design)
{
    // When both are given, only the starting fields come from the design; m_signature still
    // supplies the id, account and creation date in buildRecord(), so the save goes to the
    // existing signature.
    if (design)
        return {design->name, design->content, design->isHtml, false};
    if (signature)
        return {signature->name, signature->content, signature->isHtml, signature->isDefault};
    // With neither, the editor starts with empty text, as plain text and not as default.
    return {};
}

QString SignatureEditorModel::titleKey(const std::optional<EmailSignature> &signature)
{
    return signature ? QStringLiteral("编辑签名") : QStringLiteral("新建签名");
}

std::optional<QString> SignatureEditorModel::validationError(const std::optional<QUuid> &accountId, const QString &name,
                                                             const QString &content)
{
    if (!accountId)
        return QStringLiteral("未找到邮箱账号，请先添加邮箱账号后再创建签名");
    // Trimming makes this stricter than canSave(): a name of three spaces enables the button but
    // is refused here.
    if (text::trimmed(name).isEmpty())
        return QStringLiteral("请先填写签名名称");
    if (text::trimmed(content).isEmpty())
        return QStringLiteral("请先填写签名内容");
    return std::nullopt;
}

QString SignatureEditorModel::renderedPreview(const QString &content, bool isHtml,
                                              const std::optional<EmailAccount> &account)
{
    if (!account)
        return isHtml ? SignatureHtmlSanitizer::sanitize(content) : content;
    const QDateTime now = clock::now();
    // renderSignature() takes a whole signature, so one is filled around the content; its id is
    // new at each call and belongs to no stored row.
    EmailSignature preview;
    preview.id = uuid::create();
    preview.accountId = account->id;
    preview.name = QStringLiteral("预览");
    preview.content = content;
    preview.isHtml = isHtml;
    preview.createdAt = now;
    preview.updatedAt = now;
    return EmailSignatureService::renderSignature(preview, *account);
}

SignatureEditorModel::SignatureEditorModel(EmailSignatureService &service, AccountSource preferredAccount,
                                           std::optional<EmailSignature> signature,
                                           std::optional<EmailSignatureTemplate> design, QObject *parent)
    : QObject(parent), m_service(service), m_preferredAccount(std::move(preferredAccount)),
      m_signature(std::move(signature)), m_design(std::move(design))
{
    // Reads the members, because the parameters have already been moved from. The fields are
    // assigned directly, without the setters, so construction emits no signal.
    const Prefill start = prefill(m_signature, m_design);
    m_name = start.name;
    m_content = start.content;
    m_isHtml = start.isHtml;
    m_isDefault = start.isDefault;
}

// The four field setters share fieldsChanged(), which does not tell which field changed. Writing
// back an equal value is silent, so a widget echoing the model's value starts no loop.
void SignatureEditorModel::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT fieldsChanged();
}

void SignatureEditorModel::setContent(const QString &content)
{
    if (m_content == content)
        return;
    m_content = content;
    Q_EMIT fieldsChanged();
}

void SignatureEditorModel::setHtml(bool isHtml)
{
    if (m_isHtml == isHtml)
        return;
    m_isHtml = isHtml;
    Q_EMIT fieldsChanged();
}

void SignatureEditorModel::setDefault(bool isDefault)
{
    if (m_isDefault == isDefault)
        return;
    m_isDefault = isDefault;
    Q_EMIT fieldsChanged();
}

void SignatureEditorModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void SignatureEditorModel::setSaving(bool saving)
{
    if (m_isSaving == saving)
        return;
    m_isSaving = saving;
    Q_EMIT isSavingChanged();
}

std::optional<QUuid> SignatureEditorModel::resolvedAccountId() const
{
    if (m_signature)
        return m_signature->accountId;
    // An empty AccountSource counts as no account; calling an empty std::function would throw.
    if (const auto account = m_preferredAccount ? m_preferredAccount() : std::nullopt)
        return account->id;
    return std::nullopt;
}

// The answer depends on the fields and on the running save, so a button bound to it has to follow
// both fieldsChanged() and isSavingChanged().
bool SignatureEditorModel::canSave() const
{
    return !m_name.isEmpty() && !m_content.isEmpty() && !m_isSaving;
}

// An edit keeps its id and creation date, and only updatedAt moves; a new signature gets the same
// instant for both dates. The name is trimmed, so " Work " is stored as "Work", while the content
// stays exactly as typed.
EmailSignature SignatureEditorModel::buildRecord(const QUuid &accountId) const
{
    const QDateTime now = clock::now();
    EmailSignature record;
    record.id = m_signature ? m_signature->id : uuid::create();
    record.accountId = accountId;
    record.name = text::trimmed(m_name);
    record.content = m_content;
    record.isHtml = m_isHtml;
    record.isDefault = m_isDefault;
    record.createdAt = m_signature ? m_signature->createdAt : now;
    record.updatedAt = now;
    return record;
}

QCoro::Task<SignatureEditorModel::SaveResult> SignatureEditorModel::save()
{
    if (m_isSaving)
        co_return SaveResult{SaveOutcome::notStarted, std::nullopt};
    // Resolved once, so the check, the record and the default mark all use the same account even
    // if the preferred one changes during the save.
    const std::optional<QUuid> accountId = resolvedAccountId();
    if (auto refusal = validationError(accountId, m_name, m_content)) {
        setErrorMessage(std::move(refusal));
        co_return SaveResult{SaveOutcome::refused, std::nullopt};
    }
    setSaving(true);
    setErrorMessage(std::nullopt);
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    log::info("💾", "EmailSignatureEditorView",
              QStringLiteral("开始保存签名: id=") +
                  (m_signature ? uuid::toText(m_signature->id) : QStringLiteral("new")) + QStringLiteral(", account=") +
                  uuid::toText(*accountId) + QStringLiteral(", isDefault=") + flag(m_isDefault) +
                  QStringLiteral(", isHtml=") + flag(m_isHtml));
    // Built once because a new signature gets a fresh id at each call, and both writes below must
    // name the same row.
    const EmailSignature record = buildRecord(*accountId);

    QPointer<SignatureEditorModel> self(this);
    // A local reference, so that the code after a suspension reaches the service without going
    // through this object.
    EmailSignatureService &service = m_service;
    std::exception_ptr error;
    try {
        auto writing = service.saveSignature(record);
        co_await writing;
        // If the model is gone by now, the row stays written but setDefaultSignature() is not
        // called.
        if (!self)
            co_return SaveResult{SaveOutcome::failed, std::nullopt};
        if (record.isDefault) {
            auto marking = service.setDefaultSignature(record.id, *accountId);
            co_await marking;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Checked again, as an exception or the second await also leads here, and everything below
    // uses members.
    if (!self)
        co_return SaveResult{SaveOutcome::failed, std::nullopt};
    // Covers both writes: when only the default mark failed, the outcome is still failed although
    // the row has been written.
    if (error) {
        setErrorMessage(signatureFailureSentence(SignatureFailure::save, error));
        log::error("❌", "EmailSignatureEditorView",
                   signatureFailureHeading(SignatureFailure::save) + QStringLiteral(": ") +
                       describeSignatureError(error));
        // The flag drops after the message is set, so a listener to isSavingChanged() already sees
        // the error.
        setSaving(false);
        co_return SaveResult{SaveOutcome::failed, std::nullopt};
    }
    log::info("✅", "EmailSignatureEditorView", QStringLiteral("签名保存成功: id=") + uuid::toText(record.id));
    setSaving(false);
    co_return SaveResult{SaveOutcome::saved, record};
}

} // namespace orvelle
