#pragma once
// An orvelle:// link to something in the client. Only building links lives here; the automation
// layer parses and opens them.
#include <QString>
#include <QUuid>

namespace orvelle {

struct EmailMessage;

struct EmailDeepLink {
    enum class Kind { message, thread };
    Kind kind = Kind::message;
    QUuid messageId;
    QString threadId;

    static EmailDeepLink message(const QUuid &id) { return {Kind::message, id, {}}; }
    static EmailDeepLink thread(const QString &threadId) { return {Kind::thread, {}, threadId}; }
    // The conversation of a message: its thread when it has a non-empty thread id, else the message.
    static EmailDeepLink threadLink(const EmailMessage &message);

    // "orvelle://thread/<id percent-encoded for a path>" or "orvelle://message/<UUID>".
    QString url() const;
};

} // namespace orvelle
