#include "ui/followup/notes_inbox_view.h"

#include "followup/follow_up_presenters.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
constexpr int kInsetV = 4;
constexpr int kInsetH = 12;
constexpr int kIcon = 24;
constexpr int kSpacing = 10;
constexpr int kMenu = 20;
const QColor kIndigo(88, 86, 214);

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QString lockedText()
{
    return text(QStringLiteral("private.locked.row"), QStringLiteral("🔒 隐私邮箱已锁定"));
}

// The first `lines` lines of the note; each line is elided on its own.
QStringList noteLines(const QString &note, int lines)
{
    return note.split(QLatin1Char('\n')).mid(0, lines);
}
} // namespace

NotesInboxModel::NotesInboxModel(EmailStore &store, PrivateAccountGate &gate, QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_gate(gate)
{
    connect(&m_gate, &PrivateAccountGate::lockStateChanged, this, [this] {
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    });
}

void NotesInboxModel::setRows(QList<NotedMessageSummary> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

std::optional<NotedMessageSummary> NotesInboxModel::summaryAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows[row];
}

bool NotesInboxModel::isLocked(const QUuid &accountId) const
{
    if (!m_gate.isInstalled())
        return false;
    const auto account = m_store.account(accountId);
    return !account || m_gate.isLocked(*account);
}

int NotesInboxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NotesInboxModel::data(const QModelIndex &index, int role) const
{
    const auto s = summaryAt(index.row());
    if (!s)
        return {};
    const bool locked = isLocked(s->accountId);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (locked)
            return lockedText();
        return s->subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : s->subject;
    case senderRole:
        return locked ? QString() : (s->senderName.isEmpty() ? s->senderEmail : s->senderName);
    case noteRole:
        return locked ? QString() : s->note;
    case dateRole:
        return QLocale().toString(s->updatedAt.toLocalTime(), QLocale::ShortFormat);
    case lockedRole:
        return locked;
    case idRole:
        return QVariant::fromValue(s->messageId);
    default:
        return {};
    }
}

QRect NotesInboxDelegate::menuRect(const QRect &row)
{
    return QRect(row.right() - kInsetH - kMenu, row.top() + kInsetV + 2, kMenu, kMenu);
}

QSize NotesInboxDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFontMetrics subject(textStyleFont(TextStyle::subheadline));
    const QFontMetrics caption(textStyleFont(TextStyle::caption));
    const QFontMetrics caption2(textStyleFont(TextStyle::caption2));
    return QSize(option.rect.width(),
                 kInsetV * 2 + 4 + subject.height() + 4 + caption.height() * 3 + 12 + caption2.height() + 4);
}

void NotesInboxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QPalette &palette = option.palette;
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    painter->save();
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, palette.color(QPalette::AlternateBase));
    const int top = option.rect.top() + kInsetV + 2;
    QColor wash = kIndigo;
    wash.setAlphaF(0.18);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(wash);
    painter->drawEllipse(QRect(option.rect.left() + kInsetH - 2, top - 2, kIcon + 4, kIcon + 4));
    symbolIcon(QStringLiteral("note.text")).paint(painter, QRect(option.rect.left() + kInsetH, top, kIcon, kIcon));

    const int x = option.rect.left() + kInsetH + kIcon + kSpacing;
    const int right = menuRect(option.rect).left() - kSpacing;
    int y = top;
    const auto line = [&](const QString &value, const QFont &font, const QColor &color) {
        const QFontMetrics fm(font);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(QRect(x, y, right - x, fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          fm.elidedText(value, Qt::ElideRight, right - x));
        y += fm.height() + 4;
    };
    QFont subjectFont = textStyleFont(TextStyle::subheadline);
    subjectFont.setWeight(QFont::Medium);
    line(index.data(Qt::DisplayRole).toString(), subjectFont, palette.color(QPalette::Text));
    const QFont caption = textStyleFont(TextStyle::caption);
    line(index.data(NotesInboxModel::senderRole).toString(), caption, secondary);
    QColor noteColor = palette.color(QPalette::Text);
    noteColor.setAlphaF(0.8);
    for (const QString &noteLine : noteLines(index.data(NotesInboxModel::noteRole).toString(), 2))
        line(noteLine, caption, noteColor);
    QColor tertiary = secondary;
    tertiary.setAlphaF(0.7);
    line(index.data(NotesInboxModel::dateRole).toString(), textStyleFont(TextStyle::caption2), tertiary);
    symbolIcon(QStringLiteral("ellipsis.circle")).paint(painter, menuRect(option.rect));
    painter->restore();
}

