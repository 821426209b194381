/*
 * Presents accounts and their folders as a two-level Qt tree, read from a snapshot in m_nodes and
 * two hashes of counts. rebuild() replaces the snapshot inside a model reset and then queues a
 * count refresh. refreshCounts() hands copies of the unlocked accounts and their folders to a
 * database job; runCountRefresh() awaits it, publishes the hashes and reports the changed rows.
 * m_countGeneration decides which of several overlapping refreshes may publish. Views read the
 * result through index() and data(), where an index's internal id tells account rows from child
 * rows.
 */
#include "viewmodel/sidebar_tree_model.h"

#include "database/email_message_queries.h"
#include "database/message_queries_for_viewmodel.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "store/email_store.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>

namespace orvelle {

namespace {
// Child rows 0 to 2 are virtual folders and real folders start at row 3, so row 5 is
// folders.at(2). It has to agree with allEmailVirtualFolderKinds() and with the three counts read
// per account.
const int kVirtualFolderCount = 3;

// Carries one job's results back as a whole, so the job need not touch the model's own hashes.
struct CountAnswer {
    QHash<QUuid, qint64> folderTotals;
    QHash<QPair<QUuid, int>, qint64> virtualCounts;
};

QString lockedName()
{
    return localized::text(QStringLiteral("email.privacy.account.name"), QStringLiteral("隐私账号"));
}

QString lockedSubtitle()
{
    return localized::text(QStringLiteral("email.privacy.account.subtitle"), QStringLiteral("点击验证身份解锁"));
}
} // namespace

SidebarTreeModel::SidebarTreeModel(EmailViewModel &viewModel, QObject *parent)
    : QAbstractItemModel(parent), m_viewModel(viewModel)
{
    EmailStore &store = viewModel.emailStore();
    // Account and folder changes alter the rows and reset the tree; message and count changes only
    // renew the numbers; selection changes only repaint.
    connect(&viewModel, &EmailViewModel::accountsChanged, this, &SidebarTreeModel::rebuild);
    connect(&store, &EmailStore::foldersChanged, this, &SidebarTreeModel::rebuild);
    connect(&store, &EmailStore::messagesChanged, this, &SidebarTreeModel::scheduleCountRefresh);
    connect(&store, &EmailStore::countsChanged, this, &SidebarTreeModel::scheduleCountRefresh);
    connect(&viewModel, &EmailViewModel::selectedAccountIdChanged, this, &SidebarTreeModel::selectionChanged);
    connect(&viewModel, &EmailViewModel::selectedFolderIdChanged, this, &SidebarTreeModel::selectionChanged);
    connect(&viewModel, &EmailViewModel::selectedVirtualFolderChanged, this, &SidebarTreeModel::selectionChanged);
    // The slot compares lock states before it rebuilds, so a state change that leaves them alone
    // does not reset the views.
    connect(&viewModel, &EmailViewModel::stateChanged, this, &SidebarTreeModel::lockStateMayHaveChanged);
    rebuild();
}

SidebarTreeModel::~SidebarTreeModel() = default;

void SidebarTreeModel::rebuild()
{
    // The snapshot may change only between begin and end: views drop their indexes here, and old
    // rows would otherwise point into the new list.
    beginResetModel();
    m_nodes.clear();
    const EmailStore &store = m_viewModel.emailStore();
    for (const EmailAccount &account : m_viewModel.accounts()) {
        AccountNode node{account, m_viewModel.isAccountLocked(account), {}};
        // A locked account keeps an empty folder list, so indexOfFolder() cannot find its folders
        // and the count job does not read them.
        if (!node.locked)
            node.folders = store.folders(account.id);
        m_nodes.append(std::move(node));
    }
    endResetModel();
    // The hashes are not cleared: they are keyed by id, so folders that survive the rebuild show
    // their last count until the new one arrives.
    scheduleCountRefresh();
}

// The previously selected row is not known here, so the role is reported for all rows, account by
// account.
void SidebarTreeModel::selectionChanged()
{
    for (int row = 0; row < m_nodes.size(); ++row) {
        const QModelIndex account = index(row, 0);
        Q_EMIT dataChanged(account, account, {IsSelectedRole});
        const int children = rowCount(account);
        if (children > 0)
            Q_EMIT dataChanged(index(0, 0, account), index(children - 1, 0, account), {IsSelectedRole});
    }
}

// Compares the view model's present answer with the state stored at the last rebuild.
void SidebarTreeModel::lockStateMayHaveChanged()
{
    for (const AccountNode &node : std::as_const(m_nodes)) {
        if (m_viewModel.isAccountLocked(node.account) != node.locked) {
            rebuild();
            // Must leave the loop at once, since rebuild() has just replaced the list that node
            // refers to.
            return;
        }
    }
}

void SidebarTreeModel::scheduleCountRefresh()
{
    // Coalesces a burst of store signals into one refresh in a later turn.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // With the model as context object, Qt discards the queued call if the model is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh starts, so a signal that arrives while the job runs
            // queues another refresh instead of being lost.
            m_refreshQueued = false;
            refreshCounts();
        },
        Qt::QueuedConnection);
}

