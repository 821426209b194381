#pragma once
// SidebarRowDelegate: paints the rows of a SidebarTreeModel (account headers, virtual folders with
// their VirtualFolderIcon, folders) in the current skin's colours, with every name as plain text.
// The one action inside a row is the delete button of an empty server custom folder: it shows
// only under the pointer (the view needs mouse tracking) and calls EmailViewModel::deleteFolder.
// Counts come from the model's cache; painting reads no database. Main thread only; the view
// model must outlive the delegate.
#include "model/email_virtual_folder_kind.h"

#include <QStyledItemDelegate>
#include <QUuid>

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

struct SkinColors;

class SidebarRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit SidebarRowDelegate(EmailViewModel &viewModel, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the delete button of a folder row lies (20 × 20 at the trailing edge).
    static QRect deleteButtonRect(const QRect &row);
    // The delete button is present for this row as the option paints it (hovered, empty, custom).
    static bool showsDeleteButton(const QStyleOptionViewItem &option, const QModelIndex &index);

    // Where a folder or virtual-folder row puts its parts. The name takes its whole width first:
    // the virtual-folder badge, then the total count, give way when it would not fit beside them,
    // and only a name that is still too long is elided. The unread badge always stays.
    struct FolderRowParts {
        QRectF icon;
        QRectF name;
        QString shownName;
        bool showsCount = false;
        QRectF count;
        QString countText;
        bool showsUnread = false;
        QRectF unread;
        QString unreadText;
        bool showsBadge = false;
        QRectF badge;
    };
    static FolderRowParts folderRowParts(const QStyleOptionViewItem &option, const QModelIndex &index);

    // The virtual folder icon in a 20 × 20 frame at `frame`.
    static void paintVirtualFolderIcon(QPainter *painter, const QRectF &frame, EmailVirtualFolderKind kind,
                                       bool isSelected, const SkinColors &colors);

Q_SIGNALS:
    // After the delete button was clicked (the view model reports the outcome itself).
    void deleteFolderRequested(QUuid folderId);

private:
    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                     const SkinColors &colors) const;
    void paintFolder(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                     const SkinColors &colors) const;
    void paintVirtualFolder(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                            const SkinColors &colors) const;

    EmailViewModel &m_viewModel;
};

} // namespace orvelle::ui
