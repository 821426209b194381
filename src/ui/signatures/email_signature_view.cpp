/*
 * Builds the signature list screen and turns its buttons, row taps and row menus into requests to
 * open the editor or the design picker. Showing the view asks the view model to load; a reset of
 * the list model then makes refreshContent choose between the list page and the empty page and lay
 * a fresh overlay on each row. The actions record what to open in m_editingSignature and
 * m_selectedTemplate, which openEditor reads, so they must be set before it runs. Fixed texts are
 * filled in by retranslate, at the end of construction and on a language change.
 */
#include "ui/signatures/email_signature_view.h"

#include "platform/timing.h"
#include "signatures/email_signature_view_model.h"
#include "ui/common/menu_indicator.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/signatures/signature_row.h"
#include "ui/signatures/signature_sheet_opener.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {
namespace {

// The key stays on the button as a property because retranslate finds the widgets to update by it;
// without it the button would keep its first language.
QPushButton *button(const QString &key, const QString &symbol, bool prominent, QWidget *parent)
{
    auto *b = new QPushButton(symbolIcon(symbol), text(key), parent);
    b->setProperty("textKey", key);
    // Filled with the skin's accent as it is when drawn (the palette here may predate the skin).
    if (prominent)
        makeProminent(b);
    return b;
}

// Covers one row of the list: a tap on it edits the signature, its menu button opens the row menu.
class RowOverlay : public QWidget
{
public:
    // The menu button arrives without a parent. Adding it to this layout makes it a child of the
    // overlay, so both are deleted together.
    RowOverlay(QToolButton *menuButton, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap))
    {
        auto *layout = new QHBoxLayout(this);
        // The top margin is the row's padding less 4, so a padding under 4 would make it negative.
        layout->setContentsMargins(0, SignatureRow::verticalPadding - 4, SignatureRow::horizontalInset, 0);
        layout->addStretch();
        layout->addWidget(menuButton, 0, Qt::AlignTop);
    }

protected:
    // Acts on the release, and only while the pointer is still inside the row, so dragging off
    // before letting go cancels the tap. A left click on the menu button is handled by that button
    // and does not count as a tap.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// A view model passed in stays the caller's and must live as long as this view is in use, since
// the list model and showEvent use it unchecked.
EmailSignatureView::EmailSignatureView(bool showsDoneButton, EmailSignatureViewModel *viewModel, QWidget *parent)
    : QWidget(parent), m_showsDoneButton(showsDoneButton),
      m_viewModel(viewModel ? viewModel : new EmailSignatureViewModel(this))
{
    setObjectName(QStringLiteral("EmailSignatureView"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    if (m_showsDoneButton) {
        setMinimumSize(600, 400);
        root->addWidget(buildToolbar());
    } else {
        root->addWidget(buildHeader());
    }

    // The stack comes before its pages because buildEmptyState uses it as parent. The order of
    // adding matters too: refreshContent expects the list at index 0 and the empty state at index
    // 1.
    m_stack = new QStackedWidget(this);
    // Set before m_list, so that the null check on m_list in rebuildRowMenus covers the model as
    // well.
    m_model = new SignatureListModel(*m_viewModel, this);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("signatureList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SignatureRow(m_list));
    // Nothing is selected in the list itself; the overlays on the rows take the clicks.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_list);

    m_stack->addWidget(buildEmptyState());
    root->addWidget(m_stack, 1);

    // Connected after setModel so that the list view handles the reset first. That drops the old
    // row widgets, and refreshContent then puts new ones on the new rows.
    connect(m_model, &QAbstractItemModel::modelReset, this, &EmailSignatureView::refreshContent);
    // Many labels and buttons above were made with empty text, so this has to follow the building
    // of both pages.
    retranslate();
    refreshContent();
}

QToolBar *EmailSignatureView::buildToolbar()
{
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("signatureToolbar"));
    bar->setMovable(false);
    auto *done = new QToolButton(bar);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setProperty("textKey", QStringLiteral("完成"));
    connect(done, &QToolButton::clicked, this, &EmailSignatureView::dismissRequested);
    bar->addWidget(done);
    // Two spacers with the same expanding policy share the free width, which keeps the title
    // midway between the two buttons.
    auto *spacerLeft = new QWidget(bar);
    spacerLeft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacerLeft);
    QLabel *titleLabel = plainLabel(QString(), bar);
    // The text comes from title() and not from a textKey, so retranslate looks the label up by
    // this name; changing it here alone would leave the title blank.
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setFont(textStyleFont(TextStyle::headline));
    bar->addWidget(titleLabel);
    auto *spacerRight = new QWidget(bar);
    spacerRight->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacerRight);
    auto *add = new QToolButton(bar);
    add->setObjectName(QStringLiteral("newMenuButton"));
    add->setIcon(symbolIcon(QStringLiteral("plus")));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button has no action of its own, so a click opens the menu at once.
    add->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(add);
    QAction *blank = menu->addAction(symbolIcon(QStringLiteral("doc.text")), QString());
    // Actions are not widgets, so the textKey pass in retranslate does not reach them; their text
    // is set through this name.
    blank->setObjectName(QStringLiteral("newBlankAction"));
    menu->addSeparator();
    QAction *fromDesign = menu->addAction(symbolIcon(QStringLiteral("square.grid.2x2")), QString());
    fromDesign->setObjectName(QStringLiteral("newFromTemplateAction"));
    connect(blank, &QAction::triggered, this, &EmailSignatureView::newBlank);
    connect(fromDesign, &QAction::triggered, this, &EmailSignatureView::newFromTemplate);
    add->setMenu(menu);
    bar->addWidget(add);
    return bar;
}

// Both buttons get their textKey from button(), so they need no object names for translation. The
// closing stretch keeps them at the left.
QWidget *EmailSignatureView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("signatureHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 6);
    row->setSpacing(10);
    QPushButton *blank = button(QStringLiteral("新建空白签名"), QStringLiteral("doc.text"), false, header);
    QPushButton *fromDesign = button(QStringLiteral("从模板新建"), QStringLiteral("square.grid.2x2"), true, header);
    connect(blank, &QPushButton::clicked, this, &EmailSignatureView::newBlank);
    connect(fromDesign, &QPushButton::clicked, this, &EmailSignatureView::newFromTemplate);
    row->addWidget(blank);
    row->addWidget(fromDesign);
    row->addStretch();
    return header;
}

// Needs m_stack to exist. The stretches at the top and bottom share the spare height, which keeps
// the block vertically centred.
QWidget *EmailSignatureView::buildEmptyState()
{
    auto *empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(16);
    column->addStretch();
    QLabel *icon = plainLabel(QString(), empty);
    setSymbolPixmap(icon, QStringLiteral("signature"), 48);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel *headline = plainLabel(QString(), empty);
    headline->setObjectName(QStringLiteral("emptyTitle"));
    headline->setProperty("textKey", QStringLiteral("还没有签名"));
    headline->setFont(textStyleFont(TextStyle::headline));
    headline->setAlignment(Qt::AlignCenter);
    headline->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(headline);
    QLabel *hint = plainLabel(QString(), empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setProperty("textKey", QStringLiteral("创建签名后，可以在编写邮件时自动插入"));
    hint->setFont(textStyleFont(TextStyle::subheadline));
    hint->setAlignment(Qt::AlignCenter);
    // Wrapping lets a long translation take more lines instead of forcing the page wider.
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    QPushButton *createBlank = button(QStringLiteral("创建空白签名"), QStringLiteral("doc.text"), false, empty);
    QPushButton *createFromDesign =
        button(QStringLiteral("从模板创建"), QStringLiteral("square.grid.2x2"), true, empty);
    createBlank->setObjectName(QStringLiteral("emptyBlankButton"));
    createFromDesign->setObjectName(QStringLiteral("emptyTemplateButton"));
    connect(createBlank, &QPushButton::clicked, this, &EmailSignatureView::newBlank);
    connect(createFromDesign, &QPushButton::clicked, this, &EmailSignatureView::newFromTemplate);
    buttons->addWidget(createBlank, 0, Qt::AlignHCenter);
    buttons->addWidget(createFromDesign, 0, Qt::AlignHCenter);
    column->addLayout(buttons);
    column->addStretch();
    return empty;
}

EmailSignatureView::~EmailSignatureView() = default;

// Also used for the window title, which is therefore set to empty in the form without the done
// button.
QString EmailSignatureView::title() const
{
    return m_showsDoneButton ? text(QStringLiteral("邮件签名")) : QString();
}

// Refetches each text from its key instead of translating what is shown, so it can run any number
// of times. It serves both forms and skips the widgets the current one lacks.
void EmailSignatureView::retranslate()
{
    // The search is recursive and includes the stack page that is hidden at the moment, so
    // switching pages later needs no new translation.
    const auto widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const QString key = w->property("textKey").toString();
        if (key.isEmpty())
            continue;
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(menuText(text(key)));
        else if (auto *l = qobject_cast<QLabel *>(w))
            l->setText(text(key));
    }
    // The named widgets and actions from here on belong to the toolbar; in the settings form the
    // lookups return null.
    if (auto *titleLabel = findChild<QLabel *>(QStringLiteral("titleLabel")))
        titleLabel->setText(title());
    if (auto *add = findChild<QToolButton *>(QStringLiteral("newMenuButton"))) {
        add->setText(menuText(text(QStringLiteral("新建"))));
        add->setAccessibleName(text(QStringLiteral("新建")));
    }
    if (auto *a = findChild<QAction *>(QStringLiteral("newBlankAction")))
        a->setText(menuText(text(QStringLiteral("新建空白签名"))));
    if (auto *a = findChild<QAction *>(QStringLiteral("newFromTemplateAction")))
        a->setText(menuText(text(QStringLiteral("从模板新建"))));
    setWindowTitle(title());
    // Row menus fetch their texts while they are built, so they are built again instead of
    // updated.
    rebuildRowMenus();
}

void EmailSignatureView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void EmailSignatureView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_viewModel->loadSignatures(); // runs on; the list follows the view model
}

