/*
 * Builds the mail window's sidebar: a header, a line for write faults, a stack of two pages (the
 * folder tree and the no-account page) and the version label. The model decides what rows exist
 * and which are selected; the delegate paints them and takes clicks on the delete button, and the
 * widget turns the remaining clicks and keys into state changes or navigation calls. Expansion is
 * kept in the view state and the view model, and the tree is brought into line with them under a
 * guard flag. Faults reported by the database are queued to the main thread before any label
 * changes.
 */
#include "ui/mainwindow/main_view_sidebar_widget.h"

#include "database/email_database.h"
#include "platform/timing.h"
#include "preferences/app_version_manager.h"
#include "store/email_store.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_navigation.h"
#include "ui/mainwindow/main_view_sidebar_model.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui/mainwindow/row_painting.h"
#include "ui/mainwindow/sidebar_row_delegate.h"

#include <QApplication>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
using Model = MainViewSidebarModel;

// The model hands the colour over as a plain int, so the return after the switch covers a number
// that matches no enumerator; such a badge comes out green.
QColor badgeColor(int color)
{
    switch (SidebarBadgeColor(color)) {
    case SidebarBadgeColor::green:
        return QColor(52, 199, 89);
    case SidebarBadgeColor::orange:
        return QColor(255, 149, 0);
    case SidebarBadgeColor::red:
        return QColor(255, 59, 48);
    }
    return QColor(52, 199, 89);
}

// An empty custom folder of the server: its row offers the delete button under the pointer.
std::optional<EmailFolder> deletableFolder(const QModelIndex &index)
{
    if (index.data(Model::RowKindRole).toInt() != int(SidebarRowKind::emptyFolder))
        return std::nullopt;
    // An index of another model class fails the cast and counts as not deletable, so folderOf is
    // only asked with indexes of its own model.
    const auto *model = qobject_cast<const Model *>(index.model());
    std::optional<EmailFolder> folder = model ? model->folderOf(index) : std::nullopt;
    if (!folder || !folder->isServerCustomFolder())
        return std::nullopt;
    return folder;
}

// For painting only. Mouse handling calls deletableFolder directly, because the hover flag is not
// set in the option that comes with a mouse event.
bool showsDeleteButton(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    return (option.state & QStyle::State_MouseOver) && deletableFolder(index).has_value();
}

// Rows of the tree: symbol, title, badge; the selected rows on the accent.
class MainSidebarRowDelegate : public QStyledItemDelegate
{
public:
    MainSidebarRowDelegate(EmailView &view, QObject *parent) : QStyledItemDelegate(parent), m_view(view) {}

    // The view still reports a click on the row after the button took it: that one is not a
    // selection.
    bool takeConsumedClick(const QModelIndex &index)
    {
        // The validity test matters: a deletion can remove the row and leave the stored index
        // invalid, and two invalid indexes compare equal. The mark is cleared on every call, so it
        // can swallow one click at most and never a later one on the same row.
        const bool consumed = m_consumedClick.isValid() && m_consumedClick == index;
        m_consumedClick = QPersistentModelIndex();
        return consumed;
    }

    // Handles the delete button, which is painted and is no widget of its own. Returning true
    // tells the view that the event was used; a press only gets that far, and the deletion waits
    // for the release. Everything outside the button, or with another mouse button, takes the base
    // class's path.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        const bool release = event->type() == QEvent::MouseButtonRelease;
        // The view gives no hover state with a mouse event: a press inside the button is on it.
        if ((press || release) && deletableFolder(index)) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton &&
                SidebarRowDelegate::deleteButtonRect(option.rect).contains(mouse->position().toPoint())) {
                // The view model refuses a folder that is not empty and reports why.
                if (release) {
                    // Marked before the deletion starts, so the clicked signal that the view sends
                    // after this release finds it in takeConsumedClick and does not also open the
                    // folder.
                    m_consumedClick = index;
                    if (const auto folder = deletableFolder(index))
                        m_view.viewModel().deleteFolder(*folder);
                }
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

    // The tooltip appears only over the button's rectangle, the same one used for painting and for
    // clicks. Elsewhere on the row the base class shows whatever tip the model has.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() == QEvent::ToolTip && deletableFolder(index) &&
            SidebarRowDelegate::deleteButtonRect(option.rect).contains(event->pos())) {
            const QString tip = QStringLiteral("删除空文件夹");
            QToolTip::showText(event->globalPos(), text(tip, tip), view);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const auto kind = Model::NodeKind(index.data(Model::NodeKindRole).toInt());
        // The width is nominal: paint elides names to the rectangle it is given, so a long name
        // never asks for a wider column. Heights are 34 for the fixed entries and 28 for accounts
        // and their rows.
        return QSize(1, kind == Model::NodeKind::entry ? 34 : 28);
    }

    // Paints the whole row without calling the base class, so the style's own selection and hover
    // drawing do not appear. The role values needed by several parts are read once into RowPaint.
    // The inset of one pixel above and below turns a 34 pixel entry into a 32 pixel shape, which
    // leaves a gap between neighbours.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const RowPaint row{SkinColors::current(), Model::NodeKind(index.data(Model::NodeKindRole).toInt()),
                           index.data(Model::SelectedRole).toBool(),
                           p->device() ? p->device()->devicePixelRatioF() : 1.0, option.rect.adjusted(2, 1, -4, -1)};
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        paintBackground(p, option, row);
        if (row.kind == Model::NodeKind::account)
            paintAccount(p, option, index, row);
        else
            paintRow(p, option, index, row);
        p->restore();
    }