bool NotesInboxDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        if (mouse->button() == Qt::LeftButton && option.rect.contains(at)) {
            if (menuRect(option.rect).contains(at))
                Q_EMIT menuRequested(index.row(), mouse->globalPosition().toPoint());
            else
                Q_EMIT rowActivated(index.row());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

NotesInboxView::NotesInboxView(EmailInternalNoteService &notes, EmailStore &store, PrivateAccountGate &gate,
                               QWidget *parent)
    : QWidget(parent), m_notes(notes)
{
    setMinimumSize(minimumPanelSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    auto *icon = plainLabel(QString(), this);
    icon->setPixmap(symbolIcon(QStringLiteral("note.text")).pixmap(22, 22));
    header->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("notes.inbox.title"), QStringLiteral("内部备注")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    m_count = plainLabel(QString(), this);
    m_count->setFont(textStyleFont(TextStyle::subheadline));
    m_count->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_count);
    header->addStretch(1);
    m_ok = new QPushButton(text(QStringLiteral("common.ok")), this);
    m_ok->setAccessibleName(m_ok->text());
    connect(m_ok, &QPushButton::clicked, this, &NotesInboxView::dismissRequested);
    header->addWidget(m_ok);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 8, 16, 8);
    searchRow->setSpacing(6);
    auto *glass = plainLabel(QString(), this);
    glass->setPixmap(symbolIcon(QStringLiteral("magnifyingglass")).pixmap(14, 14));
    searchRow->addWidget(glass);
    m_search = new QLineEdit(this);
    m_search->setFrame(false);
    m_search->setPlaceholderText(text(QStringLiteral("notes.inbox.search"), QStringLiteral("搜索备注…")));
    m_search->setAccessibleName(m_search->placeholderText());
    searchRow->addWidget(m_search, 1);
    m_clearSearch = new QToolButton(this);
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    m_clearSearch->setAccessibleName(text(QStringLiteral("common.clear"), QStringLiteral("清除")));
    m_clearSearch->setVisible(false);
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);
    searchRow->addWidget(m_clearSearch);
    layout->addLayout(searchRow);
    layout->addWidget(divider(this));

    m_stack = new QStackedWidget(this);
    auto *loading = new QWidget(m_stack);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    auto *spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel *loadingText = plainLabel(text(QStringLiteral("notes.inbox.loading"), QStringLiteral("正在加载…")), loading);
    loadingText->setFont(textStyleFont(TextStyle::caption));
    loadingText->setForegroundRole(QPalette::PlaceholderText);
    loadingText->setAlignment(Qt::AlignCenter);
    loadingLayout->addWidget(loadingText);
    loadingLayout->addStretch(1);
    m_stack->addWidget(loading);

    auto *empty = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto *emptyIcon = plainLabel(QString(), empty);
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyIcon->setPixmap(symbolIcon(QStringLiteral("note.text")).pixmap(40, 40));
    emptyLayout->addWidget(emptyIcon);
    QLabel *emptyTitle = plainLabel(text(QStringLiteral("notes.inbox.empty"), QStringLiteral("暂无备注")), empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setFont(textStyleFont(TextStyle::headline));
    emptyLayout->addWidget(emptyTitle);
    QLabel *emptyHint = plainLabel(
        text(QStringLiteral("notes.inbox.empty.hint"), QStringLiteral("在邮件详情中添加内部备注，这里就会显示。")),
        empty);
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setWordWrap(true);
    emptyHint->setFont(textStyleFont(TextStyle::subheadline));
    emptyHint->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch(1);
    m_stack->addWidget(empty);

    m_model = new NotesInboxModel(store, gate, this);
    m_list = new QListView(m_stack);
    m_list->setModel(m_model);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    auto *delegate = new NotesInboxDelegate(m_list);
    m_list->setItemDelegate(delegate);
    connect(delegate, &NotesInboxDelegate::rowActivated, this, [this](int row) {
        if (const auto s = m_model->summaryAt(row))
            Q_EMIT messageSelected(s->messageId);
    });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) {
        if (const auto s = m_model->summaryAt(index.row()))
            Q_EMIT messageSelected(s->messageId);
    });
    connect(delegate, &NotesInboxDelegate::menuRequested, this, &NotesInboxView::showMenu);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_list->indexAt(at);
        if (index.isValid())
            showMenu(index.row(), m_list->viewport()->mapToGlobal(at));
    });
    m_stack->addWidget(m_list);
    layout->addWidget(m_stack, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(&gate, &PrivateAccountGate::lockStateChanged, this, [this] { refresh(); });
    refresh();
}

QList<NotedMessageSummary> NotesInboxView::filteredSummaries() const
{
    return filteredNoteSummaries(m_summaries, m_search->text(),
                                 [this](const QUuid &accountId) { return m_model->isLocked(accountId); });
}

void NotesInboxView::refresh()
{
    m_count->setText(QStringLiteral("(%1)").arg(m_summaries.size()));
    m_clearSearch->setVisible(!m_search->text().isEmpty());
    const QList<NotedMessageSummary> rows = filteredSummaries();
    m_model->setRows(rows);
    if (m_isLoading)
        m_stack->setCurrentIndex(0);
    else
        m_stack->setCurrentIndex(rows.isEmpty() ? 1 : 2);
}

int NotesInboxView::shownState() const
{
    return m_stack->currentIndex();
}

void NotesInboxView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted) {
        m_loadStarted = true;
        load();
    }
}

QCoro::Task<> NotesInboxView::load()
{
    QPointer<NotesInboxView> self(this);
    m_isLoading = true;
    refresh();
    auto reading = m_notes.notedMessages();
    QList<NotedMessageSummary> list = co_await reading;
    if (!self)
        co_return;
    m_summaries = std::move(list);
    m_isLoading = false;
    refresh();
    Q_EMIT loaded();
}

QCoro::Task<> NotesInboxView::clearNote(NotedMessageSummary summary)
{
    QPointer<NotesInboxView> self(this);
    // The service reads the stored row when the message's folder is not loaded.
    auto clearing = m_notes.clearNote(summary.messageId);
    const bool cleared = co_await clearing;
    if (!self || !cleared)
        co_return;
    auto loading = load();
    co_await loading;
}

void NotesInboxView::showMenu(int row, QPoint globalPosition)
{
    const auto summary = m_model->summaryAt(row);
    if (!summary)
        return;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *action = menu->addAction(symbolIcon(QStringLiteral("trash")),
                                      menuText(text(QStringLiteral("notes.inbox.clear"), QStringLiteral("清除备注"))));
    connect(action, &QAction::triggered, this, [this, s = *summary] { clearNote(s); });
    menu->popup(globalPosition);
}

void NotesInboxView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_ok->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
