/*
 * Turns the environment variables that describe the mail rig into session settings, and can put a
 * message into a mailbox over its own libetpan connection. available() depends on the IMAP host
 * variable alone, so tests can ask it before using the rest. The user number picks one of two
 * logins: 1 is the first, any other value the second.
 */
#include "rig_support.h"

#include <libetpan/libetpan.h>

namespace orvelle::test::rig {

bool available() { return !qEnvironmentVariableIsEmpty("ORVELLE_RIG_IMAP_HOST"); }
QString host() { return qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST"); }
int port(const char *variable) { return qEnvironmentVariableIntValue(variable); }
QString user(int n) { return qEnvironmentVariable(n == 1 ? "ORVELLE_RIG_USER1" : "ORVELLE_RIG_USER2"); }
QString password(int n) { return qEnvironmentVariable(n == 1 ? "ORVELLE_RIG_PASS1" : "ORVELLE_RIG_PASS2"); }

MailSessionConfig imap(const char *portVariable, EmailEncryption encryption, int n)
{
    MailSessionConfig c;
    c.host = host();
    c.port = port(portVariable);
    c.encryption = encryption;
    c.username = user(n);
    c.password = password(n);
    c.timeoutSeconds = 20;
    return c;
}

MailSessionConfig smtp(const char *portVariable, EmailEncryption encryption, int n)
{
    // Built on imap(), so the host is the one from the IMAP variable too; the port variable passed
    // in makes the difference.
    MailSessionConfig c = imap(portVariable, encryption, n);
    c.timeoutSeconds = 20;
    return c;
}

bool append(int n, const QString &mailbox, const QByteArray &message, const QByteArray &flags)
{
    mailimap *imap = mailimap_new(0, nullptr);
    // Login is tried only after a connect that ends in the not-yet-authenticated state; a server
    // that greets with PREAUTH counts as a failure here.
    bool ok = mailimap_socket_connect(imap, host().toUtf8().constData(), uint16_t(port("ORVELLE_RIG_IMAP_PLAIN_PORT")))
                  == MAILIMAP_NO_ERROR_NON_AUTHENTICATED
        && mailimap_login(imap, user(n).toUtf8().constData(), password(n).toUtf8().constData()) == MAILIMAP_NO_ERROR;
    if (ok) {
        mailimap_flag_list *list = mailimap_flag_list_new_empty();
        // Flags are found by substring, so a text holding both words sets both, and other flags
        // are ignored.
        if (flags.contains("Seen"))
            mailimap_flag_list_add(list, mailimap_flag_new_seen());
        if (flags.contains("Deleted"))
            mailimap_flag_list_add(list, mailimap_flag_new_deleted());
        ok = mailimap_append(imap, mailbox.toUtf8().constData(), list, nullptr, message.constData(), size_t(message.size()))
            == MAILIMAP_NO_ERROR;
        mailimap_flag_list_free(list);
        mailimap_logout(imap);
    }
    mailimap_free(imap);
    return ok;
}

QByteArray simpleMessage(const QString &subject, const QString &to)
{
    return "From: fixture@example.org\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject.toUtf8()
        + "@fixture.example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody of "
        + subject.toUtf8() + "\r\n";
}

} // namespace orvelle::test::rig
