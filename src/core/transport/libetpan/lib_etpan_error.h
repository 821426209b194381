#pragma once
// Error of the IMAP and SMTP session layer, domain "LibEtPanError": code -1 for failures the session
// finds itself, otherwise libetpan's numeric IMAP or SMTP result code, always with its description.
// A failed SMTP connect also carries a failure reason; userInfo() gives the dictionary form with
// the key "LibEtPanErrorCode" for it. Plain value, any thread.
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <variant>

namespace orvelle {

struct LibEtPanError {
    static constexpr const char *domain = "LibEtPanError";
    static constexpr const char *codeKey = "LibEtPanErrorCode";

    int code = -1;
    QString description;
    QString failureReason; // SMTP connect only
    bool hasCodeKey = false; // SMTP connect only

    static LibEtPanError session(const QString &description) { return {-1, description, {}, false}; }
    static LibEtPanError library(int code, const QString &description) { return {code, description, {}, false}; }
    // A stream that hit its deadline reports the timeout in its text.
    bool isTimeout() const { return timedOut; }
    bool timedOut = false;

    QVariantMap userInfo() const;
};

// Value or error; T = std::monostate for operations that only succeed or fail.
template <typename T>
class LibEtPanResult
{
public:
    LibEtPanResult(T value) : m_data(std::move(value)) {}
    LibEtPanResult(LibEtPanError error) : m_data(std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(m_data); }
    T &value() { return std::get<0>(m_data); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    const LibEtPanError &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, LibEtPanError> m_data;
};

using LibEtPanStatus = LibEtPanResult<std::monostate>;
inline LibEtPanStatus libEtPanOk() { return LibEtPanStatus(std::monostate{}); }

} // namespace orvelle
