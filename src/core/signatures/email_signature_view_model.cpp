/*
 * Keeps three observable values (a list, a loading flag and an error text) in step with what the
 * signature service answers. The private setters write them and emit the matching signal.
 * setDefault() and deleteSignature() end in loadSignatures() once their write has succeeded, so
 * the list has a single source. The object may be destroyed during a co_await, so the coroutines
 * hold a QPointer to it and look at an exception from the service only after checking that
 * pointer.
 */
#include "signatures/email_signature_view_model.h"

#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "rules/icu_regex.h"
#include "signatures/email_signature_service.h"
#include "store/email_store.h"

#include <QPointer>

namespace orvelle {

EmailSignatureViewModel::EmailSignatureViewModel(QObject *parent)
    : EmailSignatureViewModel(
          EmailSignatureService::shared(), [] { return EmailStore::shared().preferredAccount(); }, parent)
{}

EmailSignatureViewModel::EmailSignatureViewModel(EmailSignatureService &service, AccountSource preferredAccount,
                                                 QObject *parent)
    : QObject(parent), m_service(service), m_preferredAccount(std::move(preferredAccount))
{}

QString EmailSignatureViewModel::previewText(const EmailSignature &signature)
{
    QString s = signature.content;
    if (signature.isHtml) {
        static const IcuRegex anyTag(QStringLiteral("<[^>]+>"), false);
        // Tags go before the entities are decoded, so escaped brackets survive: "a &lt; b &gt; c"
        // ends as "a < b > c", whereas decoding first would let the pattern swallow the middle.
        s = anyTag.replaced(s, QString());
        s.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    }
    // Plain-text content reaches this cut unchanged.
    return text::graphemePrefix(s, 120);
}

// Emits even when the new list equals the old one, unlike the two setters below.
void EmailSignatureViewModel::setSignatures(QList<EmailSignature> list)
{
    m_signatures = std::move(list);
    Q_EMIT signaturesChanged();
}

void EmailSignatureViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void EmailSignatureViewModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

// The user gets the sentence, the log the heading with the described error.
void EmailSignatureViewModel::fail(SignatureFailure failure, std::exception_ptr error)
{
    setErrorMessage(signatureFailureSentence(failure, error));
    log::error("❌", "EmailSignatureViewModel",
               signatureFailureHeading(failure) + QStringLiteral(": ") + describeSignatureError(error));
}

QCoro::Task<void> EmailSignatureViewModel::loadSignatures()
{
    const auto account = m_preferredAccount();
    // Without an account the service is not asked, and the list and loading flag keep their
    // values.
    if (!account) {
        setErrorMessage(localized::text(QStringLiteral("未选择账号")));
        co_return;
    }
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<EmailSignatureViewModel> self(this);
    std::exception_ptr error;
    QList<EmailSignature> list;
    try {
        auto reading = m_service.signatures(account->id);
        list = co_await reading;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // A failed read leaves the former list in place. Either result is set before the flag drops,
    // so a listener to isLoadingChanged() finds it ready.
    if (error)
        fail(SignatureFailure::load, error);
    else
        setSignatures(std::move(list));
    setLoading(false);
}

QCoro::Task<void> EmailSignatureViewModel::setDefault(EmailSignature signature)
{
    // The account is that of the loaded entry with the same id, not the accountId of the argument;
    // the preferred account serves for an id not in the list. With neither, nothing is written and
    // no error is set.
    std::optional<QUuid> accountId;
    for (const EmailSignature &s : std::as_const(m_signatures)) {
        if (s.id == signature.id) {
            accountId = s.accountId;
            break;
        }
    }
    if (!accountId) {
        if (const auto account = m_preferredAccount())
            accountId = account->id;
    }
    if (!accountId)
        co_return;
    QPointer<EmailSignatureViewModel> self(this);
    std::exception_ptr error;
    try {
        auto writing = m_service.setDefaultSignature(signature.id, *accountId);
        co_await writing;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        fail(SignatureFailure::setDefault, error);
        co_return;
    }
    // A failure from here on is reported by loadSignatures() as a load failure.
    auto reload = loadSignatures();
    co_await reload;
}

QCoro::Task<void> EmailSignatureViewModel::deleteSignature(EmailSignature signature)
{
    QPointer<EmailSignatureViewModel> self(this);
    std::exception_ptr error;
    try {
        auto writing = m_service.deleteSignature(signature.id);
        co_await writing;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // A failed delete returns before the reload, so the signature stays in the list.
    if (error) {
        fail(SignatureFailure::remove, error);
        co_return;
    }
    auto reload = loadSignatures();
    co_await reload;
}

} // namespace orvelle
