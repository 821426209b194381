#pragma once
// EmailServiceError: the one error value of every EmailService operation. Six cases carry a text
// and show it behind a fixed prefix ("连接失败: ", "认证失败: ", "配置无效: ", "网络错误: ",
// "解析错误: ", "请求超时: "); `local` shows "本机错误: " and names its cause; a text that already begins with its prefix shows it once. A seventh kind, `passedOn`, carries an error of a lower layer (an IMAP
// session error, a file-system error) that an operation hands on unchanged: its description is
// that error's own text. Plain value, any thread.
//
// EmailConnectionStageResult / EmailConnectionTestReport: the records of the account connection
// test (stages in test order).
#include "transport/libetpan/lib_etpan_error.h"

#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

class EmailServiceError
{
public:
    enum class Code {
        connectionFailed,
        authenticationFailed,
        invalidConfiguration,
        networkError,
        parseError,
        timedOut,
        passedOn,
        local
    };
    // What failed on this computer (never the server's doing): memory ran out, or the program
    // ended the wait itself.
    enum class LocalCause { memory, cancelled };

    EmailServiceError() = default; // connectionFailed with an empty text (for Result's default)

    static EmailServiceError connectionFailed(QString text) { return {Code::connectionFailed, std::move(text)}; }
    static EmailServiceError authenticationFailed(QString text) { return {Code::authenticationFailed, std::move(text)}; }
    static EmailServiceError invalidConfiguration(QString text) { return {Code::invalidConfiguration, std::move(text)}; }
    // The wrapped error's localized description.
    static EmailServiceError networkError(QString underlyingDescription) { return {Code::networkError, std::move(underlyingDescription)}; }
    static EmailServiceError networkError(const LibEtPanError &error);
    static EmailServiceError parseError(QString text) { return {Code::parseError, std::move(text)}; }
    static EmailServiceError timedOut(QString text) { return {Code::timedOut, std::move(text)}; }
    // A session error handed on unchanged (its code stays readable through sessionError()).
    static EmailServiceError passedOn(const LibEtPanError &error);
    // Any other lower-layer error handed on unchanged (e.g. a file that could not be written).
    static EmailServiceError passedOn(QString description) { return {Code::passedOn, std::move(description)}; }
    // A failure of this computer's own ("本机错误: " before the text).
    static EmailServiceError local(LocalCause cause, QString text)
    {
        EmailServiceError e(Code::local, std::move(text));
        e.m_local = cause;
        return e;
    }

    Code code() const { return m_code; }
    // The payload: the case's text, or the wrapped error's description.
    const QString &text() const { return m_text; }
    // The text users see: prefix + payload (passedOn: the payload alone).
    QString localizedDescription() const;
    // The session error behind networkError/passedOn/other cases built from one, if any.
    const std::optional<LibEtPanError> &sessionError() const { return m_session; }
    // The cause of a local failure (Code::local).
    LocalCause localCause() const { return m_local; }
    EmailServiceError &withSessionError(const LibEtPanError &error)
    {
        m_session = error;
        return *this;
    }

    bool operator==(const EmailServiceError &o) const { return m_code == o.m_code && m_text == o.m_text; }

    static QString prefix(Code code);

private:
    EmailServiceError(Code code, QString text) : m_code(code), m_text(std::move(text)) {}
    Code m_code = Code::connectionFailed;
    QString m_text;
    std::optional<LibEtPanError> m_session;
    LocalCause m_local = LocalCause::cancelled;
};

struct EmailConnectionStageResult {
    QString name;
    bool success = false;
    QString detail;
};

struct EmailConnectionTestReport {
    QList<EmailConnectionStageResult> stages;

    // True when every stage succeeded (also for no stages).
    bool allPassed() const;
    // The detail of the first failed stage, or nothing.
    std::optional<QString> firstFailureDetail() const;
};

} // namespace orvelle
