/*
 * Feeds Qt item views from an EmailViewModel through two list models, one with a row per displayed
 * message, the other with a row per conversation group. Each gives its DiffingListModel base a
 * source list, a row key and an equality test, takes the current rows, and then reacts to the view
 * model's change signal. On a change it passes on the revision, the patch and the previous list,
 * and whether the selection differs from the one it last remembered. Reads go through the base's
 * rowValue(), not through the view model. The conversation model can also be switched off, which
 * clears its rows and makes it ignore changes.
 */
#include "viewmodel/email_message_list_model.h"

#include "model/localized_text.h"
#include "platform/uuid.h"
#include "viewmodel/message_date_label.h"

namespace orvelle {

namespace {
// The slots have fixed positions and an unset one is an invalid QVariant, so going from folder F
// to virtual folder 2 turns {A, F, unset} into {A, unset, 2}, which compares unequal.
QList<QVariant> selectionOf(const EmailViewModel &vm)
{
    return {vm.selectedAccountId() ? QVariant(*vm.selectedAccountId()) : QVariant(),
            vm.selectedFolderId() ? QVariant(*vm.selectedFolderId()) : QVariant(),
            vm.selectedVirtualFolder() ? QVariant(int(*vm.selectedVirtualFolder())) : QVariant()};
}

// Tells the base whether a group with a known id needs its row refreshed. The sizes are compared
// before the loop, so at(i) is in range for both lists; the same messages in another order count
// as a change.
bool sameGroup(const ConversationGroup &a, const ConversationGroup &b)
{
    if (a.id != b.id || a.subject != b.subject || a.unreadCount != b.unreadCount || a.hasStarred != b.hasStarred ||
        a.hasAttachments != b.hasAttachments || a.messages.size() != b.messages.size() ||
        a.participants != b.participants)
        return false;
    for (qsizetype i = 0; i < a.messages.size(); ++i)
        if (!(a.messages.at(i) == b.messages.at(i)))
            return false;
    return true;
}

// A missing or empty name falls back to the email address, so no participant becomes a blank
// entry. A group without participants gives an empty string.
QString participantsText(const ConversationGroup &group)
{
    QStringList names;
    for (const EmailContact &c : group.participants)
        names << (c.name && !c.name->isEmpty() ? *c.name : c.email);
    return names.join(QStringLiteral(", "));
}
} // namespace

// viewModel must not be null, since it is read right here. Rows and selection are taken before
// connecting, so the first signal is compared with the state the model started from.
EmailMessageListModel::EmailMessageListModel(EmailViewModel *viewModel, QObject *parent)
    : DiffingListModel(parent), m_viewModel(viewModel)
{
    // The spelled-out return type keeps this a reference to the view model's list; a deduced one
    // would return a copy.
    setSource([viewModel]() -> const QList<EmailMessage> & { return viewModel->displayedMessages(); },
              [](const EmailMessage &m) { return m.id; },
              [](const EmailMessage &a, const EmailMessage &b) { return a == b; });
    takeRows(viewModel->displayedRevision());
    m_selection = selectionOf(*viewModel);
    connect(viewModel, &EmailViewModel::displayedMessagesChanged, this, &EmailMessageListModel::follow);
}

void EmailMessageListModel::follow()
{
    if (!m_viewModel)
        return;
    const QList<QVariant> selection = selectionOf(*m_viewModel);
    // Compared with the selection at the previous signal: one that changed and came back between
    // two signals does not count as switched.
    const bool switched = selection != m_selection;
    m_selection = selection;
    // The qualified name is needed because this class's own follow() hides the base's version with
    // arguments.
    DiffingListModel::follow(m_viewModel->displayedRevision(), m_viewModel->displayedPatch(),
                             m_viewModel->previousDisplayedMessages(), switched);
}

QVariant EmailMessageListModel::data(const QModelIndex &index, int role) const
{
    // Also refuses an index from another model or a row past the end, so rowValue() below gets a
    // row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailMessage &m = rowValue(index.row());
    switch (role) {
    // An empty subject is returned as it is here; only the accessible text puts a placeholder in
    // its place.
    case Qt::DisplayRole:
    case SubjectRole:
        return m.subject;
    case IdRole:
        return uuid::toText(m.id);
    case SenderRole:
        return m.from.name && !m.from.name->isEmpty() ? *m.from.name : m.from.email;
    case PreviewRole:
        return m.preview;
    case DateRole:
        return m.date;
    case IsReadRole:
        return m.isRead;
    case IsStarredRole:
        return m.isStarred;
    case HasAttachmentsRole:
        return m.hasAttachments;
    case MessageRole:
        return QVariant::fromValue(m);
    case Qt::AccessibleTextRole: {
        // What a screen reader says for the row: sender, subject, date, and unread when it is.
        QStringList parts{m.from.name && !m.from.name->isEmpty() ? *m.from.name : m.from.email,
                          m.subject.isEmpty() ? localized::text(QStringLiteral("email.no.subject")) : m.subject,
                          formatRelativeMessageDate(m.date)};
        if (!m.isRead)
            parts << localized::text(QStringLiteral("email.accessibility.unread"), QStringLiteral("未读"));
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> EmailMessageListModel::roleNames() const
{
    // Starting from the inherited names keeps the standard roles reachable by name beside the
    // added ones.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{IdRole, "id"},
                  {SubjectRole, "subject"},
                  {SenderRole, "sender"},
                  {PreviewRole, "preview"},
                  {DateRole, "date"},
                  {IsReadRole, "isRead"},
                  {IsStarredRole, "isStarred"},
                  {HasAttachmentsRole, "hasAttachments"},
                  {MessageRole, "message"}});
    return names;
}

// Returns a copy, which stays usable after the rows change.
std::optional<EmailMessage> EmailMessageListModel::messageAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    return rowValue(row);
}

// Points into the model's own row, so use it at once and don't keep it across a change of the
// rows; messageAt() gives a copy to keep.
const EmailMessage *EmailMessageListModel::messagePointer(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return &rowValue(row);
}

// Linear search from the top, -1 when no row has the id.
int EmailMessageListModel::rowOf(const QUuid &id) const
{
    for (int r = 0; r < rowCount(); ++r)
        if (rowValue(r).id == id)
            return r;
    return -1;
}

ConversationListModel::ConversationListModel(EmailViewModel *viewModel, QObject *parent)
    : DiffingListModel(parent), m_viewModel(viewModel)
{
    setSource([viewModel]() -> const QList<ConversationGroup> & { return viewModel->conversationGroups(); },
              [](const ConversationGroup &g) { return g.id; }, sameGroup);
    takeRows(viewModel->conversationGroupsRevision());
    m_selection = selectionOf(*viewModel);
    connect(viewModel, &EmailViewModel::conversationGroupsChanged, this, &ConversationListModel::follow);
}

void ConversationListModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        clearRows();
        return;
    }
    // m_active must already be set, or follow() would return at once. The selection was not
    // updated while inactive, so if the user left folder A for B meanwhile, this call compares B
    // with A and reports a switch.
    follow();
}

