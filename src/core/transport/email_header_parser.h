#pragma once
// EmailHeaderParser: turns the IMAP header dictionary of a session into an EmailMessage, and the
// header parsers behind it (contacts, address lists, Date and Received headers, no-reply marks,
// thread keys). Pure and stateless; any thread.
//
// Dates: the six formats (en_US_POSIX; the first two in UTC, the others in the system zone), each
// reading the whole text after a trailing " (comment)" is cut; then a tolerant scanner for the
// forms real mail carries (no weekday, no seconds, named or missing zones, two-digit years per
// RFC 5322 §4.3, asctime, ISO with a blank). A message whose Date cannot be read takes the
// dictionary's "internaldate" (the server's INTERNALDATE) and, without one, 1970-01-01 UTC.
#include "model/email_contact.h"
#include "model/email_message.h"
#include "transport/libetpan/lib_etpan_imap_session.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

class EmailHeaderParser
{
public:
    EmailHeaderParser() = delete;

    // dateKnown (optional): false when neither Date nor INTERNALDATE gave the date (1970 used).
    static EmailMessage makeMessage(const ImapHeaderDictionary &headers, const QUuid &accountId,
                                    const QUuid &folderId, quint32 uid, bool *dateKnown = nullptr);
    static QList<EmailContact> parseAddressList(const QString &text);
    // The same, where display names may be quoted and hold commas ("Doe, J" <j@x.org>, k@y.org).
    static QList<EmailContact> parseQuotedAddressList(const QString &text);
    // Whether a message of this top-level media type (lower case) carries attachments.
    static bool mediaTypeHasAttachments(const QString &mediaType);
    static EmailContact parseContact(const QString &text);
    static std::optional<QDateTime> parseDate(const QString &text);
    static std::optional<QDateTime> parseReceivedDate(const QString &text);
    static bool isNoReplyAddress(const QString &address);
    static QString normalizedThreadSubject(const QString &subject);
};

} // namespace orvelle