void EmailSignatureView::refreshContent()
{
    // With no rows the empty state at index 1 shows; with three rows the list at index 0 shows and
    // three overlays are made below.
    m_stack->setCurrentIndex(m_model->rowCount() == 0 ? 1 : 0);
    rebuildRowMenus();
}

// Returns a button without a parent; the caller must give it one, as RowOverlay does through its
// layout. The menu is a child of the button and goes with it. The handlers hold a copy of the
// signature as it was when the row was built, so changed data needs a rebuild.
QToolButton *EmailSignatureView::rowMenuButton(const EmailSignature &signature)
{
    auto *b = new QToolButton;
    b->setObjectName(QStringLiteral("rowMenuButton"));
    b->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    b->setIconSize(QSize(20, 20));
    b->setAutoRaise(true);
    b->setPopupMode(QToolButton::InstantPopup);
    hideMenuIndicator(b);
    b->setAccessibleName(text(QStringLiteral("更多")) + QStringLiteral(": ") + signature.name);
    auto *menu = new QMenu(b);
    // Held weakly because the view model may belong to someone else and be gone when a menu action
    // fires.
    QPointer<EmailSignatureViewModel> vm(m_viewModel);
    QAction *makeDefault = menu->addAction(
        symbolIcon(signature.isDefault ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle")),
        menuText(text(QStringLiteral("设为默认"))));
    makeDefault->setObjectName(QStringLiteral("setDefaultAction"));
    // The row that is already the default shows the filled symbol and cannot be chosen again.
    makeDefault->setEnabled(!signature.isDefault);
    connect(makeDefault, &QAction::triggered, this, [vm, signature] {
        if (vm)
            vm->setDefault(signature);
    });
    QAction *editAction = menu->addAction(symbolIcon(QStringLiteral("pencil")), menuText(text(QStringLiteral("编辑"))));
    editAction->setObjectName(QStringLiteral("editAction"));
    connect(editAction, &QAction::triggered, this, [this, signature] { edit(signature); });
    menu->addSeparator();
    QAction *remove = menu->addAction(symbolIcon(QStringLiteral("trash")), menuText(text(QStringLiteral("删除"))));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, [vm, signature] {
        if (vm)
            vm->deleteSignature(signature);
    });
    b->setMenu(menu);
    return b;
}