private:
    // What every part of one row's painting shares.
    struct RowPaint {
        SkinColors colors;
        Model::NodeKind kind;
        bool selected;
        // Pixels per logical unit of the paint device, passed on so that symbols are rendered
        // sharp on scaled screens; 1 when the painter has no device.
        qreal dpr;
        // The inset row rectangle. The delete button is placed from option.rect instead, since
        // that is the rectangle the event handlers get.
        QRect r;
    };

    // Selection comes from the model's role and not from the view's state, as the tree runs with
    // NoSelection. The focus outline is independent of it: keyboard focus can sit on a row that is
    // not selected, and then only the dotted frame is drawn.
    static void paintBackground(QPainter *p, const QStyleOptionViewItem &option, const RowPaint &row)
    {
        const QRect &r = row.r;
        if (row.selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r), 7, 7);
            QColor fill = row.colors.accent;
            fill.setAlphaF(0.2f);
            p->fillPath(path, fill);
            QColor border = row.colors.accent;
            border.setAlphaF(0.38f);
            p->setPen(QPen(border, 1));
            p->drawPath(path);
            // The accent bar at the left edge: 3 wide and 18 high, centred by starting 9 above the
            // middle.
            p->fillRect(QRect(r.left() + 3, r.center().y() - 9, 3, 18), row.colors.accent);
        }
        if (option.state & QStyle::State_HasFocus) {
            p->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DotLine));
            p->setBrush(Qt::NoBrush);
            // The half-pixel inset puts the one pixel pen on whole pixels, so the dotted line is
            // not smeared by antialiasing.
            p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        }
    }

    // Draws an account's header: an optional lock, then the name elided to what is left of the
    // row. It draws no badge, suffix or delete button.
    static void paintAccount(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index,
                             const RowPaint &row)
    {
        const QRect &r = row.r;
        int x = r.left() + 8;
        QFont f = textStyleFont(TextStyle::subheadline);
        f.setWeight(QFont::DemiBold);
        p->setFont(f);
        p->setPen(row.selected ? row.colors.accent : textColor(option.palette, TextStrength::primary));
        QString title = index.data().toString();
        if (index.data(Model::LockedRole).toBool()) {
            p->drawPixmap(QRect(x, r.center().y() - 6, 12, 12),
                          tintedSymbol(QStringLiteral("lock.fill"), 12,
                                       textColor(option.palette, TextStrength::secondary), row.dpr));
            // Makes room for the 12 pixel lock and a gap of 6. The name's width is computed from x
            // afterwards, so a locked account's name is elided 18 pixels earlier.
            x += 18;
        }
        p->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    QFontMetrics(f).elidedText(title, Qt::ElideRight, r.right() - x));
    }

    // The fixed entries keep their own colours whether selected or not; the accent for a selected
    // row applies to the rows under an account. An entry kind without a case falls back to the
    // secondary text colour.
    static QColor symbolColor(const QStyleOptionViewItem &option, const QModelIndex &index, const RowPaint &row)
    {
        QColor color = textColor(option.palette, TextStrength::secondary);
        if (row.kind == Model::NodeKind::entry) {
            switch (SidebarEntryKind(index.data(Model::EntryKindRole).toInt())) {
            case SidebarEntryKind::compose:
                color = row.colors.accent;
                break;
            case SidebarEntryKind::actionInbox:
                color = QColor(52, 199, 89);
                break;
            case SidebarEntryKind::followUpInbox:
                color = QColor(255, 149, 0);
                break;
            case SidebarEntryKind::notesInbox:
                color = QColor(88, 86, 214);
                break;
            case SidebarEntryKind::tagCloud:
                color = QColor(48, 176, 199);
                break;
            }
        } else if (row.selected) {
            color = row.colors.accent;
        }
        return color;
    }

    // Lays the row out from both ends: the symbol pushes x to the right, then the delete button
    // and the badge each pull `right` to the left, and the name gets what remains. That order has
    // to stay, since each step starts from the edge the one before left behind.
    static void paintRow(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index, const RowPaint &row)
    {
        const QRect &r = row.r;
        const Model::NodeKind kind = row.kind;
        const bool selected = row.selected;
        int x = r.left() + 8;
        const QString symbol = index.data(Model::SymbolRole).toString();
        const int size = kind == Model::NodeKind::entry ? 15 : 14;
        // The symbol is centred in a column 22 wide, so names line up whatever its size: a 15
        // pixel symbol starts 3 in, a 14 pixel one 4 in, and the text starts at x + 32 for both.
        p->drawPixmap(QRect(x + (22 - size) / 2, r.center().y() - size / 2, size, size),
                      tintedSymbol(symbol, size, symbolColor(option, index, row), row.dpr));
        x += 22 + 10;
        QFont f = textStyleFont(kind == Model::NodeKind::entry ? TextStyle::body : TextStyle::callout);
        f.setWeight(kind == Model::NodeKind::entry || selected ? QFont::Medium : QFont::Normal);
        int right = r.right() - 6;
        if (showsDeleteButton(option, index)) {
            // Computed from option.rect exactly as in editorEvent and helpEvent; a different
            // rectangle here would put the picture beside the spot that reacts.
            const QRect button = SidebarRowDelegate::deleteButtonRect(option.rect);
            p->drawPixmap(button.adjusted(3, 3, -3, -3),
                          tintedSymbol(QStringLiteral("trash"), 14, QColor(255, 59, 48), row.dpr));
            // With the button shown the badge moves left of it instead of being covered.
            right = button.left() - 6;
        }
        // Called before the name's font is set, because the badge sets a font and pen of its own
        // on the painter.
        right = paintBadge(p, option, index, row, f, x, right);
        p->setFont(f);
        p->setPen(
            textColor(option.palette,
                      selected || kind == Model::NodeKind::entry ? TextStrength::primary : TextStrength::secondary));
        const QString suffix = index.data(Model::SuffixRole).toString();
        if (suffix.isEmpty()) {
            p->drawText(QRect(x, r.top(), qMax(0, right - x), r.height()),
                        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                        QFontMetrics(f).elidedText(index.data().toString(), Qt::ElideRight, qMax(0, right - x)));
            return;
        }
        // The suffix (a count) stays whole; the name gives way.
        const QFont sf = textStyleFont(TextStyle::caption);
        const int suffixWidth = QFontMetrics(sf).horizontalAdvance(suffix);
        const int gap = 8;
        // With 150 pixels between x and right and a suffix 20 wide, the name gets 150 - 8 - 20 =
        // 122 and is elided to that. On a very narrow row the result would be negative, hence the
        // floor at 0.
        const QString name = QFontMetrics(f).elidedText(index.data(Model::TitleRole).toString(), Qt::ElideRight,
                                                        qMax(0, right - x - gap - suffixWidth));
        const int nameWidth = QFontMetrics(f).horizontalAdvance(name);
        p->drawText(QRect(x, r.top(), qMax(0, right - x), r.height()),
                    Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);
        p->setFont(sf);
        p->setPen(textColor(option.palette, TextStrength::tertiary));
        // Placed after the width of the elided name, so the count follows a short name directly
        // instead of standing at the right edge.
        p->drawText(QRect(x + nameWidth + gap, r.top(), suffixWidth, r.height()),
                    Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, suffix);
    }

    // Draws the row's count left of `right` and returns where the name must end.
    static int paintBadge(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index,
                          const RowPaint &row, const QFont &f, int x, int right)
    {
        const QRect &r = row.r;
        const Model::NodeKind kind = row.kind;
        const qint64 badge = index.data(Model::BadgeRole).toLongLong();
        // Zero means no badge, and a negative count is treated alike; the name then keeps the full
        // width.
        if (badge <= 0)
            return right;
        const QString number = format(text(QStringLiteral("%lld")), badge);
        QFont bf = textStyleFont(TextStyle::caption2);
        bf.setWeight(QFont::DemiBold);
        const int w = QFontMetrics(bf).horizontalAdvance(number) + 12;
        const int h = QFontMetrics(bf).height() + 4;
        // Width and height follow from the number's text plus padding. With right at 180 and a
        // number 18 wide, the capsule is 30 wide and starts at 150, and the name has to end at
        // 144.
        const QRect capsule(right - w, r.center().y() - h / 2, w, h);
        const auto rowKind = index.data(Model::RowKindRole).toInt();
        // The total of an all-messages row is drawn as quiet text without a capsule. Other rows
        // and the entries get a filled capsule, which is kept even when the name must be elided
        // for it.
        const bool plainCount = kind == Model::NodeKind::row && rowKind == int(SidebarRowKind::allMessages);
        // A plain count gives way to a name that would not fit beside it.
        const bool nameFits = QFontMetrics(f).horizontalAdvance(index.data().toString()) <= capsule.left() - 6 - x;
        if (plainCount && !nameFits) {
            // Nothing drawn: the name takes the row.
        } else if (plainCount) {
            p->setPen(textColor(option.palette, row.selected ? TextStrength::secondary : TextStrength::tertiary));
            p->setFont(textStyleFont(TextStyle::caption));
            p->drawText(capsule, Qt::AlignVCenter | Qt::AlignRight, number);
        } else {
            const QColor c = kind == Model::NodeKind::entry ? badgeColor(index.data(Model::BadgeColorRole).toInt())
                                                            : textColor(option.palette, TextStrength::secondary);
            QColor fill = c;
            fill.setAlphaF(0.18f);
            QPainterPath path;
            // A radius of half the height makes the ends round. Fill and number share one colour,
            // the fill at 18 percent opacity.
            path.addRoundedRect(QRectF(capsule), h / 2.0, h / 2.0);
            p->fillPath(path, fill);
            p->setPen(c);
            p->setFont(bf);
            p->drawText(capsule, Qt::AlignCenter, number);
        }
        // When the plain count was dropped, `right` stays as it came in and the name may use that
        // space too.
        if (!plainCount || nameFits)
            right = capsule.left() - 6;
        return right;
    }

    EmailView &m_view;
    // The row whose button took the last release. It is persistent, so it follows the row when
    // others are inserted or removed in between, and turns invalid when the row itself goes.
    QPersistentModelIndex m_consumedClick;
};
} // namespace