void ConversationListModel::follow()
{
    // Returning before m_selection is touched is what lets setActive() notice a switch made while
    // inactive.
    if (!m_viewModel || !m_active)
        return;
    const QList<QVariant> selection = selectionOf(*m_viewModel);
    const bool switched = selection != m_selection;
    m_selection = selection;
    DiffingListModel::follow(m_viewModel->conversationGroupsRevision(), m_viewModel->conversationGroupsPatch(),
                             m_viewModel->previousConversationGroups(), switched);
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ConversationGroup &g = rowValue(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case SubjectRole:
        return g.subject;
    case IdRole:
        return g.id;
    case ParticipantsRole:
        return participantsText(g);
    case PreviewRole:
        return g.preview();
    case LatestDateRole:
        return g.latestDate();
    case MessageCountRole:
        // The cast fixes the variant's type to int, whatever integer type messageCount() returns.
        return int(g.messageCount());
    case UnreadCountRole:
        return g.unreadCount;
    case HasStarredRole:
        return g.hasStarred;
    case HasAttachmentsRole:
        return g.hasAttachments;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{IdRole, "id"},
                  {SubjectRole, "subject"},
                  {ParticipantsRole, "participants"},
                  {PreviewRole, "preview"},
                  {LatestDateRole, "latestDate"},
                  {MessageCountRole, "messageCount"},
                  {UnreadCountRole, "unreadCount"},
                  {HasStarredRole, "hasStarred"},
                  {HasAttachmentsRole, "hasAttachments"}});
    return names;
}

// The copy includes the group's message list; a row out of range gives nullopt.
std::optional<ConversationGroup> ConversationListModel::groupAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    return rowValue(row);
}

} // namespace orvelle
