/*
 * Builds the signature editing dialog and keeps its widgets in step with a SignatureEditorModel.
 * Edits in the fields go to the model, and the model's change signals lead to refresh, which
 * writes the model's state back into the widgets. Most fixed strings are stored on the widgets as
 * textKey properties and filled in by retranslate, at construction and again on a language change.
 * Variable chips insert their placeholder through the editor controller. Saving is a coroutine
 * that can outlive the dialog, so it holds guarded pointers and checks them after the wait and
 * after the caller's callback.
 */
#include "ui/signatures/email_signature_editor_view.h"
#include "ui/signatures/signature_texts.h"

#include "signatures/email_signature_view_model.h"
#include "signatures/signature_editor_model.h"
#include "store/email_store.h"
#include "ui/common/horizontal_rule.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/signatures/adaptive_grid_layout.h"
#include "ui/signatures/signature_editor_controller.h"
#include "ui/signatures/signature_preview_view.h"
#include "ui/signatures/signature_text_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace orvelle::ui {
namespace {

// A row on a tinted, rounded background (the banners).
class Banner : public QWidget
{
public:
    Banner(QColor tint, QWidget *parent) : QWidget(parent), m_tint(tint) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_tint);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QColor m_tint;
};

QFont chipCodeFont()
{
    QFont f = SignatureTextEditor::fontFor(true);
    const int pixels = textStyleFont(TextStyle::caption).pixelSize();
    // pixelSize() is -1 for a font sized in points, and setPixelSize needs a positive number, so
    // 12 stands in then.
    f.setPixelSize(pixels > 0 ? pixels : 12);
    return f;
}

QFont chipLabelFont()
{
    return textStyleFont(TextStyle::caption2);
}

// The padding and the gap enter the sums in sizeHint, chipMinimumWidth and chipTexts alike. If one
// of them used other numbers, a chip sized to fit its text would still have it cut.
constexpr int chipPaddingX = 8;
constexpr int chipGap = 6;
// The variable grid's columns: at least 130 wide, at most 200.
constexpr int chipColumnMinimum = 130;
// Serves twice: as the grid's widest column and, in minimumSizeHint, as the most a chip asks for
// on behalf of its name.
constexpr int chipColumnMaximum = 200;

// Whole pixels that hold the text: a rounded-down width would elide it.
int textWidth(const QFont &font, const QString &text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// One variable chip: placeholder left in blue monospace, its name right, on a blue tint.
class VariableChip : public QAbstractButton
{
public:
    VariableChip(SignatureVariable variable, QWidget *parent) : QAbstractButton(parent), m_variable(variable)
    {
        setObjectName(QStringLiteral("variableChip"));
        // retranslate reads this property to find out which variable the chip stands for, so it
        // has to hold the exact placeholder text.
        setProperty("placeholder", placeholder(variable));
        setCursor(Qt::PointingHandCursor);
        // A click does not take the focus, so the text editor keeps it while a placeholder is
        // inserted; the Tab key still reaches the chip.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(placeholder(variable) + QStringLiteral(" ") + variableLabel(variable));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        return {textWidth(chipCodeFont(), placeholder(m_variable)) + chipGap +
                    textWidth(chipLabelFont(), variableLabel(m_variable)) + 2 * chipPaddingX,
                chipHeight()};
    }
    // The grid takes this width into its minimum column. A chip whose full text needs 170 asks for
    // 170; one that needs 240 asks for 200 and has its name elided, unless the placeholder with an
    // ellipsis needs still more.
    QSize minimumSizeHint() const override
    {
        // Columns widen (to their maximum) before a name is cut; past that it is elided.
        return {std::max(EmailSignatureEditorView::chipMinimumWidth(m_variable),
                         std::min(sizeHint().width(), chipColumnMaximum)),
                chipHeight()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor blue(0, 122, 255);
        QColor fill = blue;
        // The fill depends on the pointer being over the chip, which is why the enter and leave
        // handlers request a repaint.
        fill.setAlphaF(underMouse() ? 0.14 : 0.08);
        QColor stroke = blue;
        stroke.setAlphaF(0.18);
        p.setPen(QPen(stroke, 0.5));
        p.setBrush(fill);
        // Half of the 0.5 pen width on each side keeps the outline inside the widget, where it is
        // not clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
        // The 6 pixels above and below are the 12 that chipHeight adds to the taller font; change
        // them together.
        const QRect inner = rect().adjusted(chipPaddingX, 6, -chipPaddingX, -6);
        // Both texts are drawn into the same rectangle from opposite ends. They stay apart because
        // chipTexts has already cut them for this width.
        const EmailSignatureEditorView::ChipTexts texts = EmailSignatureEditorView::chipTexts(m_variable, width());
        p.setFont(chipLabelFont());
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, texts.name);
        p.setFont(chipCodeFont());
        p.setPen(blue);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, texts.placeholder);
    }
    void enterEvent(QEnterEvent *event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    static int chipHeight()
    {
        return std::max(QFontMetrics(chipCodeFont()).height(), QFontMetrics(chipLabelFont()).height()) + 12;
    }

    SignatureVariable m_variable;
};