MainViewSidebar::MainViewSidebar(EmailView &view, QWidget *parent) : QWidget(parent), m_view(view)
{
    setObjectName(QStringLiteral("sidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(buildHeader());

    // A full disk while the mail is there: the mail stays listed, and this line says why nothing new
    // is saved. It goes by itself once a write goes in again.
    m_writeFault = plainLabel(QString(), this);
    m_writeFault->setObjectName(QStringLiteral("storageWarning"));
    m_writeFault->setWordWrap(true);
    m_writeFault->setContentsMargins(12, 6, 12, 6);
    m_writeFault->setHidden(true);
    layout->addWidget(m_writeFault);
    // The database's thread calls this; the label is updated on the window's, while it exists
    // (the view model may go before the sidebar does, so nothing is unregistered at its end).
    QPointer<MainViewSidebar> self(this);
    view.viewModel().emailStore().database().onWriteFaultChanged([self] {
        // The queued call is addressed to the application object, as the sidebar may already be
        // gone when the database's thread gets here. Whether it still exists is tested inside the
        // inner function, on the main thread. Without an application object the notice is dropped.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self] {
                    if (self)
                        self->showWriteFault();
                },
                Qt::QueuedConnection);
    });

    m_body = new QStackedWidget(this);
    m_model = new MainViewSidebarModel(view, this);
    m_tree = new QTreeView(m_body);
    m_tree->setObjectName(QStringLiteral("sidebarTree"));
    m_tree->setModel(m_model);
    auto *delegate = new MainSidebarRowDelegate(view, m_tree);
    m_tree->setItemDelegate(delegate);
    // Moves without a pressed button have to reach the view, because the delete button depends on
    // which row is under the pointer.
    m_tree->setMouseTracking(true);
    m_tree->setHeaderHidden(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setIndentation(12);
    // A click already toggles the empty-folders group in activate; expansion on a double click
    // would toggle it once more.
    m_tree->setExpandsOnDoubleClick(false);
    // Which rows look selected is the model's decision through SelectedRole. A selection held by
    // the view would be a second answer to the same question.
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Lets the gradient painted by the sidebar itself show through behind the rows.
    m_tree->viewport()->setAutoFillBackground(false);
    m_tree->installEventFilter(this);
    // The order of the two addWidget calls is relied on elsewhere by number: page 0 is the tree,
    // page 1 the no-account page.
    m_body->addWidget(m_tree);

    m_body->addWidget(buildNoAccountPage());
    layout->addWidget(m_body, 1);

    layout->addWidget(buildVersionLabel());

    MainViewState *state = &view.state();
    connect(m_addAccount, &QPushButton::clicked, this, [state] { state->setShowAccountManagement(true); });
    // The mark has to be asked for on every click, also when nothing was deleted, since asking is
    // what clears it.
    connect(m_tree, &QTreeView::clicked, this, [this, delegate](const QModelIndex &index) {
        if (!delegate->takeConsumedClick(index))
            activate(index);
    });
    connect(m_tree, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint &pos) { showMenu(m_tree->indexAt(pos), m_tree->viewport()->mapToGlobal(pos)); });
    connectExpansion();
    // Runs on each change of accounts and once at the end of construction. The page is chosen by
    // the accounts first and showStorageFault comes last, so a fault overrides the choice and
    // shows page 1 even when accounts are listed.
    auto accounts = [this] {
        m_body->setCurrentIndex(m_view.viewModel().accounts().isEmpty() ? 1 : 0);
        syncExpansion();
        showStorageFault();
    };
    connect(&view.viewModel(), &EmailViewModel::accountsChanged, this, accounts);
    // Damage found by the check that runs a moment after the start: the sidebar says so, as for a
    // file that failed its check at open.
    view.viewModel().emailStore().database().onDamageFound([self] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self] {
                    if (self)
                        self->showStorageFault();
                },
                Qt::QueuedConnection);
    });
    // While the mail database cannot be used the sidebar says why, and looks again now and then:
    // a folder made writable or a disk with room again brings the mail back without a restart.
    m_storageCheck = new timing::Timer(this);
    m_storageCheck->setInterval(std::chrono::seconds(3));
    connect(m_storageCheck, &timing::Timer::timeout, this, [this] {
        EmailStore &store = m_view.viewModel().emailStore();
        try {
            // An empty read is the probe: it throws while the database cannot be used. The fault
            // text is then shown afresh, as the reason may have changed, and the timer goes on to
            // try again in 3 seconds.
            store.database().read([](SqliteConnection &) {});
        } catch (const std::exception &) {
            showStorageFault();
            return;
        }
        // Stopped before the reload starts, so a slow reload is not joined by a second one from
        // the next tick. showStorageFault starts the timer again if a fault remains.
        m_storageCheck->stop();
        QPointer<MainViewSidebar> self(this);
        // The lambda captures nothing on purpose of lifetime: parameters are copied into the
        // coroutine's frame, while captures would live in this local lambda and be gone after the
        // first suspension. The store is filled first, accounts and then folders, and the view
        // model lists from it afterwards. The sidebar may be destroyed during any wait, so it is
        // tested again after each one before use.
        auto reload = [](QPointer<MainViewSidebar> sidebar, EmailStore *target) -> QCoro::Task<> {
            co_await target->loadAccounts();
            co_await target->loadFolders();
            if (sidebar) {
                auto listing = sidebar->m_view.viewModel().loadAccounts();
                co_await std::move(listing);
            }
            if (sidebar)
                sidebar->showStorageFault();
        };
        auto task = reload(self, &store);
        QCoro::connect(std::move(task), this, [] {});
    });
    // Needs the timer to exist already, because showStorageFault uses it without a test. The call
    // to retranslate after it fills in the texts and rebuilds the model; the rows this inserts
    // bring their expansion through syncExpansion.
    accounts();
    retranslate();
}

