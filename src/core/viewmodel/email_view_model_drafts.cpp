// The two draft slots: reply, reply to all and forward drafts, new messages, stored drafts opened
// again, and the field and attachment updates of the compose window and the reply panel.
#include "viewmodel/email_view_model.h"

#include "model/localized_text.h"
#include "platform/clock.h"
#include "preferences/string_tables.h"

#include <QSet>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvelle {

namespace {

// Fills and clears two optional drafts, m_composeDraft and m_replyDraft, through their setters.
// Opening a reply, a new message or a stored draft empties the other slot, so at most one holds a
// draft afterwards. Each slot has a generation counter, raised when its draft is replaced or
// dropped and left alone by field and attachment edits. Those edits copy the current draft, change
// the copy and set it again, and do nothing when the slot is empty.
const QString replyPrefix = QStringLiteral("Re:");
const QString forwardPrefix = QStringLiteral("Fw:");
// The separator line in the interface language (English wording in the English interface, as the
// reply attribution); the quote finders know both wordings.
QString forwardSeparatorLine()
{
    return localized::text(QStringLiteral("compose.forward.separator"),
                           QStringLiteral("---------- 转发邮件 ----------"));
}

// Compares two addresses without regard to letter case or blanks at the ends; hasAddress uses it
// for any pair, not just the user's own address.
bool isOwnAddress(const EmailContact &contact, const QString &ownAddress)
{
    return contact.email.trimmed().compare(ownAddress.trimmed(), Qt::CaseInsensitive) == 0;
}

bool hasAddress(const QList<EmailContact> &list, const EmailContact &contact)
{
    for (const EmailContact &c : list)
        if (isOwnAddress(c, contact.email))
            return true;
    return false;
}

// Blank lines get the mark too: the lines "a", "" and "b" become "> a", "> " and "> b".
QString quoted(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.prepend(QStringLiteral("> "));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString EmailViewModel::replyAttribution(const QDateTime &date, const EmailContact &from)
{
    // The date is written in the interface language's conventions, as the line around it.
    const QString language = StringTables::installedLanguage();
    const char *icuLocale = language == QLatin1String("en") ? "en_US"
        : language == QLatin1String("ja")                   ? "ja_JP"
        : language == QLatin1String("ko")                   ? "ko_KR"
        : language == QLatin1String("yue")                  ? "zh_HK"
                                                            : "zh_CN";
    // One formatter per thread and locale: building an ICU formatter costs far more than formatting.
    thread_local QByteArray cachedLocale;
    thread_local std::unique_ptr<icu::DateFormat> formatter;
    // The cache starts empty, so the first call on a thread builds the formatter; a later change
    // of interface language rebuilds it.
    if (cachedLocale != icuLocale) {
        formatter.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                                icu::Locale(icuLocale)));
        cachedLocale = icuLocale;
    }
    QString when;
    // ICU can return no formatter; the attribution is then still built, with an empty date.
    if (formatter) {
        icu::UnicodeString out;
        formatter->format(UDate(double(date.toMSecsSinceEpoch())), out);
        // Both strings hold UTF-16 units, so no conversion is needed; the length is passed because
        // the ICU buffer need not end in a zero.
        when = QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
    }
    const QString format =
        localized::text(QStringLiteral("compose.reply.attribution"), QStringLiteral("在 %@，%@ 写道："));
    return localized::format(format, {when, from.displayString()});
}

quint64 EmailViewModel::draftGeneration(SendChannel channel) const
{
    return channel == SendChannel::compose ? m_composeGeneration : m_replyGeneration;
}

// Raises the slot's counter. On the reply side it also forgets the message being answered, so a
// new original must be stored after this call.
void EmailViewModel::bumpDraftGeneration(SendChannel channel)
{
    ++(channel == SendChannel::compose ? m_composeGeneration : m_replyGeneration);
    if (channel == SendChannel::reply)
        m_replyOriginal.reset();
}

