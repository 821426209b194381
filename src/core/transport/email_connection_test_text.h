#pragma once
// The sentences of an account connection test, in the interface language: a stage's name, its
// success line, and for a failure what went wrong (from the session error's cause, never its
// library code) followed by the server's own words when it sent any. Any thread.
#include "transport/libetpan/lib_etpan_error.h"

#include <QString>

namespace orvelle::EmailConnectionTestText {

enum class Protocol { imap, smtp };
enum class Step { connect, login };

QString stageName(Protocol protocol);
QString succeeded();
QString sessionNotCreated(Protocol protocol);
// "IMAP 连接失败: " (or login, or SMTP) and the sentence for the error at host:port.
QString failure(Protocol protocol, Step step, const LibEtPanError &error, const QString &host, int port);
// The sentence alone, without the stage's prefix.
QString reason(Protocol protocol, Step step, const LibEtPanError &error, const QString &host, int port);

} // namespace orvelle::EmailConnectionTestText
