/*
 * Turns database failures into text for people and logs. An EmailDatabaseError builds its what()
 * once, from description() and the detail, while describe() picks the wording by the error's
 * dynamic type and falls back to what(). The exception_ptr overload unwraps its pointer and hands
 * the error to the other one.
 */
#include "database/email_database_error.h"

#include "model/localized_text.h"
#include "platform/sqlite_value.h"

#include <sqlite3.h>

namespace orvelle {

EmailDatabaseError::EmailDatabaseError(Code code, QString detail) : m_code(code), m_detail(std::move(detail))
{
    // description() reads m_code and m_detail, so this must follow the initialiser list. The bytes
    // are kept in a member because what() returns a pointer into them.
    m_what = description().toUtf8();
    if (!m_detail.isEmpty())
        m_what += ": " + m_detail.toUtf8();
}

QString EmailDatabaseError::description() const
{
    switch (m_code) {
    case Code::notInitialized:
        return QStringLiteral("数据库未初始化");
    case Code::invalidData:
        return QStringLiteral("无效的数据");
    case Code::unusable:
        return QStringLiteral("数据库结构升级失败，数据库不可用");
    case Code::damaged:
        return DatabaseFaultText::damaged(m_detail);
    case Code::readOnly:
        return DatabaseFaultText::readOnly(m_detail);
    case Code::diskFull:
        return DatabaseFaultText::diskFull();
    }
    // Reached only if m_code holds none of the enumerators.
    return QString();
}

namespace DatabaseFaultText {

QString damaged(const QString &path)
{
    return localized::format(
        localized::text(
            QStringLiteral("database.fault.damaged"),
            QStringLiteral(
                "邮件数据库已损坏，无法打开。文件原样保留在 %@。请从备份恢复它，或将它移走后重新启动以重新下载邮件。")),
        {path});
}

QString readOnly(const QString &path)
{
    return localized::format(
        localized::text(QStringLiteral("database.fault.readOnly"),
                        QStringLiteral("无法写入邮件数据：%@ 是只读的。请让该文件夹可写，程序会自动继续。")),
        {path});
}

QString diskFull()
{
    return localized::text(QStringLiteral("database.fault.diskFull"),
                           QStringLiteral("磁盘已满，邮件无法保存。请释放一些磁盘空间，收发会自动继续。"));
}

} // namespace DatabaseFaultText

QString describe(const std::exception &error)
{
    if (auto *e = dynamic_cast<const EmailDatabaseError *>(&error)) {
        // The fault sentences name their path themselves.
        if (e->code() == EmailDatabaseError::Code::damaged || e->code() == EmailDatabaseError::Code::readOnly ||
            e->code() == EmailDatabaseError::Code::diskFull)
            return e->description();
        // For example, notInitialized with detail "x" reads "数据库未初始化: x", and without a detail
        // there is no trailing colon.
        return e->detail().isEmpty() ? e->description() : e->description() + QStringLiteral(": ") + e->detail();
    }
    if (auto *e = dynamic_cast<const SqliteError *>(&error)) {
        if (e->code() == SQLITE_FULL)
            return DatabaseFaultText::diskFull() + QStringLiteral(" (") + e->description() + QStringLiteral(")");
        return e->description();
    }
    return QString::fromUtf8(error.what());
}

QString describe(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so no error gives an empty string.
    if (!error)
        return QString();
    try {
        // The pointer cannot be inspected directly; catching by reference keeps the dynamic type
        // that the casts in the other overload test.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        // Catches thrown values not derived from std::exception, such as an int, which have no
        // what().
        return QStringLiteral("unknown error");
    }
}

} // namespace orvelle
