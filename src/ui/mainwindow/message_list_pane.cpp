/*
 * Builds the message column from the top down and keeps its widgets in step with the view model.
 * The build methods create the widgets, connectBindings ties them to the view model's signals, and
 * the update methods copy its current values into the widgets. User input goes the other way: a
 * control calls a setter on the view model, whose change signal leads back to an update method
 * that redraws the control. The build methods have to run before any update method, because the
 * updates use the widget pointers without checking them. The event filter covers what signals
 * don't report: the popup hiding, the wheel over the tab strip and keyboard focus reaching a tab.
 */
#include "ui/mainwindow/message_list_pane.h"

#include "store/email_store.h"

#include "model/email_category.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/mainwindow/category_tab_button.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/list_placeholders.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/message_list_view.h"
#include "ui/mainwindow/row_painting.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/main_view_list.h"

#include <QActionGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>

namespace orvelle::ui {

namespace {
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

// Sets no icon: the caller's update method draws one to match the current state. The object name
// lets the button be looked up or styled.
QToolButton *iconButton(const QString &objectName, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    return b;
}

// The search row draws its own rounded field background.
class SearchRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SkinColors c = SkinColors::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A 1 px pen is centred on its path, so the path is inset by half a pixel to keep the
        // whole line inside the widget. In a row 200 px wide the edges run at 0.5 and 199.5, and
        // the left line covers exactly the pixels from 0 to 1. Without the inset, half of the line
        // would be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, c.cardBackground);
        p.setPen(QPen(c.border, 1));
        p.drawPath(path);
    }
};
} // namespace

