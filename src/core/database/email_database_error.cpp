#include "database/email_database_error.h"

#include "platform/sqlite_value.h"

namespace orvelle {

EmailDatabaseError::EmailDatabaseError(Code code, QString detail) : m_code(code), m_detail(std::move(detail))
{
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
    }
    return QString();
}

QString describe(const std::exception &error)
{
    if (auto *e = dynamic_cast<const EmailDatabaseError *>(&error))
        return e->detail().isEmpty() ? e->description() : e->description() + QStringLiteral(": ") + e->detail();
    if (auto *e = dynamic_cast<const SqliteError *>(&error))
        return e->description();
    return QString::fromUtf8(error.what());
}

QString describe(std::exception_ptr error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace orvelle