// The label starts empty and only remembers its key; retranslate fills in the text. A label made
// after the constructor has run needs its text set by hand, as openPreview does for its hint.
QLabel *secondaryLabel(const QString &key, TextStyle style, QWidget *parent)
{
    QLabel *l = plainLabel(QString(), parent);
    l->setProperty("textKey", key);
    l->setFont(textStyleFont(style));
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QLabel *semiboldLabel(const QString &key, QWidget *parent)
{
    QLabel *l = plainLabel(QString(), parent);
    l->setProperty("textKey", key);
    QFont f = textStyleFont(TextStyle::subheadline);
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

QLabel *iconLabel(const QString &symbol, int size, QWidget *parent)
{
    QLabel *l = plainLabel(QString(), parent);
    setSymbolPixmap(l, symbol, size);
    return l;
}

QProgressBar *spinner(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 10);
    return bar;
}

} // namespace

// The account callback given to the model keeps the address of the email store, so the store must
// live as long as the model. The account is looked up when the model calls it, not fixed here.
EmailSignatureEditorView::EmailSignatureEditorView(EmailSignatureViewModel &viewModel,
                                                   std::optional<EmailSignature> signature,
                                                   std::optional<EmailSignatureTemplate> design,
                                                   std::function<void()> onSaved, SignatureSheetServices services,
                                                   QWidget *parent)
    : QDialog(parent), m_viewModel(&viewModel), m_services(services), m_onSaved(std::move(onSaved)),
      m_model(new SignatureEditorModel(
          viewModel.service(), [store = &services.emailStore()] { return store->preferredAccount(); },
          std::move(signature), std::move(design), this)),
      m_editor(new SignatureEditorController(this))
{
    setObjectName(QStringLiteral("EmailSignatureEditorView"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(720, 520);
    resize(760, 600);
    build();
    // Connected after build, because refresh touches widgets that build creates. Each of the three
    // signals runs the whole refresh, so a new piece of model state needs a line there and not a
    // handler of its own.
    connect(m_model, &SignatureEditorModel::fieldsChanged, this, &EmailSignatureEditorView::refresh);
    connect(m_model, &SignatureEditorModel::errorMessageChanged, this, &EmailSignatureEditorView::refresh);
    connect(m_model, &SignatureEditorModel::isSavingChanged, this, &EmailSignatureEditorView::refresh);
    // Until this call the labels and buttons with a textKey are blank, and until refresh runs both
    // banners count as shown. Both calls are needed before the dialog first appears.
    retranslate();
    refresh();
}

EmailSignatureEditorView::~EmailSignatureEditorView() = default;

void EmailSignatureEditorView::build()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editorScroll"));
    // The page takes the width of the viewport, and the horizontal bar is off, so the chip grid
    // gets a real width to divide into columns and the text wraps instead of running off sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    // The banners stay in the column for the life of the dialog. refresh shows or hides them, and
    // a hidden widget takes no space in the layout.
    column->addWidget(buildErrorBanner(page));
    column->addWidget(buildSavingBanner(page));
    column->addLayout(buildNameBlock(page));
    column->addWidget(horizontalRule(page));
    column->addLayout(buildContentBlock(page));
    column->addWidget(horizontalRule(page));
    column->addLayout(buildVariables(page));
    column->addWidget(horizontalRule(page));
    addHelp(page, column);
    column->addStretch(1);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    // Added outside the scroll area, so cancel and save stay in view however far the page is
    // scrolled.
    root->addWidget(buildToolbar());
}

QWidget *EmailSignatureEditorView::buildErrorBanner(QWidget *page)
{
    QColor orange(255, 149, 0);
    QColor orangeTint = orange;
    orangeTint.setAlphaF(0.08);
    m_errorBanner = new Banner(orangeTint, page);
    m_errorBanner->setObjectName(QStringLiteral("errorBanner"));
    {
        auto *row = new QHBoxLayout(m_errorBanner);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        row->addWidget(iconLabel(QStringLiteral("exclamationmark.triangle.fill"), 16, m_errorBanner));
        m_errorText = plainLabel(QString(), m_errorBanner);
        m_errorText->setObjectName(QStringLiteral("errorText"));
        m_errorText->setWordWrap(true);
        m_errorText->setFont(textStyleFont(TextStyle::subheadline));
        m_errorText->setForegroundRole(QPalette::PlaceholderText);
        m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(m_errorText, 1);
    }
    return m_errorBanner;
}

QWidget *EmailSignatureEditorView::buildSavingBanner(QWidget *page)
{
    QColor accentTint = palette().color(QPalette::Highlight);
    accentTint.setAlphaF(0.08);
    m_savingBanner = new Banner(accentTint, page);
    m_savingBanner->setObjectName(QStringLiteral("savingBanner"));
    {
        auto *row = new QHBoxLayout(m_savingBanner);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        row->addWidget(spinner(m_savingBanner));
        row->addWidget(secondaryLabel(QStringLiteral("正在保存签名..."), TextStyle::subheadline, m_savingBanner), 1);
    }
    return m_savingBanner;
}

QVBoxLayout *EmailSignatureEditorView::buildNameBlock(QWidget *page)
{
    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(8);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    QLabel *nameLabel = secondaryLabel(QStringLiteral("名称"), TextStyle::subheadline, page);
    nameLabel->setFixedWidth(56);
    nameRow->addWidget(nameLabel);
    m_nameField = new QLineEdit(page);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    // The field is filled before its signal is connected, so the starting value does not come back
    // to the model as an edit. The two check boxes and the text editor below keep the same order.
    m_nameField->setText(m_model->name());
    nameLabel->setBuddy(m_nameField);
    connect(m_nameField, &QLineEdit::textChanged, m_model, &SignatureEditorModel::setName);
    nameRow->addWidget(m_nameField, 1);
    nameBlock->addLayout(nameRow);
    auto *flags = new QHBoxLayout;
    flags->setSpacing(16);
    m_html = new QCheckBox(page);
    m_html->setObjectName(QStringLiteral("htmlCheckBox"));
    m_html->setProperty("textKey", QStringLiteral("HTML 格式"));
    m_html->setChecked(m_model->isHtml());
    connect(m_html, &QCheckBox::toggled, m_model, &SignatureEditorModel::setHtml);
    m_default = new QCheckBox(page);
    m_default->setObjectName(QStringLiteral("defaultCheckBox"));
    m_default->setProperty("textKey", QStringLiteral("设为默认"));
    m_default->setChecked(m_model->isDefault());
    connect(m_default, &QCheckBox::toggled, m_model, &SignatureEditorModel::setDefault);
    flags->addWidget(m_html);
    flags->addWidget(m_default);
    flags->addStretch(1);
    m_preview = new QPushButton(symbolIcon(QStringLiteral("eye")), QString(), page);
    m_preview->setObjectName(QStringLiteral("previewButton"));
    m_preview->setProperty("textKey", QStringLiteral("预览"));
    connect(m_preview, &QPushButton::clicked, this, [this] { openPreview(); });
    flags->addWidget(m_preview);
    nameBlock->addLayout(flags);
    return nameBlock;
}

QVBoxLayout *EmailSignatureEditorView::buildContentBlock(QWidget *page)
{
    auto *contentBlock = new QVBoxLayout;
    contentBlock->setSpacing(6);
    auto *contentHeader = new QHBoxLayout;
    contentHeader->addWidget(semiboldLabel(QStringLiteral("签名内容"), page));
    contentHeader->addStretch(1);
    m_htmlBadge = plainLabel(QStringLiteral("HTML"), page);
    m_htmlBadge->setObjectName(QStringLiteral("htmlBadge"));
    m_htmlBadge->setFont(textStyleFont(TextStyle::caption2));
    const QColor blue(0, 122, 255);
    QColor badgeFill = blue;
    // This opacity has to match the background written in the style sheet below, since chipText is
    // given the fill to work out the text colour that goes on it.
    badgeFill.setAlphaF(0.12f);
    m_htmlBadge->setStyleSheet(QStringLiteral("QLabel#htmlBadge { color: %1; "
                                              "background: rgba(0,122,255,0.12); border-radius: 7px; "
                                              "padding: 2px 6px; }")
                                   .arg(chipText(blue, badgeFill, page->palette()).name()));
    contentHeader->addWidget(m_htmlBadge);
    contentBlock->addLayout(contentHeader);
    m_text = new SignatureTextEditor(page);
    m_text->setPlainText(m_model->content());
    m_text->setMonospace(m_model->isHtml());
    m_text->setMinimumHeight(180);
    m_text->setMaximumHeight(320);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_text->setAccessibleName(text(QStringLiteral("签名内容")));
    // Each change to the text goes to the model at once, so the model's content is current for the
    // preview even before anything is saved.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] { m_model->setContent(m_text->toPlainText()); });
    // The controller needs the text view before a chip is clicked, and runSave asks it for the
    // same view to read the final text.
    m_editor->setTextView(m_text);
    contentBlock->addWidget(m_text);
    return contentBlock;
}

QVBoxLayout *EmailSignatureEditorView::buildVariables(QWidget *page)
{
    auto *variables = new QVBoxLayout;
    variables->setSpacing(8);
    auto *variablesHeader = new QHBoxLayout;
    variablesHeader->setSpacing(6);
    variablesHeader->addWidget(iconLabel(QStringLiteral("curlybraces"), 12, page));
    variablesHeader->addWidget(semiboldLabel(QStringLiteral("可用变量"), page));
    variablesHeader->addWidget(secondaryLabel(QStringLiteral("点击插入到光标位置"), TextStyle::caption, page));
    variablesHeader->addStretch(1);
    variables->addLayout(variablesHeader);
    auto *chips = new QWidget(page);
    chips->setObjectName(QStringLiteral("variableChips"));
    // Columns start at the leading edge. If no chip needs more than 130, a width of 720 gives 728
    // / 138 = 5 columns of (720 - 32) / 5 = 137 pixels.
    auto *grid = new AdaptiveGridLayout(chipColumnMinimum, chipColumnMaximum, 8, 8, false, chips);
    const QList<SignatureVariable> all = allSignatureVariables();
    for (int i = 0; i < all.size(); ++i)
        grid->addWidget(chipFor(i, chips));
    variables->addWidget(chips);
    return variables;
}

void EmailSignatureEditorView::addHelp(QWidget *page, QVBoxLayout *column)
{
    m_helpToggle = new QToolButton(page);
    m_helpToggle->setObjectName(QStringLiteral("helpToggle"));
    m_helpToggle->setCheckable(true);
    m_helpToggle->setAutoRaise(true);
    m_helpToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_helpToggle->setIcon(symbolIcon(QStringLiteral("info.circle")));
    m_helpToggle->setFont(textStyleFont(TextStyle::caption));
    column->addWidget(m_helpToggle);
    m_helpBody = new QWidget(page);
    m_helpBody->setObjectName(QStringLiteral("helpBody"));
    {
        auto *lines = new QVBoxLayout(m_helpBody);
        lines->setContentsMargins(0, 6, 0, 0);
        lines->setSpacing(4);
        const QStringList keys = {QStringLiteral("• 变量在发送时自动替换：例如 {{name}} → 发件人姓名。"),
                                  QStringLiteral("• {{name}} / {{email}} 从账号信息自动读取。"),
                                  QStringLiteral("• 其他变量（{{title}}, {{phone}} …）需要在编辑时手动替换为实际内容，"
                                                 "未填写的会在发送时自动移除。")};
        for (const QString &key : keys) {
            QLabel *l = secondaryLabel(key, TextStyle::caption, m_helpBody);
            l->setWordWrap(true);
            lines->addWidget(l);
        }
        // Kept in a member, unlike the lines above, because refresh shows it only while the HTML
        // format is on.
        m_htmlHelpLine = secondaryLabel(QStringLiteral("• HTML 兼容性：建议使用 <table> 表格布局 + 内联样式，避免 "
                                                       "Flexbox / Grid 与复杂阴影渐变。"),
                                        TextStyle::caption, m_helpBody);
        m_htmlHelpLine->setObjectName(QStringLiteral("htmlHelpLine"));
        m_htmlHelpLine->setWordWrap(true);
        lines->addWidget(m_htmlHelpLine);
    }
    // The toggle starts unchecked, so the body has to start hidden; from then on the toggled
    // signal keeps the two in agreement.
    m_helpBody->hide();
    connect(m_helpToggle, &QToolButton::toggled, m_helpBody, &QWidget::setVisible);
    column->addWidget(m_helpBody);
}

// The toolbar: cancel at the leading end, save at the trailing end.
QWidget *EmailSignatureEditorView::buildToolbar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("editorToolbar"));
    auto *buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(16, 10, 16, 12);
    m_cancel = new QPushButton(bar);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setProperty("textKey", QStringLiteral("取消"));
    // Goes through the overridden reject, so cancelling follows the same rule as the Escape key
    // and cannot interrupt a running save.
    connect(m_cancel, &QPushButton::clicked, this, &EmailSignatureEditorView::reject);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    // Sits beside the save button in the layout; refresh shows just one of the two at a time.
    m_saveSpinner = spinner(bar);
    m_saveSpinner->setObjectName(QStringLiteral("saveSpinner"));
    buttons->addWidget(m_saveSpinner);
    m_save = new QPushButton(bar);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProperty("textKey", QStringLiteral("保存"));
    // Pressing Enter in the name field triggers this button while it is visible and enabled.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &EmailSignatureEditorView::save);
    buttons->addWidget(m_save);
    return bar;
}