void EmailViewModel::makeReplyDraft(const EmailMessage &message, ReplyDraft::ReplyType type)
{
    ReplyDraft draft;
    draft.replyType = type;
    // Without an account the method returns before any draft, counter or panel has changed.
    const std::optional<EmailAccount> account = selectedAccount();
    if (!account)
        return;
    const QString own = account->emailAddress;
    // Reply-To addresses, when present, take the sender's place.
    const QList<EmailContact> answerTo =
        message.replyTo.isEmpty() ? QList<EmailContact>{message.from} : message.replyTo;

    if (type == ReplyDraft::ReplyType::forward) {
        // The prefix test is case-sensitive: "Fw: Plan" stays as it is, and "Plan" becomes "Fw:
        // Plan".
        draft.subject =
            message.subject.startsWith(forwardPrefix) ? message.subject : QStringLiteral("Fw: ") + message.subject;
        // Plain text wins when both bodies exist. The HTML branch escapes the separator because
        // its wording is plain text placed into markup.
        if (message.textBody)
            draft.body = QStringLiteral("\n\n") + forwardSeparatorLine() + u'\n' + *message.textBody;
        else if (message.htmlBody)
            draft.htmlBody = QStringLiteral("<br><br>") + forwardSeparatorLine().toHtmlEscaped() +
                QStringLiteral("<br>") + *message.htmlBody;
    } else {
        if (type == ReplyDraft::ReplyType::reply) {
            draft.to = answerTo;
        } else {
            // One mailbox is one recipient whatever its letter case or display name; Cc recipients
            // stay in Cc only, and the own address goes whatever its case or blanks.
            QList<EmailContact> to;
            // The sender part keeps the own address: a message one sent oneself is answered to oneself.
            for (const EmailContact &c : answerTo)
                if (!hasAddress(to, c))
                    to.append(c);
            // Cc is settled before the To recipients, so an address in both stays in Cc. From a,
            // To me, b, c and Cc b, d, me gives To a, c and Cc b, d.
            QList<EmailContact> cc;
            for (const EmailContact &c : message.cc)
                if (!isOwnAddress(c, own) && !hasAddress(cc, c) && !hasAddress(to, c))
                    cc.append(c);
            for (const EmailContact &c : message.to)
                if (!isOwnAddress(c, own) && !hasAddress(to, c) && !hasAddress(cc, c))
                    to.append(c);
            draft.to = to;
            draft.cc = cc;
        }
        draft.subject =
            message.subject.startsWith(replyPrefix) ? message.subject : QStringLiteral("Re: ") + message.subject;
        if (message.textBody)
            draft.body = QStringLiteral("\n\n") + replyAttribution(message.date, message.from) +
                QStringLiteral("\n\n") + quoted(*message.textBody);
    }

    // The compose slot is emptied before the reply slot is filled, so both are not open together.
    // The reply counter must rise before m_replyOriginal is set, since the bump resets it.
    setShowComposePanel(false);
    bumpDraftGeneration(SendChannel::compose);
    setComposeDraft(std::nullopt);
    bumpDraftGeneration(SendChannel::reply);
    m_replyOriginal = message;
    // Worked out before the move, after which the draft's lists can no longer be relied on.
    const bool showCopies = !draft.cc.isEmpty() || !draft.bcc.isEmpty();
    setReplyDraft(std::move(draft));
    setShowReplyPanel(true);
    setShowCcBcc(showCopies);
}

void EmailViewModel::startNewMessage()
{
    setShowReplyPanel(false);
    bumpDraftGeneration(SendChannel::reply);
    setReplyDraft(std::nullopt);
    bumpDraftGeneration(SendChannel::compose);
    // A blank draft, not nullopt: the compose updates ignore an empty slot.
    setComposeDraft(ReplyDraft{});
    setShowComposePanel(true);
    setShowCcBcc(false);
}

