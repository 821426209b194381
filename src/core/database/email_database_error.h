#pragma once
// Errors of the database layer. EmailDatabaseError is thrown by EmailDatabase (notInitialized,
// unusable) and by every row decoder (invalidData). Statement failures keep SQLite's own error
// (SqliteError) and reach the caller unchanged. describe() gives the readable text of any of them.
#include <QByteArray>
#include <QString>
#include <exception>

namespace orvelle {

class EmailDatabaseError : public std::exception
{
public:
    enum class Code {
        notInitialized, // the file could not be opened: "数据库未初始化"
        invalidData,    // a row does not make a valid record: "无效的数据"
        unusable,       // the schema setup failed twice; the file is not used on its old schema
        // The file failed its check when opened (detail: its path); it is kept as it is.
        damaged,
        // The profile's folder or the file cannot be written (detail: the path).
        readOnly,
        // The disk under the profile is full (detail: SQLite's words).
        diskFull,
    };

    explicit EmailDatabaseError(Code code, QString detail = QString());

    Code code() const { return m_code; }
    // Extra text (the failing statement's error for `unusable`); not part of description().
    QString detail() const { return m_detail; }
    // The user-readable text of the case.
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const EmailDatabaseError &other) const { return m_code == other.m_code; }

private:
    Code m_code;
    QString m_detail;
    QByteArray m_what;
};

// Readable description of an error thrown by database work: EmailDatabaseError, SqliteError, or
// any other std::exception (its what()).
// A statement that failed because the disk is full reads as diskFull's sentence, SQLite's words after it.
QString describe(const std::exception &error);
QString describe(std::exception_ptr error);

// A database job that failed, as a value, for callers that log or report the failure instead of
// handling the exception themselves.
// The sentences a person reads for a database the program cannot use, in the interface language,
// each saying what to do; one function per fault.
namespace DatabaseFaultText {
QString damaged(const QString &path);
QString readOnly(const QString &path);
QString diskFull();
} // namespace DatabaseFaultText

struct DatabaseJobError {
    QString message; // describe() of the job's error
    std::exception_ptr error;
};

} // namespace orvelle