// Decides what a chip of the given width can show. The placeholder comes first and the name gets
// what is left, because the placeholder is what a click inserts.
EmailSignatureEditorView::ChipTexts EmailSignatureEditorView::chipTexts(SignatureVariable variable, int width)
{
    const int inner = std::max(0, width - 2 * chipPaddingX);
    const QString code = placeholder(variable);
    const int codeWidth = textWidth(chipCodeFont(), code);
    ChipTexts texts;
    // The code is used unchanged when its rounded-up width fits; eliding is the fallback for a
    // chip narrower than its placeholder.
    texts.placeholder = codeWidth <= inner ? code : QFontMetricsF(chipCodeFont()).elidedText(code, Qt::ElideRight, inner);
    // At width 130 the inner room is 114, so a placeholder of 70 leaves 114 - 70 - 6 = 38 for the
    // name. A placeholder of 120 would give -12, which becomes 0.
    const int nameRoom = std::max(0, inner - codeWidth - chipGap);
    texts.name = QFontMetricsF(chipLabelFont()).elidedText(variableLabel(variable), Qt::ElideRight, nameRoom);
    return texts;
}

// The narrowest chip that shows its whole placeholder and at least an ellipsis for the name. A
// placeholder of 70 and an ellipsis of 9 need 16 + 70 + 6 + 9 = 101, and at that width chipTexts
// finds exactly 9 left for the name.
int EmailSignatureEditorView::chipMinimumWidth(SignatureVariable variable)
{
    return 2 * chipPaddingX + textWidth(chipCodeFont(), placeholder(variable)) + chipGap +
        textWidth(chipLabelFont(), QStringLiteral("…"));
}

