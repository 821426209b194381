#pragma once
// The sidebar's tree: the fixed entries, then one tree per account (its locked row, or its
// all-messages row, virtual folders, folders with mail, the empty-folders group with its folders,
// or a loading or no-folders row). Rebuilt from the view model, the settings, the lock and the
// store's count cache (no database read on the main thread), and applied as a diff keyed by
// (account, row kind, folder): rows that stay keep their index, so scroll, expansion and focus
// survive and no change resets the model. Main thread only; the view must outlive it.
#include "model/email_account.h"
#include "viewmodel/main_view_sidebar.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <memory>

namespace orvelle::ui {

class EmailView;

class MainViewSidebarModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum class NodeKind { entry, account, row };
    enum Role {
        NodeKindRole = Qt::UserRole + 1,
        EntryKindRole,
        RowKindRole,
        AccountIdRole,
        FolderIdRole,
        VirtualFolderRole,
        SymbolRole,
        BadgeRole,      // count, 0: no badge
        BadgeColorRole, // SidebarBadgeColor
        SelectedRole,
        LockedRole,
        TitleRole,  // the name alone; DisplayRole adds the suffix
        SuffixRole, // drawn after the name and never elided (the empty-folders group's count)
    };

    explicit MainViewSidebarModel(EmailView &view, QObject *parent = nullptr);
    ~MainViewSidebarModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Builds the wanted tree and applies the difference.
    void rebuild();
    QModelIndex accountIndex(const QUuid &accountId) const;
    QModelIndex emptyFoldersIndex(const QUuid &accountId) const;
    // The account of a row or header.
    std::optional<EmailAccount> accountOf(const QModelIndex &index) const;
    std::optional<EmailFolder> folderOf(const QModelIndex &index) const;

    // Action items and follow-ups reach the badges through these (the follow-up services).
    void setActionItemCount(qint64 count);
    void setFollowUpCounts(qint64 pending, qint64 replyLaterDue, qint64 waitingOnOverdue);

private:
    struct Node;
    std::unique_ptr<Node> wantedTree();
    static Node *addChild(Node &parent, std::unique_ptr<Node> child);
    void addEntries(Node &root);
    void addAccount(Node &root, const EmailAccount &a);
    std::unique_ptr<Node> accountRow(const EmailAccount &a, const SidebarRow &r, bool accountSelected,
                                     bool allSelected);
    void addEmptyFolders(Node &row, const EmailAccount &a, const QList<EmailFolder> &empty, bool accountSelected);
    void apply(Node *current, Node &wanted, const QModelIndex &parentIndex);
    QModelIndex indexOf(const Node *node) const;
    void refreshAccountCounts();

    EmailView &m_view;
    std::unique_ptr<Node> m_root;
    QHash<QUuid, qint64> m_accountCounts; // off the main thread, by getTotalMessageCountAsync
    qint64 m_actionItems = 0;
    qint64 m_followUpPending = 0;
    qint64 m_followUpDue = 0;
    quint64 m_countGeneration = 0;
    bool m_countsAfterFirstPage = false;
};

} // namespace orvelle::ui
