/*
 * Shows the list of AI service profiles with the login panel above it and the actions below it,
 * and opens the dialogs for editing and deleting. Buttons and rows only call into m_state, an
 * AIServiceListState; its changed signal runs rebuild(), which makes the rows anew, updates the
 * buttons and test outcome, and ends in syncSheets(). There the delete request and edit target
 * held by m_state are matched with open dialogs, whose results go back to m_state. Showing and
 * hiding the view starts and stops m_login.
 */
#include "ui/ai/ai_service_management_view.h"

#include "aipanels/ai_connection_tester.h"
#include "model/ai_profile_names.h"
#include "preferences/user_preferences.h"
#include "ui/ai/ai_profile_edit_view.h"
#include "ui/ai/chat_panel_parts.h"
#include "ui/ai/nimbrel_connect_panel.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Holds the one factory shared by the views of the process. It is returned by reference so that
// setEditorFactory() can assign to it, and being a local static it is set up on first use,
// whichever function asks first.
AIServiceManagementView::EditorFactory &editorFactory()
{
    // The editor of this folder unless another one is installed.
    static AIServiceManagementView::EditorFactory factory =
        [](std::optional<AIServiceProfile> profile, std::function<void(AIServiceProfile)> onSave,
           std::function<void()> onCancel, QWidget *parent) -> QWidget * {
        auto *editor = new AIProfileEditView(std::move(profile), nullptr, nullptr, parent);
        // The editor is the context object of both connections, so they and the callbacks they
        // captured go away with it.
        QObject::connect(editor, &AIProfileEditView::saved, editor, [onSave](const AIServiceProfile &p) { onSave(p); });
        QObject::connect(editor, &AIProfileEditView::cancelled, editor, [onCancel] { onCancel(); });
        return editor;
    };
    return factory;
}

// Makes a square 28-pixel button that shows only a symbol, so the help text also serves as its
// accessible name.
QToolButton *iconButton(const QString &symbol, const QColor &tint, const QString &help, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    // The symbol in the tint too, not only its wash.
    button->setIcon(coloredSymbol(symbol, 14, tint, button->devicePixelRatioF()));
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(28, 28);
    button->setToolTip(help);
    button->setAccessibleName(help);
    // The background is the tint at a tenth of its opacity. HexArgb writes the alpha into the
    // style sheet; the plain name() would drop it and give a solid square in the symbol's own
    // colour.
    QColor wash = tint;
    wash.setAlphaF(0.1);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; }")
                              .arg(wash.name(QColor::HexArgb)));
    return button;
}

// Yellow belongs to the default profile and the button that sets it, red to deleting and to a
// failed test, green to a passed one.
const QColor kYellow(255, 204, 0);
const QColor kRed(220, 53, 69);
const QColor kGreen(52, 168, 83);

} // namespace

// Fills the row once from the profile; later changes appear because rebuild() replaces the row.
// Its signals carry no id, so whoever creates the row has to remember which profile it stands for.
ProfileRowView::ProfileRowView(const AIServiceProfile &profile, bool isSelected, QWidget *parent)
    : QFrame(parent), m_profile(profile), m_isSelected(isSelected)
{
    // A frame takes no focus by default. Without this the row could not be reached with Tab, and
    // neither keyPressEvent() nor the focus ring would come into play.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(shownName(profile));
    auto *row = new QHBoxLayout(this);
    // The left margin of 19 leaves room for the bar that paintEvent() draws on a selected row: it
    // starts at 4, is 3 wide and is followed by a gap of 12. Change these numbers in both places.
    row->setContentsMargins(4 + 3 + 12, 10, 4, 10);
    row->setSpacing(12);
    if (profile.isDefault) {
        QLabel *star = plainLabel(QString(), this);
        star->setObjectName(QStringLiteral("defaultStar"));
        star->setPixmap(coloredSymbol(QStringLiteral("star.fill"), 14, kYellow, devicePixelRatioF()));
        row->addWidget(star);
    }
    QLabel *protocol = plainLabel(QString(), this);
    setSymbolPixmap(protocol, iconName(profile.protocolType), 16);
    protocol->setFixedWidth(24);
    row->addWidget(protocol);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel *name = plainLabel(shownName(profile), this);
    QFont nameFont = name->font();
    nameFont.setPixelSize(15);
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    texts->addWidget(name);
    auto *details = new QHBoxLayout;
    details->setSpacing(8);
    QLabel *badge = plainLabel(text(displayName(profile.protocolType)), this);
    badge->setFont(textStyleFont(TextStyle::caption));
    badge->setForegroundRole(QPalette::PlaceholderText);
    badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,26); border-radius: 8px; "
                                        "padding: 2px 6px; }"));
    details->addWidget(badge);
    if (!profile.defaultModel.isEmpty()) {
        QLabel *model = plainLabel(profile.defaultModel, this);
        model->setFont(textStyleFont(TextStyle::caption));
        model->setForegroundRole(QPalette::PlaceholderText);
        details->addWidget(model);
    }
    details->addStretch(1);
    texts->addLayout(details);
    row->addLayout(texts, 1);
    // The default profile already shows its star at the left, so the button for making it the
    // default, and with it m_star, is created only for the others.
    if (!profile.isDefault) {
        m_star = iconButton(QStringLiteral("star"), kYellow, text(QStringLiteral("ai.service.set_default")), this);
        connect(m_star, &QToolButton::clicked, this, &ProfileRowView::setDefaultRequested);
        row->addWidget(m_star);
    }
    m_edit = iconButton(QStringLiteral("pencil"), palette().color(QPalette::Highlight),
                        text(QStringLiteral("ai.common.edit")), this);
    connect(m_edit, &QToolButton::clicked, this, &ProfileRowView::editRequested);
    row->addWidget(m_edit);
    m_delete = iconButton(QStringLiteral("trash"), kRed, text(QStringLiteral("ai.common.delete")), this);
    connect(m_delete, &QToolButton::clicked, this, &ProfileRowView::deleteRequested);
    row->addWidget(m_delete);
}