QWidget *EmailSignatureEditorView::chipFor(int index, QWidget *parent)
{
    const SignatureVariable variable = allSignatureVariables().at(index);
    auto *chip = new VariableChip(variable, parent);
    connect(chip, &QAbstractButton::clicked, this, [this, variable] {
        const QString token = placeholder(variable);
        QPointer<EmailSignatureEditorView> self(this);
        // If the controller runs the callback, the token goes to the end of the model's content
        // instead of to the cursor. The guarded pointer turns a call made after the dialog is gone
        // into a no-op.
        m_editor->insertAtCursor(token, [self, token] {
            if (self)
                self->m_model->setContent(self->m_model->content() + token);
        });
    });
    return chip;
}

// Safe to repeat: texts are looked up again from their keys and never from what is currently on
// screen, so switching languages back and forth loses nothing.
void EmailSignatureEditorView::retranslate()
{
    const auto widgets = findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const QString key = w->property("textKey").toString();
        // A widget without the property yields an empty string. That leaves alone widgets such as
        // the HTML badge, whose text is the same in each language.
        if (key.isEmpty())
            continue;
        // Push buttons, tool buttons and check boxes share this base class, so one test covers
        // them.
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(text(key));
        else if (auto *l = qobject_cast<QLabel *>(w))
            l->setText(text(key));
    }
    // These texts are set one by one because their widgets carry no textKey; a placeholder or an
    // accessible name is not reached by the loop above.
    m_nameField->setPlaceholderText(text(QStringLiteral("例如：日常工作 / 商务正式")));
    m_nameField->setAccessibleName(text(QStringLiteral("名称")));
    m_helpToggle->setText(text(QStringLiteral("变量替换规则")));
    m_saveSpinner->setAccessibleName(text(QStringLiteral("正在保存签名...")));
    const auto chips = findChildren<QAbstractButton *>(QStringLiteral("variableChip"));
    for (QAbstractButton *chip : chips) {
        const auto variable = signatureVariableFromRawValue(chip->property("placeholder").toString());
        if (!variable)
            continue;
        chip->setToolTip(format(text(QStringLiteral("点击把 %@ 插入光标位置 — %@")), placeholder(*variable),
                                variableExplanation(*variable)));
        chip->setAccessibleName(placeholder(*variable) + QStringLiteral(" ") + variableLabel(*variable));
        // The chip paints its own text and derives its size from the translated name. A new
        // language therefore needs both a new layout pass, which may change the number of columns,
        // and a repaint.
        chip->updateGeometry();
        chip->update();
    }
    setWindowTitle(text(m_model->titleKey()));
}