// Widgets are added to the root layout in their order on screen. The popup is a window of its own
// and so isn't in the layout.
MessageListPane::MessageListPane(EmailView &view, QWidget *parent) : QWidget(parent), m_view(view)
{
    setObjectName(QStringLiteral("messageListPane"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addLayout(buildTitleRow());
    root->addLayout(buildSearchRow());
    root->addLayout(buildFilterRow());
    // Returns nothing, unlike the other row builders: it leaves the scroll area in m_tabsArea,
    // which is added next.
    buildCategoryTabs();
    root->addWidget(m_tabsArea);

    root->addWidget(divider(this));

    // Content: locked, loading, list, empty.
    root->addWidget(buildContentStack(), 1);

    // Has to exist before the updates below, since updateContent and updateMultiSelect both set
    // its visibility.
    m_bulk = createBulkActionBar(view, this);
    root->addWidget(m_bulk);

    // The advanced search popup, 520 px wide, under its button.
    buildAdvancedPopup();

    // Signals report only later changes, so the present state is pulled once by hand after
    // connecting. The retranslate call also fills the header and both menus, which is why their
    // updates aren't called here.
    connectBindings();
    retranslate();
    updateContent();
    updateAdvanced();
    updateMultiSelect();
    updateTabs();
}

// The returned layout has no parent yet; the caller has to add it to the root layout, which then
// owns it. The labels and the progress bar are children of the pane from the start.
QHBoxLayout *MessageListPane::buildTitleRow()
{
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 16, 16, 10);
    titleRow->setSpacing(10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = plainLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("listTitle"));
    QFont tf = m_title->font();
    tf.setPixelSize(18);
    tf.setWeight(QFont::DemiBold);
    m_title->setFont(tf);
    m_count = plainLabel(QString(), this);
    m_count->setObjectName(QStringLiteral("listCount"));
    m_count->setFont(textStyleFont(TextStyle::caption));
    // Disabled only for its look: the label is drawn in the palette's disabled text colour.
    m_count->setEnabled(false);
    titles->addWidget(m_title);
    titles->addWidget(m_count);
    titleRow->addLayout(titles, 1);
    m_loading = new QProgressBar(this);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, with no percentage to
    // keep up to date.
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    m_loading->setFixedSize(48, 6);
    titleRow->addWidget(m_loading, 0, Qt::AlignVCenter);
    return titleRow;
}

// The field, its glass and both icon buttons are children of one SearchRow, so they appear to sit
// inside a single rounded field.
QHBoxLayout *MessageListPane::buildSearchRow()
{
    auto *searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(12, 0, 12, 10);
    m_searchRow = new SearchRow(this);
    auto *search = new QHBoxLayout(m_searchRow);
    search->setContentsMargins(16, 9, 16, 9);
    search->setSpacing(10);
    auto *glass = new QLabel(m_searchRow);
    glass->setPixmap(tintedSymbol(QStringLiteral("magnifyingglass"), 14, textColor(palette(), TextStrength::tertiary),
                                  devicePixelRatioF()));
    search->addWidget(glass);
    m_search = new QLineEdit(m_searchRow);
    m_search->setObjectName(QStringLiteral("searchField"));
    // The row already draws a border; the line edit's own frame would add a second one inside it.
    m_search->setFrame(false);
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The row paints the field's ground; a ground of the line edit's own shows as an inner box.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    search->addWidget(m_search, 1);
    m_advanced = iconButton(QStringLiteral("advancedSearch"), m_searchRow);
    search->addWidget(m_advanced);
    m_multi = iconButton(QStringLiteral("multiSelect"), m_searchRow);
    search->addWidget(m_multi);
    searchOuter->addWidget(m_searchRow);
    return searchOuter;
}

// The two buttons get empty menus here. The texts and entries come from updateMenus, which refills
// the same QMenu objects each time.
QHBoxLayout *MessageListPane::buildFilterRow()
{
    auto *filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(16, 0, 16, 8);
    filterRow->setSpacing(8);
    m_filter = new QToolButton(this);
    m_filter->setObjectName(QStringLiteral("filterMenu"));
    m_sort = new QToolButton(this);
    m_sort->setObjectName(QStringLiteral("sortMenu"));
    for (QToolButton *b : {m_filter, m_sort}) {
        // A press opens the menu at once; the button has no action of its own.
        b->setPopupMode(QToolButton::InstantPopup);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setFont(textStyleFont(TextStyle::caption));
        b->setIconSize(QSize(12, 12));
        b->setMenu(new QMenu(b));
        filterRow->addWidget(b);
    }
    m_filter->setIcon(symbolIcon(QStringLiteral("line.3.horizontal.decrease.circle")));
    m_sort->setIcon(symbolIcon(QStringLiteral("arrow.up.arrow.down.circle")));
    filterRow->addStretch(1);
    return filterRow;
}

// Creates one tab for all mail and one for each category, in a strip that scrolls sideways. The
// titles stay empty until retranslate sets them.
void MessageListPane::buildCategoryTabs()
{
    EmailViewModel &vm = m_view.viewModel();
    m_tabsArea = new QScrollArea(this);
    m_tabsArea->setObjectName(QStringLiteral("categoryStrip"));
    m_tabsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabsArea->setFrameShape(QFrame::NoFrame);
    m_tabsArea->setWidgetResizable(true);
    m_tabsArea->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget below hands its ownership to the scroll area.
    auto *strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto *tabs = new QHBoxLayout(strip);
    tabs->setContentsMargins(12, 6, 12, 6);
    tabs->setSpacing(4);
    auto addTab = [&](std::optional<EmailCategory> category) {
        const QString symbol = category ? iconName(*category) : QStringLiteral("tray");
        auto *tab = new CategoryTabButton(QString(), symbol, false, strip);
        // The property carries the category's number, with -1 for the tab that shows all mail.
        // Both retranslate and updateTabs test the sign, so a category's number must not be
        // negative.
        tab->setProperty("category", category ? int(*category) : -1);
        EmailViewModel *model = &vm;
        // The slot runs long after this method has returned, so it copies the pointer and the
        // category rather than capturing the local references.
        connect(tab, &QAbstractButton::clicked, this, [model, category] { model->setSelectedCategory(category); });
        // Lets eventFilter see the tab gain focus and scroll it into view.
        tab->installEventFilter(this);
        tabs->addWidget(tab);
        m_tabs << tab;
    };
    // Has to be added first: retranslate finds this tab at position 0.
    addTab(std::nullopt);
    for (EmailCategory c : allEmailCategories())
        addTab(c);
    tabs->addStretch(1);
    // Set only after the strip has its layout, as QScrollArea requires for the widget to be shown
    // properly.
    m_tabsArea->setWidget(strip);
    m_tabsArea->setFixedHeight(strip->sizeHint().height());
    // No scroll bar: a narrow pane reaches the other tabs by the wheel, the touchpad or the keyboard.
    m_tabsArea->viewport()->installEventFilter(this);
}

// Puts the four pages in a stack of which one shows at a time. The pages are told apart by pointer
// in updateContent, so their order in the stack doesn't matter.
QStackedWidget *MessageListPane::buildContentStack()
{
    m_content = new QStackedWidget(this);
    m_content->setObjectName(QStringLiteral("listContent"));
    m_locked = new LockedListPlaceholder(m_view, m_content);
    m_progress = new QWidget(m_content);
    m_progress->setObjectName(QStringLiteral("listLoading"));
    auto *progressLayout = new QVBoxLayout(m_progress);
    auto *spinner = new QProgressBar(m_progress);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    progressLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_list = new MessageListView(m_view, m_content);
    m_empty = new EmptyListPlaceholder(m_view, m_content);
    m_content->addWidget(m_locked);
    m_content->addWidget(m_progress);
    m_content->addWidget(m_list);
    m_content->addWidget(m_empty);
    return m_content;
}

void MessageListPane::buildAdvancedPopup()
{
    // Qt::Popup makes the frame a top-level window that closes on a click outside it, while the
    // pane still owns it.
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("advancedSearchPopup"));
    m_popup->setFrameShape(QFrame::StyledPanel);
    m_popup->setFixedWidth(520);
    auto *popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    QWidget *panel = createAdvancedSearchPanel(m_view, m_popup);
    popupLayout->addWidget(panel);
    // The panel is known here only as a QWidget, so its signal is looked up by name at run time.
    // The check avoids a failed connect, and its warning, when the panel has no such signal.
    if (panel->metaObject()->indexOfSignal("dismissRequested()") >= 0)
        connect(panel, SIGNAL(dismissRequested()), m_popup, SLOT(hide()));
    m_popup->installEventFilter(this);
}

