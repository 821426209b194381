// Conversation grouping and the displayed message list, both from one base list and one instant.
#include "viewmodel/email_view_model.h"

#include "database/email_thread_service.h"
#include "platform/uuid.h"
#include "store/email_store.h"

#include <algorithm>
#include <vector>

namespace orvelle {

namespace {
// Builds the conversation groups and the flat message list, both from derivedBase() and an instant
// passed in by the caller. groupConversations leaves out snoozed messages, joins the rest with a
// union-find over keys, message ids and parent references, and sorts each group oldest first.
// summarizeConversation relies on that order. The groups are returned newest first.
// computeDisplayedMessages tests rows for snooze, deleted draft and category instead. The last two
// methods switch the view mode and open a chosen conversation.
bool isSnoozedAfter(const EmailMessage &m, qint64 nowMs)
{
    // Strictly later, so a snooze that ends exactly at nowMs no longer hides its message.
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
    // Repeats until a full pass strips nothing, because stacked prefixes may not follow the order
    // of the list: for "Fwd: Re: Plan" the first pass has already tried Re: when it removes Fwd:,
    // and the second pass removes Re:.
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

// Falls back from thread id to message id to the row's own id, so a message without the first two
// still gets a key.
QString EmailViewModel::conversationKey(const EmailMessage &m)
{
    // An empty thread id is no thread.
    if (m.threadId && !m.threadId->isEmpty())
        return *m.threadId;
    if (m.messageId)
        return *m.messageId;
    return uuid::toText(m.id);
}

// Needs at least one message, sorted oldest first, because constLast() supplies the latest message
// and the subject. The totals are reset first, so summarizing a group again does not count twice.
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

namespace {

// Union-find over list positions: a message joins the conversation of its thread, of its copies
// and of the messages it answers or that answer it, so a reply groups with its parent even before
// (or without) the thread store giving both one thread id.
struct Links {
    // A root is its own parent; other entries lead to a smaller position, since join keeps the
    // smaller root.
    std::vector<int> parent;
    int find(int i)
    {
        while (parent[size_t(i)] != i) {
            parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            i = parent[size_t(i)];
        }
        return i;
    }
    void join(int a, int b)
    {
        // Roots are linked, not the positions given: after join(1, 3), join(3, 0) finds the roots
        // 1 and 0 and sets parent[1] to 0, so find(3) also ends at 0.
        a = find(a);
        b = find(b);
        if (a != b)
            parent[size_t(std::max(a, b))] = std::min(a, b);
    }
};

// Stored ids and looked-up parent ids both pass through here, so " <A@x> " and "<a@x>" meet under
// one key.
QString idKey(const QString &messageId)
{
    return messageId.trimmed().toLower();
}

} // namespace

QList<ConversationGroup> EmailViewModel::groupConversations(const MessageList &base, const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Maps the dense positions used by links, byKey and byMessageId back to rows of base. Snoozed
    // rows get no position, so a reference to one finds nothing.
    std::vector<int> taken;
    taken.reserve(size_t(base.size()));
    for (int i = 0; i < int(base.size()); ++i)
        if (!isSnoozedAfter(base.at(i), nowMs))
            taken.push_back(i);

    Links links{std::vector<int>(taken.size())};
    for (size_t t = 0; t < taken.size(); ++t)
        links.parent[t] = int(t);
    QHash<QString, int> byKey;
    QHash<QString, int> byMessageId;
    byKey.reserve(qsizetype(taken.size()));
    for (int t = 0; t < int(taken.size()); ++t) {
        const EmailMessage &m = base.at(taken[size_t(t)]);
        if (const auto it = byKey.constFind(conversationKey(m)); it != byKey.constEnd())
            links.join(*it, t);
        else
            byKey.insert(conversationKey(m), t);
        // Blank ids are left out, or unrelated messages without an id would be joined under the
        // empty key.
        if (m.messageId && !m.messageId->trimmed().isEmpty()) {
            const QString key = idKey(*m.messageId);
            if (const auto it = byMessageId.constFind(key); it != byMessageId.constEnd())
                links.join(*it, t);
            else
                byMessageId.insert(key, t);
        }
    }
    // A second pass, because byMessageId must be complete first: a reply may stand before its
    // parent in base.
    for (int t = 0; t < int(taken.size()); ++t) {
        const EmailMessage &m = base.at(taken[size_t(t)]);
        if (!m.inReplyTo && !m.references)
            continue;
        for (const QString &parent : EmailThreadService::parentMessageIds(m))
            if (const auto it = byMessageId.constFind(idKey(parent)); it != byMessageId.constEnd())
                links.join(*it, t);
    }

    QHash<int, int> groupOfRoot;
    std::vector<std::vector<int>> members;
    for (int t = 0; t < int(taken.size()); ++t) {
        // The root is the smallest position of its set, so groups are numbered by first appearance
        // in base, which later decides ties between equally recent groups.
        const int root = links.find(t);
        auto found = groupOfRoot.constFind(root);
        if (found == groupOfRoot.constEnd()) {
            found = groupOfRoot.insert(root, int(members.size()));
            members.emplace_back();
        }
        members[size_t(*found)].push_back(taken[size_t(t)]);
    }

    struct Built {
        qint64 latest;
        ConversationGroup group;
    };
    std::vector<Built> built;
    built.reserve(members.size());
    for (size_t g = 0; g < members.size(); ++g) {
        std::vector<int> &list = members[g];
        // Equal dates keep their order in base. This sort decides which message can name the group
        // and which one counts as the latest.
        if (list.size() > 1)
            std::stable_sort(list.begin(), list.end(), [&base](int a, int b) {
                return base.at(a).date.toMSecsSinceEpoch() < base.at(b).date.toMSecsSinceEpoch();
            });
        ConversationGroup group;
        // The oldest message's thread, which stays the conversation's id as replies arrive.
        const auto threaded = std::find_if(list.cbegin(), list.cend(), [&base](int i) {
            return base.at(i).threadId && !base.at(i).threadId->isEmpty();
        });
        group.id = conversationKey(base.at(threaded != list.cend() ? *threaded : list.front()));
        group.messages.reserve(qsizetype(list.size()));
        for (int i : list)
            group.messages.append(base.at(i));
        summarizeConversation(group);
        // Read before group is moved away, and kept beside it as the sort key.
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
    // The rows before the first hidden one have already passed the test, so they are taken as a
    // block and the loop resumes just after the hidden row.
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
    // A group id can be a message id, which need not parse as a UUID; a fresh UUID then stands in
    // for it.
    setSelectedThreadId(uuid::parse(group.id).value_or(uuid::create()));
    // Groups built here run oldest first, so reading resumes at the earliest unread message; when
    // all are read, the latest opens.
    for (const EmailMessage &m : group.messages) {
        if (!m.isRead) {
            selectMessage(m);
            return;
        }
    }
    selectMessage(group.latestMessage);
}

} // namespace orvelle
