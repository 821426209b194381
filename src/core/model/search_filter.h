#pragma once
// Criteria of the advanced search over loaded messages. A text criterion is in use when it is not
// empty (no trimming), an optional one when it holds a value. No JSON form.
#include "model/email_category.h"
#include "model/email_message.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace orvelle {

struct SearchFilter {
    QString from;    // in the sender's address or name
    QString to;      // in the address or name of a To recipient
    QString subject; // in the subject
    QString keyword; // in the subject, the preview or the plain-text body
    std::optional<QDateTime> dateFrom; // earliest message date (inclusive)
    std::optional<QDateTime> dateTo;   // the last day of the range: messages before dateTo + 1 local day
    std::optional<bool> hasAttachments;
    std::optional<bool> isRead;
    std::optional<bool> isStarred;
    std::optional<EmailCategory> category;
    QString tag; // a whole tag (AI tags first, then user tags), letter case ignored

    bool isEmpty() const;
    // Whether message meets every criterion in use; an empty filter matches everything. Texts are
    // lower-cased locale-independently; the day after dateTo is added in the local time zone.
    bool matches(const EmailMessage &message) const;

    bool operator==(const SearchFilter &other) const;
};

} // namespace orvelle