void MessageListPane::connectBindings()
{
    EmailViewModel &vm = m_view.viewModel();
    // textEdited fires for the user's typing but not for setText, so the text written by
    // updateSearchField doesn't come back here as a new search.
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_view.viewModel().setSearchText(text); });
    connect(m_advanced, &QToolButton::clicked, this,
            [this] { m_view.viewModel().setShowAdvancedSearch(!m_view.viewModel().showAdvancedSearch()); });
    connect(m_multi, &QToolButton::clicked, this, [this] {
        EmailViewModel &vm = m_view.viewModel();
        // A registered hook takes over the whole switch, including what happens to the selection.
        // The code after it is the fallback when none is set.
        if (const auto &toggle = mainViewActions().toggleMultiSelectMode) {
            toggle(vm);
            return;
        }
        // Leaving the mode empties the selection.
        const bool on = !vm.isMultiSelectMode();
        // The new value was worked out before this call; reading the mode again afterwards would
        // give the opposite answer for the test below.
        vm.setIsMultiSelectMode(on);
        if (!on) {
            vm.setSelectedMessageIds({});
            vm.setSelectionAnchorId(std::nullopt);
        }
    });
    auto header = [this] { updateHeader(); };
    auto content = [this] { updateContent(); };
    // The loop works because these signals share one member pointer type. A signal with other
    // parameters needs a connect of its own.
    for (auto signal :
         {&EmailViewModel::selectedFolderIdChanged, &EmailViewModel::selectedVirtualFolderChanged,
          &EmailViewModel::foldersChanged, &EmailViewModel::messagesChanged, &EmailViewModel::searchResultsChanged,
          &EmailViewModel::searchTextChanged, &EmailViewModel::advancedFilterChanged, &EmailViewModel::isLoadingChanged,
          &EmailViewModel::selectedAccountIdChanged, &EmailViewModel::stateChanged})
        connect(&vm, signal, this, header);
    // The folder's count arrives from the database after its first page.
    connect(&vm.emailStore(), &EmailStore::countsChanged, this, header);
    // These signals cover what updateContent reads to choose a page. The multi-select mode isn't
    // among them, since updateMultiSelect shows or hides the bulk bar when it changes.
    for (auto signal : {&EmailViewModel::messagesChanged, &EmailViewModel::isLoadingChanged,
                        &EmailViewModel::selectedAccountIdChanged, &EmailViewModel::selectedFolderIdChanged,
                        &EmailViewModel::selectedVirtualFolderChanged, &EmailViewModel::stateChanged})
        connect(&vm, signal, this, content);
    connect(&vm, &EmailViewModel::searchTextChanged, this, &MessageListPane::updateSearchField);
    connect(&vm, &EmailViewModel::showAdvancedSearchChanged, this, &MessageListPane::updateAdvanced);
    connect(&vm, &EmailViewModel::advancedFilterChanged, this, &MessageListPane::updateAdvanced);
    connect(&vm, &EmailViewModel::isMultiSelectModeChanged, this, &MessageListPane::updateMultiSelect);
    connect(&vm, &EmailViewModel::filterModeChanged, this, &MessageListPane::updateMenus);
    connect(&vm, &EmailViewModel::sortModeChanged, this, &MessageListPane::updateMenus);
    connect(&vm, &EmailViewModel::selectedCategoryChanged, this, &MessageListPane::updateTabs);
    connect(&vm, &EmailViewModel::showCategoryTabsChanged, this, &MessageListPane::updateTabs);
}