// Reads the present fault instead of being handed one, so several queued notices arriving late all
// end in the current state. Without a fault the text is emptied and the line takes no space.
void MainViewSidebar::showWriteFault()
{
    const std::optional<EmailDatabaseError> fault = m_view.viewModel().emailStore().database().writeFault();
    m_writeFault->setText(fault ? fault->description() : QString());
    m_writeFault->setAccessibleName(m_writeFault->text());
    m_writeFault->setHidden(!fault);
}

// Turns the no-account page into the fault page and back. The account button is hidden during a
// fault, and the retry timer is started only if idle, as a new start would reset its 3 seconds.
// Without a fault the texts are restored but the page is left alone: the accounts handler in the
// constructor chooses it.
void MainViewSidebar::showStorageFault()
{
    const std::optional<EmailDatabaseError> fault = m_view.viewModel().emailStore().database().fault();
    if (fault) {
        m_noAccount->setWordWrap(true);
        m_noAccount->setText(fault->description());
        m_addAccount->setVisible(false);
        m_body->setCurrentIndex(1);
        if (!m_storageCheck->isActive())
            m_storageCheck->start();
    } else {
        m_noAccount->setText(text(QStringLiteral("email.no.account")));
        m_addAccount->setVisible(true);
    }
}

// The title and subtitle are created empty and get their texts in retranslate, which also runs on
// a change of language.
QWidget *MainViewSidebar::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 18, 16, 12);
    row->setSpacing(12);
    auto *icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(QApplication::windowIcon().pixmap(36, 36));
    icon->setFixedSize(36, 36);
    row->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_title = plainLabel(QString(), header);
    QFont tf = m_title->font();
    tf.setPixelSize(16);
    tf.setWeight(QFont::DemiBold);
    m_title->setFont(tf);
    m_subtitle = plainLabel(QString(), header);
    m_subtitle->setFont(textStyleFont(TextStyle::caption));
    // A disabled label is drawn in the palette's disabled text colour, which follows the theme.
    m_subtitle->setEnabled(false);
    names->addWidget(m_title);
    names->addWidget(m_subtitle);
    row->addLayout(names, 1);
    return header;
}

