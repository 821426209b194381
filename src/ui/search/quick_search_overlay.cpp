/*
 * Turns the text of one field into a list of rows to act on. Each change of the text runs
 * updateResults, which fills either the mail results or the command results and empties the other;
 * refreshView then converts the filled list into rows for the model, and the delegate paints them.
 * The mode is not stored but read from the text whenever it is needed, so the text decides which
 * list the keyboard and a click refer to. The selected index lives in the overlay and is copied
 * into the model for painting. Acting on a row emits closeRequested; the panel does not hide
 * itself.
 */
#include "ui/search/quick_search_overlay.h"

#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui::search {

namespace {

// Shared by the delegate's size hint and by refreshView, which computes the list's height from it.
// The two have to agree, or the last row would be cut off or followed by a gap.
constexpr int rowHeight = 48;

// The desktop's accent. A list's own Highlight is the skin's translucent selection wash (the
// item views' style sheet sets it), too faint to draw a symbol with.
QColor accent()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

// c.skin is read for the skinAccent role and ignored for the others. The switch has no default, so
// a compiler that checks enum switches can report a role added later; a value outside the
// enumerators ends at the accent below.
QColor resolve(const PaletteColor &c, const QPalette &palette)
{
    switch (c.role) {
    case CommandColor::accent:
        return accent();
    case CommandColor::secondary: {
        QColor s = palette.color(QPalette::WindowText);
        s.setAlphaF(0.55f);
        return s;
    }
    case CommandColor::blue:
        return QColor(0x00, 0x7A, 0xFF);
    case CommandColor::green:
        return QColor(0x34, 0xC7, 0x59);
    case CommandColor::orange:
        return QColor(0xFF, 0x95, 0x00);
    case CommandColor::red:
        return QColor(0xFF, 0x3B, 0x30);
    case CommandColor::purple:
        return QColor(0xAF, 0x52, 0xDE);
    case CommandColor::yellow:
        return QColor(0xFF, 0xCC, 0x00);
    case CommandColor::pink:
        return QColor(0xFF, 0x2D, 0x55);
    case CommandColor::teal:
        return QColor(0x30, 0xB0, 0xC7);
    case CommandColor::indigo:
        return QColor(0x58, 0x56, 0xD6);
    case CommandColor::gray:
        return QColor(0x8E, 0x8E, 0x93);
    case CommandColor::skinAccent:
        return resolveSkinColor(accentColor(c.skin), palette);
    }
    return accent();
}

// The common shape of a mail hit and a command, so that model and delegate need not know the mode.
// hint comes from a command's shortcut and stays unset for mail.
struct Row {
    QString icon;
    PaletteColor color;
    QString title;
    QString subtitle;
    QString section;
    std::optional<QString> hint;
};

enum Roles { RowRole = Qt::UserRole + 1 };

} // namespace

// The rows of the current mode; the delegate paints them (texts as plain text).
class QuickSearchRowModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    QList<Row> rows;
    // The row the delegate highlights; the view's own selection is switched off. A value that
    // matches no row, such as 0 in an empty list, highlights nothing.
    int selected = 0;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return {};
        const Row &r = rows[index.row()];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return r.subtitle.isEmpty() ? r.title : r.title + QStringLiteral(", ") + r.subtitle;
        return {};
    }
    void reset(QList<Row> newRows, int newSelected)
    {
        beginResetModel();
        rows = std::move(newRows);
        selected = newSelected;
        endResetModel();
    }
    // Moves the highlight without a reset, repainting two rows at most. The new number is stored
    // before the signals go out, since the delegate compares against it when the old row is
    // repainted. The range checks matter in an empty list, where 0 is selected but no row exists.
    void select(int row)
    {
        const int old = selected;
        selected = row;
        if (old >= 0 && old < rows.size())
            Q_EMIT dataChanged(index(old), index(old));
        if (row >= 0 && row < rows.size())
            Q_EMIT dataChanged(index(row), index(row));
    }
};

