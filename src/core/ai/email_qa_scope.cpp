/*
 * Builds the four kinds of scope and gives each its title and its notion of equality. A factory
 * sets the kind and just the fields that kind uses; the others keep their defaults, so readers
 * must look at kind() before using a field. The kind never changes through this interface except
 * by assigning a whole scope.
 */
#include "ai/email_qa_scope.h"

#include "model/localized_text.h"

namespace orvelle {

EmailQAScope EmailQAScope::message(EmailMessage message)
{
    EmailQAScope scope(Kind::message);
    scope.m_message = std::move(message);
    return scope;
}

EmailQAScope EmailQAScope::thread(QString threadId, QUuid accountId)
{
    EmailQAScope scope(Kind::thread);
    scope.m_threadId = std::move(threadId);
    scope.m_accountId = accountId;
    return scope;
}

EmailQAScope EmailQAScope::folder(QUuid folderId)
{
    EmailQAScope scope(Kind::folder);
    scope.m_folderId = folderId;
    return scope;
}

EmailQAScope EmailQAScope::account(QUuid accountId)
{
    EmailQAScope scope(Kind::account);
    scope.m_accountId = accountId;
    return scope;
}

QString EmailQAScope::titleKey() const
{
    switch (m_kind) {
    case Kind::message:
        return QStringLiteral("qa.scope.message");
    case Kind::thread:
        return QStringLiteral("qa.scope.thread");
    case Kind::folder:
        return QStringLiteral("qa.scope.folder");
    case Kind::account:
        return QStringLiteral("chat.scope.account");
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new Kind is not handled.
    return {};
}

// The result is shown text but also goes into the prompt, through questionContext() in
// EmailQAService::ask().
QString EmailQAScope::title() const
{
    switch (m_kind) {
    case Kind::message:
        return localized::text(titleKey(), QStringLiteral("当前邮件"));
    case Kind::thread:
        return localized::text(titleKey(), QStringLiteral("当前线程"));
    case Kind::folder:
        return localized::text(titleKey(), QStringLiteral("当前文件夹"));
    case Kind::account:
        return localized::text(titleKey(), QStringLiteral("全账户邮件"));
    }
    return {};
}

// Compares just the fields that belong to the kind, so two folder scopes are equal when their
// folder ids match.
bool EmailQAScope::operator==(const EmailQAScope &other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::message:
        return m_message == other.m_message;
    case Kind::thread:
        return m_threadId == other.m_threadId && m_accountId == other.m_accountId;
    case Kind::folder:
        return m_folderId == other.m_folderId;
    case Kind::account:
        return m_accountId == other.m_accountId;
    }
    return false;
}

} // namespace orvelle
