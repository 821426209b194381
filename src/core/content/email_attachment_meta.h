#pragma once
// EmailAttachmentMeta: one attachment part found in a raw message. partPath is the IMAP
// BODY[...] section of the part ("1", "2", "2.3"); size is the length of the still
// transfer-encoded body with LF line ends.
#include <QString>
#include <optional>

namespace orvelle {

struct EmailAttachmentMeta {
    QString partPath;
    QString filename;
    QString mimeType;
    qint64 size = 0;
    std::optional<QString> contentId;
    bool isInline = false;
    std::optional<QString> encoding;
    std::optional<QString> charset;

    bool operator==(const EmailAttachmentMeta &) const = default;
};

} // namespace orvelle