namespace {

// Reads the model's row structs directly, because data() does not hand out the icon, colour,
// section or hint. It therefore has to be used with the same model it was given.
class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(QuickSearchRowModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), rowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Row &row = m_model->rows[index.row()];
        const QPalette &pal = option.palette;
        p->save();
        if (index.row() == m_model->selected) {
            QColor wash = pal.color(QPalette::Highlight);
            wash.setAlphaF(0.1f);
            p->fillRect(option.rect, wash);
        }
        // For a row 560 px wide and 48 high at the origin, r spans x 16 to 543 and y 8 to 39. Icon
        // and text are placed from the left edge, hint and section from the right; `right` moves
        // left as those two take their room, and the title gets what remains.
        const QRect r = option.rect.adjusted(16, 8, -16, -8);
        const QIcon icon = symbolIcon(row.icon);
        QPixmap pm = icon.pixmap(16, 16);
        {
            // SourceIn keeps the symbol's alpha and replaces its colour, so the shape stays and
            // the row's colour fills it. The inner block ends this painter before the pixmap is
            // drawn, as a pixmap should not be a source while it is still being painted on.
            QPainter tint(&pm);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pm.rect(), resolve(row.color, pal));
        }
        p->drawPixmap(QRect(r.left() + 2, r.center().y() - 8, 16, 16), pm);
        int right = r.right();
        const QFont caption2 = textStyleFont(TextStyle::caption2);
        QColor tertiary = pal.color(QPalette::WindowText);
        tertiary.setAlphaF(0.4f);
        if (row.hint) {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(caption2.pixelSize());
            // Leaves 5 px on either side of the text. A hint 40 px wide makes a badge of 50; with
            // `right` at 543 it starts at 493, and `right` becomes 487 for what follows.
            const int w = QFontMetrics(mono).horizontalAdvance(*row.hint) + 10;
            const QRect badge(right - w, r.center().y() - 9, w, 18);
            QColor fill = pal.color(QPalette::WindowText);
            fill.setAlphaF(0.06f);
            p->setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(badge, 3, 3);
            p->fillPath(path, fill);
            p->setFont(mono);
            p->setPen(pal.color(QPalette::WindowText));
            p->drawText(badge, Qt::AlignCenter, *row.hint);
            right = badge.left() - 6;
        }
        if (!row.section.isEmpty()) {
            p->setFont(caption2);
            p->setPen(tertiary);
            const int w = QFontMetrics(caption2).horizontalAdvance(row.section);
            p->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignRight, row.section);
            right -= w + 8;
        }
        const QRect textRect(r.left() + 30, r.top(), right - r.left() - 30, r.height());
        const QFont callout = textStyleFont(TextStyle::callout);
        const QFont caption = textStyleFont(TextStyle::caption);
        p->setPen(pal.color(QPalette::WindowText));
        p->setFont(callout);
        const QFontMetrics fm(callout);
        if (row.subtitle.isEmpty()) {
            p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                        fm.elidedText(row.title, Qt::ElideRight, textRect.width()));
        } else {
            // Of the 32 px, the title gets the upper 17 and sits at their bottom; the subtitle
            // starts after one free pixel row and hangs from its top. That keeps the two lines
            // together around the middle of the row.
            const QRect top(textRect.left(), textRect.top(), textRect.width(), textRect.height() / 2 + 1);
            const QRect bottom(textRect.left(), top.bottom() + 2, textRect.width(), textRect.height() / 2);
            p->drawText(top, Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine,
                        fm.elidedText(row.title, Qt::ElideRight, top.width()));
            QColor secondary = pal.color(QPalette::WindowText);
            secondary.setAlphaF(0.6f);
            p->setPen(secondary);
            p->setFont(caption);
            p->drawText(bottom, Qt::AlignTop | Qt::AlignLeft | Qt::TextSingleLine,
                        QFontMetrics(caption).elidedText(row.subtitle, Qt::ElideRight, bottom.width()));
        }
        p->restore();
    }

private:
    QuickSearchRowModel *m_model;
};