// Safe to repeat on the same rows: setIndexWidget hands the overlay to the list and disposes of
// the one that was there. Each overlay copies its signature, so the edit it starts does not depend
// on the row number later.
void EmailSignatureView::rebuildRowMenus()
{
    if (!m_list)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        const EmailSignature signature = m_model->signatureAt(row);
        auto *overlay = new RowOverlay(
            rowMenuButton(signature), [this, signature] { edit(signature); }, m_list);
        overlay->setAccessibleName(signature.name);
        m_list->setIndexWidget(index, overlay);
    }
}

// Clears both fields because a cancelled editor leaves them set. After a design was picked and its
// editor cancelled, a blank signature would otherwise start from that design.
void EmailSignatureView::newBlank()
{
    m_editingSignature.reset();
    m_selectedTemplate.reset();
    openEditor();
}

// Changes no state until a design is chosen, so cancelling the picker leaves everything as it was.
// The weak pointer covers a view that is destroyed while the picker is still open.
void EmailSignatureView::newFromTemplate()
{
    QPointer<EmailSignatureView> self(this);
    SignatureSheetOpener::installed().openTemplatePicker(this, *m_viewModel, [self](const EmailSignatureTemplate &t) {
        if (self)
            self->templateChosen(t);
    });
}

// An earlier design may stay in m_selectedTemplate here; openEditor ignores it while a signature
// is being edited.
void EmailSignatureView::edit(const EmailSignature &signature)
{
    m_editingSignature = signature;
    openEditor();
}

// The design waits in m_selectedTemplate and is read when the timer fires, not when it is started.
// The edited signature is cleared because it would take precedence over the design.
void EmailSignatureView::templateChosen(const EmailSignatureTemplate &design)
{
    m_selectedTemplate = design;
    m_editingSignature.reset();
    // The picker closes first; the editor follows a moment later so the two sheets never overlap.
    timing::Timer::singleShot(timing::Milliseconds(100), this, [this] { openEditor(); });
}

// Reached through the callback given to the editor in openEditor. It only forgets what was being
// edited and does not reload the list.
void EmailSignatureView::editorSaved()
{
    m_editingSignature.reset();
    m_selectedTemplate.reset();
}

void EmailSignatureView::openEditor()
{
    // An edited signature wins over a design. If a design is left from a cancelled editor and a
    // row is then edited, the editor receives the signature and no design.
    std::optional<EmailSignatureTemplate> design = m_editingSignature ? std::nullopt : m_selectedTemplate;
    QPointer<EmailSignatureView> self(this);
    // The editor receives its own copies of both values, so clearing the fields in editorSaved
    // does not affect a sheet that is still open.
    SignatureSheetOpener::installed().openEditor(this, *m_viewModel, m_editingSignature, design, [self] {
        if (self)
            self->editorSaved();
    });
}

} // namespace orvelle::ui
