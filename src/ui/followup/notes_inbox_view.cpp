/*
 * Lists the messages that carry a note and lets the user search them, open one or clear its note.
 * The view owns the full list, read from the note service by coroutines; refresh filters it into
 * the model and picks the page of the stack. The model asks for the lock state whenever a row is
 * read, and the delegate measures and paints what the model returns. The first show starts the
 * first load; later store changes are read quietly, and clearing a note loads again with the
 * spinner.
 */
#include "ui/followup/notes_inbox_view.h"

#include "followup/follow_up_presenters.h"
#include "platform/timing.h"
#include "receive/private_account_gate.h"
#include "store/email_store.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/followup/inbox_panel_parts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Taken from the base delegate, whose menuRect places the button, so the text painted here and the
// button keep the same margins.
constexpr int kInsetV = InboxRowDelegate::insetV;
constexpr int kInsetH = InboxRowDelegate::insetH;
constexpr int kIcon = InboxRowDelegate::iconSize;
constexpr int kSpacing = InboxRowDelegate::spacing;
const QColor kIndigo(88, 86, 214);

// The first `lines` lines of the note; each line is elided on its own.
QStringList noteLines(const QString &note, int lines)
{
    // "a\nb\nc" with two lines gives "a" and "b". An empty note still gives one empty line, so a
    // row without note text, a locked one included, keeps room for one.
    return note.split(QLatin1Char('\n')).mid(0, lines);
}
} // namespace

NotesInboxModel::NotesInboxModel(EmailStore &store, PrivateAccountGate &gate, QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_gate(gate)
{
    // The count is asked for through the lambda at each lock change, since setRows may have
    // replaced the rows by then.
    repaintRowsOnLockChange(this, m_gate, [this] { return int(m_rows.size()); });
}

void NotesInboxModel::setRows(QList<NotedMessageSummary> rows)
{
    // A full reset: indexes into the old rows become invalid and the list view drops its
    // selection, which is why reloadInPlace avoids calling this for an unchanged list.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

std::optional<NotedMessageSummary> NotesInboxModel::summaryAt(int row) const
{
    return rowAt(m_rows, row);
}

bool NotesInboxModel::isLocked(const QUuid &accountId) const
{
    return isRowAccountLocked(m_store, m_gate, accountId);
}

int NotesInboxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NotesInboxModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, which summaryAt turns into none, so it ends as an empty
    // variant.
    const auto s = summaryAt(index.row());
    if (!s)
        return {};
    // Worked out at each read and not stored with the row, so a repaint after a lock change is
    // enough to hide or show the content.
    const bool locked = isLocked(s->accountId);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (locked)
            return lockedRowText();
        return s->subject.isEmpty() ? text(QStringLiteral("email.no.subject")) : s->subject;
    case senderRole:
        return locked ? QString() : (s->senderName.isEmpty() ? s->senderEmail : s->senderName);
    case noteRole:
        return locked ? QString() : s->note;
    case dateRole:
        // Given for locked rows too: the date and the message id are not blanked, unlike subject,
        // sender and note.
        return QLocale().toString(s->updatedAt.toLocalTime(), QLocale::ShortFormat);
    case lockedRole:
        return locked;
    case idRole:
        return QVariant::fromValue(s->messageId);
    default:
        return {};
    }
}

QSize NotesInboxDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // These fonts must match the ones paint uses, weight included, or the painted lines no longer
    // fit the height reported here.
    QFont subjectFont = textStyleFont(TextStyle::subheadline);
    subjectFont.setWeight(QFont::Medium);
    const int subject = inboxLineHeight(subjectFont);
    const int caption = inboxLineHeight(textStyleFont(TextStyle::caption));
    const int caption2 = inboxLineHeight(textStyleFont(TextStyle::caption2));
    // The sender and the note's lines as painted (at most two), so rows are as tall as what they
    // show and every row is spaced alike. No width of its own, as the other inbox rows.
    const int lines = 1 + int(noteLines(index.data(NotesInboxModel::noteRole).toString(), 2).size());
    return QSize(0, kInsetV * 2 + 4 + subject + 4 + (caption + 4) * lines + caption2 + 4);
}

void NotesInboxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QPalette &palette = option.palette;
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // The view hands the same painter to one row after another, so pen, font and brush changes
    // must be undone before returning.
    painter->save();
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, palette.color(QPalette::AlternateBase));
    const int top = option.rect.top() + kInsetV + 2;
    paintSymbolWash(painter, option.rect, top, kIndigo);
    symbolIcon(QStringLiteral("note.text")).paint(painter, QRect(option.rect.left() + kInsetH, top, kIcon, kIcon));

    // Text runs from right of the symbol to just before the menu button: in a row starting at 0, x
    // is 12 + 24 + 10 = 46. Longer lines are elided at `right` and do not run under the button.
    const int x = option.rect.left() + kInsetH + kIcon + kSpacing;
    const int right = menuRect(option.rect).left() - kSpacing;
    InboxRowLines lines(painter, x, right, top);
    QFont subjectFont = textStyleFont(TextStyle::subheadline);
    subjectFont.setWeight(QFont::Medium);
    lines.add(index.data(Qt::DisplayRole).toString(), subjectFont, palette.color(QPalette::Text));
    const QFont caption = textStyleFont(TextStyle::caption);
    lines.add(index.data(NotesInboxModel::senderRole).toString(), caption, secondary);
    QColor noteColor = palette.color(QPalette::Text);
    noteColor.setAlphaF(0.8);
    for (const QString &noteLine : noteLines(index.data(NotesInboxModel::noteRole).toString(), 2))
        lines.add(noteLine, caption, noteColor);
    QColor tertiary = secondary;
    tertiary.setAlphaF(0.7);
    lines.add(index.data(NotesInboxModel::dateRole).toString(), textStyleFont(TextStyle::caption2), tertiary);
    symbolIcon(QStringLiteral("ellipsis.circle")).paint(painter, menuRect(option.rect));
    painter->restore();
}

NotesInboxView::NotesInboxView(EmailInternalNoteService &notes, EmailStore &store, PrivateAccountGate &gate,
                               QWidget *parent)
    : QWidget(parent), m_notes(notes)
{
    setMinimumSize(minimumPanelSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const InboxPanelHeader header = addInboxPanelHeader(layout, this, QStringLiteral("note.text"), 22);
    header.title->setText(text(QStringLiteral("notes.inbox.title"), QStringLiteral("内部备注")));
    m_count = header.count;
    m_ok = header.ok;
    m_ok->setText(text(QStringLiteral("common.ok")));
    m_ok->setAccessibleName(m_ok->text());
    connect(m_ok, &QPushButton::clicked, this, &NotesInboxView::dismissRequested);

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 8, 16, 8);
    searchRow->setSpacing(6);
    auto *glass = plainLabel(QString(), this);
    setSymbolPixmap(glass, QStringLiteral("magnifyingglass"), 14);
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
    layout->addWidget(horizontalRule(this));

    // The order in which pages are added sets their indexes, which refresh and shownState rely on:
    // loading 0, empty 1, list 2.
    m_stack = new QStackedWidget(this);
    addInboxLoadingPage(m_stack)->setText(text(QStringLiteral("notes.inbox.loading"), QStringLiteral("正在加载…")));
    const InboxEmptyPage empty = addInboxEmptyPage(m_stack);
    setSymbolPixmap(empty.icon, QStringLiteral("note.text"), 40);
    empty.title->setText(text(QStringLiteral("notes.inbox.empty"), QStringLiteral("暂无备注")));
    empty.hint->setText(
        text(QStringLiteral("notes.inbox.empty.hint"), QStringLiteral("在邮件详情中添加内部备注，这里就会显示。")));

    m_model = new NotesInboxModel(store, gate, this);
    m_list = new QListView(m_stack);
    m_list->setModel(m_model);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // A row is as tall as its note's lines (one or two).
    m_list->setUniformItemSizes(false);
    auto *delegate = new NotesInboxDelegate(m_list);
    m_list->setItemDelegate(delegate);
    connectInboxList(
        m_list, delegate, this,
        [this](int row) {
            // The row is looked up again at click time; if it is out of range by then, nothing is
            // emitted.
            if (const auto s = m_model->summaryAt(row))
                Q_EMIT messageSelected(s->messageId);
        },
        [this](int row, QPoint globalPosition) { showMenu(row, globalPosition); });
    m_stack->addWidget(m_list);
    layout->addWidget(m_stack, 1);

    // Typing filters the summaries already in memory; the note service is not asked again.
    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    // The model's own repaint is not enough here: with a search active, a lock or unlock also
    // changes which rows match.
    connect(&gate, &PrivateAccountGate::lockStateChanged, this, [this] { refresh(); });
    // Notes written meanwhile (another window, the MCP process) show while the panel is open; a
    // run of store changes reads the list once.
    auto *soon = new timing::Debouncer(
        timing::Milliseconds(300),
        [this] {
            // Before the first show there is nothing to update, as showEvent will load; during a
            // load the spinner is up and its result is on the way.
            if (m_loadStarted && !m_isLoading)
                reloadInPlace();
        },
        this);
    connect(&store, &EmailStore::changed, soon, &timing::Debouncer::trigger);
    // Brings the count, the clear button and the page into line before anything is loaded: "(0)"
    // and the empty page.
    refresh();
}

