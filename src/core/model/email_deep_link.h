#pragma once
// An orvelle:// link naming one thing in the client: a message copy, a conversation, a draft, an
// account, the drafts list, or a message to show in its own window or to answer. A link only
// names something; no kind sends, deletes or changes mail.
//
// Text forms: "orvelle://message/<UUID>", "orvelle://thread/<id, percent-encoded for a path>",
// "orvelle://draft/<UUID>", "orvelle://account/<UUID>", "orvelle://email/<UUID>[?chat=true]",
// "orvelle://reply/<UUID>[?chat=true]", "orvelle://drafts". UUIDs are written upper case.
//
// fromUrl() reads a received URL with its own splitter (host-less forms such as
// "orvelle:message/…" name no kind). Scheme and host compare without case; the path is
// percent-decoded once and stripped of "/" at both ends, so every id url() writes comes back
// unchanged; "chat" is true only when the first "chat" query item is exactly "true". No link comes
// from a URL over 8 KiB, from bytes that are not UTF-8, or from a thread id holding NUL, CR or LF.
#include <QByteArray>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailMessage;

struct EmailDeepLink {
    enum class Kind { message, thread, draft, account, email, reply, drafts };

    Kind kind = Kind::message;
    QUuid id;          // message, draft, account, email, reply
    QString threadId;  // thread
    bool chat = false; // email, reply

    static EmailDeepLink message(const QUuid &id) { return {Kind::message, id, {}, false}; }
    static EmailDeepLink thread(const QString &threadId) { return {Kind::thread, {}, threadId, false}; }
    static EmailDeepLink draft(const QUuid &id) { return {Kind::draft, id, {}, false}; }
    static EmailDeepLink account(const QUuid &id) { return {Kind::account, id, {}, false}; }
    static EmailDeepLink email(const QUuid &id, bool chat) { return {Kind::email, id, {}, chat}; }
    static EmailDeepLink reply(const QUuid &id, bool chat) { return {Kind::reply, id, {}, chat}; }
    static EmailDeepLink drafts() { return {Kind::drafts, {}, {}, false}; }

    // The conversation of a message: its thread when it has a non-empty thread id, else the message.
    static EmailDeepLink threadLink(const EmailMessage &message);

    static constexpr qsizetype maximumUrlBytes = 8192;
    static std::optional<EmailDeepLink> fromUrl(const QString &url);
    // Raw bytes, as received on a command line: they must be UTF-8.
    static std::optional<EmailDeepLink> fromUrl(const QByteArray &url);

    QString url() const;

    bool operator==(const EmailDeepLink &other) const;
};

} // namespace orvelle