void SidebarTreeModel::refreshCounts()
{
    QList<EmailFolder> folders;
    QList<QUuid> accounts;
    for (const AccountNode &node : std::as_const(m_nodes)) {
        if (node.locked)
            continue;
        accounts.append(node.account.id);
        folders += node.folders;
    }
    // Set before the call because the coroutine starts running at once and is what clears the flag
    // again.
    m_countsRunning = true;
    // If generation 3 is still reading when 4 starts, 3 later finds the counter at 4 and returns
    // without publishing.
    runCountRefresh(++m_countGeneration, std::move(folders), std::move(accounts));
}

// The lists are taken by value: the coroutine outlives the caller's statement, and references
// would dangle after the first suspension.
QCoro::Task<> SidebarTreeModel::runCountRefresh(quint64 generation, QList<EmailFolder> folders, QList<QUuid> accounts)
{
    // The model may be destroyed during the wait, so members are reached only through this
    // pointer, once it has been checked, after co_await.
    QPointer<SidebarTreeModel> self(this);
    // Captures copies and not the model, because it runs off the main thread.
    auto job = [folders, accounts](SqliteConnection &db) {
        CountAnswer answer;
        // Each folder reads only its own entries of its index; one grouped pass over every row
        // would read them all, those of locked accounts included.
        for (const EmailFolder &folder : folders)
            answer.folderTotals.insert(
                folder.id,
                EmailMessageQueries::countFolderMessages(db, folder.id, folder.accountId, rawValue(folder.type)));
        const QList<EmailVirtualFolderKind> kinds = allEmailVirtualFolderKinds();
        for (const QUuid &account : accounts) {
            const std::array<qint64, 3> counts = MessageQueries::virtualFolderCounts(db, account);
            // Pairs counts with kinds by position, so both must be in the same order. The key
            // joins account and kind, as the same kinds recur under each account.
            for (int i = 0; i < kinds.size(); ++i)
                answer.virtualCounts.insert({account, int(kinds.at(i))}, counts.at(i));
        }
        return answer;
    };
    auto reading = m_viewModel.emailStore().database().tryReadAsync(std::move(job));
    auto answered = co_await std::move(reading);
    const bool failed = !answered;
    if (failed)
        log::warning("⚠️", "SidebarTreeModel", QStringLiteral("计数刷新失败: ") + answered.error().message);
    CountAnswer answer = failed ? CountAnswer() : std::move(*answered);
    // A newer refresh started meanwhile: it publishes, this one does not.
    if (!self || generation != self->m_countGeneration)
        co_return;
    // Only the newest refresh gets this far, so isRefreshingCounts() stays true while a superseded
    // one finishes.
    self->m_countsRunning = false;
    // After a failure the former counts stay in place, yet countsRefreshed() is still emitted, so
    // a listener is not left waiting.
    if (!failed) {
        self->m_folderTotals = std::move(answer.folderTotals);
        self->m_virtualCounts = std::move(answer.virtualCounts);
        for (int row = 0; row < self->m_nodes.size(); ++row) {
            const QModelIndex account = self->index(row, 0);
            const int children = self->rowCount(account);
            // A locked account has no children, and a range ending at row -1 would be invalid. The
            // emptiness and deletability roles are listed because they derive from the count.
            if (children > 0)
                Q_EMIT self->dataChanged(self->index(0, 0, account), self->index(children - 1, 0, account),
                                         {TotalCountRole, IsEmptyRole, CanDeleteFolderRole});
        }
    }
    Q_EMIT self->countsRefreshed();
}

