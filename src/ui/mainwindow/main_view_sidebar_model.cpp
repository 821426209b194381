/*
 * Presents the sidebar as a tree: entries first, then one header per account with its rows
 * beneath. Change signals lead to rebuild(), which makes a complete wanted tree from the view
 * model, the stores and the cached counts and merges it into the live one, so views can keep the
 * state of rows that stay. Rows are matched by key among siblings, and model indexes carry
 * pointers to live nodes, so a node that stays is updated in place and not replaced. Account
 * totals arrive later through coroutines and cause a further rebuild when they differ.
 */
#include "ui/mainwindow/main_view_sidebar_model.h"

#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "preferences/user_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_state.h"

#include <QPointer>
#include <QSet>

namespace orvelle::ui {

// One row of the tree, owned by its parent through unique_ptr, so its address holds while the
// sibling vector grows or shifts; QModelIndex stores that address. The key identifies the row
// among its siblings. In the integer kind fields and virtualFolder, -1 means not applicable, and a
// null id means the row has no account or folder.
struct MainViewSidebarModel::Node {
    NodeKind kind = NodeKind::entry;
    QString key;
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    // Data shown.
    QString title;
    QString suffix; // after the title, never elided (the empty-folders group's count)
    QString symbol;
    qint64 badge = 0;
    int badgeColor = 0;
    bool selected = false;
    bool locked = false;
    int entryKind = -1;
    int rowKind = -1;
    QUuid accountId;
    QUuid folderId;
    int virtualFolder = -1;

