#pragma once
// Access to the loopback mail rig (Dovecot and the SMTP server) from the environment it exports.
#include "transport/libetpan/mail_session_config.h"

#include <QByteArray>
#include <QString>

namespace orvelle::test::rig {

bool available();
QString host();
int port(const char *variable);
MailSessionConfig imap(const char *portVariable, EmailEncryption encryption, int user = 1);
MailSessionConfig smtp(const char *portVariable, EmailEncryption encryption, int user = 1);
QString user(int n);
QString password(int n);
// APPENDs a message to a mailbox of the user (a second connection, as another client would).
bool append(int user, const QString &mailbox, const QByteArray &message, const QByteArray &flags = {});
QByteArray simpleMessage(const QString &subject, const QString &to);

} // namespace orvelle::test::rig