QModelIndex SidebarTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < m_nodes.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // A nonzero id marks a child row, and child rows have no children of their own.
    if (parent.internalId() != 0 || row >= rowCount(parent))
        return {};
    // The tag names the parent: children of account row 2 carry 3, and parent() subtracts 1 to get
    // back to row 2. The shift keeps 0 free for account rows.
    return createIndex(row, 0, childTag(parent.row()));
}

QModelIndex SidebarTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int SidebarTreeModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_nodes.size());
    if (parent.column() != 0 || parent.internalId() != 0 || parent.row() >= m_nodes.size())
        return 0;
    const AccountNode &node = m_nodes.at(parent.row());
    // An unlocked account with 4 folders has 3 + 4 = 7 rows, a locked one has 0.
    return node.locked ? 0 : kVirtualFolderCount + int(node.folders.size());
}

int SidebarTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant SidebarTreeModel::data(const QModelIndex &index, int role) const
{
    // Also checks the row against rowCount(), which keeps the at() calls below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (index.internalId() == 0)
        return accountData(m_nodes.at(index.row()), role);
    const AccountNode &node = m_nodes.at(int(index.internalId() - 1));
    if (index.row() < kVirtualFolderCount)
        return virtualFolderData(node, allEmailVirtualFolderKinds().at(index.row()), role);
    return folderData(node, node.folders.at(index.row() - kVirtualFolderCount), role);
}

QVariant SidebarTreeModel::accountData(const AccountNode &node, int role) const
{
    const EmailAccount &a = node.account;
    switch (role) {
    case Qt::DisplayRole:
        return node.locked ? lockedName() : a.displayName;
    case Qt::AccessibleTextRole:
        return node.locked ? lockedName() : a.displayName + QStringLiteral(", ") + a.emailAddress;
    case Qt::ToolTipRole:
        return node.locked ? lockedSubtitle() : a.emailAddress;
    case RowKindRole:
        return int(RowKind::account);
    // Answered for locked rows too; masking covers the name and the address, not the id.
    case AccountIdRole:
        return a.id;
    case SubtitleRole:
        return node.locked ? lockedSubtitle() : a.emailAddress;
    case IsDefaultRole:
        return a.isDefault;
    case IsLockedRole:
        return node.locked;
    case IsSelectedRole:
        return m_viewModel.selectedAccountId() == a.id;
    case SymbolRole:
        // The lock takes precedence over the default mark.
        return node.locked ? QStringLiteral("lock.fill")
            : a.isDefault  ? QStringLiteral("envelope.badge.fill")
                           : QStringLiteral("envelope");
    default:
        return {};
    }
}

QVariant SidebarTreeModel::virtualFolderData(const AccountNode &node, EmailVirtualFolderKind kind, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return localized::text(titleKey(kind));
    case RowKindRole:
        return int(RowKind::virtualFolder);
    case AccountIdRole:
        return node.account.id;
    case VirtualFolderKindRole:
        return int(kind);
    case IsSelectedRole:
        // The kind alone would match under several accounts, so the account is compared as well.
        return m_viewModel.selectedAccountId() == node.account.id && m_viewModel.selectedVirtualFolder() == kind;
    case TotalCountRole:
        return m_virtualCounts.value({node.account.id, int(kind)}, 0);
    case SymbolRole:
        return iconName(kind);
    default:
        return {};
    }
}