// Needs m_body as parent, so it is called after the stack is created. Stretches of 1 above and 2
// below put a third of the free height over the content.
QWidget *MainViewSidebar::buildNoAccountPage()
{
    auto *empty = new QWidget(m_body);
    empty->setObjectName(QStringLiteral("noAccount"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto *emptyIcon = new QLabel(empty);
    setSymbolPixmap(emptyIcon, QStringLiteral("person.crop.circle.badge.plus"), 40);
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    m_noAccount = plainLabel(QString(), empty);
    m_noAccount->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_noAccount);
    m_addAccount = new QPushButton(empty);
    m_addAccount->setObjectName(QStringLiteral("addAccount"));
    m_addAccount->setDefault(true);
    emptyLayout->addWidget(m_addAccount, 0, Qt::AlignCenter);
    emptyLayout->addStretch(2);
    return empty;
}

QLabel *MainViewSidebar::buildVersionLabel()
{
    m_version = plainLabel(AppVersionManager::fullVersionString(), this);
    QFont mono(QStringLiteral("monospace"));
    // The style hint lets the font matcher pick some fixed-width font where no family of that name
    // is installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(10);
    m_version->setFont(mono);
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setContentsMargins(0, 6, 0, 6);
    m_version->setEnabled(false);
    return m_version;
}

void MainViewSidebar::connectExpansion()
{
    MainViewState *state = &m_view.state();
    // Expansion both ways: the tree follows the state, the user's toggles change it.
    connect(state, &MainViewState::expandedAccountIdsChanged, this, &MainViewSidebar::syncExpansion);
    connect(&m_view.viewModel(), &EmailViewModel::showEmptyFoldersChanged, this, &MainViewSidebar::syncExpansion);
    // Newly inserted rows start collapsed, so their expansion is applied again after each
    // insertion. The view connected to the model earlier, in setModel, and has therefore taken in
    // the new rows when this slot runs.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &MainViewSidebar::syncExpansion);
    // Writes a user's toggle back. Toggles made by syncExpansion are ignored through m_syncing,
    // and a value the state already holds is not set again, which stops the two directions from
    // answering each other. With A open in the state and B opened by hand, the set becomes A and
    // B, and the sync that follows finds nothing to change.
    auto toggled = [this, state](const QModelIndex &index, bool open) {
        if (m_syncing)
            return;
        const auto kind = Model::NodeKind(index.data(Model::NodeKindRole).toInt());
        if (kind == Model::NodeKind::account) {
            QSet<QUuid> ids = state->expandedAccountIds();
            const QUuid id = index.data(Model::AccountIdRole).toUuid();
            if (open == ids.contains(id))
                return;
            if (open)
                ids.insert(id);
            else
                ids.remove(id);
            state->setExpandedAccountIds(ids);
        } else if (index.data(Model::RowKindRole).toInt() == int(SidebarRowKind::emptyFolders)) {
            if (m_view.viewModel().showEmptyFolders() != open)
                m_view.viewModel().setShowEmptyFolders(open);
        }
    };
    connect(m_tree, &QTreeView::expanded, this, [toggled](const QModelIndex &i) { toggled(i, true); });
    connect(m_tree, &QTreeView::collapsed, this, [toggled](const QModelIndex &i) { toggled(i, false); });
}

// True for a storage fault as well as for an empty account list, since both use page 1.
bool MainViewSidebar::showsNoAccount() const
{
    return m_body->currentIndex() == 1;
}

// Makes the tree match the stored expansion: each account by its id, and every account's
// empty-folders group by the one shared flag. Rows already in the right state are left untouched.
void MainViewSidebar::syncExpansion()
{
    // setExpanded emits its signals at once, inside this loop. The flag keeps the handler from
    // writing a half-applied tree back into the state, and from changing the id set while it is
    // being read here.
    m_syncing = true;
    const QSet<QUuid> &ids = m_view.state().expandedAccountIds();
    const bool empties = m_view.viewModel().showEmptyFolders();
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const QModelIndex top = m_model->index(i, 0);
        if (Model::NodeKind(top.data(Model::NodeKindRole).toInt()) != Model::NodeKind::account)
            continue;
        const bool open = ids.contains(top.data(Model::AccountIdRole).toUuid());
        if (m_tree->isExpanded(top) != open)
            m_tree->setExpanded(top, open);
        const QModelIndex group = m_model->emptyFoldersIndex(top.data(Model::AccountIdRole).toUuid());
        if (group.isValid() && m_tree->isExpanded(group) != empties)
            m_tree->setExpanded(group, empties);
    }
    m_syncing = false;
}