// Selects on release, not on press. The row keeps receiving the mouse after a press on it, so the
// rect() test lets the user drag off the row and let go without selecting.
void ProfileRowView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT selectRequested();
    QFrame::mouseReleaseEvent(event);
}

void ProfileRowView::keyPressEvent(QKeyEvent *event)
{
    // Returning without the base call leaves the key accepted, so Return does not travel on to a
    // parent that might act on it as well.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT selectRequested();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Draws selection and focus separately, as a row can have either, both or neither, and leaves the
// base class to paint last.
void ProfileRowView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    if (m_isSelected) {
        QColor wash = accent;
        wash.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        painter.setBrush(accent);
        // Centres the 40-pixel bar on the row's height: in a row 60 high it starts at 10. The
        // division by 2.0 keeps half pixels for odd heights.
        painter.drawRoundedRect(QRectF(4, (height() - 40) / 2.0, 3, 40), 2, 2);
    }
    if (hasFocus()) {
        painter.setPen(QPen(accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The 1.5-pixel pen reaches 0.75 to each side of its path, so moving the path in by 1
        // keeps the ring from being cut off at the row's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    QFrame::paintEvent(event);
}

// Asks before a profile is deleted but deletes nothing itself: the buttons end the dialog with
// accept or reject, and syncSheets() passes that on to m_state. Escape counts as reject, as in any
// QDialog.
DeleteConfirmSheet::DeleteConfirmSheet(const QString &profileName, QWidget *parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *message = new QVBoxLayout;
    message->setContentsMargins(28, 28 + 8, 28, 24);
    message->setSpacing(16);
    QLabel *icon = plainLabel(QString(), this);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(64, 64);
    // A radius of 32 on the fixed size of 64 makes the background a full circle; the two numbers
    // belong together.
    icon->setStyleSheet(QStringLiteral("QLabel { background: rgba(220,53,69,31); border-radius: 32px; }"));
    setSymbolPixmap(icon, QStringLiteral("trash.fill"), 26);
    message->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *title = plainLabel(text(QStringLiteral("ai.service.delete.confirm.title")), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    message->addWidget(title);
    m_message = plainLabel(format(text(QStringLiteral("ai.service.delete.confirm.message")), profileName), this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    message->addWidget(m_message);
    layout->addLayout(message);
    layout->addWidget(horizontalRule(this));
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 16, 20, 16);
    buttons->setSpacing(12);
    m_cancel = new QPushButton(text(QStringLiteral("ai.common.cancel")), this);
    m_cancel->setMinimumHeight(32);
    m_cancel->setAccessibleName(m_cancel->text());
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel, 1);
    m_delete = new QPushButton(text(QStringLiteral("ai.common.delete")), this);
    m_delete->setMinimumHeight(32);
    // Makes Return confirm the deletion.
    m_delete->setDefault(true);
    m_delete->setAccessibleName(m_delete->text());
    m_delete->setStyleSheet(QStringLiteral("QPushButton { background: #dc3545; color: white; border-radius: 6px; }"));
    connect(m_delete, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_delete, 1);
    layout->addLayout(buttons);
}

// Replaces the factory for all views of the process, from the next editor opened; one already open
// stays as it is. The new factory must return the editor widget and have it call onSave or
// onCancel when done. An empty function makes syncSheets() cancel the edit instead of opening a
// dialog.
void AIServiceManagementView::setEditorFactory(EditorFactory factory)
{
    editorFactory() = std::move(factory);
}

// Builds the page from top to bottom, then connects it and fills it. The order matters:
// buildEmptyPage() uses m_stack as parent, the connections need the buttons from buildBottom(),
// and rebuild() needs all of them. A null opener is replaced by the shared DesktopUrlOpener.
AIServiceManagementView::AIServiceManagementView(UserPreferences &preferences, AiConnectionTester &tester,
                                                 UrlOpener *opener, QWidget *parent)
    : QWidget(parent), m_state(preferences),
      m_login({preferences, m_state, nullptr, nullptr, opener ? opener : &DesktopUrlOpener::shared()}), m_tester(tester)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addLayout(buildHeader());

    m_panelSlot = new QVBoxLayout;
    m_panelSlot->setContentsMargins(24, 0, 24, 16);
    m_panelSlot->addWidget(new NimbrelConnectPanel(m_login, this));
    layout->addLayout(m_panelSlot);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(24, 0, 24, 0);
    top->addWidget(horizontalRule(this));
    layout->addLayout(top);

    m_stack = new QStackedWidget(this);
    // The empty page must be added first and the list second: rebuild() and showsEmptyState() rely
    // on the indexes 0 and 1.
    m_stack->addWidget(buildEmptyPage());
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget;
    m_rowsLayout = new QVBoxLayout(list);
    // The inset list: rows in line with the panel and the rules above and below it.
    m_rowsLayout->setContentsMargins(24, 8, 24, 8);
    m_rowsLayout->setSpacing(8);
    // This stretch stays the last item of the layout and holds the rows at the top; rebuild()
    // inserts in front of it.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(list);
    m_stack->addWidget(scroll);
    layout->addWidget(m_stack, 1);
    auto *bottomLine = new QHBoxLayout;
    bottomLine->setContentsMargins(24, 0, 24, 0);
    bottomLine->addWidget(horizontalRule(this));
    layout->addLayout(bottomLine);

    layout->addLayout(buildBottom());

    connect(m_add, &QPushButton::clicked, &m_state, &AIServiceListState::addNew);
    connect(m_editButton, &QPushButton::clicked, &m_state, &AIServiceListState::editSelected);
    connect(m_duplicate, &QPushButton::clicked, &m_state, &AIServiceListState::duplicateSelected);
    connect(m_test, &QPushButton::clicked, this, [this] { m_state.testSelected(m_tester); });
    connect(&m_state, &AIServiceListState::changed, this, &AIServiceManagementView::rebuild);
    // Draws the state m_state already has, since changed reports only what happens after the
    // connection above.
    rebuild();
}

QVBoxLayout *AIServiceManagementView::buildHeader()
{
    auto *header = new QVBoxLayout;
    header->setContentsMargins(24, 44, 24, 20);
    header->setSpacing(4);
    QLabel *title = plainLabel(text(QStringLiteral("ai.service.title")), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    QLabel *subtitle = plainLabel(text(QStringLiteral("ai.service.subtitle")), this);
    subtitle->setFont(textStyleFont(TextStyle::subheadline));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setWordWrap(true);
    header->addWidget(subtitle);
    return header;
}

QWidget *AIServiceManagementView::buildEmptyPage()
{
    auto *empty = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(16);
    emptyLayout->addStretch(1);
    QLabel *emptyIcon = plainLabel(QString(), empty);
    emptyIcon->setAlignment(Qt::AlignCenter);
    setSymbolPixmap(emptyIcon, QStringLiteral("server.rack"), 36);
    emptyLayout->addWidget(emptyIcon);
    QLabel *emptyTitle = plainLabel(text(QStringLiteral("ai.service.empty.title")), empty);
    emptyTitle->setFont(textStyleFont(TextStyle::headline));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    QLabel *emptySubtitle = plainLabel(text(QStringLiteral("ai.service.empty.subtitle")), empty);
    emptySubtitle->setFont(textStyleFont(TextStyle::subheadline));
    emptySubtitle->setForegroundRole(QPalette::PlaceholderText);
    emptySubtitle->setAlignment(Qt::AlignCenter);
    emptySubtitle->setWordWrap(true);
    emptyLayout->addWidget(emptySubtitle);
    emptyLayout->addStretch(1);
    return empty;
}

// Creates the test outcome line and the action buttons that the constructor connects afterwards.
// The outcome line has no text yet; rebuild() shows it only while there is a test result, and
// hides the buttons for edit, test and duplicate while nothing is selected.
QVBoxLayout *AIServiceManagementView::buildBottom()
{
    auto *bottom = new QVBoxLayout;
    bottom->setContentsMargins(0, 16, 0, 24);
    bottom->setSpacing(12);
    m_outcomeRow = new QWidget(this);
    auto *outcome = new QHBoxLayout(m_outcomeRow);
    outcome->setContentsMargins(24, 0, 24, 0);
    outcome->setSpacing(8);
    m_outcomeIcon = plainLabel(QString(), m_outcomeRow);
    m_outcomeIcon->setObjectName(QStringLiteral("outcomeIcon"));
    outcome->addWidget(m_outcomeIcon);
    m_outcome = plainLabel(QString(), m_outcomeRow);
    m_outcome->setFont(textStyleFont(TextStyle::caption));
    m_outcome->setForegroundRole(QPalette::PlaceholderText);
    m_outcome->setWordWrap(true);
    outcome->addWidget(m_outcome, 1);
    bottom->addWidget(m_outcomeRow);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 0, 24, 0);
    buttons->setSpacing(12);
    m_add =
        new QPushButton(symbolIcon(QStringLiteral("plus.circle.fill")), text(QStringLiteral("ai.service.add")), this);
    m_add->setMinimumWidth(100);
    m_add->setDefault(true);
    m_editButton = new QPushButton(symbolIcon(QStringLiteral("pencil")), text(QStringLiteral("ai.common.edit")), this);
    m_test = new QPushButton(symbolIcon(QStringLiteral("network")), text(QStringLiteral("ai.service.test")), this);
    m_duplicate =
        new QPushButton(symbolIcon(QStringLiteral("doc.on.doc")), text(QStringLiteral("ai.service.duplicate")), this);
    for (QPushButton *b : {m_add, m_editButton, m_test, m_duplicate}) {
        b->setAccessibleName(b->text());
        if (b != m_add)
            b->setMinimumWidth(80);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    bottom->addLayout(buttons);
    return bottom;
}

// Swaps the widget in the slot above the list. The old panel is deleted at once, so pointers to it
// are invalid afterwards; a null panel leaves the slot empty. The login object belongs to the
// view, not the panel, and is still started and stopped with it.
void AIServiceManagementView::setConnectPanel(QWidget *panel)
{
    // takeAt() only hands the item over, so the widget and the item that held it both have to be
    // deleted here.
    while (QLayoutItem *item = m_panelSlot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (panel)
        m_panelSlot->addWidget(panel);
}

bool AIServiceManagementView::showsEmptyState() const
{
    return m_stack->currentIndex() == 0;
}

// On a real show, refreshes the state and starts the login before announcing cameOnScreen, so
// listeners find both already under way.
void AIServiceManagementView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window being restored from a minimise is spontaneous: the screen did not come back.
    if (!event->spontaneous()) {
        m_state.shown();
        m_login.start();
        Q_EMIT cameOnScreen();
    }
}

void AIServiceManagementView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising the window is a spontaneous hide and leaves the login running, which matches
    // showEvent() not starting it again on restore.
    if (!event->spontaneous()) {
        m_login.stop();
        Q_EMIT wentOffScreen();
    }
}

// Redraws everything that depends on m_state. Rows are thrown away and made anew instead of being
// compared, so pointers to rows do not survive a change of state.
void AIServiceManagementView::rebuild()
{
    // A row's own signal can bring us here through m_state while that row is still handling the
    // mouse or key event, so it has to live until control is back in the event loop.
    for (ProfileRowView *row : std::as_const(m_rows))
        row->deleteLater();
    m_rows.clear();
    const QList<AIServiceProfile> profiles = m_state.profiles();
    const auto selected = m_state.selectedId();
    for (const AIServiceProfile &profile : profiles) {
        auto *row = new ProfileRowView(profile, selected && *selected == profile.id);
        // The handlers capture a copy of the id because the profile list is local and gone by the
        // time a row is clicked.
        const QUuid id = profile.id;
        connect(row, &ProfileRowView::selectRequested, &m_state, [this, id] { m_state.select(id); });
        connect(row, &ProfileRowView::editRequested, &m_state, [this, id] { m_state.edit(id); });
        connect(row, &ProfileRowView::deleteRequested, &m_state, [this, id] { m_state.requestDelete(id); });
        connect(row, &ProfileRowView::setDefaultRequested, &m_state, [this, id] { m_state.setDefault(id); });
        // Inserts just before the closing stretch. The layout's own count is used, not that of
        // m_rows, because old rows waiting for deletion are still in it: with two of them and the
        // stretch, count() is 3 and the first new row goes to index 2.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows.append(row);
    }
    m_stack->setCurrentIndex(profiles.isEmpty() ? 0 : 1);
    const bool hasSelection = m_state.selectedProfile().has_value();
    m_editButton->setVisible(hasSelection);
    m_test->setVisible(hasSelection);
    m_duplicate->setVisible(hasSelection);
    // While a test runs the button is disabled and shows an ellipsis, so a second test cannot be
    // started from it. Its accessible name keeps the full text.
    m_test->setEnabled(!m_state.isTesting());
    m_test->setText(m_state.isTesting() ? QStringLiteral("…") : text(QStringLiteral("ai.service.test")));
    if (const auto &result = m_state.testResult()) {
        m_outcomeRow->setVisible(true);
        m_outcome->setText(*result);
        m_outcomeIcon->setPixmap(coloredSymbol(m_state.testSucceeded() ? QStringLiteral("checkmark.circle.fill")
                                                                       : QStringLiteral("xmark.circle.fill"),
                                               12, m_state.testSucceeded() ? kGreen : kRed, devicePixelRatioF()));
    } else {
        m_outcomeRow->setVisible(false);
    }
    // Comes last because opening or cancelling a dialog may change m_state and so re-enter this
    // function; by then the widgets of this pass are finished.
    syncSheets();
}

// Brings the two dialogs in line with m_state. It runs on each change, so it must do nothing when
// the right dialog is already open; m_deleteSheet and m_editor record what is open, and
// m_editorFor records which target the editor was made for.
void AIServiceManagementView::syncSheets()
{
    const auto &doomed = m_state.profileToDelete();
    if (doomed && !m_deleteSheet) {
        m_deleteSheet = new DeleteConfirmSheet(shownName(*doomed), this);
        connect(m_deleteSheet, &QDialog::accepted, &m_state, &AIServiceListState::confirmDelete);
        connect(m_deleteSheet, &QDialog::rejected, &m_state, &AIServiceListState::cancelDelete);
        // Runs however the sheet ends. Clearing the pointer is what allows the next delete request
        // to open a new sheet.
        connect(m_deleteSheet, &QDialog::finished, this, [this] {
            m_deleteSheet->deleteLater();
            m_deleteSheet = nullptr;
        });
        m_deleteSheet->open();
    }
    const auto &target = m_state.editTarget();
    // Opens an editor when there is none or when the open one belongs to another target; the
    // latter is dropped first. An unrelated change with the same target leaves the editor, and
    // what the user has typed in it, alone.
    if (target && (!m_editor || m_editorFor != target->id())) {
        if (m_editor)
            m_editor->deleteLater();
        m_editor = nullptr;
        if (!editorFactory()) {
            m_state.cancelEditor();
            return;
        }
        // Stays empty when the target names no profile, or names one that is no longer listed; the
        // factory then gets nullopt in place of a profile to edit.
        std::optional<AIServiceProfile> editing;
        if (target->profileId)
            for (const AIServiceProfile &p : m_state.profiles())
                if (p.id == *target->profileId)
                    editing = p;
        auto *dialog = new QDialog(this);
        dialog->setWindowModality(Qt::WindowModal);
        auto *holder = new QVBoxLayout(dialog);
        holder->setContentsMargins(0, 0, 0, 0);
        // The callbacks sit in the factory's widget and first change m_state, so they cannot count
        // on the dialog still being there. The QPointer turns null once it is deleted, and closing
        // is then skipped.
        QPointer<QDialog> guard(dialog);
        holder->addWidget(editorFactory()(
            editing,
            [this, guard](AIServiceProfile saved) {
                m_state.saveFromEditor(std::move(saved));
                if (guard)
                    guard->accept();
            },
            [this, guard] {
                m_state.cancelEditor();
                if (guard)
                    guard->reject();
            },
            dialog));
        // Escape or closing the window rejects the dialog without the editor's cancel callback,
        // and the edit target has to be dropped then too. After that callback has already cleared
        // the target, the check avoids cancelling twice.
        connect(dialog, &QDialog::rejected, &m_state, [this] {
            if (m_state.editTarget())
                m_state.cancelEditor();
        });
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        m_editor = dialog;
        m_editorFor = target->id();
        dialog->open();
    } else if (!target && m_editor) {
        // Only forgets the dialog. Closing it is left to the callbacks above, and it deletes
        // itself when finished; with m_editor cleared, the same profile can be opened for editing
        // again.
        m_editor = nullptr;
        m_editorFor.clear();
    }
}

} // namespace orvelle::ui
