#pragma once
// How long a body the in-memory copies of a message keep. The database holds every body; the lists
// in memory are a cache of it. A body this long (one of the megabytes of text a hostile or
// generated message brings) is kept there only while its message is read, and read back from the
// database when it is opened again, so that each one opened does not stay for the whole session.
#include "model/email_message.h"

namespace orvelle::heldBody {

// Characters (UTF-16 units) of text and HTML body together.
constexpr qsizetype longLength = qsizetype(1) << 20;

qsizetype length(const EmailMessage &message);
// Bytes the copy's bodies take in memory.
qint64 bytes(const EmailMessage &message);
bool isLong(const EmailMessage &message);
// Lets a long body go from an in-memory copy; drafts keep theirs. The copy then reads as one whose
// body was never fetched, the form every write already completes from the stored row, so nothing
// written from it loses the stored body. Answers whether it let one go.
bool release(EmailMessage &message);

} // namespace orvelle::heldBody
