#pragma once
// The sentence a person reads when a service fails (mail server, keyring, database, AI, files): what
// failed, why and what to do, in the interface language, followed by the server's or library's own
// words when there are any. Pop-ups, banners, reader notices and notifications show it; log lines
// keep their own texts. Any thread (the string tables are thread-safe).
//
//     vm->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::archive, error, account));
//     // "Couldn't archive the message: Nothing is listening at 127.0.0.1:1143. Check the network …"
#include "ai/ai_error.h"
#include "model/email_account.h"
#include "store/email_store_error.h"
#include "transport/email_service_error.h"

#include <QString>
#include <exception>
#include <optional>

namespace orvelle::ErrorSentence {

// What failed; each has its own table entry (the Chinese ones are the texts the views showed).
enum class Action {
    operation,   // a flag change on a message (star, junk)
    archive,     // archiving a message
    remove,      // deleting a message
    loadFolders, // listing an account's folders
    loadBody,    // fetching a message's body for the reader
    polish,      // the AI rewriting a draft
    exportFile,  // writing an export
    send,        // sending a message (the outgoing server's)
    saveDraft,   // keeping a draft
    loadThread,  // loading a conversation for the reader
    markRead,    // marking a message read
    markUnread,  // marking a message unread
    openAttachment,
    saveMessage, // saving a message as a file
    deleteFolder,
    keepSentCopy, // keeping the copy of a sent message in the local Sent folder
    sync,         // synchronising an account
    loadMessages, // listing a folder's messages from the server
    scheduleSend, // keeping a message for a later send
    loadSignatures,
    saveSignature,
    setDefaultSignature,
    deleteSignature,
};

// "归档失败" / "Couldn't archive the message".
QString whatFailed(Action action);

// The server a mail-service error came from: the account's outgoing one for a send.
enum class Server { incoming, outgoing };

// Why a mail-service operation failed and what to do (no heading), then the server's own words.
// The account gives the host and port the sentence names.
QString reason(const EmailServiceError &error, const std::optional<EmailAccount> &account = std::nullopt,
               Server server = Server::incoming);
QString reason(const EmailStoreError &error);
QString reason(const AIError &error);

// The heading, then the reason (Action::send names the outgoing server).
QString of(Action action, const EmailServiceError &error, const std::optional<EmailAccount> &account = std::nullopt);
QString of(Action action, const EmailStoreError &error);
QString of(Action action, const AIError &error);
// The heading before a sentence that already says why (this program's own refusal).
QString headed(Action action, const QString &sentence);
// A lower layer's failure known only by its text (a file that could not be written): the text
// becomes the detail of a generic sentence (its table entry when it has one).
QString of(Action action, const QString &description);

// A failed signature operation: the signature service's own refusal, or the database's failure.
QString of(Action action, std::exception_ptr signatureError);
// Makes the signature screens show these sentences (the signature layer sits below this one).
void installSignatureSentences();

// The words of a lower layer's description that came from the server or a library: the text after
// this program's own Chinese prefixes ("证书验证失败: The root certificate …" → "The root …");
// empty when nothing but the program's own text is left.
QString ownWords(const QString &description);

} // namespace orvelle::ErrorSentence
