#pragma once
// EmailSignatureService: the signatures of the mail accounts (table email_signatures) and their way
// into a draft.
//
// Store: any number of signatures per account, at most one default per account. Every call reads
// or writes the table (no cache) inside one read or one write of the database and resumes on the
// caller's thread. Errors reach the caller unchanged; the service logs nothing.
//
// Rendering and insertion: pure functions of their arguments and the clock. An HTML signature
// goes into the HTML body between two marker comments that carry its id, so the draft can later
// find, read back, swap or remove it; its rendered HTML passes SignatureHtmlSanitizer first, and
// the account's name and address are escaped before they fill the tokens. The plain form goes
// into the plain body before the quoted message. Regular expressions run on ICU over UTF-16,
// each search bounded in time.
#include "database/email_database.h"
#include "model/email_account.h"
#include "model/email_signature.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace orvelle {

// A refusal of the service itself (domain "EmailSignatureService").
class EmailSignatureServiceError : public std::exception
{
public:
    static inline const QString errorDomain = QStringLiteral("EmailSignatureService");
    enum Code { accountMissing = 1 };

    explicit EmailSignatureServiceError(Code code);
    QString domain() const { return errorDomain; }
    int code() const { return m_code; }
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    QByteArray m_what;
};

// The user-readable text of any error of the service's operations.
QString describeSignatureError(std::exception_ptr error);

// What a signature operation was doing when it failed.
enum class SignatureFailure { load, save, setDefault, remove };
// The sentence the signature screens show for a failure. The window installs the one in the
// interface language; until then it is the operation's heading and the error's own description.
using SignatureFailureSentence = std::function<QString(SignatureFailure, std::exception_ptr)>;
void installSignatureFailureSentence(SignatureFailureSentence sentence);
QString signatureFailureSentence(SignatureFailure failure, std::exception_ptr error);
// The heading of a failure as the log writes it ("保存签名失败").
QString signatureFailureHeading(SignatureFailure failure);

class EmailSignatureService
{
public:
    // The process-wide service over EmailDatabase::shared().
    static EmailSignatureService &shared();
    explicit EmailSignatureService(EmailDatabase &database);
    virtual ~EmailSignatureService() = default;

    // The account's signatures, default first, then the most recently updated.
    virtual QCoro::Task<QList<EmailSignature>> signatures(QUuid accountId);
    virtual QCoro::Task<std::optional<EmailSignature>> defaultSignature(QUuid accountId);
    virtual QCoro::Task<std::optional<EmailSignature>> signature(QUuid id);
    // Inserts or replaces the row (updated_at = now); a default clears the account's other
    // defaults in the same transaction. Fails with accountMissing for an unknown account.
    virtual QCoro::Task<void> saveSignature(EmailSignature signature);
    virtual QCoro::Task<void> deleteSignature(QUuid id);
    // Makes the signature the only default of the account; a signature of another account (or an
    // unknown id) is never marked, so no account ends with two defaults.
    virtual QCoro::Task<void> setDefaultSignature(QUuid id, QUuid accountId);

    // Row decoder of email_signatures; throws EmailDatabaseError::invalidData.
    static EmailSignature decodeRow(const SqliteRow &row);

    // The content with the variables handled: name and address filled in (escaped in HTML, the
    // address percent-encoded after "mailto:"), date and time filled in, the row, cell or block of
    // every unfilled variable dropped. HTML comes back sanitised.
    static QString renderSignature(const EmailSignature &signature, const EmailAccount &account);
    // The pair (plain body, HTML body) with the signature inserted. includePlainText: an HTML
    // signature also goes into the plain body as text.
    static std::pair<QString, std::optional<QString>>
    insertSignature(const EmailSignature &signature, const QString &plainBody, const std::optional<QString> &htmlBody,
                    const EmailAccount &account, bool includePlainText);
    static bool hasSignatureBlock(const QUuid &signatureId, const std::optional<QString> &html);
    static bool containsSignatureBlock(const std::optional<QString> &html);
    static std::optional<QString> signatureBlockContent(const QUuid &signatureId, const std::optional<QString> &html);
    // The body without any signature block, or none when nothing else is left.
    static std::optional<QString> removeSignatureBlock(const std::optional<QString> &html);
    static QString renderedPlainText(const EmailSignature &signature, const EmailAccount &account);
    static QString insertPlainSignature(const EmailSignature &signature, const QString &plainBody,
                                        const EmailAccount &account);

    // Helpers of the operations above, open for tests and previews.
    static QString htmlToPlainText(const QString &html);
    // "&", "<", ">" escaped and line feeds as "<br>" (plain text into an HTML body).
    static QString escapePlainTextForHtml(const QString &text);
    static QString startMarker(const QUuid &signatureId);
    static QString endMarker(const QUuid &signatureId);
    // The plain body cut where the quoted message starts: (before, from the quote on).
    static std::pair<QString, QString> splitAtQuote(const QString &body);

private:
    EmailDatabase &m_database;
};

} // namespace orvelle
