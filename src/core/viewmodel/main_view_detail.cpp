#include "viewmodel/main_view_detail.h"

namespace orvelle::mainview {

std::optional<ConversationGroup> selectedConversation(const std::optional<QUuid> &selectedMessageId,
                                                      const QList<ConversationGroup> &groups)
{
    if (!selectedMessageId)
        return std::nullopt;
    for (const ConversationGroup &g : groups)
        for (const EmailMessage &m : g.messages)
            if (m.id == *selectedMessageId)
                return g;
    return std::nullopt;
}

DetailColumnContent detailColumnContent(bool selectedAccountLocked, bool threadMode,
                                        const std::optional<QUuid> &selectedMessageId,
                                        const QList<ConversationGroup> &groups, bool selectedMessagePresent)
{
    if (selectedAccountLocked)
        return DetailColumnContent::locked;
    if (threadMode) {
        const std::optional<ConversationGroup> group = selectedConversation(selectedMessageId, groups);
        if (group && group->messages.size() > 1)
            return DetailColumnContent::conversation;
    }
    if (selectedMessagePresent)
        return DetailColumnContent::message;
    return DetailColumnContent::placeholder;
}

QList<DetailElement> detailElements(const DetailInputs &in)
{
    const EmailMessage &m = in.message;
    QList<DetailElement> e{DetailElement::header};
    if (m.aiSummary && !m.aiSummary->isEmpty())
        e << DetailElement::aiSummary;
    if (!m.aiTags.isEmpty())
        e << DetailElement::aiTags;
    if (!in.isDraft)
        e << DetailElement::actionItems;
    e << DetailElement::privacyCard;
    if (!in.isDraft)
        e << DetailElement::internalNote;
    if (in.hasAINotice)
        e << DetailElement::aiNotice;
    e << DetailElement::divider;
    if (in.insightHasSignals)
        e << DetailElement::insightBanner;
    if (m.containsRemoteResources && !in.showImages && !in.senderImageChoice)
        e << DetailElement::remoteBanner;
    if (in.isTruncated)
        e << DetailElement::truncatedNotice;
    e << DetailElement::body;
    const bool noText = !m.textBody || m.textBody->isEmpty();
    const bool noHtml = !m.htmlBody || m.htmlBody->isEmpty();
    if (!m.isBodyLoaded && noText && noHtml)
        e << DetailElement::bodyStatus;
    if (!m.attachments.isEmpty())
        e << DetailElement::attachments;
    return e;
}

QList<FlagBadge> flagBadges(const EmailMessage &m)
{
    QList<FlagBadge> b;
    if (m.isStarred)
        b.append({QStringLiteral("star.fill"), QStringLiteral("星标"), BadgeColor::yellow});
    if (!m.isRead)
        b.append({QStringLiteral("circle.fill"), QStringLiteral("未读"), BadgeColor::accent});
    if (m.hasBeenReplied)
        b.append({QStringLiteral("arrowshape.turn.up.left.fill"), QStringLiteral("已回复"), BadgeColor::green});
    if (m.aiPriority == EmailPriority::urgent)
        b.append({QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("紧急"), BadgeColor::red});
    else if (m.aiPriority == EmailPriority::high)
        b.append({QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("重要"), BadgeColor::orange});
    if (m.hasAttachments)
        b.append({QStringLiteral("paperclip"), QStringLiteral("含附件"), BadgeColor::secondary});
    return b;
}

int senderHueDegrees(const QString &email)
{
    const QByteArray bytes = email.toLower().toUtf8();
    if (bytes.isEmpty())
        return 341;
    quint64 hash = 5381;
    for (const char c : bytes)
        hash = hash * 33 + quint64(quint8(c));
    return int(hash % 360);
}

HsvColor senderColor(const QString &email)
{
    return {double(senderHueDegrees(email)) / 360.0, 0.55, 0.85};
}

QString displayedSubject(const QString &subject)
{
    return subject.isEmpty() ? QStringLiteral("(无主题)") : subject;
}

} // namespace orvelle::mainview
