// Conversation grouping and the displayed message list, both from one base list and one instant.
#include "viewmodel/email_view_model.h"

#include "platform/uuid.h"
#include "store/email_store.h"

#include <algorithm>
#include <vector>

namespace orvelle {

namespace {
bool isSnoozedAfter(const EmailMessage &m, qint64 nowMs)
{
    return m.snoozedUntil && m.snoozedUntil->toMSecsSinceEpoch() > nowMs;
}

// Lower-cases only when needed, so most addresses are shared, not copied.
QString lowerAddress(const QString &email)
{
    for (QChar c : email)
        if (c.isUpper())
            return email.toLower();
    return email;
}

} // namespace

QString EmailViewModel::normalizedSubject(const QString &subject)
{
    static const QStringList prefixes = {
        QStringLiteral("Re:"),   QStringLiteral("RE:"),   QStringLiteral("re:"),  QStringLiteral("Fwd:"),
        QStringLiteral("FWD:"),  QStringLiteral("Fw:"),   QStringLiteral("fw:"),  QStringLiteral("回复:"),
        QStringLiteral("转发:"), QStringLiteral("答复:"), QStringLiteral("Re："), QStringLiteral("Fwd："),
    };
    QString text = subject.trimmed();
    bool removed = true;
    while (removed) {
        removed = false;
        for (const QString &prefix : prefixes) {
            if (text.startsWith(prefix)) {
                text = text.mid(prefix.size()).trimmed();
                removed = true;
            }
        }
    }
    return text;
}

QString EmailViewModel::conversationKey(const EmailMessage &m)
{
    // An empty thread id is no thread.
    if (m.threadId && !m.threadId->isEmpty())
        return *m.threadId;
    if (m.messageId)
        return *m.messageId;
    return uuid::toText(m.id);
}

void EmailViewModel::summarizeConversation(ConversationGroup &group)
{
    group.unreadCount = 0;
    group.hasStarred = false;
    group.hasAttachments = false;
    group.participants.clear();
    QSet<QString> seen;
    for (const EmailMessage &m : std::as_const(group.messages)) {
        if (!m.isRead)
            ++group.unreadCount;
        group.hasStarred = group.hasStarred || m.isStarred;
        group.hasAttachments = group.hasAttachments || m.hasAttachments;
        auto addParticipant = [&](const EmailContact &contact) {
            const QString key = lowerAddress(contact.email);
            if (!seen.contains(key)) {
                seen.insert(key);
                group.participants.append(contact);
            }
        };
        addParticipant(m.from);
        for (const EmailContact &to : m.to)
            addParticipant(to);
    }
    group.latestMessage = group.messages.constLast();
    group.subject = normalizedSubject(group.latestMessage.subject);
}

QList<ConversationGroup> EmailViewModel::groupConversations(const MessageList &base, const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    QHash<QString, int> groupOfKey;
    std::vector<std::vector<int>> members;
    for (int i = 0; i < int(base.size()); ++i) {
        const EmailMessage &m = base.at(i);
        if (isSnoozedAfter(m, nowMs))
            continue;
        const QString key = conversationKey(m);
        auto found = groupOfKey.constFind(key);
        if (found == groupOfKey.constEnd()) {
            found = groupOfKey.insert(key, int(members.size()));
            members.emplace_back();
        }
        members[*found].push_back(i);
    }
    std::vector<QString> keys(members.size());
    for (auto it = groupOfKey.constBegin(); it != groupOfKey.constEnd(); ++it)
        keys[it.value()] = it.key();

    struct Built {
        qint64 latest;
        ConversationGroup group;
    };
    std::vector<Built> built;
    built.reserve(members.size());
    for (size_t g = 0; g < members.size(); ++g) {
        std::vector<int> &list = members[g];
        if (list.size() > 1)
            std::stable_sort(list.begin(), list.end(), [&base](int a, int b) {
                return base.at(a).date.toMSecsSinceEpoch() < base.at(b).date.toMSecsSinceEpoch();
            });
        ConversationGroup group;
        group.id = keys[g];
        group.messages.reserve(qsizetype(list.size()));
        for (int i : list)
            group.messages.append(base.at(i));
        summarizeConversation(group);
        const qint64 latest = group.latestMessage.date.toMSecsSinceEpoch();
        built.push_back(Built{latest, std::move(group)});
    }
    std::stable_sort(built.begin(), built.end(), [](const Built &a, const Built &b) { return a.latest > b.latest; });
    QList<ConversationGroup> groups;
    groups.reserve(qsizetype(built.size()));
    for (Built &b : built)
        groups.append(std::move(b.group));
    return groups;
}

QList<ConversationGroup> EmailViewModel::buildConversationGroups(const QDateTime &now) const
{
    return groupConversations(derivedBase(), now);
}

EmailViewModel::MessageList EmailViewModel::computeDisplayedMessages(const QDateTime &now) const
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const MessageList &base = derivedBase();
    const QSet<QUuid> &deletedDrafts = m_emailStore->deletedDraftIds();
    auto shows = [&](const EmailMessage &m) {
        if (isSnoozedAfter(m, nowMs) || (!deletedDrafts.isEmpty() && deletedDrafts.contains(m.id)))
            return false;
        return !m_selectedCategory || m.aiCategory == m_selectedCategory;
    };
    // Mostly every row shows: then the list is the base list itself, shared, not copied.
    const auto firstHidden = std::find_if_not(base.cbegin(), base.cend(), shows);
    if (firstHidden == base.cend())
        return base;
    MessageList shown;
    shown.reserve(base.size());
    shown.append(base.mid(0, firstHidden - base.cbegin()));
    for (auto it = firstHidden + 1; it != base.cend(); ++it)
        if (shows(*it))
            shown.append(*it);
    return shown;
}

} // namespace orvelle

namespace orvelle {

void EmailViewModel::toggleViewMode()
{
    setViewMode(m_viewMode == ViewMode::list ? ViewMode::thread : ViewMode::list);
}

void EmailViewModel::selectConversation(const ConversationGroup &group)
{
    if (group.messages.size() == 1) {
        selectMessage(group.latestMessage);
        return;
    }
    setSelectedThreadId(uuid::parse(group.id).value_or(uuid::create()));
    for (const EmailMessage &m : group.messages) {
        if (!m.isRead) {
            selectMessage(m);
            return;
        }
    }
    selectMessage(group.latestMessage);
}

} // namespace orvelle