QLabel *captionLabel(QWidget *parent, TextStyle style, double alpha)
{
    QLabel *l = plainLabel(QString(), parent);
    l->setFont(textStyleFont(style));
    QPalette p = l->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(float(alpha));
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
    return l;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace

// The callbacks hold a guarded pointer, not a reference, so they may outlive the view model: once
// it is destroyed, messages gives an empty list and selectMessage does nothing. isLocked is passed
// on as it came.
QuickSearchMail QuickSearchMail::of(EmailViewModel &viewModel, std::function<bool(const QUuid &)> isLocked)
{
    QPointer<EmailViewModel> vm = &viewModel;
    return QuickSearchMail{[vm] { return vm ? vm->messages() : QList<EmailMessage>(); },
                           [vm](const EmailMessage &m) {
                               if (vm)
                                   vm->selectMessage(m);
                           },
                           std::move(isLocked)};
}

// m_search is built from m_mail.isLocked and not from the parameter, which has been moved from by
// then. This relies on m_mail being declared before m_search in the class. The mail callbacks are
// already used during construction, by the updateResults call at the end.
QuickSearchOverlay::QuickSearchOverlay(QuickSearchMail mail, std::optional<CommandContext> commandContext,
                                       QWidget *parent)
    : QWidget(parent), m_mail(std::move(mail)), m_context(std::move(commandContext)), m_search(m_mail.isLocked)
{
    setObjectName(QStringLiteral("quickSearchOverlay"));
    setFixedWidth(panelWidth);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *fieldRow = new QWidget(this);
    auto *h = new QHBoxLayout(fieldRow);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(10);
    m_modeSymbol = plainLabel(QString(), fieldRow);
    h->addWidget(m_modeSymbol);
    m_field = new QLineEdit(fieldRow);
    // The host focuses the palette as a whole: the typing goes to the field.
    setFocusProxy(m_field);
    m_field->setObjectName(QStringLiteral("quickSearchField"));
    m_field->setFrame(false);
    m_field->setFont(textStyleFont(TextStyle::title3));
    // Key presses reach eventFilter before the line edit handles them, so the arrow keys can move
    // the selection while the cursor stays in the field.
    m_field->installEventFilter(this);
    h->addWidget(m_field, 1);
    m_clear = new QToolButton(fieldRow);
    m_clear->setObjectName(QStringLiteral("quickSearchClear"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    h->addWidget(m_clear);
    m_badge = captionLabel(fieldRow, TextStyle::caption, 0.4);
    m_badge->setObjectName(QStringLiteral("quickSearchBadge"));
    m_badge->setContentsMargins(6, 2, 6, 2);
    h->addWidget(m_badge);
    layout->addWidget(fieldRow);
    layout->addWidget(divider(this));

    m_area = new QStackedWidget(this);
    m_model = new QuickSearchRowModel(this);
    m_list = new QListView(m_area);
    m_list->setObjectName(QStringLiteral("quickSearchList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RowDelegate(m_model, m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // A click on a row must not take the focus from the field, or further typing would no longer
    // reach it.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAccessibleName(text(QStringLiteral("quicksearch.results"), QStringLiteral("搜索结果")));
    // Becomes page 0 of the stack, and the empty-state widget below page 1. refreshView switches
    // by these numbers, so the order of the two calls matters.
    m_area->addWidget(m_list);
    auto *empty = new QWidget(m_area);
    auto *ev = new QVBoxLayout(empty);
    ev->setContentsMargins(0, 32, 0, 32);
    ev->setSpacing(8);
    m_emptySymbol = plainLabel(QString(), empty);
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    ev->addWidget(m_emptySymbol);
    m_emptyText = captionLabel(empty, TextStyle::caption, 0.6);
    m_emptyText->setObjectName(QStringLiteral("quickSearchEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    ev->addWidget(m_emptyText);
    m_area->addWidget(empty);
    layout->addWidget(m_area);
    layout->addWidget(divider(this));

    auto *hints = new QWidget(this);
    auto *hh = new QHBoxLayout(hints);
    hh->setContentsMargins(12, 8, 12, 8);
    hh->setSpacing(12);
    // The labels are collected in the order enter, navigate, escape, and retranslate fills them by
    // position. A key added here needs an entry at the same place there.
    for (const char *cap : {"↩", "↑↓", "esc"}) {
        QLabel *keyCap = captionLabel(hints, TextStyle::caption2, 0.8);
        keyCap->setText(QString::fromUtf8(cap));
        keyCap->setContentsMargins(4, 1, 4, 1);
        hh->addWidget(keyCap);
        QLabel *label = captionLabel(hints, TextStyle::caption2, 0.4);
        m_hintLabels.append(label);
        hh->addWidget(label);
    }
    hh->addStretch(1);
    m_modeText = captionLabel(hints, TextStyle::caption2, 0.4);
    hh->addWidget(m_modeText);
    layout->addWidget(hints);

    connect(m_field, &QLineEdit::textChanged, this, &QuickSearchOverlay::updateResults);
    connect(m_field, &QLineEdit::returnPressed, this, &QuickSearchOverlay::executeSelection);
    // Clearing a field that held text already runs updateResults through textChanged, which
    // selects row 0 and searches with an empty query. Both lists are then emptied, so whatever
    // that search returned is dropped and the empty page shows.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_field->clear();
        m_results.clear();
        m_commandResults.clear();
        refreshView();
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { activateRow(index.row()); });
    retranslate();
    updateResults();
}

QuickSearchOverlay::~QuickSearchOverlay() = default;

// Just the first character counts: ">re" is a command query, while " >re", with a space in front,
// is a mail search.
bool QuickSearchOverlay::isCommandMode() const
{
    return m_field->text().startsWith(u'>');
}

// Trims spaces and tabs but no other white space. For ">  reply " the part after the sign has 8
// characters, b stops at 2 and e at 7, which leaves "reply". If nothing but blanks follows, b
// meets e and the result is empty; comparing b with e first also keeps at() inside the string.
QString QuickSearchOverlay::commandQuery() const
{
    if (!isCommandMode())
        return QString();
    QString q = m_field->text().mid(1);
    qsizetype b = 0;
    qsizetype e = q.size();
    while (b < e && (q.at(b) == u' ' || q.at(b) == u'\t'))
        ++b;
    while (e > b && (q.at(e - 1) == u' ' || q.at(e - 1) == u'\t'))
        --e;
    return q.mid(b, e - b);
}

void QuickSearchOverlay::updateResults()
{
    // Without a command context this mode lists nothing, but the field and the empty page work as
    // usual.
    if (isCommandMode()) {
        m_results.clear();
        m_commandResults = m_context
            ? CommandPaletteRegistry::search(CommandPaletteRegistry::commands(*m_context), commandQuery(),
                                             CommandPaletteRegistry::defaultLimit)
            : QList<Command>();
    } else {
        m_commandResults.clear();
        m_results = m_search.searchMails(m_mail.messages ? m_mail.messages() : QList<EmailMessage>(), m_field->text());
    }
    // The old index could lie past the end of a shorter new list, so the selection starts again at
    // the first row.
    m_selectedIndex = 0;
    refreshView();
}

void QuickSearchOverlay::refreshView()
{
    const bool command = isCommandMode();
    QList<Row> rows;
    if (command) {
        for (const Command &c : m_commandResults)
            rows.append(
                Row{c.icon, c.iconColor, c.title, c.subtitle.value_or(QString()), title(c.group), c.shortcutHint});
    } else {
        for (const QuickSearchResult &r : m_results)
            rows.append(Row{r.icon, PaletteColor(r.iconColor), r.title, r.subtitle, r.typeName, std::nullopt});
    }
    // rows is passed as a copy, not moved, because its size is read again below.
    m_model->reset(rows, m_selectedIndex);
    const bool queryEmpty = m_field->text().isEmpty();
    m_clear->setVisible(!queryEmpty);
    setSymbolPixmap(m_modeSymbol, command ? QStringLiteral("command") : QStringLiteral("magnifyingglass"), 18);
    m_badge->setText(command ? QStringLiteral(">") : QStringLiteral("Ctrl+K"));
    m_field->setPlaceholderText(
        command
            ? text(QStringLiteral("command.placeholder"), QStringLiteral("搜索命令,例如 归档、皮肤、回复"))
            : text(QStringLiteral("quicksearch.placeholder"), QStringLiteral("搜索邮件、联系人…  按 > 进入命令模式")));
    m_modeText->setText(
        command ? text(QStringLiteral("command.hint.mode.command"), QStringLiteral("命令模式"))
                : text(QStringLiteral("command.hint.mode.search"), QStringLiteral("搜索模式 · 输入 > 切换")));
    if (!rows.isEmpty()) {
        m_area->setCurrentIndex(0);
        // Three rows give 144 px; eight would need 384, so the list stops at 340 and scrolls.
        m_list->setFixedHeight(std::min<int>(maximumListHeight, int(rows.size()) * rowHeight));
        m_list->scrollTo(m_model->index(0));
    } else {
        m_area->setCurrentIndex(1);
        QString symbol;
        QString message;
        if (command) {
            symbol = QStringLiteral("command.circle");
            message = text(QStringLiteral("command.no_results"), QStringLiteral("没有匹配的命令"));
        } else if (!queryEmpty) {
            symbol = QStringLiteral("envelope.badge");
            message = text(QStringLiteral("quicksearch.no_results"));
        } else {
            symbol = QStringLiteral("magnifyingglass");
            message =
                text(QStringLiteral("quicksearch.empty_hint"), QStringLiteral("开始打字搜索邮件,或按 > 进入命令模式"));
        }
        setSymbolPixmap(m_emptySymbol, symbol, 24);
        m_emptyText->setText(message);
    }
    adjustSize();
}

void QuickSearchOverlay::retranslate()
{
    const std::array<std::pair<const char *, const char *>, 3> hints{
        {{"command.hint.enter", "执行"}, {"command.hint.navigate", "导航"}, {"command.hint.escape", "关闭"}}};
    for (size_t i = 0; i < hints.size(); ++i)
        m_hintLabels[int(i)]->setText(text(QString::fromLatin1(hints[i].first), QString::fromUtf8(hints[i].second)));
    m_field->setAccessibleName(text(QStringLiteral("quicksearch.field"), QStringLiteral("快速搜索")));
    m_clear->setAccessibleName(text(QStringLiteral("quicksearch.clear"), QStringLiteral("清除")));
}

// Just the sign of delta counts; the step is one row. With 3 rows and index 2, Down gives min(3,
// 2) = 2 and stays there. With no rows it gives min(1, 0) = 0, which is no existing row, hence the
// check before scrolling.
void QuickSearchOverlay::moveSelection(int delta)
{
    const int n = int(isCommandMode() ? m_commandResults.size() : m_results.size());
    const int next = delta < 0 ? std::max(m_selectedIndex - 1, 0) : std::min(m_selectedIndex + 1, std::max(n - 1, 0));
    m_selectedIndex = next;
    m_model->select(next);
    // Keeps the keyboard selection in view.
    if (next < n)
        m_list->scrollTo(m_model->index(next));
}

void QuickSearchOverlay::executeSelection()
{
    activateRow(m_selectedIndex);
}

// Return on an empty list arrives with row 0 and is stopped by the range check. A click passes its
// own row and leaves m_selectedIndex as it was.
void QuickSearchOverlay::activateRow(int row)
{
    if (isCommandMode()) {
        if (row < 0 || row >= m_commandResults.size())
            return;
        runCommand(m_commandResults[row]);
    } else {
        if (row < 0 || row >= m_results.size())
            return;
        openResult(m_results[row]);
    }
}

// The handler is copied into the queued call and the application object is its context, so the
// call still comes if the overlay is destroyed before that turn. With the overlay as context, its
// destruction would cancel the command.
void QuickSearchOverlay::runCommand(const Command &command)
{
    Q_EMIT closeRequested();
    // After the overlay has closed, on a later turn of the event loop.
    QMetaObject::invokeMethod(
        qApp,
        [handler = command.handler] {
            if (handler)
                handler();
        },
        Qt::QueuedConnection);
}

// Unlike a command's handler, the selection happens at once, before the close signal. Without a
// selectMessage callback the panel just asks to be closed.
void QuickSearchOverlay::openResult(const QuickSearchResult &result)
{
    if (m_mail.selectMessage)
        m_mail.selectMessage(result.message);
    Q_EMIT closeRequested();
}

// Returning true keeps the key from the line edit. Return is not caught here, as the field reports
// it through returnPressed; other keys go on to the field.
bool QuickSearchOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Up:
            moveSelection(-1);
            return true;
        case Qt::Key_Down:
            moveSelection(1);
            return true;
        case Qt::Key_Escape:
            Q_EMIT closeRequested();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QuickSearchOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

void QuickSearchOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half pixel inset puts the centre of the 1 px border at 0.5, so the line covers the
    // outermost pixels exactly. Without it, half the line would fall outside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, palette().color(QPalette::Window));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.12f);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

// Results and selection survive, since no new search runs; rebuilding the rows asks for the group
// titles again.
void QuickSearchOverlay::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        refreshView();
    }
    QWidget::changeEvent(event);
}

} // namespace orvelle::ui::search
