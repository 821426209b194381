/*
 * Supplies the pieces of an inbox panel: header, loading and empty pages, row text, menu button
 * and lock handling. The add functions build widgets into the caller's layout or stack and return
 * the parts whose text the caller sets, while Qt parents own them. For a row, painting and hit
 * testing both take the button's place from menuRect, and InboxRowLines stacks text using heights
 * from inboxLineHeight. The delegate turns mouse releases into signals, and connectInboxList leads
 * those and the keyboard to the same two callbacks.
 */
#include "ui/followup/inbox_panel_parts.h"

#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

namespace orvelle::ui {

QString lockedRowText()
{
    return text(QStringLiteral("private.locked.row"), QStringLiteral("🔒 隐私邮箱已锁定"));
}

bool isRowAccountLocked(const EmailStore &store, const PrivateAccountGate &gate, const QUuid &accountId)
{
    // Without an installed gate no row counts as locked, not even one whose account is unknown.
    if (!gate.isInstalled())
        return false;
    const auto account = store.account(accountId);
    // With a gate, an account the store cannot find counts as locked, so its message stays hidden
    // rather than shown by mistake.
    return !account || gate.isLocked(*account);
}

void repaintRowsOnLockChange(QAbstractListModel *model, PrivateAccountGate &gate, std::function<int()> rowCount)
{
    // The model is the connection's context, so the connection ends with it and the lambda never
    // runs on a deleted model.
    QObject::connect(&gate, &PrivateAccountGate::lockStateChanged, model, [model, rowCount = std::move(rowCount)] {
        // An empty model is skipped, since count - 1 would be -1 and give an invalid index. With 3
        // rows the signal spans rows 0 to 2, and naming no roles marks all of them as changed.
        if (const int count = rowCount(); count > 0)
            Q_EMIT model->dataChanged(model->index(0), model->index(count - 1));
    });
}

InboxPanelHeader addInboxPanelHeader(QVBoxLayout *layout, QWidget *owner, const QString &symbol, int symbolSize)
{
    InboxPanelHeader parts;
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    auto *icon = plainLabel(QString(), owner);
    setSymbolPixmap(icon, symbol, symbolSize);
    header->addWidget(icon);
    parts.title = plainLabel(QString(), owner);
    parts.title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(parts.title);
    parts.count = plainLabel(QString(), owner);
    parts.count->setFont(textStyleFont(TextStyle::subheadline));
    parts.count->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(parts.count);
    // The stretch takes the spare width and pushes the button to the far edge.
    header->addStretch(1);
    parts.ok = new QPushButton(owner);
    header->addWidget(parts.ok);
    layout->addLayout(header);
    layout->addWidget(horizontalRule(owner));
    return parts;
}

QLabel *addInboxLoadingPage(QStackedWidget *stack)
{
    auto *loading = new QWidget(stack);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    auto *spinner = new QProgressBar(loading);
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel *caption = plainLabel(QString(), loading);
    caption->setFont(textStyleFont(TextStyle::caption));
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(caption);
    loadingLayout->addStretch(1);
    // Appends at the end of the stack, so the order in which callers add their pages decides each
    // page's index.
    stack->addWidget(loading);
    return caption;
}

InboxEmptyPage addInboxEmptyPage(QStackedWidget *stack)
{
    InboxEmptyPage parts;
    auto *empty = new QWidget(stack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    parts.icon = plainLabel(QString(), empty);
    parts.icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(parts.icon);
    parts.title = plainLabel(QString(), empty);
    parts.title->setAlignment(Qt::AlignCenter);
    parts.title->setFont(textStyleFont(TextStyle::headline));
    emptyLayout->addWidget(parts.title);
    parts.hint = plainLabel(QString(), empty);
    parts.hint->setAlignment(Qt::AlignCenter);
    // Lets a long translated hint break over several lines instead of widening the panel.
    parts.hint->setWordWrap(true);
    parts.hint->setFont(textStyleFont(TextStyle::subheadline));
    parts.hint->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(parts.hint);
    emptyLayout->addStretch(1);
    stack->addWidget(empty);
    return parts;
}

int inboxLineHeight(const QFont &font)
{
    // Laying out text for each painted line would be costly, so each font is measured once. The
    // table has no lock and belongs to the main thread.
    static QHash<QString, int> heights;
    const QString key = font.key();
    if (const auto it = heights.constFind(key); it != heights.constEnd())
        return *it;
    // Latin, Han, kana and hangul on one line: the layout takes the tallest of the fonts it uses.
    QTextLayout layout(QStringLiteral("Ag\u4E2D\u3042\uD55C"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the sample stays on one line; a narrower width could break it and leave
    // some scripts unmeasured.
    line.setLineWidth(100000);
    layout.endLayout();
    // Rounded up so that no glyph is cut: metrics of 16 and a laid-out line of 18.4 give 19. The
    // plain metrics win when they are larger.
    const int height = std::max(QFontMetrics(font).height(), int(std::ceil(line.height())));
    heights.insert(key, height);
    return height;
}

void InboxRowLines::add(const QString &value, const QFont &font, const QColor &color)
{
    const QFontMetrics fm(font);
    const int height = inboxLineHeight(font);
    m_painter->setFont(font);
    m_painter->setPen(color);
    // Elided to the same width as the rectangle, so the text ends in an ellipsis and not in a cut
    // letter.
    m_painter->drawText(QRect(m_x, m_y, m_right - m_x, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        fm.elidedText(value, Qt::ElideRight, m_right - m_x));
    // Moves on even when the value was empty, which keeps later lines in place. A line of height
    // 15 starting at 20 puts the next one at 39, matching the gap of 4 in the delegate's height.
    m_y += height + 4;
}

QRect InboxRowDelegate::menuRect(const QRect &row)
{
    // QRect::right() is the last pixel inside: a row from 0 with width 300 gives 299, so the
    // button ends at 298 - insetH. Painting and clicks both use this rectangle, so moving it here
    // moves both.
    return QRect(row.right() - insetH - menuSize, row.top() + insetV + 2, menuSize, menuSize);
}

void InboxRowDelegate::paintSymbolWash(QPainter *painter, const QRect &row, int top, QColor color)
{
    // Drawn after the icon, so the low opacity is what keeps the symbol visible through the
    // colour.
    color.setAlphaF(0.18);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    // Two pixels larger than the icon on each side, hence the offset of 2 and the added 4.
    painter->drawEllipse(QRect(row.left() + insetH - 2, top - 2, iconSize + 4, iconSize + 4));
}

bool InboxRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        // Acts on the release, and only inside the row, so letting go of the button elsewhere
        // opens nothing.
        if (mouse->button() == Qt::LeftButton && option.rect.contains(at)) {
            if (menuRect(option.rect).contains(at))
                Q_EMIT menuRequested(index.row(), mouse->globalPosition().toPoint());
            else
                Q_EMIT rowActivated(index.row());
            // Reports the release as handled; other events and buttons take the base class's path.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void connectInboxList(QListView *list, InboxRowDelegate *delegate, QObject *receiver,
                      const std::function<void(int row)> &open,
                      const std::function<void(int row, QPoint globalPosition)> &showMenu)
{
    // Both callbacks are copied into the connections, so the caller's function objects may go
    // away; the connections end with the receiver.
    QObject::connect(delegate, &InboxRowDelegate::rowActivated, receiver, open);
    QObject::connect(delegate, &InboxRowDelegate::menuRequested, receiver, showMenu);
    // The keyboard reaches a row too: Return opens it, the context-menu key opens its menu.
    QObject::connect(list, &QListView::activated, receiver, [open](const QModelIndex &index) { open(index.row()); });
    // Makes the list emit a signal in place of a context menu event, which covers the right mouse
    // button as well as the key.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, receiver, [list, showMenu](const QPoint &at) {
        const QModelIndex index = list->indexAt(at);
        // Below the last row there is no index, and no menu opens. The point is in viewport
        // coordinates, so the viewport maps it to the screen.
        if (index.isValid())
            showMenu(index.row(), list->viewport()->mapToGlobal(at));
    });
}

} // namespace orvelle::ui