// Defined here and not in the header, where QScrollArea is only forward declared: converting the
// pointer to QWidget needs the full type.
QWidget *MessageListPane::categoryStrip() const
{
    return m_tabsArea;
}

// Sets every text that depends on the language, both at construction and on a language change.
// Texts that also depend on state are left to the update methods called at the end.
void MessageListPane::retranslate()
{
    m_search->setPlaceholderText(text(QStringLiteral("email.search")));
    // A placeholder disappears once there is text, so the same words are also given to screen
    // readers as the field's name.
    m_search->setAccessibleName(m_search->placeholderText());
    m_advanced->setToolTip(text(QStringLiteral("search.advanced.title")));
    m_advanced->setAccessibleName(text(QStringLiteral("search.advanced.title")));
    m_tabs.at(0)->setTitle(text(QStringLiteral("category.all")));
    for (CategoryTabButton *tab : m_tabs) {
        const int c = tab->property("category").toInt();
        if (c >= 0)
            tab->setTitle(displayName(EmailCategory(c)));
    }
    updateHeader();
    updateMenus();
    updateMultiSelect();
    m_empty->refresh();
}

void MessageListPane::updateHeader()
{
    const EmailViewModel &vm = m_view.viewModel();
    m_title->setText(listTitle(vm));
    m_count->setText(listCountLine(vm));
    m_loading->setVisible(vm.isLoading());
}

// Chooses the page to show. A damaged store is tested first and so wins over a locked account and
// a running load; listPaneState decides the other cases.
void MessageListPane::updateContent()
{
    const EmailViewModel &vm = m_view.viewModel();
    // A damaged database shows no rows and no progress: its empty state says what happened.
    const ListPaneState state = vm.isStoreDamaged()
        ? ListPaneState::empty
        : listPaneState(vm.isSelectedAccountLocked(), vm.isLoading(), vm.messages().isEmpty());
    QWidget *wanted = m_list;
    switch (state) {
    case ListPaneState::locked:
        wanted = m_locked;
        break;
    case ListPaneState::loading:
        wanted = m_progress;
        break;
    case ListPaneState::list:
        wanted = m_list;
        break;
    case ListPaneState::empty:
        wanted = m_empty;
        break;
    }
    // Done even when the empty page is already showing, because the reason for being empty can
    // change while the page stays the same.
    if (state == ListPaneState::empty)
        m_empty->refresh();
    if (m_content->currentWidget() != wanted)
        m_content->setCurrentWidget(wanted);
    m_bulk->setVisible(vm.isMultiSelectMode());
}

