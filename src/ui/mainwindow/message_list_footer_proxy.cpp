/*
 * Presents a flat list model with one extra row after its last, whose state is read through
 * FooterRole. Message rows carry internal id 0 and map to the source by row and column; the footer
 * carries footerTag and maps to nothing. setFooter() stores a changed state and signals that row
 * alone.
 */
#include "ui/mainwindow/message_list_footer_proxy.h"

namespace orvelle::ui {

namespace {
constexpr quintptr footerTag = 1;
}

int MessageListFooterProxy::sourceRows() const
{
    return sourceModel() ? sourceModel()->rowCount() : 0;
}

void MessageListFooterProxy::setFooter(Footer footer)
{
    if (footer == m_footer)
        return;
    m_footer = footer;
    const QModelIndex f = footerIndex();
    Q_EMIT dataChanged(f, f);
}

bool MessageListFooterProxy::isFooter(const QModelIndex &index) const
{
    // The row is compared too: with 3 source rows the footer is row 3, and after one insertion it
    // is row 4, so an old index to row 3 no longer passes.
    return index.isValid() && index.model() == this && index.internalId() == footerTag && index.row() == sourceRows();
}

QModelIndex MessageListFooterProxy::footerIndex() const
{
    return createIndex(sourceRows(), 0, footerTag);
}

int MessageListFooterProxy::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : sourceRows() + 1;
}

QModelIndex MessageListFooterProxy::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || column != 0 || row < 0)
        return {};
    if (row == sourceRows())
        return footerIndex();
    if (row > sourceRows())
        return {};
    // Without a source, sourceRows() is 0 and the checks above have already returned, so
    // sourceModel() is not null here.
    return mapFromSource(sourceModel()->index(row, 0));
}

QModelIndex MessageListFooterProxy::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex MessageListFooterProxy::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

QModelIndex MessageListFooterProxy::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.internalId() == footerTag || !sourceModel())
        return {};
    return sourceModel()->index(proxyIndex.row(), proxyIndex.column());
}

QModelIndex MessageListFooterProxy::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return {};
    // The source's own internal id is dropped, since it could equal footerTag.
    return createIndex(sourceIndex.row(), sourceIndex.column(), quintptr(0));
}

QVariant MessageListFooterProxy::data(const QModelIndex &index, int role) const
{
    if (isFooter(index))
        return role == FooterRole ? QVariant(int(m_footer)) : QVariant();
    if (role == FooterRole)
        return {};
    return QIdentityProxyModel::data(index, role);
}

Qt::ItemFlags MessageListFooterProxy::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return QIdentityProxyModel::flags(index);
    // Enabled but not selectable, so the footer cannot join a selection of messages.
    if (isFooter(index))
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return QIdentityProxyModel::flags(index) | Qt::ItemNeverHasChildren;
}

bool MessageListFooterProxy::hasChildren(const QModelIndex &parent) const
{
    // True for the root even over an empty source, because the footer row is still there.
    return !parent.isValid();
}

} // namespace orvelle::ui