    // Compares just what can change while the key stays the same. Kinds and ids are left out
    // because the key, together with the parent row, already fixes them. A new displayed field
    // must be added here and in takeData(), or its changes will not reach the view.
    bool sameData(const Node &o) const
    {
        return title == o.title && suffix == o.suffix && symbol == o.symbol && badge == o.badge &&
            badgeColor == o.badgeColor && selected == o.selected && locked == o.locked;
    }
    void takeData(const Node &o)
    {
        title = o.title;
        suffix = o.suffix;
        symbol = o.symbol;
        badge = o.badge;
        badgeColor = o.badgeColor;
        selected = o.selected;
        locked = o.locked;
    }
};

MainViewSidebarModel::MainViewSidebarModel(EmailView &view, QObject *parent)
    : QAbstractItemModel(parent), m_view(view), m_root(std::make_unique<Node>())
{
    EmailViewModel *vm = &view.viewModel();
    auto again = [this] { rebuild(); };
    for (auto signal :
         {&EmailViewModel::accountsChanged, &EmailViewModel::foldersChanged, &EmailViewModel::selectedAccountIdChanged,
          &EmailViewModel::selectedFolderIdChanged, &EmailViewModel::selectedVirtualFolderChanged,
          &EmailViewModel::isLoadingFoldersChanged, &EmailViewModel::totalMessageCountForAccountChanged})
        connect(vm, signal, this, again);
    // Connected after the rebuild above, so on a change of accounts the tree is refreshed first
    // and the counts are requested next.
    connect(vm, &EmailViewModel::accountsChanged, this, &MainViewSidebarModel::refreshAccountCounts);
    connect(&vm->emailStore(), &EmailStore::changed, this, again);
    connect(&vm->emailStore(), &EmailStore::countsChanged, this, again);
    connect(&vm->preferences(), &UserPreferences::settingChanged, this, again);
    connect(&vm->privacyLockService(), &EmailPrivacyLockService::unlockedAccountIdsChanged, this, again);
    // The badges follow the window's action store and follow-up service.
    if (EmailActionStore *actions = view.state().actionStore()) {
        // The captured pointer is the sender itself, so it is alive whenever the lambda runs. The
        // count is also read once directly, because the signal reports only later changes.
        connect(actions, &EmailActionStore::itemsChanged, this,
                [this, actions] { setActionItemCount(actions->activeCount()); });
        m_actionItems = actions->activeCount();
    }
    if (EmailFollowUpService *followUps = view.state().followUpService()) {
        connect(followUps, &EmailFollowUpService::countsChanged, this, [this, followUps] {
            setFollowUpCounts(followUps->totalPendingCount(), followUps->replyLaterDueCount(),
                              followUps->waitingOnOverdueCount());
        });
        m_followUpPending = followUps->totalPendingCount();
        m_followUpDue = followUps->replyLaterDueCount() + followUps->waitingOnOverdueCount();
    }
    // The first tree is built after the starting counts are read, so it already carries those
    // badges.
    rebuild();
    refreshAccountCounts();
}

// Defined here because unique_ptr needs the complete Node type to destroy it.
MainViewSidebarModel::~MainViewSidebarModel() = default;

void MainViewSidebarModel::setActionItemCount(qint64 count)
{
    m_actionItems = count;
    rebuild();
}

void MainViewSidebarModel::setFollowUpCounts(qint64 pending, qint64 replyLaterDue, qint64 waitingOnOverdue)
{
    m_followUpPending = pending;
    // Both due counts are kept as one sum, since only the badge colour uses them: 2 replies and 1
    // overdue give 3.
    m_followUpDue = replyLaterDue + waitingOnOverdue;
    rebuild();
}

void MainViewSidebarModel::refreshAccountCounts()
{
    EmailStore *store = &m_view.viewModel().emailStore();
    // At start the list's first page goes first on the database's queue; the totals follow it.
    if (store->isAwaitingFirstPage()) {
        // The flag keeps repeated calls during the wait from queueing more than one callback; it
        // is cleared before the retry, so the retry can queue again if needed.
        if (!m_countsAfterFirstPage) {
            m_countsAfterFirstPage = true;
            store->afterFirstPage(this, [this] {
                m_countsAfterFirstPage = false;
                refreshAccountCounts();
            });
        }
        return;
    }
    // Each round gets a new number, and results of an older round are dropped after the await, so
    // a slow early query cannot overwrite a newer total.
    const quint64 generation = ++m_countGeneration;
    QPointer<MainViewSidebarModel> self(this);
    for (const EmailAccount &a : m_view.viewModel().accounts()) {
        // The lambda captures nothing and takes what it needs as parameters: those are copied into
        // the coroutine frame, while captures would die with the closure at the end of the loop
        // pass.
        auto count = [](QPointer<MainViewSidebarModel> self, EmailStore *store, QUuid id,
                        quint64 generation) -> QCoro::Task<> {
            auto counting = store->getTotalMessageCountAsync(id);
            const qint64 n = co_await counting;
            if (!self || self->m_countGeneration != generation)
                co_return;
            // The fallback -1 differs from a real count, so a first result of 0 is stored too. An
            // unchanged total skips the rebuild.
            if (self->m_accountCounts.value(id, -1) != n) {
                self->m_accountCounts.insert(id, n);
                self->rebuild();
            }
        };
        count(self, store, a.id, generation);
    }
}

MainViewSidebarModel::Node *MainViewSidebarModel::addChild(Node &parent, std::unique_ptr<Node> child)
{
    child->parent = &parent;
    Node *raw = child.get();
    parent.children.push_back(std::move(child));
    return raw;
}

std::unique_ptr<MainViewSidebarModel::Node> MainViewSidebarModel::wantedTree()
{
    EmailViewModel &vm = m_view.viewModel();
    auto root = std::make_unique<Node>();
    // With no accounts the tree is empty altogether, entries included.
    if (vm.accounts().isEmpty())
        return root;
    addEntries(*root);
    for (const EmailAccount &a : vm.accounts())
        addAccount(*root, a);
    return root;
}

void MainViewSidebarModel::addEntries(Node &root)
{
    UserPreferences &prefs = m_view.viewModel().preferences();
    for (const SidebarEntry &e : sidebarEntries(prefs.get<Setting::featureActionItemsEnabled>(),
                                                prefs.get<Setting::featureInternalNotesEnabled>(),
                                                prefs.get<Setting::featureTagSystemEnabled>())) {
        auto n = std::make_unique<Node>();
        n->kind = NodeKind::entry;
        n->entryKind = int(e.kind);
        // The prefix keeps entry keys distinct from account keys, which are their siblings at the
        // top level.
        n->key = QStringLiteral("entry:%1").arg(int(e.kind));
        n->title = e.fallback.isEmpty() ? text(e.titleKey) : text(e.titleKey, e.fallback);
        n->symbol = e.symbol;
        if (e.kind == SidebarEntryKind::actionInbox) {
            n->badge = m_actionItems;
            n->badgeColor = int(SidebarBadgeColor::green);
        } else if (e.kind == SidebarEntryKind::followUpInbox) {
            n->badge = m_followUpPending;
            n->badgeColor = int(followUpBadgeColor(m_followUpDue, 0));
        }
        addChild(root, std::move(n));
    }
}

void MainViewSidebarModel::addAccount(Node &root, const EmailAccount &a)
{
    EmailViewModel &vm = m_view.viewModel();
    EmailStore &store = vm.emailStore();
    const QSet<QUuid> &unlocked = vm.privacyLockService().unlockedAccountIds();
    FolderMessageCountCache &cache = store.countCache();
    const QList<EmailFolder> folders = store.folders(a.id);
    QSet<QUuid> synced;
    for (const EmailFolder &f : folders)
        if (isFolderCounted(f))
            synced.insert(f.id);
    // Gives the larger of the cached count and the loaded messages, so a lagging cache does not
    // hide mail already in memory: cached 0 with 3 loaded gives 3. Without any mail, a folder in
    // synced with a cached 0 gives 0, while a missing cache entry or a folder outside synced gives
    // nullopt, which keeps unknown apart from empty.
    auto folderCount = [&](const QUuid &id) -> std::optional<qint64> {
        const qint64 loaded = store.messages().value(id).size();
        const std::optional<qint64> counted = cache.count(id);
        if (loaded > 0 || counted.value_or(0) > 0)
            return std::max(counted.value_or(0), loaded);
        // No mail stored: empty only once a sync has counted the folder.
        if (!counted || !synced.contains(id))
            return std::nullopt;
        return 0;
    };
    auto header = std::make_unique<Node>();
    header->kind = NodeKind::account;
    header->key = QStringLiteral("account:") + a.id.toString();
    header->accountId = a.id;
    header->title = a.displayName.isEmpty() ? a.emailAddress : a.displayName;
    header->locked = a.requiresBiometricUnlock && !unlocked.contains(a.id);
    const bool accountSelected = vm.selectedAccountId() == a.id;
    // True when the account is selected with neither a folder nor a virtual folder set; the header
    // and the all-messages row share this state.
    const bool allSelected = accountSelected && !vm.selectedFolderId() && !vm.selectedVirtualFolder();
    header->selected = allSelected;
    Node *h = addChild(root, std::move(header));
    const SidebarFolderSplit split = splitSidebarFolders(folders, folderCount);
    const bool hasShown = !split.withMail.isEmpty() || !split.empty.isEmpty();
    // isLoadingFolders() is one flag for the whole view model, so it is credited to the selected
    // account only.
    for (const SidebarRow &r :
         sidebarAccountRows(h->locked, split, hasShown, vm.isLoadingFolders() && accountSelected)) {
        Node *row = addChild(*h, accountRow(a, r, accountSelected, allSelected));
        if (r.kind == SidebarRowKind::emptyFolders)
            addEmptyFolders(*row, a, split.empty, accountSelected);
    }
}

std::unique_ptr<MainViewSidebarModel::Node> MainViewSidebarModel::accountRow(const EmailAccount &a, const SidebarRow &r,
                                                                             bool accountSelected, bool allSelected)
{
    EmailViewModel &vm = m_view.viewModel();
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::row;
    n->rowKind = int(r.kind);
    n->accountId = a.id;
    // The kind alone is enough as a key for a row that appears once under an account; folder and
    // virtual-folder rows add their own id below, since several share a kind.
    n->key = QStringLiteral("row:%1").arg(int(r.kind));
    switch (r.kind) {
    case SidebarRowKind::locked:
        n->title = text(QStringLiteral("email.privacy.account.locked"), QStringLiteral("需要验证身份解锁"));
        n->symbol = QStringLiteral("lock.fill");
        break;
    case SidebarRowKind::allMessages:
        n->title = text(QStringLiteral("email.all.messages"));
        n->symbol = allSelected ? QStringLiteral("tray.fill") : QStringLiteral("tray");
        n->selected = allSelected;
        // The selected account shows the view model's total; the others show the last counted one,
        // or 0 before a count has arrived.
        n->badge = allSelected ? vm.totalMessageCountForAccount() : m_accountCounts.value(a.id, 0);
        break;
    case SidebarRowKind::virtualFolder:
        n->virtualFolder = int(*r.virtualFolder);
        n->key += QLatin1Char(':') + rawValue(*r.virtualFolder);
        n->title = text(titleKey(*r.virtualFolder));
        n->symbol = iconName(*r.virtualFolder);
        // The account test matters because the same virtual folder can appear under several
        // accounts, and without it each of them would be highlighted.
        n->selected = accountSelected && vm.selectedVirtualFolder() == r.virtualFolder;
        break;
    case SidebarRowKind::folder:
        n->folderId = r.folder->id;
        n->key += QLatin1Char(':') + r.folder->id.toString();
        n->title = r.folder->displayName();
        n->symbol = iconName(r.folder->type);
        n->badge = r.folder->unreadCount;
        n->selected = accountSelected && vm.selectedFolderId() == r.folder->id;
        break;
    case SidebarRowKind::emptyFolders:
        n->title = text(QStringLiteral("email.empty.folders"), QStringLiteral("空文件夹"));
        n->suffix = QLatin1Char('(') + QString::number(r.emptyCount) + QLatin1Char(')');
        n->symbol = QStringLiteral("folder");
        break;
    case SidebarRowKind::loadingFolders:
        n->title = text(QStringLiteral("email.loading.folders"));
        n->symbol = QStringLiteral("arrow.clockwise");
        break;
    case SidebarRowKind::noFolders:
        n->title = text(QStringLiteral("email.no.folders"));
        n->symbol = QStringLiteral("folder.badge.questionmark");
        break;
    case SidebarRowKind::emptyFolder:
        break;
    }
    return n;
}

void MainViewSidebarModel::addEmptyFolders(Node &row, const EmailAccount &a, const QList<EmailFolder> &empty,
                                           bool accountSelected)
{
    EmailViewModel &vm = m_view.viewModel();
    for (const EmailFolder &f : empty) {
        auto e = std::make_unique<Node>();
        e->kind = NodeKind::row;
        e->rowKind = int(SidebarRowKind::emptyFolder);
        e->accountId = a.id;
        e->folderId = f.id;
        e->key = QStringLiteral("empty:") + f.id.toString();
        e->title = f.displayName();
        e->symbol = iconName(f.type);
        e->selected = accountSelected && vm.selectedFolderId() == f.id;
        addChild(row, std::move(e));
    }
}

void MainViewSidebarModel::rebuild()
{
    std::unique_ptr<Node> wanted = wantedTree();
    apply(m_root.get(), *wanted, QModelIndex());
}

// Makes current's children match wanted's in three passes: remove, take out what is out of order,
// then insert and update. After the first two, have is a subsequence of want in the same order,
// which the last pass relies on. Each change to the vector sits between its begin and end call, as
// QAbstractItemModel requires. Sibling keys must be unique, because wantedAt holds one position
// per key.
void MainViewSidebarModel::apply(Node *current, Node &wanted, const QModelIndex &parentIndex)
{
    auto &have = current->children;
    auto &want = wanted.children;
    QHash<QString, int> wantedAt;
    for (int i = 0; i < int(want.size()); ++i)
        wantedAt.insert(want[i]->key, i);
    // Rows that left, removed from the end in runs.
    for (int i = int(have.size()) - 1; i >= 0;) {
        if (wantedAt.contains(have[i]->key)) {
            --i;
            continue;
        }
        // With a, x, y, b live and a, b wanted, the run starts at y and grows back to x, so rows 1
        // to 2 leave in one signal. Working from the end keeps the lower positions valid.
        int first = i;
        while (first > 0 && !wantedAt.contains(have[first - 1]->key))
            --first;
        beginRemoveRows(parentIndex, first, i);
        have.erase(have.begin() + first, have.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }
    // Rows that stay but moved: taken out and put in again (rare: accounts reordered).
    int last = -1;
    for (int i = 0; i < int(have.size()); ++i) {
        const int at = wantedAt.value(have[i]->key);
        // From the first row whose wanted position goes backwards, the later rows go as well,
        // along with their persistent indexes. Live A, B, C against wanted B, A, C: A belongs at 1
        // and B at 0, so B and C are removed, and the next pass inserts B before A and C after it.
        if (at < last) {
            beginRemoveRows(parentIndex, i, int(have.size()) - 1);
            have.erase(have.begin() + i, have.end());
            endRemoveRows();
            break;
        }
        last = at;
    }
    // Insert new runs in place and update the ones that stay.
    for (int i = 0; i < int(want.size());) {
        if (i < int(have.size()) && have[i]->key == want[i]->key) {
            if (!have[i]->sameData(*want[i])) {
                // Updated in place, so indexes pointing at this node stay valid.
                have[i]->takeData(*want[i]);
                const QModelIndex changed = index(i, 0, parentIndex);
                Q_EMIT dataChanged(changed, changed);
            }
            apply(have[i].get(), *want[i], index(i, 0, parentIndex));
            ++i;
            continue;
        }
        int end = i;
        QSet<QString> kept;
        for (const auto &h : have)
            kept.insert(h->key);
        // A mismatch means want[i] is not live yet, so the run holds at least one row; it ends at
        // the next key already present.
        while (end < int(want.size()) && !kept.contains(want[end]->key))
            ++end;
        beginInsertRows(parentIndex, i, end - 1);
        for (int k = i; k < end; ++k) {
            std::unique_ptr<Node> n = std::move(want[k]);
            // Its parent pointer still leads into the temporary tree, which is destroyed when
            // rebuild() returns.
            n->parent = current;
            // Children arrive with the row itself.
            for (auto &c : n->children)
                c->parent = n.get();
            have.insert(have.begin() + k, std::move(n));
        }
        endInsertRows();
        i = end;
    }
}

QModelIndex MainViewSidebarModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node *p = parent.isValid() ? static_cast<const Node *>(parent.internalPointer()) : m_root.get();
    if (column != 0 || row < 0 || row >= int(p->children.size()))
        return {};
    return createIndex(row, 0, p->children[row].get());
}

QModelIndex MainViewSidebarModel::indexOf(const Node *node) const
{
    if (!node || node == m_root.get() || !node->parent)
        return {};
    // The row number is searched for and not stored, since inserts and removals would shift a
    // stored one.
    const auto &siblings = node->parent->children;
    for (int i = 0; i < int(siblings.size()); ++i)
        if (siblings[i].get() == node)
            return createIndex(i, 0, const_cast<Node *>(node));
    return {};
}

QModelIndex MainViewSidebarModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const Node *n = static_cast<const Node *>(child.internalPointer());
    // Top-level nodes have the root as parent, for which indexOf() gives the invalid index, Qt's
    // sign for the top level.
    return indexOf(n->parent);
}

int MainViewSidebarModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const Node *p = parent.isValid() ? static_cast<const Node *>(parent.internalPointer()) : m_root.get();
    return int(p->children.size());
}

int MainViewSidebarModel::columnCount(const QModelIndex &) const
{
    return 1;
}

Qt::ItemFlags MainViewSidebarModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Node *n = static_cast<const Node *>(index.internalPointer());
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    // The loading row is the one kind that cannot be selected; entries and headers keep rowKind -1
    // and pass this test.
    if (n->rowKind != int(SidebarRowKind::loadingFolders))
        f |= Qt::ItemIsSelectable;
    if (n->children.empty())
        f |= Qt::ItemNeverHasChildren;
    return f;
}

QVariant MainViewSidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const Node *n = static_cast<const Node *>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
        return n->suffix.isEmpty() ? n->title : n->title + QLatin1Char(' ') + n->suffix;
    case TitleRole:
        return n->title;
    case SuffixRole:
        return n->suffix;
    case Qt::AccessibleTextRole: {
        // The accessible text adds the badge and the lock state: a title "Inbox" with badge 5
        // reads "Inbox, 5", and a badge of 0 is left out.
        QString s = n->suffix.isEmpty() ? n->title : n->title + QLatin1Char(' ') + n->suffix;
        if (n->badge > 0)
            s += QStringLiteral(", ") + QString::number(n->badge);
        if (n->locked)
            s += QStringLiteral(", ") +
                text(QStringLiteral("email.privacy.account.locked"), QStringLiteral("需要验证身份解锁"));
        return s;
    }
    case NodeKindRole:
        return int(n->kind);
    case EntryKindRole:
        return n->entryKind;
    case RowKindRole:
        return n->rowKind;
    case AccountIdRole:
        return n->accountId;
    case FolderIdRole:
        return n->folderId;
    case VirtualFolderRole:
        return n->virtualFolder;
    case SymbolRole:
        return n->symbol;
    case BadgeRole:
        return n->badge;
    case BadgeColorRole:
        return n->badgeColor;
    case SelectedRole:
        return n->selected;
    case LockedRole:
        return n->locked;
    default:
        return {};
    }
}

