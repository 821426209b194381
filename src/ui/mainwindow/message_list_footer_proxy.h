#pragma once
// The list's rows plus one footer row at the end (loading, the paging trigger, or the end of the
// list). The source's changes pass through unchanged: the footer stays last. Main thread only.
#include <QIdentityProxyModel>

namespace orvelle::ui {

class MessageListFooterProxy : public QIdentityProxyModel
{
    Q_OBJECT
public:
    enum class Footer { loading, trigger, end };
    static constexpr int FooterRole = Qt::UserRole + 100; // Footer, on the footer row only

    using QIdentityProxyModel::QIdentityProxyModel;

    void setFooter(Footer footer);
    Footer footer() const { return m_footer; }
    bool isFooter(const QModelIndex &index) const;
    QModelIndex footerIndex() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;

private:
    int sourceRows() const;
    Footer m_footer = Footer::trigger;
};

} // namespace orvelle::ui
