/*
 * Lists stored per-key image choices in a searchable dialog and deletes them one by one or all
 * together. The dialog works on its own copy of the map: each change of the search text filters
 * that copy into the model, and the delegate paints the resulting rows. A click on a row's trash
 * symbol travels from the delegate through a callback to the dialog, since no child widget exists
 * per row. Both ways of deleting follow one order: the store, the copy, the visible rows, then the
 * signal that carries the new map.
 */
#include "ui/settings/email/image_preferences_manager_view.h"

#include "rules/email_image_display_preferences.h"
#include "ui/common/search_field.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/email/confirm_box.h"
#include "viewmodel/email_settings_logic.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {

constexpr int kRowHeight = 52;
constexpr int kTrash = 20;

// Shared by painting, clicking and the tooltip, so the symbol and its hit area cannot drift apart.
// For a row at 0,0 that is 400 wide and 52 high, right() is 399, so the square starts at x = 399 -
// 12 - 20 = 367 and y = (52 - 20) / 2 = 16.
QRect trashRect(const QRect &row)
{
    return QRect(row.right() - 12 - kTrash, row.top() + (row.height() - kTrash) / 2, kTrash, kTrash);
}

// Paints a row (key, then "显示图片"/"不显示图片" with its symbol) and its delete button.
class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(std::function<void(const QString &)> onDelete, QObject *parent)
        : QStyledItemDelegate(parent), m_onDelete(std::move(onDelete))
    {}

    // The height is the same for every row, which the list's uniform item sizes rely on.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {400, kRowHeight}; }

    // Draws the style's item panel first, so selection and hover look native, then the two text
    // lines and the symbols over it. save() and restore() keep the font and pen changes from
    // leaking into the next row.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear();
        QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, option.widget);
        const QRect r = option.rect.adjusted(12, 6, -12, -6);
        const bool show = index.data(ImagePreferencesModel::showRole).toBool();
        p->save();
        const QFont sub = textStyleFont(TextStyle::subheadline);
        const QFont caption = textStyleFont(TextStyle::caption);
        p->setFont(sub);
        p->setPen(option.palette.color(QPalette::Text));
        const QFontMetrics sm(sub);
        // The key gives up the trash width plus a 12 pixel gap: in a 400 wide row r is 376 wide,
        // leaving 344 for text. Eliding in the middle keeps both ends of a long key readable.
        p->drawText(QRect(r.left(), r.top(), r.width() - kTrash - 12, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(index.data(ImagePreferencesModel::keyRole).toString(), Qt::ElideMiddle,
                                  r.width() - kTrash - 12));
        const int y = r.top() + sm.height() + 4;
        const int ch = QFontMetrics(caption).height();
        symbolIcon(show ? QStringLiteral("photo.fill") : QStringLiteral("photo")).paint(p, QRect(r.left(), y, ch, ch));
        p->setFont(caption);
        p->setPen(option.palette.color(QPalette::PlaceholderText));
        p->drawText(QRect(r.left() + ch + 4, y, r.width(), ch), Qt::AlignLeft | Qt::AlignVCenter,
                    show ? text(QStringLiteral("显示图片")) : text(QStringLiteral("不显示图片")));
        symbolIcon(QStringLiteral("trash")).paint(p, trashRect(option.rect));
        p->restore();
    }

    // The trash symbol is only painted, so its click is recognised here, on release inside the
    // same rectangle. Returning true tells the view that the event is used up; everything else
    // returns false and stays with the view.
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (trashRect(option.rect).contains(mouse->position().toPoint())) {
                // The callback resets the model, which invalidates index. The key is therefore
                // read into its own string before the call, and index must not be used after it.
                m_onDelete(index.data(ImagePreferencesModel::keyRole).toString());
                return true;
            }
        }
        return false;
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // Returning true stops the default tooltip handling. Elsewhere in the row the base class
        // asks the model for a tooltip, and the model has none to give.
        if (trashRect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), text(QStringLiteral("删除此偏好设置")), view);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    std::function<void(const QString &)> m_onDelete;
};

void defaultConfirm(QWidget *parent, QString message, std::function<void(bool)> answer)
{
    openConfirmBox(parent, text(QStringLiteral("图片显示偏好")), message, std::move(answer));
}

} // namespace

// Replaces all rows as a model reset, so indexes held from before are invalid afterwards. The swap
// has to stay between the begin and end calls for attached views to remain consistent.
void ImagePreferencesModel::setRows(QList<QPair<QString, bool>> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int ImagePreferencesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

// The key also answers the display and accessible text roles, so assistive tools can read a row
// although its text is painted by hand. Unknown roles and rows past the end give an empty variant.
QVariant ImagePreferencesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case keyRole:
        return row.first;
    case showRole:
        return row.second;
    default:
        return {};
    }
}

