/*
 * Builds a message from its Fields, picks the ids a reply continues from, and compares two
 * messages. The constructor moves texts and lists out of Fields, then fills an empty preview from
 * the body. Both derived values are set once: a later change to date or textBody does not reach
 * receivedDate or preview.
 */
#include "model/email_message.h"

#include "model/coding.h"
#include "platform/text.h"

namespace orvelle {

// Members are filled by name, so the different order of Fields does no harm. serverFlags has no
// counterpart there and starts absent.
EmailMessage::EmailMessage(Fields f)
    : id(f.id), accountId(f.accountId), folderId(f.folderId), uid(f.uid), messageId(std::move(f.messageId)),
      inReplyTo(std::move(f.inReplyTo)), references(std::move(f.references)), threadId(std::move(f.threadId)),
      subject(std::move(f.subject)), from(std::move(f.from)), to(std::move(f.to)), cc(std::move(f.cc)),
      bcc(std::move(f.bcc)), replyTo(std::move(f.replyTo)), textBody(std::move(f.textBody)),
      htmlBody(std::move(f.htmlBody)), preview(std::move(f.preview)), date(f.date),
      receivedDate(f.receivedDate ? f.receivedDate : f.date), isRead(f.isRead), isStarred(f.isStarred),
      isImportant(f.isImportant), isNoReply(f.isNoReply), hasAttachments(f.hasAttachments), isSpam(f.isSpam),
      isDeleted(f.isDeleted), containsRemoteResources(f.containsRemoteResources), hasBeenReplied(f.hasBeenReplied),
      isDraft(f.isDraft), tags(std::move(f.tags)), aiTags(std::move(f.aiTags)), aiSummary(std::move(f.aiSummary)),
      aiPriority(f.aiPriority), aiActionItems(std::move(f.aiActionItems)), aiCategory(f.aiCategory),
      attachments(std::move(f.attachments)), syncedAt(f.syncedAt), updatedAt(f.updatedAt), snoozedUntil(f.snoozedUntil),
      replyLaterUntil(f.replyLaterUntil), waitingSince(f.waitingSince), internalNote(std::move(f.internalNote)),
      isBodyLoaded(f.isBodyLoaded), bodyCachedAt(f.bodyCachedAt)
{
    // Reads the members, because the strings in f have been moved out by now. A message with just
    // an HTML body keeps its empty preview.
    if (preview.isEmpty() && textBody)
        preview = text::graphemePrefix(*textBody, previewLength);
}

std::optional<QString> EmailMessage::threadReferences() const
{
    // Trimming serves the blank test alone; the header is returned with its spacing as stored. A
    // References value of spaces falls through to In-Reply-To, and if that is blank too there is
    // no result.
    if (references && !references->trimmed().isEmpty())
        return references;
    if (inReplyTo && !inReplyTo->trimmed().isEmpty())
        return inReplyTo;
    return std::nullopt;
}

// The fields are listed by hand, so a new one stays out of the comparison until it is added here.
// Address lists compare in order: the same recipients in another order make the messages unequal.
bool EmailMessage::operator==(const EmailMessage &o) const
{
    using coding::textEqual;
    return id == o.id && accountId == o.accountId && folderId == o.folderId && uid == o.uid &&
        textEqual(messageId, o.messageId) && textEqual(inReplyTo, o.inReplyTo) && textEqual(references, o.references) &&
        textEqual(threadId, o.threadId) && textEqual(subject, o.subject) && from == o.from && to == o.to &&
        cc == o.cc && bcc == o.bcc && replyTo == o.replyTo && textEqual(textBody, o.textBody) &&
        textEqual(htmlBody, o.htmlBody) && textEqual(preview, o.preview) && date == o.date &&
        receivedDate == o.receivedDate && isRead == o.isRead && isStarred == o.isStarred &&
        isImportant == o.isImportant && isNoReply == o.isNoReply && hasAttachments == o.hasAttachments &&
        isSpam == o.isSpam && isDeleted == o.isDeleted && containsRemoteResources == o.containsRemoteResources &&
        hasBeenReplied == o.hasBeenReplied && isDraft == o.isDraft && textEqual(tags, o.tags) &&
        textEqual(aiTags, o.aiTags) && textEqual(aiSummary, o.aiSummary) && aiPriority == o.aiPriority &&
        textEqual(aiActionItems, o.aiActionItems) && aiCategory == o.aiCategory && attachments == o.attachments &&
        syncedAt == o.syncedAt && updatedAt == o.updatedAt && snoozedUntil == o.snoozedUntil &&
        replyLaterUntil == o.replyLaterUntil && waitingSince == o.waitingSince &&
        textEqual(internalNote, o.internalNote) && isBodyLoaded == o.isBodyLoaded && bodyCachedAt == o.bodyCachedAt;
}

} // namespace orvelle
