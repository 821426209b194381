#pragma once
// What a mail question is asked about: one message, a thread of an account, a folder listing or an
// account listing. Value type.
#include "model/email_message.h"

#include <QString>
#include <QUuid>

namespace orvelle {

class EmailQAScope
{
public:
    enum class Kind { message, thread, folder, account };

    static EmailQAScope message(EmailMessage message);
    static EmailQAScope thread(QString threadId, QUuid accountId);
    static EmailQAScope folder(QUuid folderId);
    static EmailQAScope account(QUuid accountId);

    Kind kind() const { return m_kind; }
    // The message of a message scope.
    const EmailMessage &scopeMessage() const { return m_message; }
    // The thread of a thread scope.
    const QString &threadId() const { return m_threadId; }
    // The account of a thread or account scope.
    const QUuid &accountId() const { return m_accountId; }
    // The folder of a folder scope.
    const QUuid &folderId() const { return m_folderId; }

    // "qa.scope.message", "qa.scope.thread", "qa.scope.folder" or "chat.scope.account".
    QString titleKey() const;
    // The key's text in the interface language, the Chinese text when the tables lack it.
    QString title() const;

    bool operator==(const EmailQAScope &other) const;

private:
    explicit EmailQAScope(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    EmailMessage m_message;
    QString m_threadId;
    QUuid m_accountId;
    QUuid m_folderId;
};

} // namespace orvelle