// The common end of a mouse click and of Return, Enter or Space. Entries need no account and are
// handled first; the remaining rows do nothing when the model finds no account for them.
void MainViewSidebar::activate(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    MainViewState &state = m_view.state();
    QPointer<EmailView> view(&m_view);
    const auto kind = Model::NodeKind(index.data(Model::NodeKindRole).toInt());
    if (kind == Model::NodeKind::entry) {
        switch (SidebarEntryKind(index.data(Model::EntryKindRole).toInt())) {
        case SidebarEntryKind::compose:
            m_view.openCompose(ComposeType::newMessage());
            break;
        case SidebarEntryKind::actionInbox:
            state.setShowActionInbox(true);
            break;
        case SidebarEntryKind::followUpInbox:
            state.setShowFollowUpInbox(true);
            break;
        case SidebarEntryKind::notesInbox:
            state.setShowNotesInbox(true);
            break;
        case SidebarEntryKind::tagCloud:
            state.setShowTagCloud(true);
            break;
        }
        return;
    }
    const auto account = m_model->accountOf(index);
    if (!account)
        return;
    if (kind == Model::NodeKind::account) {
        MainViewNavigation::selectAllMessages(view, *account);
        return;
    }
    switch (SidebarRowKind(index.data(Model::RowKindRole).toInt())) {
    case SidebarRowKind::locked:
    case SidebarRowKind::allMessages:
        MainViewNavigation::selectAllMessages(view, *account);
        break;
    case SidebarRowKind::virtualFolder:
        MainViewNavigation::selectVirtualFolder(view, *account,
                                                EmailVirtualFolderKind(index.data(Model::VirtualFolderRole).toInt()));
        break;
    case SidebarRowKind::folder:
    case SidebarRowKind::emptyFolder:
        if (const auto folder = m_model->folderOf(index))
            MainViewNavigation::selectFolder(view, *account, *folder);
        break;
    case SidebarRowKind::emptyFolders:
        // Only the tree is toggled here. Its expanded or collapsed signal then carries the new
        // value to the view model through the handler in connectExpansion.
        m_tree->setExpanded(index, !m_tree->isExpanded(index));
        break;
    case SidebarRowKind::noFolders: {
        // Unlock, then select the account, then load its folders.
        auto retry = [](QPointer<EmailView> view, EmailAccount account) -> QCoro::Task<> {
            if (!view)
                co_return;
            auto unlocking = view->viewModel().unlockPrivateAccount(account.id);
            if (!co_await unlocking || !view)
                co_return;
            MainViewNavigation::selectAllMessages(view, account);
            auto loading = view->viewModel().loadFolders(account, false);
            co_await loading;
        };
        retry(view, *account);
        break;
    }
    case SidebarRowKind::loadingFolders:
        break;
    }
}

