/*
 * Shows signature designs by category and passes the chosen one to a callback. m_templates and
 * m_selectedCategory are the state behind both panes: rebuildSidebar() and rebuildCards() derive
 * their contents from them, so the fields must be assigned before either runs. A sidebar click or
 * key move goes through setSelectedCategory(), which replaces the cards. Previews are loaded
 * separately by loadVisiblePreviews(), which runs after a rebuild, on scrolling and when the
 * viewport is shown or resized.
 */
#include "ui/signatures/signature_template_picker_view.h"
#include "ui/signatures/signature_texts.h"

#include "signatures/email_signature_view_model.h"
#include "ui/common/ui_text.h"
#include "ui/signatures/adaptive_grid_layout.h"
#include "ui/signatures/template_preview_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// A sidebar's rows stand off its edges.
class SidebarList : public QListWidget
{
public:
    // setViewportMargins() is protected in QAbstractScrollArea, which is why a subclass is needed
    // to call it.
    explicit SidebarList(QWidget *parent) : QListWidget(parent) { setViewportMargins(8, 8, 8, 8); }
};
} // namespace

SignatureTemplatePickerView::SignatureTemplatePickerView(EmailSignatureViewModel &viewModel,
                                                         std::function<void(const EmailSignatureTemplate &)> onSelect,
                                                         SignatureSheetServices services, QWidget *parent)
    : QDialog(parent), m_viewModel(&viewModel), m_onSelect(std::move(onSelect)), m_services(services),
      m_templates(EmailSignatureTemplates::shared().templates())
{
    setObjectName(QStringLiteral("SignatureTemplatePickerView"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(900, 600);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(m_cancel);
    bar->addStretch(1);
    root->addLayout(bar);

    auto *split = new QHBoxLayout;
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_sidebar = new SidebarList(this);
    m_sidebar->setObjectName(QStringLiteral("categorySidebar"));
    m_sidebar->setFixedWidth(200);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setSpacing(1);
    // A mouse click on another row can arrive through both this signal and currentItemChanged,
    // which also covers the keyboard; the second call finds the category already selected and
    // returns.
    connect(m_sidebar, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { setSelectedCategory(item->data(Qt::UserRole).toString()); });
    connect(m_sidebar, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (item)
            setSelectedCategory(item->data(Qt::UserRole).toString());
    });
    split->addWidget(m_sidebar);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("gallery"));
    m_scroll->setMinimumWidth(600);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new QWidget(m_scroll);
    m_grid->setObjectName(QStringLiteral("galleryGrid"));
    auto *grid = new AdaptiveGridLayout(320, 400, 20, 20, true, m_grid);
    grid->setContentsMargins(20, 20, 20, 20);
    m_scroll->setWidget(m_grid);
    // Resize and Show events go to the viewport, not to this dialog, so eventFilter() has to watch
    // it there.
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &SignatureTemplatePickerView::loadVisiblePreviews);
    split->addWidget(m_scroll, 1);
    root->addLayout(split, 1);

    // Both rebuilds use the sidebar, scroll area and grid made above. retranslate() then fills in
    // the window title and the cancel text, which have not been set so far.
    rebuildSidebar();
    rebuildCards();
    retranslate();
}

QList<SignatureTemplateCategory> SignatureTemplatePickerView::categorizedTemplates() const
{
    return SignaturePickerModel::categorizedTemplates(m_templates);
}

// The selected category is kept. If the new list has no such category, no sidebar row is made
// current.
void SignatureTemplatePickerView::setTemplates(QList<EmailSignatureTemplate> templates)
{
    m_templates = std::move(templates);
    rebuildSidebar();
    rebuildCards();
}

