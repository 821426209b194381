// Screenshots of the sidebar rows (three accounts, one locked, and an empty custom folder under
// the pointer) and of the five push badges.
#include "screenshot_registry.h"
#include "sidebar_test_support.h"
#include "ui_test_fixture.h"

#include "store/email_store.h"
#include "ui/mainwindow/idle_status_badge.h"
#include "ui/mainwindow/sidebar_row_delegate.h"
#include "viewmodel/sidebar_tree_model.h"

#include <QHBoxLayout>
#include <QTreeView>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Paints one row as if the pointer rested on it.
class HoveredRowDelegate : public ui::SidebarRowDelegate
{
public:
    // The folder id is fixed for the delegate's lifetime; sidebar() passes the id of its empty
    // custom folder.
    HoveredRowDelegate(EmailViewModel &vm, QUuid folderId, QObject *parent)
        : ui::SidebarRowDelegate(vm, parent), m_folderId(folderId)
    {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The option is const, so the hover flag goes onto a copy and the base class paints from
        // that copy.
        QStyleOptionViewItem o = option;
        // A row without a folder id gives a null QUuid, which cannot equal the id made by
        // createUuid, so such rows keep their real state.
        if (index.data(SidebarTreeModel::FolderIdRole).toUuid() == m_folderId)
            o.state |= QStyle::State_MouseOver;
        ui::SidebarRowDelegate::paint(painter, o, index);
    }

private:
    QUuid m_folderId;
};

QWidget *sidebar(ScreenshotContext &c)
{
    UiTestFixture &f = c.fixture;
    const EmailAccount third({.emailAddress = QStringLiteral("lin.wei@example.net"),
                              .displayName = QStringLiteral("Lin Wei"),
                              .imapHost = QStringLiteral("imap.example.net"),
                              .smtpHost = QStringLiteral("smtp.example.net"),
                              .applyPreset = false});
    QCoro::waitFor(f.store().addAccount(third));
    // The folder belongs to the seeded account, not to the new one; its id is needed again below
    // to pick the hovered row.
    const EmailFolder empty(QUuid::createUuid(), c.seed.account, QStringLiteral("Projects/Empty"),
                            EmailFolderType::custom, QStringLiteral("Projects/Empty"), 0, 0);
    QCoro::waitFor(f.store().saveFolder(empty));
    const EmailFolder inbox(QUuid::createUuid(), third.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    QCoro::waitFor(f.store().saveFolder(inbox));
    QCoro::waitFor(f.store().loadFolders());

    auto *view = new QTreeView;
    // The view is the rig's parent, so the view model lives as long as the returned widget and
    // needs no other owner.
    auto *rig = new SidebarViewModelRig(f, view);
    rig->viewModel().setSelectedAccountId(c.seed.account);
    rig->viewModel().setSelectedFolderId(c.seed.inbox);
    auto *model = new SidebarTreeModel(rig->viewModel(), view);
    view->setObjectName(QStringLiteral("sidebarTree"));
    view->setHeaderHidden(true);
    view->setRootIsDecorated(false);
    view->setIndentation(0);
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    view->setModel(model);
    view->setItemDelegate(new HoveredRowDelegate(rig->viewModel(), empty.id, view));
    view->expandAll();
    // QTreeView forgets its expanded rows on a model reset, so one expandAll before the reset
    // would not last.
    QObject::connect(model, &QAbstractItemModel::modelReset, view, &QTreeView::expandAll);
    // Comes after the connection above, so a reset during the refresh expands the rows again.
    // countsShown tells when the refresh has ended.
    model->refreshCounts();
    return view;
}

QWidget *idleBadges(ScreenshotContext &c)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setSpacing(16);
    for (IdleStatus status : allIdleStatuses()) {
        // Each badge has a rig of its own: the status is kept per account in the view model, so
        // badges sharing one would all show the last status set.
        auto *rig = new SidebarViewModelRig(c.fixture, row);
        rig->viewModel().setSelectedAccountId(c.seed.account);
        rig->viewModel().modifyIdleStatusByAccount([&](auto &map) { map.insert(c.seed.account, status); });
        layout->addWidget(new ui::IdleStatusBadge(rig->viewModel(), row));
    }
    return row;
}

// Gives false for a null widget, another widget type or another model, and true once no count
// refresh is running.
bool countsShown(QWidget *w)
{
    auto *view = qobject_cast<QTreeView *>(w);
    auto *model = view ? qobject_cast<SidebarTreeModel *>(view->model()) : nullptr;
    return model && !model->isRefreshingCounts();
}

} // namespace

// The sidebar passes countsShown because its counts arrive after the widget is built; the badges
// have their status from the start and pass an empty entry.
ORVELLE_SCREENSHOT(sidebar, {QStringLiteral("sidebar"), QSize(260, 620), sidebar, countsShown})
ORVELLE_SCREENSHOT(idleBadges, {QStringLiteral("idle-badges"), QSize(200, 50), idleBadges, {}})
