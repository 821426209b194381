#pragma once
// SidebarTreeModel: the account tree of a main window's sidebar. Top rows are the view model's
// accounts; under each unlocked account come its three virtual folders, then the store's folders
// of that account in the store's order. A locked account has no child rows, and its row masks name
// and address in every role (accessible text included).
//
// Counts (a folder's total, a virtual folder's count) come from a cache that a job fills off the
// main thread; store changes renew it. Nothing here runs SQL while a view paints: data() only reads
// memory. Main thread only; the view model (and its store) must outlive the model.
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_virtual_folder_kind.h"

#include <QAbstractItemModel>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QUuid>
#include <optional>

namespace orvelle {

class EmailViewModel;

class SidebarTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum class RowKind { account, virtualFolder, folder };
    enum Role {
        RowKindRole = Qt::UserRole + 1, // int(RowKind)
        AccountIdRole,                  // QUuid
        FolderIdRole,                   // QUuid (folder rows)
        VirtualFolderKindRole,          // int(EmailVirtualFolderKind) (virtual-folder rows)
        SubtitleRole,                   // account rows: the address, or the locked subtitle
        IsDefaultRole,                  // account rows
        IsLockedRole,                   // account rows
        IsSelectedRole,
        IsEmptyRole,         // folder rows: no messages
        TotalCountRole,      // folder and virtual-folder rows: the cached count (0 until known)
        UnreadCountRole,     // folder rows
        CanDeleteFolderRole, // folder rows: empty server custom folder
        SymbolRole,          // the symbol name of the row's icon
    };

    explicit SidebarTreeModel(EmailViewModel &viewModel, QObject *parent = nullptr);
    ~SidebarTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    std::optional<EmailAccount> accountAt(const QModelIndex &index) const;
    std::optional<EmailFolder> folderAt(const QModelIndex &index) const;
    std::optional<EmailVirtualFolderKind> virtualFolderAt(const QModelIndex &index) const;
    QModelIndex indexOfAccount(const QUuid &accountId) const;
    QModelIndex indexOfFolder(const QUuid &folderId) const;

    // Starts a count refresh off the main thread; a refresh already running is superseded (its
    // result is dropped). countsRefreshed() follows once the newest one has been published.
    void refreshCounts();
    bool isRefreshingCounts() const { return m_countsRunning; }

Q_SIGNALS:
    void countsRefreshed();

private:
    struct AccountNode {
        EmailAccount account;
        bool locked = false;
        QList<EmailFolder> folders;
    };
    // Internal ids: 0 for account rows, else the account row + 1 (children of that account).
    static quintptr childTag(int accountRow) { return quintptr(accountRow) + 1; }

    void rebuild();
    void selectionChanged();
    void lockStateMayHaveChanged();
    void scheduleCountRefresh();
    QCoro::Task<> runCountRefresh(quint64 generation, QList<EmailFolder> folders, QList<QUuid> accounts);
    QVariant accountData(const AccountNode &node, int role) const;
    QVariant virtualFolderData(const AccountNode &node, EmailVirtualFolderKind kind, int role) const;
    QVariant folderData(const AccountNode &node, const EmailFolder &folder, int role) const;

    EmailViewModel &m_viewModel;
    QList<AccountNode> m_nodes;
    QHash<QUuid, qint64> m_folderTotals;
    QHash<QPair<QUuid, int>, qint64> m_virtualCounts;
    quint64 m_countGeneration = 0;
    bool m_countsRunning = false;
    bool m_refreshQueued = false;
};

} // namespace orvelle
