/*
 * Shows a search filter as a popup form and writes each edit straight back to its owner. The panel
 * keeps no copy: edit() reads the filter through m_filter.get, changes it, stores it through
 * m_filter.set and calls refresh(), which sets the widgets from the stored value. While refresh()
 * runs, m_refreshing makes edit() return at once, so signals caused by updating the widgets do not
 * write back. Each show fills in a default date range if no date is set. Starting a search only
 * runs the m_onSearch callback and hides the panel, as the filter is already stored by then.
 */
#include "ui/search/advanced_search_panel.h"

#include "platform/clock.h"
#include "ui/common/calendar_weekends.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/email_view_model.h"

#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui::search {

AdvancedFilterAccess AdvancedFilterAccess::of(EmailViewModel &viewModel)
{
    // The two functions may outlive the view model. Once it is gone the guarded pointer is null,
    // reading gives an empty filter and writing does nothing.
    QPointer<EmailViewModel> vm = &viewModel;
    return AdvancedFilterAccess{[vm] { return vm ? vm->advancedFilter() : SearchFilter(); },
                                [vm](const SearchFilter &f) {
                                    if (vm)
                                        vm->setAdvancedFilter(f);
                                }};
}

AdvancedSearchPanel::AdvancedSearchPanel(AdvancedFilterAccess filter, std::function<void()> onSearch, QWidget *parent)
    : QWidget(parent, Qt::Popup), m_filter(std::move(filter)), m_onSearch(std::move(onSearch))
{
    setObjectName(QStringLiteral("advancedSearchPanel"));
    setFixedWidth(panelWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    QLabel *icon = plainLabel(QString(), this);
    setSymbolPixmap(icon, QStringLiteral("magnifyingglass"), 16);
    header->addWidget(icon);
    QLabel *title = plainLabel(text(QStringLiteral("search.advanced.title")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    auto *reset = new QPushButton(text(QStringLiteral("search.advanced.reset")), this);
    reset->setObjectName(QStringLiteral("advancedSearchReset"));
    reset->setFlat(true);
    reset->setAutoDefault(false);
    connect(reset, &QPushButton::clicked, this, &AdvancedSearchPanel::resetFilter);
    header->addWidget(reset);
    layout->addLayout(header);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);

    auto *row1 = new QHBoxLayout;
    row1->setSpacing(12);
    row1->addWidget(
        textField(QStringLiteral("person"), QStringLiteral("search.advanced.from"), &SearchFilter::from, &m_from));
    row1->addWidget(
        textField(QStringLiteral("person.fill"), QStringLiteral("search.advanced.to"), &SearchFilter::to, &m_to));
    layout->addLayout(row1);
    auto *row2 = new QHBoxLayout;
    row2->setSpacing(12);
    row2->addWidget(textField(QStringLiteral("text.alignleft"), QStringLiteral("search.advanced.subject"),
                              &SearchFilter::subject, &m_subject));
    row2->addWidget(textField(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("search.advanced.keyword"),
                              &SearchFilter::keyword, &m_keyword));
    layout->addLayout(row2);
    auto *row3 = new QHBoxLayout;
    row3->setSpacing(12);
    row3->addWidget(dateField(QStringLiteral("search.advanced.date_from"), &SearchFilter::dateFrom, &m_fromPicker,
                              &m_fromShown, &m_fromClear));
    row3->addWidget(dateField(QStringLiteral("search.advanced.date_to"), &SearchFilter::dateTo, &m_toPicker, &m_toShown,
                              &m_toClear));
    layout->addLayout(row3);
    auto *row4 = new QHBoxLayout;
    row4->setSpacing(16);
    // Each chip gets a pair of functions that read and write one optional flag, so makeChip()
    // needs no knowledge of which field it serves.
    row4->addWidget(makeChip(
        QStringLiteral("hasAttachments"), QStringLiteral("search.advanced.has_attachments"),
        QStringLiteral("paperclip"), [](const SearchFilter &f) { return f.hasAttachments; },
        [](SearchFilter &f, std::optional<bool> v) { f.hasAttachments = v; }));
    // Unread is isRead negated.
    row4->addWidget(makeChip(
        QStringLiteral("unread"), QStringLiteral("search.advanced.unread"), QStringLiteral("envelope.badge"),
        [](const SearchFilter &f) { return f.isRead ? std::optional<bool>(!*f.isRead) : std::nullopt; },
        [](SearchFilter &f, std::optional<bool> v) { f.isRead = v ? std::optional<bool>(!*v) : std::nullopt; }));
    row4->addWidget(makeChip(
        QStringLiteral("starred"), QStringLiteral("search.advanced.starred"), QStringLiteral("star.fill"),
        [](const SearchFilter &f) { return f.isStarred; },
        [](SearchFilter &f, std::optional<bool> v) { f.isStarred = v; }));
    row4->addStretch(1);
    m_search = new QPushButton(symbolIcon(QStringLiteral("magnifyingglass")),
                               text(QStringLiteral("search.advanced.search")), this);
    m_search->setObjectName(QStringLiteral("advancedSearchButton"));
    m_search->setDefault(true);
    connect(m_search, &QPushButton::clicked, this, &AdvancedSearchPanel::search);
    row4->addWidget(m_search);
    layout->addLayout(row4);
    // Must stay last: refresh() uses the line edits, date widgets and chips that the rows above
    // create and store in the members.
    refresh();
}

void AdvancedSearchPanel::edit(const std::function<void(SearchFilter &)> &change)
{
    // Setting a date in refresh() makes the picker emit userDateChanged, which ends up here;
    // without the m_refreshing check, today's date would be stored as if the user had picked it.
    if (m_refreshing || !m_filter.get || !m_filter.set)
        return;
    // Read anew for each edit, so a change made to the filter elsewhere since the last refresh is
    // kept and only the edited field differs.
    SearchFilter f = m_filter.get();
    change(f);
    m_filter.set(f);
    // Has to follow the store, because refresh() reads the filter back through m_filter.get and
    // would otherwise show the old value.
    refresh();
}

QWidget *AdvancedSearchPanel::textField(const QString &icon, const QString &titleKey, QString SearchFilter::*field,
                                        QLineEdit **out)
{
    auto *box = new QWidget(this);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(8, 5, 8, 5);
    h->setSpacing(6);
    QLabel *symbol = plainLabel(QString(), box);
    setSymbolPixmap(symbol, icon, 14);
    symbol->setFixedWidth(16);
    h->addWidget(symbol);
    auto *edit = new QLineEdit(box);
    edit->setFrame(false);
    edit->setPlaceholderText(text(titleKey));
    edit->setAccessibleName(text(titleKey));
    // textEdited fires for typing but not for setText(), so refresh() does not trigger it. The
    // method is called as this->edit because the local line edit of the same name hides it.
    connect(edit, &QLineEdit::textEdited, this,
            [this, field](const QString &value) { this->edit([&](SearchFilter &f) { f.*field = value; }); });
    h->addWidget(edit, 1);
    *out = edit;
    return box;
}

// Builds both faces of a date: a picker for an absent date, and a label with a clear button for a
// set one. refresh() shows one face at a time, so changing a set date means clearing it first.
QWidget *AdvancedSearchPanel::dateField(const QString &titleKey, std::optional<QDateTime> SearchFilter::*field,
                                        QDateEdit **picker, QLabel **shown, QToolButton **clear)
{
    auto *box = new QWidget(this);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(8, 3, 8, 3);
    h->setSpacing(6);
    QLabel *symbol = plainLabel(QString(), box);
    setSymbolPixmap(symbol, QStringLiteral("calendar"), 14);
    symbol->setFixedWidth(16);
    h->addWidget(symbol);
    auto *p = new QDateEdit(box);
    p->setCalendarPopup(true);
    useSkinWeekendColors(p->calendarWidget());
    p->setAccessibleName(text(titleKey));
    // Only a pick by the user writes: the date shown while absent is not a value.
    connect(p, &QDateEdit::userDateChanged, this, [this, field](const QDate &date) {
        // Stores the start of the picked day in local time, converted to UTC. At UTC+8, 5 March
        // becomes 4 March 16:00 UTC; refresh() converts back to local time before taking the date,
        // so the label shows 5 March again.
        edit([&](SearchFilter &f) { f.*field = QDateTime(date, QTime(0, 0), QTimeZone::systemTimeZone()).toUTC(); });
    });
    h->addWidget(p, 1);
    QLabel *label = plainLabel(QString(), box);
    label->setFont(textStyleFont(TextStyle::callout));
    h->addWidget(label, 1);
    auto *x = new QToolButton(box);
    x->setAutoRaise(true);
    x->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    x->setAccessibleName(text(QStringLiteral("search.advanced.clear_date"), QStringLiteral("清除日期")));
    connect(x, &QToolButton::clicked, this, [this, field] { edit([&](SearchFilter &f) { f.*field = std::nullopt; }); });
    h->addWidget(x);
    *picker = p;
    *shown = label;
    *clear = x;
    return box;
}

QToolButton *AdvancedSearchPanel::makeChip(const QString &name, const QString &titleKey, const QString &icon,
                                           std::function<std::optional<bool>(const SearchFilter &)> read,
                                           std::function<void(SearchFilter &, std::optional<bool>)> write)
{
    auto *chip = new QToolButton(this);
    chip->setObjectName(QStringLiteral("chip.") + name);
    chip->setCheckable(true);
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setIcon(symbolIcon(icon));
    chip->setText(menuText(text(titleKey)));
    chip->setAccessibleName(text(titleKey));
    chip->setFont(textStyleFont(TextStyle::caption));
    // Absent becomes true; any value becomes absent. A chip never writes false itself.
    connect(chip, &QToolButton::clicked, this, [this, read, write] {
        // For the unread chip, a filter without isRead reads as absent, so a click passes true and
        // the writer stores isRead = false. The next click finds a value and removes it. The
        // checked state the click toggled is then set again by refresh() from the stored filter.
        edit([&](SearchFilter &f) { write(f, read(f) ? std::nullopt : std::optional<bool>(true)); });
    });
    // The click handler above holds its own copy of read, so it must be connected before read is
    // moved into the list that refresh() walks.
    m_chips.append({chip, std::move(read)});
    return chip;
}

QToolButton *AdvancedSearchPanel::chip(const QString &name) const
{
    // Relies on the object name set in makeChip(), for example "chip.unread" for "unread"; the
    // result is null when no chip has that name.
    return findChild<QToolButton *>(QStringLiteral("chip.") + name);
}

void AdvancedSearchPanel::refresh()
{
    if (!m_filter.get)
        return;
    m_refreshing = true;
    const SearchFilter f = m_filter.get();
    // Holds pointers into the local copy f, so it must not be used beyond this call.
    const std::array<std::pair<QLineEdit *, const QString *>, 4> texts{
        {{m_from, &f.from}, {m_to, &f.to}, {m_subject, &f.subject}, {m_keyword, &f.keyword}}};
    // refresh() also runs after each typed character. setText() moves the cursor to the end, so
    // writing an equal text would throw the user out of the middle of a word.
    for (const auto &[edit, value] : texts)
        if (edit->text() != *value)
            edit->setText(*value);
    // An absent date shows the picker set to today, which is only a starting point for the user;
    // the filter keeps no date until one is picked.
    auto showDate = [](const std::optional<QDateTime> &date, QDateEdit *picker, QLabel *label, QToolButton *clear) {
        picker->setVisible(!date);
        label->setVisible(bool(date));
        clear->setVisible(bool(date));
        if (date)
            label->setText(QLocale().toString(date->toLocalTime().date(), QLocale::ShortFormat));
        else
            picker->setDate(clock::now().toLocalTime().date());
    };
    showDate(f.dateFrom, m_fromPicker, m_fromShown, m_fromClear);
    showDate(f.dateTo, m_toPicker, m_toShown, m_toClear);
    // An absent flag and a stored false both show as unchecked. With isRead = true the unread chip
    // is therefore unchecked, and a click on it clears the flag.
    for (const auto &[chip, read] : m_chips)
        chip->setChecked(read(f).value_or(false));
    m_refreshing = false;
}

void AdvancedSearchPanel::applyDefaultDateRange()
{
    if (!m_filter.get || !m_filter.set)
        return;
    SearchFilter f = m_filter.get();
    // A single date is enough to leave the range alone, so a half-open range chosen by the user
    // survives hiding and showing the panel.
    if (f.dateFrom || f.dateTo)
        return;
    const QDate today = clock::now().toLocalTime().date();
    const QDateTime start(today, QTime(0, 0), QTimeZone::systemTimeZone());
    // On 10 March the range runs from the start of 8 March to the start of 10 March, local time,
    // both stored as UTC.
    const QDateTime twoBack(today.addDays(-2), QTime(0, 0), QTimeZone::systemTimeZone());
    f.dateTo = start.toUTC();
    // A clock change can skip local midnight and leave that day without a valid start; the range
    // then begins today.
    f.dateFrom = (twoBack.isValid() ? twoBack : start).toUTC();
    m_filter.set(f);
    refresh();
}

void AdvancedSearchPanel::resetFilter()
{
    // Clearing the dates first lets applyDefaultDateRange() fill them in, so a reset filter ends
    // up with the default range rather than with no dates.
    if (m_filter.set)
        m_filter.set(SearchFilter());
    applyDefaultDateRange();
    refresh();
}

void AdvancedSearchPanel::search()
{
    if (m_onSearch)
        m_onSearch();
    // Hidden after the callback, so the callback runs while the panel is still open.
    hide();
}

void AdvancedSearchPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on each show, so dates the user cleared come back as the default range the next time
    // the panel opens.
    applyDefaultDateRange();
    // Needed even when the range was left alone, since the filter may have changed while the panel
    // was hidden.
    refresh();
    m_from->setFocus(Qt::PopupFocusReason);
}

void AdvancedSearchPanel::keyPressEvent(QKeyEvent *event)
{
    // A default button answers Return only inside a QDialog, and this panel is a plain popup, so
    // the key is handled here once the focused child passes it on. With a modifier held it goes to
    // the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        search();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AdvancedSearchPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the antialiased edge inside the widget: at a width of 300 the
    // shape spans 0.5 to 299.5. The corners outside the curve are not filled.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, palette().color(QPalette::Window));
}

} // namespace orvelle::ui::search