void EmailSignatureEditorView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void EmailSignatureEditorView::refresh()
{
    const SignatureEditorModel &m = *m_model;
    // Typing reaches the model, and its change signal can lead back here. Setting the same text
    // again would throw the cursor to the end of the field, so equal text is skipped.
    if (m_nameField->text() != m.name())
        m_nameField->setText(m.name());
    m_text->syncText(m.content());
    m_text->setMonospace(m.isHtml());
    if (m_html->isChecked() != m.isHtml())
        m_html->setChecked(m.isHtml());
    if (m_default->isChecked() != m.isDefault())
        m_default->setChecked(m.isDefault());
    m_htmlBadge->setVisible(m.isHtml());
    // The line sits inside the collapsible help body, so it is seen only when the format is HTML
    // and the help is open as well.
    m_htmlHelpLine->setVisible(m.isHtml());
    m_errorBanner->setVisible(m.errorMessage().has_value());
    // Without an error the label is emptied too, so the hidden banner does not hold on to an old
    // message.
    m_errorText->setText(m.errorMessage().value_or(QString()));
    m_savingBanner->setVisible(m.isSaving());
    m_saveSpinner->setVisible(m.isSaving());
    m_save->setVisible(!m.isSaving());
    // canSave decides whether the button works, while the line above decides whether it is there
    // at all. During a save the spinner takes its place and cancel is disabled.
    m_save->setEnabled(m.canSave());
    m_cancel->setEnabled(!m.isSaving());
    m_preview->setEnabled(m.canPreview());
}

