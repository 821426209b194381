#pragma once
// Users and folders of the loopback mail rig, and a mail service that logs in as one. Kept apart from
// service_test_support.h so that tests with an await() of their own can use them.
#include "transport/email_service.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QHash>

namespace orvelle::test {

struct RigUser {
    QString address;
    QString password;
};
// A fresh rig user ("fixture new-user"); empty address when the fixture failed.
RigUser newRigUser(const QString &prefix);
// "fixture generate count --mailbox" into the user's mailbox; true on success.
bool generateMessages(const RigUser &user, const QString &mailbox, int count);
bool createMailbox(const RigUser &user, const QString &mailbox);
// APPEND through the fixture; the new UID, or 0.
quint32 appendMessage(const RigUser &user, const QString &mailbox, const QByteArray &message,
                      const QString &flags = QString());

EmailAccount rigAccount(const RigUser &user);
// The same account on the rig's basic Dovecot (no CONDSTORE, MOVE or SPECIAL-USE; same mail).
EmailAccount rigBasicAccount(const RigUser &user);
// Both Dovecots log the user's IMAP sessions from now on ("fixture rawlog"); the folder of the
// .in/.out pairs, or empty when the fixture failed.
QString startProtocolLog(const RigUser &user);
EmailFolder serverFolder(const QUuid &accountId, const QString &name, EmailFolderType type = EmailFolderType::custom);
// Logs in as the rig user; saves go to the installed store access.
EmailService::Options rigOptions(const RigUser &user);
// A session of another client of the rig user's mailboxes (TLS port).
MailSessionConfig rigSessionConfig(const RigUser &user);
// A mailbox as that other client sees it: subject -> header dictionary; empty when it cannot look.
QHash<QString, ImapHeaderDictionary> rigMailbox(const RigUser &user, const QString &mailbox);

} // namespace orvelle::test
