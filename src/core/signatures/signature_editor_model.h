#pragma once
// SignatureEditorModel: the state of the signature editor without its widgets. It starts from the
// signature being edited or from a gallery design, checks the input, builds the record and saves
// it through the signature service: first the row, then the default mark. A save never overlaps
// another one (isSaving is set before the first suspension), and a model destroyed while a save
// is awaited never resumes. Main thread; signals follow each change of a value.
#include "model/email_account.h"
#include "model/email_signature.h"
#include "signatures/email_signature_templates.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

namespace orvelle {

class EmailSignatureService;

class SignatureEditorModel : public QObject
{
    Q_OBJECT
public:
    using AccountSource = std::function<std::optional<EmailAccount>()>;

    // The four editable fields at the start of a presentation.
    struct Prefill {
        QString name;
        QString content;
        bool isHtml = false;
        bool isDefault = false;
    };
    // A design wins over the signature; a design never starts as the default.
    static Prefill prefill(const std::optional<EmailSignature> &signature,
                           const std::optional<EmailSignatureTemplate> &design);
    // "新建签名" for a new signature (also from a design), "编辑签名" for an edit.
    static QString titleKey(const std::optional<EmailSignature> &signature);
    // The first refusal of the input (account, then name, then content), none when it may be saved.
    static std::optional<QString> validationError(const std::optional<QUuid> &accountId, const QString &name,
                                                  const QString &content);

    // What the preview shows: the content rendered for the account (a temporary signature that is
    // never stored); without the account the content as written. HTML always comes back
    // sanitised.
    static QString renderedPreview(const QString &content, bool isHtml, const std::optional<EmailAccount> &account);

    enum class SaveOutcome { notStarted, refused, saved, failed };
    struct SaveResult {
        SaveOutcome outcome = SaveOutcome::notStarted;
        std::optional<EmailSignature> record; // the row written, when saved
    };

    SignatureEditorModel(EmailSignatureService &service, AccountSource preferredAccount,
                         std::optional<EmailSignature> signature, std::optional<EmailSignatureTemplate> design,
                         QObject *parent = nullptr);

    const std::optional<EmailSignature> &signature() const { return m_signature; }
    const std::optional<EmailSignatureTemplate> &design() const { return m_design; }
    QString titleKey() const { return titleKey(m_signature); }

    const QString &name() const { return m_name; }
    const QString &content() const { return m_content; }
    bool isHtml() const { return m_isHtml; }
    bool isDefault() const { return m_isDefault; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isSaving() const { return m_isSaving; }
    void setName(const QString &name);
    void setContent(const QString &content);
    void setHtml(bool isHtml);
    void setDefault(bool isDefault);

    // The edited signature's account, else the preferred account's id, else none; asked anew
    // at every call.
    std::optional<QUuid> resolvedAccountId() const;
    // The save button: both fields non-empty as typed, no save running.
    bool canSave() const;
    // The preview button: content non-empty as typed.
    bool canPreview() const { return !m_content.isEmpty(); }

    // The record a save would write now (new id and dates for a new signature).
    EmailSignature buildRecord(const QUuid &accountId) const;
    // Runs one save: checks, the row, then the default mark.
    QCoro::Task<SaveResult> save();

Q_SIGNALS:
    void fieldsChanged();
    void errorMessageChanged();
    void isSavingChanged();

private:
    void setErrorMessage(std::optional<QString> message);
    void setSaving(bool saving);

    EmailSignatureService &m_service;
    AccountSource m_preferredAccount;
    std::optional<EmailSignature> m_signature;
    std::optional<EmailSignatureTemplate> m_design;
    QString m_name;
    QString m_content;
    bool m_isHtml = false;
    bool m_isDefault = false;
    std::optional<QString> m_errorMessage;
    bool m_isSaving = false;
};

} // namespace orvelle