// Opens a stored message in the compose slot, after dropping its recorded body load failure and
// taking it out of both the multiple and the single selection.
void EmailViewModel::editDraft(const EmailMessage &message)
{
    setShowReplyPanel(false);
    bumpDraftGeneration(SendChannel::reply);
    setReplyDraft(std::nullopt);

    if (m_bodyLoadFailures.contains(message.id))
        modifyBodyLoadFailures([&](TextById &failures) { failures.remove(message.id); });
    if (m_selectedMessageIds.contains(message.id))
        modifySelectedMessageIds([&](UuidSet &ids) { ids.remove(message.id); });
    if (m_selectedMessageId == message.id)
        setSelectedMessageId(std::nullopt);

    ReplyDraft draft;
    // Carries the stored message's id, which ties the draft to the message it came from.
    draft.draftId = message.id;
    draft.replyType = ReplyDraft::ReplyType::reply;
    draft.to = message.to;
    draft.cc = message.cc;
    draft.bcc = message.bcc;
    draft.subject = message.subject;
    // A missing text body becomes an empty string, while a missing HTML body stays missing.
    draft.body = message.textBody.value_or(QString());
    draft.htmlBody = message.htmlBody;
    draft.attachments = message.attachments;
    const bool showCopies = !draft.cc.isEmpty() || !draft.bcc.isEmpty();

    bumpDraftGeneration(SendChannel::compose);
    setComposeDraft(std::move(draft));
    setShowComposePanel(true);
    setShowCcBcc(showCopies);
}

namespace {

// nullopt leaves a field as it is, while a present but empty value clears it: an empty list in to
// removes the recipients, and nullopt in body keeps the text. Values are moved out, so callers
// must pass optionals they no longer need.
void applyFields(ReplyDraft &draft, std::optional<QList<EmailContact>> &to, std::optional<QList<EmailContact>> &cc,
                 std::optional<QList<EmailContact>> &bcc, std::optional<QString> &subject, std::optional<QString> &body)
{
    if (to)
        draft.to = std::move(*to);
    if (cc)
        draft.cc = std::move(*cc);
    if (bcc)
        draft.bcc = std::move(*bcc);
    if (subject)
        draft.subject = std::move(*subject);
    if (body)
        draft.body = std::move(*body);
}

} // namespace

void EmailViewModel::updateComposeDraft(std::optional<QList<EmailContact>> to, std::optional<QList<EmailContact>> cc,
                                        std::optional<QList<EmailContact>> bcc, std::optional<QString> subject,
                                        std::optional<QString> body)
{
    if (!m_composeDraft)
        return;
    // Works on a copy and hands it to the setter, the same path a new draft takes. The generation
    // is not raised, since this is still the same draft.
    ReplyDraft draft = *m_composeDraft;
    applyFields(draft, to, cc, bcc, subject, body);
    setComposeDraft(std::move(draft));
}

void EmailViewModel::addComposeAttachment(const EmailAttachment &attachment)
{
    if (!m_composeDraft)
        return;
    ReplyDraft draft = *m_composeDraft;
    draft.attachments.append(attachment);
    setComposeDraft(std::move(draft));
}

void EmailViewModel::removeComposeAttachment(const QUuid &attachmentId)
{
    if (!m_composeDraft)
        return;
    ReplyDraft draft = *m_composeDraft;
    // An unknown id removes nothing, yet the draft is still set again.
    draft.attachments.removeIf([&](const EmailAttachment &a) { return a.id == attachmentId; });
    setComposeDraft(std::move(draft));
}

// Follows the same rules as updateComposeDraft, on the reply slot; m_replyOriginal survives
// because no bump happens.
void EmailViewModel::updateReplyDraft(std::optional<QList<EmailContact>> to, std::optional<QList<EmailContact>> cc,
                                      std::optional<QList<EmailContact>> bcc, std::optional<QString> subject,
                                      std::optional<QString> body)
{
    if (!m_replyDraft)
        return;
    ReplyDraft draft = *m_replyDraft;
    applyFields(draft, to, cc, bcc, subject, body);
    setReplyDraft(std::move(draft));
}

// Appends without looking for duplicates, so an attachment added twice is listed twice.
void EmailViewModel::addReplyAttachment(const EmailAttachment &attachment)
{
    if (!m_replyDraft)
        return;
    ReplyDraft draft = *m_replyDraft;
    draft.attachments.append(attachment);
    setReplyDraft(std::move(draft));
}

// Removes all attachments with this id, so one that was added twice goes in a single call.
void EmailViewModel::removeReplyAttachment(const QUuid &attachmentId)
{
    if (!m_replyDraft)
        return;
    ReplyDraft draft = *m_replyDraft;
    draft.attachments.removeIf([&](const EmailAttachment &a) { return a.id == attachmentId; });
    setReplyDraft(std::move(draft));
}

} // namespace orvelle