QList<NotedMessageSummary> NotesInboxView::filteredSummaries() const
{
    return filteredNoteSummaries(m_summaries, m_search->text(),
                                 [this](const QUuid &accountId) { return m_model->isLocked(accountId); });
}

void NotesInboxView::refresh()
{
    // Counts all the notes, not the matches: with 12 notes and a search that finds none, the
    // header says (12) over the empty page.
    m_count->setText(QStringLiteral("(%1)").arg(m_summaries.size()));
    m_clearSearch->setVisible(!m_search->text().isEmpty());
    const QList<NotedMessageSummary> rows = filteredSummaries();
    m_model->setRows(rows);
    // Loading wins over the rows, so rows kept from an earlier load stay behind the spinner.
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
    // The view may be destroyed while the read is pending. The guard is checked after the await,
    // before any member is touched.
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
    // Emitted last, so listeners find the model filled and the right page shown.
    Q_EMIT loaded();
}

QCoro::Task<> NotesInboxView::reloadInPlace()
{
    QPointer<NotesInboxView> self(this);
    auto reading = m_notes.notedMessages();
    QList<NotedMessageSummary> list = co_await reading;
    // Three reasons to drop the result: the view is gone; a full load has started and will bring
    // its own list; or nothing changed, and a model reset would cost the user the selection for
    // nothing.
    if (!self || self->m_isLoading || list == self->m_summaries)
        co_return;
    self->m_summaries = std::move(list);
    self->refresh();
}

// Takes the summary by value, since the coroutine outlives the menu action that started it.
QCoro::Task<> NotesInboxView::clearNote(NotedMessageSummary summary)
{
    QPointer<NotesInboxView> self(this);
    // The service reads the stored row when the message's folder is not loaded.
    auto clearing = m_notes.clearNote(summary.messageId);
    const bool cleared = co_await clearing;
    // When the service reports that nothing was cleared, the list stays as it is and no load runs.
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
    // The action holds a copy of the summary, not the row number: popup returns at once, and a
    // reload may move the rows while the menu is open. The coroutine runs on after its returned
    // task is dropped.
    connect(action, &QAction::triggered, this, [this, s = *summary] { clearNote(s); });
    menu->popup(globalPosition);
}

void NotesInboxView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the button, so Escape and OK ask to close by the same signal.
        m_ok->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