QString EmailSignatureEditorView::bannerText() const
{
    // Answers from the model, not from the label, so the result does not depend on the banner
    // being visible.
    return m_model->errorMessage().value_or(QString());
}

bool EmailSignatureEditorView::savingBannerShown() const
{
    return m_model->isSaving();
}

std::optional<QUuid> EmailSignatureEditorView::resolvedAccountId() const
{
    return m_model->resolvedAccountId();
}

void EmailSignatureEditorView::reject()
{
    // Escape and the window's close button end up here as well as cancel, so disabling the cancel
    // button alone would not keep the dialog open during a save.
    if (m_model->isSaving())
        return;
    QDialog::reject();
}

void EmailSignatureEditorView::save()
{
    // A field being edited hands over its text first.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    // The task is not awaited. It runs up to its first wait inside this call and carries on from
    // the event loop, and saveFinished reports its end.
    runSave();
}

QCoro::Task<void> EmailSignatureEditorView::runSave()
{
    // Taken before the wait, while the dialog certainly exists. Afterwards this may dangle, and
    // the pointer is what tells.
    QPointer<EmailSignatureEditorView> self(this);
    // A second request during a save ends here without emitting saveFinished; the save already
    // running emits it.
    if (m_model->isSaving())
        co_return;
    // The saved content is what the editor shows.
    if (SignatureTextEditor *view = m_editor->textView())
        m_model->setContent(view->toPlainText());
    auto saving = m_model->save();
    const SignatureEditorModel::SaveResult result = co_await saving;
    // If the dialog was destroyed during the wait, no member may be touched, so neither the
    // callback nor the signal runs.
    if (!self)
        co_return;
    switch (result.outcome) {
    case SignatureEditorModel::SaveOutcome::saved: {
        // The callback and the view model pointer are copied out first, because the callback may
        // destroy the dialog and with it the members that hold them.
        const std::function<void()> onSaved = m_onSaved;
        QPointer<EmailSignatureViewModel> viewModel = m_viewModel;
        if (onSaved)
            onSaved();
        // The callback runs while the dialog is still open, so it has to be checked again before
        // closing.
        if (self)
            accept();
        // Checked separately from the dialog, since the reload is still wanted when the callback
        // has destroyed the dialog but the view model lives on.
        if (viewModel)
            viewModel->loadSignatures(); // its own task; the sheet does not wait for it
        break;
    }
    // The dialog stays open after a failure with the text as it was, so the user can try again.
    case SignatureEditorModel::SaveOutcome::failed:
        QApplication::beep(); // best effort: many desktops play nothing
        break;
    case SignatureEditorModel::SaveOutcome::refused:
    // These outcomes keep the dialog open without a sound, but still lead to saveFinished below.
    case SignatureEditorModel::SaveOutcome::notStarted:
        break;
    }
    // Emitted after accept on success, so a listener finds the dialog already closed in that case
    // and still open in the others.
    if (self)
        Q_EMIT saveFinished();
}