// Offers a menu only on the all-messages row and on the unread virtual folder. Both act on the
// whole account, so the command is the same from either.
void MainViewSidebar::showMenu(const QModelIndex &index, const QPoint &globalPos)
{
    if (!index.isValid())
        return;
    const auto rowKind = index.data(Model::RowKindRole).toInt();
    const bool allMessages = rowKind == int(SidebarRowKind::allMessages);
    const bool unread = rowKind == int(SidebarRowKind::virtualFolder) &&
        index.data(Model::VirtualFolderRole).toInt() == int(EmailVirtualFolderKind::unread);
    if (!allMessages && !unread)
        return;
    const auto account = m_model->accountOf(index);
    if (!account)
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sidebarMenu"));
    // popup returns at once while the menu stays open, so the menu lives on the heap and deletes
    // itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *markAll = menu->addAction(symbolIcon(QStringLiteral("envelope.open")),
                                       menuText(text(QStringLiteral("email.mark_all_as_read"))));
    markAll->setObjectName(QStringLiteral("markAllAsRead"));
    QPointer<EmailView> view(&m_view);
    // The action carries its own copy of the account, because the row it came from may be rebuilt
    // or removed while the menu is open. The view is held weakly for the same reason.
    const EmailAccount target = *account;
    connect(markAll, &QAction::triggered, this, [view, target] {
        if (!view)
            return;
        if (const auto &hook = mainViewActions().markAllMessagesAsRead)
            hook(view->viewModel(), target);
    });
    menu->popup(globalPos);
}