void SignatureTemplatePickerView::rebuildSidebar()
{
    // Clearing and refilling can change the current item; without the blocker that could reach
    // setSelectedCategory() and rebuild the cards halfway through.
    const QSignalBlocker block(m_sidebar);
    m_sidebar->clear();
    for (const SignatureTemplateCategory &pair : categorizedTemplates()) {
        auto *item = new QListWidgetItem(categoryName(pair.category), m_sidebar);
        // The row shows a translated name, while the untranslated category stays in UserRole.
        // Selection and retranslate() rely on that key, so a language change doesn't disturb them.
        item->setData(Qt::UserRole, pair.category);
        item->setSizeHint(QSize(0, sidebarRowHeight));
        if (pair.category == m_selectedCategory)
            m_sidebar->setCurrentItem(item);
    }
}

void SignatureTemplatePickerView::setSelectedCategory(const QString &category)
{
    if (category == m_selectedCategory)
        return;
    // Stored before the sidebar is touched and the cards are rebuilt, since rebuildCards() picks
    // its designs by this field. The blocker below keeps setCurrentRow() from calling back into
    // this method when the change comes from code.
    m_selectedCategory = category;
    {
        const QSignalBlocker block(m_sidebar);
        for (int i = 0; i < m_sidebar->count(); ++i) {
            if (m_sidebar->item(i)->data(Qt::UserRole).toString() == category)
                m_sidebar->setCurrentRow(i);
        }
    }
    rebuildCards();
}

void SignatureTemplatePickerView::rebuildCards()
{
    // The previous category's cards and their web views go at once.
    qDeleteAll(m_cards);
    m_cards.clear();
    const QList<EmailSignatureTemplate> designs =
        SignaturePickerModel::designs(categorizedTemplates(), m_selectedCategory);
    // The loop takes each design by value, so the display name and description set here leave
    // m_templates as it was.
    for (EmailSignatureTemplate design : designs) {
        // A signature made from it starts with the name the card shows.
        design.name = designName(design);
        design.description = designDescription(design);
        // The callback holds its own copy of the design and a guarded pointer, so it does nothing
        // once the dialog is gone.
        QPointer<SignatureTemplatePickerView> self(this);
        auto *card = new TemplatePreviewCard(
            design,
            [self, design] {
                if (self && self->m_onSelect)
                    self->m_onSelect(design);
            },
            m_services, m_grid);
        m_grid->layout()->addWidget(card);
        m_cards.append(card);
    }
    m_scroll->verticalScrollBar()->setValue(0);
    // Layouts normally settle later in the event loop; activating this one now gives the cards
    // real positions, which loadVisiblePreviews() compares with the viewport.
    m_grid->layout()->activate();
    loadVisiblePreviews();
}

void SignatureTemplatePickerView::loadVisiblePreviews()
{
    // Stops the constructor's rebuild from loading previews for a dialog that isn't on screen; the
    // viewport's Show event triggers the first load.
    if (!isVisible())
        return;
    const QWidget *viewport = m_scroll->viewport();
    // Near view: the visible area and one more screen below it.
    const QRect near(0, 0, viewport->width(), viewport->height() * 2);
    for (TemplatePreviewCard *card : std::as_const(m_cards)) {
        // Positions are relative to the viewport, so scrolled-off cards have a negative y. In a
        // viewport 600 high the band covers 0 to 1199: a card starting at 1100 is loaded, one at
        // 1250 waits, and one that ends above 0 is passed over.
        const QRect inViewport(card->mapTo(viewport, QPoint(0, 0)), card->size());
        if (inViewport.intersects(near))
            card->ensurePreview();
    }
}

bool SignatureTemplatePickerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        loadVisiblePreviews();
    // The event is only observed; the base class's result lets the viewport go on to handle it.
    return QDialog::eventFilter(watched, event);
}

void SignatureTemplatePickerView::retranslate()
{
    setWindowTitle(text(QStringLiteral("选择签名模板")));
    m_cancel->setText(text(QStringLiteral("取消")));
    for (int i = 0; i < m_sidebar->count(); ++i)
        m_sidebar->item(i)->setText(categoryName(m_sidebar->item(i)->data(Qt::UserRole).toString()));
}

void SignatureTemplatePickerView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

} // namespace orvelle::ui