// Takes the map by value, so later edits change only this dialog's copy; the caller learns of them
// through the signal. The store is kept by reference.
ImagePreferencesManagerView::ImagePreferencesManagerView(EmailImageDisplayPreferences &store,
                                                         QMap<QString, bool> preferences, QWidget *parent)
    : QDialog(parent), m_store(store), m_preferences(std::move(preferences)), m_confirm(defaultConfirm)
{
    setObjectName(QStringLiteral("imagePreferencesManager"));
    setWindowTitle(text(QStringLiteral("图片显示偏好")));
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 500);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(16, 12, 16, 16);
    v->setSpacing(10);
    auto *bar = new QHBoxLayout;
    m_done = new QPushButton(text(QStringLiteral("完成")), this);
    m_done->setObjectName(QStringLiteral("imagePreferencesDone"));
    QLabel *title = plainLabel(windowTitle(), this);
    title->setFont(textStyleFont(TextStyle::headline));
    m_clearAll = new QPushButton(text(QStringLiteral("清除全部")), this);
    m_clearAll->setObjectName(QStringLiteral("imagePreferencesClearAll"));
    // Push buttons in a dialog are auto-default, so Enter in the search field would otherwise
    // press one of them.
    for (QPushButton *b : {m_done, m_clearAll})
        b->setAutoDefault(false);
    bar->addWidget(m_done);
    bar->addStretch();
    bar->addWidget(title);
    bar->addStretch();
    bar->addWidget(m_clearAll);
    v->addLayout(bar);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("imagePreferencesSearch"));
    m_search->setPlaceholderText(text(QStringLiteral("搜索邮箱地址或域名")));
    m_search->setAccessibleName(m_search->placeholderText());
    makeSearchField(m_search);
    v->addWidget(m_search);

    m_stack = new QStackedWidget(this);
    m_model = new ImagePreferencesModel(this);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("imagePreferencesList"));
    m_list->setModel(m_model);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    // The list owns the delegate, and the list is a descendant of this dialog, so the captured
    // pointer stays valid while clicks can arrive.
    m_list->setItemDelegate(new RowDelegate([this](const QString &key) { removeEntry(key); }, m_list));
    m_list->setAccessibleName(windowTitle());
    auto *empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("imagePreferencesEmpty"));
    auto *e = new QVBoxLayout(empty);
    e->addStretch();
    auto *photo = new QLabel(empty);
    photo->setTextFormat(Qt::PlainText);
    setSymbolPixmap(photo, QStringLiteral("photo.fill"), 48);
    photo->setAlignment(Qt::AlignCenter);
    e->addWidget(photo);
    QLabel *none = plainLabel(text(QStringLiteral("暂无已保存的偏好设置")), empty);
    none->setFont(textStyleFont(TextStyle::headline));
    none->setForegroundRole(QPalette::PlaceholderText);
    none->setAlignment(Qt::AlignCenter);
    e->addWidget(none);
    QLabel *hint = plainLabel(text(QStringLiteral("当您在邮件中选择\"记住此选择\"时，偏好设置会显示在这里")), empty);
    hint->setFont(textStyleFont(TextStyle::caption));
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    e->addWidget(hint);
    e->addStretch();
    // The order of these two calls fixes the page numbers used elsewhere: 0 is the list, 1 the
    // empty page.
    m_stack->addWidget(m_list);
    m_stack->addWidget(empty);
    v->addWidget(m_stack, 1);

    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_clearAll, &QPushButton::clicked, this, &ImagePreferencesManagerView::clearAll);
    connect(m_search, &QLineEdit::textChanged, this, &ImagePreferencesManagerView::refresh);
    // Fills the list for the first time; it needs the search field, model, stack and clear button
    // to exist already.
    refresh();
}

bool ImagePreferencesManagerView::showsEmptyState() const
{
    return m_stack->currentIndex() == 1;
}

QStringList ImagePreferencesManagerView::listedKeys() const
{
    QStringList keys;
    for (int i = 0; i < m_model->rowCount(); ++i)
        keys << m_model->index(i).data(ImagePreferencesModel::keyRole).toString();
    return keys;
}

// Rows and page follow the filtered result, while the clear button follows the whole map. With
// three choices and a search that matches none, the empty page shows and the button stays visible.
void ImagePreferencesManagerView::refresh()
{
    const auto rows = settings::filteredImagePreferences(m_preferences, m_search->text());
    m_model->setRows(rows);
    m_stack->setCurrentIndex(rows.isEmpty() ? 1 : 0);
    m_clearAll->setVisible(!m_preferences.isEmpty());
}

// Listeners are told last, so a handler that reads this dialog already sees the entry gone from
// both the map and the list.
void ImagePreferencesManagerView::removeEntry(const QString &key)
{
    m_store.removeEntry(key);
    m_preferences.remove(key);
    refresh();
    Q_EMIT preferencesChanged(m_preferences);
}

void ImagePreferencesManagerView::clearAll()
{
    // The answer may arrive after the dialog is destroyed, so the callback holds a guarded pointer
    // and does nothing once it is null. A yes clears every choice, including those the current
    // search hides.
    QPointer<ImagePreferencesManagerView> self(this);
    m_confirm(this, text(QStringLiteral("清除所有图片显示偏好？")), [self](bool yes) {
        if (!self || !yes)
            return;
        self->m_store.removeAll();
        self->m_preferences.clear();
        self->refresh();
        Q_EMIT self->preferencesChanged(self->m_preferences);
    });
}

} // namespace orvelle::ui
