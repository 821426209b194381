#pragma once
// Pieces the follow-up, notes and action panels share: the locked-row rules; the header row with
// its symbol, title, count and OK button; the loading and empty pages of the stack; and the row
// delegate whose menu button is hit-tested on click. Main thread.
#include <QList>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class QAbstractListModel;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QUuid;

namespace orvelle {
class EmailStore;
class PrivateAccountGate;
} // namespace orvelle

namespace orvelle::ui {

// What a row of a locked private account shows in place of its content.
QString lockedRowText();

// Whether rows of the account must hide their content: locked, or no longer known to the store.
bool isRowAccountLocked(const EmailStore &store, const PrivateAccountGate &gate, const QUuid &accountId);

// A lock or unlock repaints every row (they keep their place); `rowCount` tells how many there are now.
void repaintRowsOnLockChange(QAbstractListModel *model, PrivateAccountGate &gate, std::function<int()> rowCount);

// The row at `row`, or none when out of range.
template<typename Row> std::optional<Row> rowAt(const QList<Row> &rows, int row)
{
    if (row < 0 || row >= rows.size())
        return std::nullopt;
    return rows[row];
}

struct InboxPanelHeader {
    QLabel *title = nullptr;
    QLabel *count = nullptr;
    QPushButton *ok = nullptr;
};

// Adds the header row and the rule under it to `layout`; the caller sets the texts.
InboxPanelHeader addInboxPanelHeader(QVBoxLayout *layout, QWidget *owner, const QString &symbol, int symbolSize);

// Adds the spinner page to `stack` and returns its caption, whose text the caller sets.
QLabel *addInboxLoadingPage(QStackedWidget *stack);

struct InboxEmptyPage {
    QLabel *icon = nullptr;
    QLabel *title = nullptr;
    QLabel *hint = nullptr;
};

// Adds the empty-state page (symbol, title, hint) to `stack`; the caller fills it.
InboxEmptyPage addInboxEmptyPage(QStackedWidget *stack);

// The height one line of text takes in `font`, Chinese, Japanese and Korean text included: their
// fallback font is taller than most Latin fonts, and a line boxed by the Latin font's height
// loses the feet of its characters.
int inboxLineHeight(const QFont &font);

// Paints one elided line after another, each below the last.
class InboxRowLines
{
public:
    InboxRowLines(QPainter *painter, int x, int right, int top) : m_painter(painter), m_x(x), m_right(right), m_y(top)
    {}
    void add(const QString &value, const QFont &font, const QColor &color);

private:
    QPainter *m_painter;
    int m_x;
    int m_right;
    int m_y;
};

class InboxRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int insetV = 4;
    static constexpr int insetH = 12;
    static constexpr int iconSize = 24;
    static constexpr int spacing = 10;
    static constexpr int menuSize = 20;

    // Where the row menu's button lies.
    static QRect menuRect(const QRect &row);

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

protected:
    // The round wash behind a row's symbol, whose top edge is at `top`.
    static void paintSymbolWash(QPainter *painter, const QRect &row, int top, QColor color);

Q_SIGNALS:
    void rowActivated(int row);
    // The menu button of a row, with its global position.
    void menuRequested(int row, QPoint globalPosition);
};

// Opens a row on a click or Return and its menu on the menu button or the context-menu key.
void connectInboxList(QListView *list, InboxRowDelegate *delegate, QObject *receiver,
                      const std::function<void(int row)> &open,
                      const std::function<void(int row, QPoint globalPosition)> &showMenu);

} // namespace orvelle::ui