void MessageListPane::updateSearchField()
{
    // The field takes the view model's text only when it differs, and keeps the cursor.
    const QString &wanted = m_view.viewModel().searchText();
    // This is the usual result while the user types: the view model holds what the field just
    // sent, and setting it again would disturb the editing.
    if (m_search->text() == wanted)
        return;
    // setText moves the cursor to the end, so the position is saved first. It is then limited to
    // the new length: with the cursor at 9 and a new text of 4 characters, it ends up at 4.
    const int cursor = m_search->cursorPosition();
    m_search->setText(wanted);
    m_search->setCursorPosition(qMin(cursor, int(wanted.size())));
}

// Draws the button and makes the popup's visibility follow the view model's flag. The filled
// symbol means the popup is open; the accent colour also stays on while a closed search still has
// a filter set.
void MessageListPane::updateAdvanced()
{
    const EmailViewModel &vm = m_view.viewModel();
    const bool open = vm.showAdvancedSearch();
    const bool tinted = open || !vm.advancedFilter().isEmpty();
    const QString symbol = open ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                : QStringLiteral("line.3.horizontal.decrease.circle");
    const QColor color = tinted ? SkinColors::current().accent : textColor(palette(), TextStrength::secondary);
    m_advanced->setIcon(QIcon(tintedSymbol(symbol, 18, color, devicePixelRatioF())));
    m_advanced->setProperty("symbol", symbol);
    m_advanced->setProperty("tinted", tinted);
    // Both branches compare with the popup's real visibility, so a call caused by a filter change
    // neither moves nor reopens a popup that is already open.
    if (open && !m_popup->isVisible()) {
        m_popup->adjustSize();
        // Centres the popup under the button: 260 is half its fixed width of 520, and the two have
        // to change together. For a button 30 px wide the left edge is at 15 - 260 = -245, so the
        // popup starts 245 px left of the button.
        const QPoint below = m_advanced->mapToGlobal(QPoint(m_advanced->width() / 2 - 260, m_advanced->height()));
        m_popup->move(below);
        m_popup->show();
    } else if (!open && m_popup->isVisible()) {
        m_popup->hide();
    }
}

// Watches the popup, the strip's viewport and the tabs. When updateAdvanced itself hides the
// popup, the flag is already false, so the first test fails and nothing is written back. Only the
// wheel event is consumed; the others go on to their widgets.
bool MessageListPane::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the popup (a click outside, Escape, the panel) closes the advanced search.
    if (watched == m_popup && event->type() == QEvent::Hide && m_view.viewModel().showAdvancedSearch())
        m_view.viewModel().setShowAdvancedSearch(false);
    if (m_tabsArea && watched == m_tabsArea->viewport() && event->type() == QEvent::Wheel) {
        // Either direction of the wheel moves the strip sideways.
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // Touchpads can report exact pixels, which are preferred when present. A plain wheel gives
        // only an angle, usually 120 for each notch.
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        // The axis with the larger movement wins, and a tie goes to the vertical one. Pixels are
        // used as they are and angles are halved: a notch of (0, 120) gives a step of 60 and takes
        // a bar at 100 to 40, while (0, -120) takes it to 160.
        const int step = !pixels.isNull() ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                          : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
        QScrollBar *bar = m_tabsArea->horizontalScrollBar();
        // The scroll bar limits the value to its range, so no check is needed at either end.
        bar->setValue(bar->value() - step);
        // Consumes the event, so the scroll area doesn't handle the same wheel movement a second
        // time.
        return true;
    }
    // Tabs can take focus while scrolled out of view. The margin of 12 px equals the strip's side
    // margin, so the first and last tabs don't stick to the edge.
    if (event->type() == QEvent::FocusIn)
        if (auto *tab = qobject_cast<CategoryTabButton *>(watched); tab && m_tabs.contains(tab))
            m_tabsArea->ensureWidgetVisible(tab, 12, 0);
    return QWidget::eventFilter(watched, event);
}

