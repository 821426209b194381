#pragma once
// Connection parameters of one IMAP or SMTP session: one account's server, its encryption, the
// credentials, the stream timeout and the proxy. Plain value, copied into the session.
#include "model/email_encryption.h"
#include "transport/libetpan/mail_socket.h"

#include <QString>
#include <functional>

namespace orvelle {

struct MailSessionConfig {
    QString host;
    qint64 port = 0; // handed to the library as an unsigned 16-bit value
    EmailEncryption encryption = EmailEncryption::ssl;
    QString username;
    QString password;
    // Seconds without progress before a wait ends; 0 = the session's default (IMAP 300, SMTP 30).
    int timeoutSeconds = 0;
    MailProxySettings proxy;
    // With encryption none a password goes out only to a loopback host, or when the account was
    // saved with none on purpose (the caller says so here).
    bool plainTextCredentialsAllowed = false;
    // Protocol trace, one call per chunk ("C: ..." sent, "S: ..." received); credentials redacted.
    std::function<void(const QString &line)> protocolLog;
};

// Loopback names and addresses, where a clear-text password never leaves the machine.
bool isLoopbackHost(const QString &host);

} // namespace orvelle
