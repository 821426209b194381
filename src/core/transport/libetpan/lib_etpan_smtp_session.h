#pragma once
// LibEtPanSMTPSession: one SMTP connection over libetpan that sends one message (connect, login,
// send, disconnect) or serves one connection test. Blocking: every method except abort() runs on
// the one worker thread that owns the session, never on the main thread; abort() may be called
// from any thread. The destructor disconnects. The user name is the envelope sender and the From
// address. TLS peers are verified before AUTH; addresses are checked before MAIL FROM and RCPT TO.
#include "transport/libetpan/lib_etpan_error.h"
#include "transport/libetpan/mail_session_config.h"
#include "transport/libetpan/smtp_outgoing_message.h"

#include <functional>
#include <mutex>

struct mailsmtp;

namespace orvelle {

class LibEtPanSMTPSession
{
public:
    explicit LibEtPanSMTPSession(MailSessionConfig config);
    ~LibEtPanSMTPSession();
    LibEtPanSMTPSession(const LibEtPanSMTPSession &) = delete;
    LibEtPanSMTPSession &operator=(const LibEtPanSMTPSession &) = delete;

    bool isValid() const { return m_smtp != nullptr; }

    // Failure carries a label, an explanation (failureReason) and "LibEtPanErrorCode".
    LibEtPanStatus connect();
    // EHLO (HELO as fallback), then AUTH LOGIN, then AUTH PLAIN.
    LibEtPanStatus login();
    // beforeEnd, when given, runs once all of the message but its last line has gone out, before
    // that line and the final "." (until then the server cannot have accepted it), with the
    // message's Message-ID; when it answers false nothing more is sent and the send fails.
    LibEtPanStatus sendMessage(const SmtpOutgoingMessage &message,
                               const std::function<bool(const QString &messageId)> &beforeEnd = {});
    void disconnect();
    void abort();

private:
    friend struct SmtpLoggerBridge;
    LibEtPanError notInitialised(const char *logLine) const;
    LibEtPanStatus sendFailure(const QString &description, int code) const;
    // The text of the server's last reply; empty when there is none.
    QString serverResponse() const;

    MailSessionConfig m_config;
    int m_timeout = 30;
    mailsmtp *m_smtp = nullptr;
    bool m_connected = false;
    bool m_inAuth = false;
    std::mutex m_fdMutex;
    int m_fd = -1;
};

} // namespace orvelle