void MessageListPane::updateMultiSelect()
{
    const bool on = m_view.viewModel().isMultiSelectMode();
    const QString symbol = on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("checkmark.circle");
    const QColor color = on ? SkinColors::current().accent : textColor(palette(), TextStrength::secondary);
    m_multi->setIcon(QIcon(tintedSymbol(symbol, 18, color, devicePixelRatioF())));
    const QString help = text(on ? QStringLiteral("email.exit.multi.select") : QStringLiteral("email.multi.select"));
    m_multi->setToolTip(help);
    m_multi->setAccessibleName(help);
    m_bulk->setVisible(on);
}

// Rebuilds both menus from scratch, so the texts follow the language and the check marks follow
// the current modes.
void MessageListPane::updateMenus()
{
    EmailViewModel &vm = m_view.viewModel();
    m_filter->setText(EmailViewModel::displayName(vm.filterMode()));
    m_filter->setAccessibleName(m_filter->text());
    m_sort->setText(EmailViewModel::displayName(vm.sortMode()));
    m_sort->setAccessibleName(m_sort->text());
    QMenu *filterMenu = m_filter->menu();
    // Deletes the actions the menu owns, so a pointer to an entry must not be kept across calls to
    // this method.
    filterMenu->clear();
    auto *filterGroup = new QActionGroup(filterMenu);
    for (auto mode : EmailViewModel::allFilterModes()) {
        QAction *a = filterMenu->addAction(menuText(EmailViewModel::displayName(mode)));
        a->setObjectName(EmailViewModel::rawValue(mode));
        a->setCheckable(true);
        a->setChecked(mode == vm.filterMode());
        // An action group is exclusive by default, so checking one mode unchecks the others.
        filterGroup->addAction(a);
        EmailViewModel *model = &vm;
        connect(a, &QAction::triggered, this, [model, mode] { model->setFilterMode(mode); });
    }
    QMenu *sortMenu = m_sort->menu();
    sortMenu->clear();
    auto *sortGroup = new QActionGroup(sortMenu);
    for (auto mode : EmailViewModel::allSortModes()) {
        QAction *a = sortMenu->addAction(menuText(EmailViewModel::displayName(mode)));
        a->setObjectName(EmailViewModel::rawValue(mode));
        a->setCheckable(true);
        a->setChecked(mode == vm.sortMode());
        sortGroup->addAction(a);
        EmailViewModel *model = &vm;
        connect(a, &QAction::triggered, this, [model, mode] { model->setSortMode(mode); });
    }
}

// Marks the tab that matches the selected category and scrolls it into view.
void MessageListPane::updateTabs()
{
    const auto selected = m_view.viewModel().selectedCategory();
    for (CategoryTabButton *tab : m_tabs) {
        const int c = tab->property("category").toInt();
        // The tab numbered -1 is selected when no category is set; any other needs an equal
        // number. With category 2 selected, only the tab holding 2 passes, and the -1 tab is
        // cleared.
        tab->setSelected(c < 0 ? !selected : (selected && int(*selected) == c));
        if (tab->isSelected())
            m_tabsArea->ensureWidgetVisible(tab, 12, 0);
    }
    m_tabsArea->setVisible(m_view.viewModel().showCategoryTabs());
}

// Qt sends LanguageChange when a translator is installed or removed. The base class still gets
// every event afterwards.
void MessageListPane::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void MessageListPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The colours are read on each paint, so a changed skin shows at the next repaint with nothing
    // stored here to refresh.
    p.fillRect(rect(), SkinColors::current().panelFill);
}

} // namespace orvelle::ui
