#pragma once
// EmailBodyContent: the decoded body of a fetched message. The decoder fills the first three
// fields; the body fetch adds the raw size, the truncation flag and the attachment list.
#include "content/email_attachment_meta.h"

#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

struct EmailBodyContent {
    std::optional<QString> textBody;
    std::optional<QString> htmlBody;
    bool containsRemoteResources = false;
    qint64 originalSize = 0;
    bool wasTruncated = false;
    QList<EmailAttachmentMeta> attachments;

    // The first 200 user-perceived characters of the text body (or of the HTML as text), trimmed.
    QString previewText() const;

    bool operator==(const EmailBodyContent &) const = default;
};

} // namespace orvelle