QVariant SidebarTreeModel::folderData(const AccountNode &node, const EmailFolder &folder, int role) const
{
    // One count serves the total, the emptiness and the deletability roles, so the three agree
    // within a row.
    const auto total = m_folderTotals.constFind(folder.id);
    // Until the first count arrives, the folder's own total stands in.
    const qint64 count = total != m_folderTotals.constEnd() ? *total : folder.totalCount;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return folder.leafName();
    case RowKindRole:
        return int(RowKind::folder);
    case AccountIdRole:
        return node.account.id;
    case FolderIdRole:
        return folder.id;
    case IsSelectedRole:
        return m_viewModel.selectedAccountId() == folder.accountId && m_viewModel.selectedFolderId() == folder.id;
    case IsEmptyRole:
        return count == 0;
    case TotalCountRole:
        return count;
    case UnreadCountRole:
        return folder.unreadCount;
    case CanDeleteFolderRole:
        return count == 0 && folder.isServerCustomFolder();
    case SymbolRole:
        return iconName(folder.type);
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarTreeModel::roleNames() const
{
    // Starts from Qt's own names, so the standard roles stay available by name.
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(RowKindRole, "rowKind");
    names.insert(AccountIdRole, "accountId");
    names.insert(FolderIdRole, "folderId");
    names.insert(VirtualFolderKindRole, "virtualFolderKind");
    names.insert(SubtitleRole, "subtitle");
    names.insert(IsDefaultRole, "isDefault");
    names.insert(IsLockedRole, "isLocked");
    names.insert(IsSelectedRole, "isSelected");
    names.insert(IsEmptyRole, "isEmpty");
    names.insert(TotalCountRole, "totalCount");
    names.insert(UnreadCountRole, "unreadCount");
    names.insert(CanDeleteFolderRole, "canDeleteFolder");
    names.insert(SymbolRole, "symbol");
    return names;
}

std::optional<EmailAccount> SidebarTreeModel::accountAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return std::nullopt;
    // A child index resolves to its owning account: id 2 gives account row 1. The account is
    // returned whole, as masking happens only in accountData().
    const int row = index.internalId() == 0 ? index.row() : int(index.internalId() - 1);
    if (row < 0 || row >= m_nodes.size())
        return std::nullopt;
    return m_nodes.at(row).account;
}

std::optional<EmailFolder> SidebarTreeModel::folderAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() == 0 || index.row() < kVirtualFolderCount)
        return std::nullopt;
    const AccountNode &node = m_nodes.at(int(index.internalId() - 1));
    const int at = index.row() - kVirtualFolderCount;
    // The row is checked against the present folder list, so one past its end gives nothing.
    return at < node.folders.size() ? std::optional<EmailFolder>(node.folders.at(at)) : std::nullopt;
}

std::optional<EmailVirtualFolderKind> SidebarTreeModel::virtualFolderAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() == 0 || index.row() >= kVirtualFolderCount)
        return std::nullopt;
    return allEmailVirtualFolderKinds().at(index.row());
}

QModelIndex SidebarTreeModel::indexOfAccount(const QUuid &accountId) const
{
    for (int row = 0; row < m_nodes.size(); ++row)
        if (m_nodes.at(row).account.id == accountId)
            return index(row, 0);
    return {};
}

// Only the folders in the snapshot are searched. The second folder of an account has i = 1 and so
// sits at child row 4; an unknown id gives an invalid index.
QModelIndex SidebarTreeModel::indexOfFolder(const QUuid &folderId) const
{
    for (int row = 0; row < m_nodes.size(); ++row) {
        const QList<EmailFolder> &folders = m_nodes.at(row).folders;
        for (int i = 0; i < folders.size(); ++i)
            if (folders.at(i).id == folderId)
                return index(kVirtualFolderCount + i, 0, index(row, 0));
    }
    return {};
}

} // namespace orvelle