// Gives the keyboard what the mouse can do. Returning true keeps the tree from handling these keys
// too; the rest, such as the arrows, reach it unchanged. Without a current row both activate and
// showMenu return at once.
bool MainViewSidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            activate(m_tree->currentIndex());
            return true;
        }
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() & Qt::ShiftModifier)) {
            const QRect r = m_tree->visualRect(m_tree->currentIndex());
            // A keyboard request has no pointer position, so the menu opens at the middle of the
            // current row.
            showMenu(m_tree->currentIndex(), m_tree->viewport()->mapToGlobal(r.center()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Sets the texts once at the end of construction and again on each change of language. The plain
// no-account text goes in first so that a fault, if there is one, replaces it afterwards. The
// model is rebuilt because its row titles are translated too; being a diff, this keeps expansion
// and focus.
void MainViewSidebar::retranslate()
{
    m_title->setText(text(QStringLiteral("app.name")));
    m_subtitle->setText(text(QStringLiteral("email.sidebar.subtitle")));
    m_noAccount->setText(text(QStringLiteral("email.no.account")));
    m_addAccount->setText(text(QStringLiteral("email.add.account")));
    if (m_storageCheck)
        showStorageFault();
    if (m_writeFault)
        showWriteFault();
    m_model->rebuild();
}

void MainViewSidebar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void MainViewSidebar::paintEvent(QPaintEvent *)
{
    // The skin's sidebar gradient, top to bottom.
    const SkinColors colors = SkinColors::current();
    QPainter p(this);
    // At least two colours are needed, as the position is divided by the count less one. Three
    // colours land at 0, 0.5 and 1. With fewer nothing is painted here, and the widget's ordinary
    // background remains.
    if (colors.sidebarGradient.size() >= 2) {
        QLinearGradient g(rect().topLeft(), rect().bottomLeft());
        for (qsizetype i = 0; i < colors.sidebarGradient.size(); ++i)
            g.setColorAt(double(i) / double(colors.sidebarGradient.size() - 1), colors.sidebarGradient.at(i));
        p.fillRect(rect(), g);
    }
}

} // namespace orvelle::ui