QModelIndex MainViewSidebarModel::accountIndex(const QUuid &accountId) const
{
    for (int i = 0; i < int(m_root->children.size()); ++i)
        if (m_root->children[i]->kind == NodeKind::account && m_root->children[i]->accountId == accountId)
            return createIndex(i, 0, m_root->children[i].get());
    return {};
}

QModelIndex MainViewSidebarModel::emptyFoldersIndex(const QUuid &accountId) const
{
    const QModelIndex account = accountIndex(accountId);
    // For an unknown account the index is invalid and rowCount() counts the top level; those rows
    // keep rowKind -1, so none matches.
    for (int i = 0; i < rowCount(account); ++i) {
        const QModelIndex row = index(i, 0, account);
        if (row.data(RowKindRole).toInt() == int(SidebarRowKind::emptyFolders))
            return row;
    }
    return {};
}

std::optional<EmailAccount> MainViewSidebarModel::accountOf(const QModelIndex &index) const
{
    // Read through index.data() and not the internal pointer, so an index of a proxy model that
    // forwards the roles works as well. An invalid index gives a null id.
    const QUuid id = index.data(AccountIdRole).toUuid();
    for (const EmailAccount &a : m_view.viewModel().accounts())
        if (a.id == id)
            return a;
    return std::nullopt;
}

std::optional<EmailFolder> MainViewSidebarModel::folderOf(const QModelIndex &index) const
{
    // Only the folders of the row's own account are searched; a row without a folder carries a
    // null id and yields nullopt.
    const QUuid id = index.data(FolderIdRole).toUuid();
    const QUuid account = index.data(AccountIdRole).toUuid();
    for (const EmailFolder &f : m_view.viewModel().emailStore().folders(account))
        if (f.id == id)
            return f;
    return std::nullopt;
}

} // namespace orvelle::ui
