#pragma once
// EmailSignatureViewModel: the signatures of the preferred account for the signature list and the
// editor and picker it opens. Every change goes through the signature service, after which the
// list is read again rather than edited in memory. Failures end in errorMessage() and one log
// line, never as errors to the caller. Main thread; signals follow each change of a value.
#include "model/email_account.h"
#include "model/email_signature.h"
#include "signatures/email_signature_service.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

namespace orvelle {

class EmailSignatureService;

class EmailSignatureViewModel : public QObject
{
    Q_OBJECT
public:
    using AccountSource = std::function<std::optional<EmailAccount>()>;

    // Over EmailSignatureService::shared() and the central store's preferred account.
    explicit EmailSignatureViewModel(QObject *parent = nullptr);
    EmailSignatureViewModel(EmailSignatureService &service, AccountSource preferredAccount, QObject *parent = nullptr);

    const QList<EmailSignature> &signatures() const { return m_signatures; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    std::optional<EmailAccount> preferredAccount() const { return m_preferredAccount(); }
    EmailSignatureService &service() const { return m_service; }

    // The list's preview of a signature: HTML loses its tags and the common entities; the first
    // 120 user-perceived characters, line breaks kept.
    static QString previewText(const EmailSignature &signature);

    QCoro::Task<void> loadSignatures();
    QCoro::Task<void> setDefault(EmailSignature signature);
    QCoro::Task<void> deleteSignature(EmailSignature signature);

Q_SIGNALS:
    void signaturesChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    void setSignatures(QList<EmailSignature> list);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);
    void fail(SignatureFailure failure, std::exception_ptr error);

    EmailSignatureService &m_service;
    AccountSource m_preferredAccount;
    QList<EmailSignature> m_signatures;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
};

} // namespace orvelle