// Opens a preview of the current content, or a short notice when no account can be resolved, since
// the preview needs an account id.
QDialog *EmailSignatureEditorView::openPreview()
{
    const std::optional<QUuid> accountId = m_model->resolvedAccountId();
    QDialog *sheet = nullptr;
    if (!accountId) {
        sheet = new QDialog(this);
        sheet->setObjectName(QStringLiteral("previewUnavailable"));
        auto *v = new QVBoxLayout(sheet);
        v->setContentsMargins(40, 40, 40, 40);
        v->setSpacing(8);
        QLabel *icon = iconLabel(QStringLiteral("exclamationmark.triangle"), 48, sheet);
        icon->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
        QLabel *headline = plainLabel(text(QStringLiteral("无法预览")), sheet);
        headline->setObjectName(QStringLiteral("unavailableTitle"));
        headline->setFont(textStyleFont(TextStyle::headline));
        headline->setAlignment(Qt::AlignCenter);
        v->addWidget(headline);
        QLabel *hint = secondaryLabel(QStringLiteral("请先添加邮箱账号"), TextStyle::subheadline, sheet);
        // The label's key alone would leave it blank, because retranslate has already run by the
        // time this sheet is built.
        hint->setText(text(QStringLiteral("请先添加邮箱账号")));
        hint->setAlignment(Qt::AlignCenter);
        v->addWidget(hint);
        auto *done = new QPushButton(text(QStringLiteral("完成")), sheet);
        done->setObjectName(QStringLiteral("doneButton"));
        connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
        v->addWidget(done, 0, Qt::AlignHCenter);
    } else {
        // Content and format come from the model, so the preview shows unsaved edits. It gets
        // their values as they are when the sheet opens.
        sheet = new SignaturePreviewView(m_model->content(), m_model->isHtml(), *accountId, m_services, this);
    }
    sheet->setWindowModality(Qt::WindowModal);
    // The sheet deletes itself once closed, so a caller may use the returned pointer only until
    // then.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_previewSheet = sheet;
    // open() returns at once instead of waiting for the sheet to close, while window modality
    // blocks input to this dialog in the meantime.
    sheet->open();
    return sheet;
}

} // namespace orvelle::ui
