/*
 * Turns one parsed Markdown element into one child widget. The constructor copies the element,
 * build() switches on its kind, and the widget it returns becomes the only item of a layout
 * without margins; nothing is rebuilt afterwards. Text-like kinds are assembled here from labels
 * and rows, while other kinds go to their own view classes. Formula and Mermaid blocks first
 * consult the process-wide factories, so a replacement has to be installed before the element
 * views are constructed.
 */
#include "ui/markdown/markdown_element_view.h"

#include "ui/common/ui_text.h"
#include "ui/markdown/checkbox_item_view.h"
#include "ui/markdown/image_preview_view.h"
#include "ui/markdown/latex_block_view.h"
#include "ui/markdown/markdown_code_block_view.h"
#include "ui/markdown/markdown_style.h"
#include "ui/markdown/mermaid_block_view.h"
#include "ui/markdown/rich_text_view.h"
#include "ui/markdown/table_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui::markdown {

using orvelle::markdown::MarkdownElement;
using Kind = orvelle::markdown::MarkdownElementType::Kind;

namespace {

// The one process-wide instance, created on first use. Both functions start empty, which selects
// the default views.
MarkdownWebBlockFactories &webFactories()
{
    static MarkdownWebBlockFactories factories;
    return factories;
}

// The quote's tinted, rounded background and its bar.
class QuoteBox : public QWidget
{
public:
    QuoteBox(bool transparent, QWidget *parent) : QWidget(parent), m_transparent(transparent) {}
    // Set by quote() after construction; while it is null only the background is painted. The
    // child draws nothing itself: the layout positions it and paintEvent() fills its geometry.
    QWidget *bar = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const MarkdownColors colors = markdownColors(this);
        QColor fill = m_transparent ? QColor(Qt::white) : colors.blue;
        // Replaces the alpha of an opaque colour, so the fill is 5 % white or 5 % blue.
        fill.setAlphaF(0.05f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, fill);
        if (bar) {
            // Keeps the bar inside the rounded shape. With the 12 px side margins from quote() it
            // already clears the 8 px corners at ordinary widths, so the clip starts to matter if
            // those margins shrink.
            p.setClipPath(path);
            p.fillRect(bar->geometry(), m_transparent ? white(0.6) : colors.blue);
        }
    }

private:
    bool m_transparent;
};

// Passing w to the constructor installs the layout and makes w its owner, so w must not have a
// layout yet.
QVBoxLayout *column(QWidget *w, int spacing)
{
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Near-black code on a light text background; on a dark one (a dark appearance) a fixed
// near-black would not be readable, so the palette's text colour is used there.
QColor codeTextColor(const MarkdownColors &colors)
{
    // A white base has lightness 1.0 and gets the near-black; a base of RGB 30, 30, 30 has about
    // 0.12 and gets the palette's text colour.
    if (colors.textBackground.lightnessF() < 0.5f)
        return colors.primary;
    return QColor::fromRgbF(0.15f, 0.15f, 0.15f);
}

} // namespace

TextStyle headingTextStyle(int level)
{
    switch (level) {
    case 1:
        return TextStyle::largeTitle;
    case 2:
        return TextStyle::title;
    case 3:
        return TextStyle::title2;
    case 4:
        return TextStyle::title3;
    case 5:
        return TextStyle::headline;
    default:
        return TextStyle::subheadline;
    }
}

// An absent language gives false. The whole string has to match, so "Mermaid" passes and
// "mermaid-js" does not.
bool isMermaidLanguage(const std::optional<QString> &language)
{
    return language && language->toLower() == u"mermaid";
}

// Replaces both entries together: a struct with only latexBlock set puts the default Mermaid view
// back, and an empty struct restores both defaults. Views that already exist keep their content.
void setMarkdownWebBlockFactories(MarkdownWebBlockFactories factories)
{
    webFactories() = std::move(factories);
}

MarkdownElementView::MarkdownElementView(const MarkdownElement &element, bool isTransparentBackground, QWidget *parent)
    : QWidget(parent), m_element(element), m_transparent(isTransparentBackground)
{
    setObjectName(QStringLiteral("markdownElement"));
    auto *layout = column(this, 0);
    // build() reads m_element and m_transparent and parents its widgets to this view, so it can
    // run only once those members are initialised.
    m_content = build();
    layout->addWidget(m_content);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A new QSizePolicy starts with height-for-width off, so the flag is taken over from the
    // content. It is read once; a later change of the content's policy is not followed.
    policy.setHeightForWidth(m_content->sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
}

// The cast succeeds when the content is an ImagePreviewView, which build() creates for image
// elements. For content of another class the call does nothing.
void MarkdownElementView::setRemoteImagesAllowed(bool allowed)
{
    if (auto *image = qobject_cast<ImagePreviewView *>(m_content))
        image->setRemoteImagesAllowed(allowed);
}

QWidget *MarkdownElementView::build()
{
    const auto &type = m_element.type;
    // There is no default case, so compilers that check switches over enums can report a kind that
    // is added and not handled here.
    switch (type.kind) {
    case Kind::heading:
        return heading();
    case Kind::codeBlock:
        return codeBlock();
    case Kind::image:
        return new ImagePreviewView(type.url, type.altText, m_transparent, this);
    case Kind::table:
        return new TableView(type.headers, type.rows, m_transparent, this);
    case Kind::link:
        return linkButton();
    case Kind::paragraph:
        return paragraph();
    case Kind::bulletList:
    case Kind::numberedList:
        return list();
    case Kind::checkboxList:
        return taskList();
    case Kind::blockquote:
        return quote();
    case Kind::horizontalRule:
        return rule();
    case Kind::latexBlock:
        // The factory's widget is used as it comes. The constructor reads its size policy, so a
        // factory must not return null.
        if (webFactories().latexBlock)
            return webFactories().latexBlock(m_element.content, m_transparent, this);
        return new LatexBlockView(m_element.content, m_transparent, this);
    }
    // Reached only for a kind value without a case above; the empty widget gives the constructor
    // something valid to lay out.
    return new QWidget(this);
}

QWidget *MarkdownElementView::heading()
{
    QLabel *label = selectableLabel(m_element.content, m_element.content, this);
    label->setObjectName(QStringLiteral("markdownHeading"));
    QFont font = textStyleFont(headingTextStyle(m_element.type.level));
    // Bold replaces the weight of the text style at each level, so headings differ by the style's
    // other font properties.
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setWordWrap(true);
    label->setContentsMargins(0, 4, 0, 4);
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setTextColor(label, m_transparent ? QColor(Qt::white) : markdownColors(this).primary);
    return label;
}

QWidget *MarkdownElementView::codeBlock()
{
    const auto &language = m_element.type.language;
    // Tested first, so a Mermaid block gets neither the code view nor its header. The factory is
    // looked up at construction, as for formulas.
    if (isMermaidLanguage(language))
        return webFactories().mermaidBlock ? webFactories().mermaidBlock(m_element.content, m_transparent, this)
                                           : new MermaidBlockView(m_element.content, m_transparent, this);
    const MarkdownColors colors = markdownColors(this);
    // The colours are worked out once, from this view's palette at construction, and handed over
    // as plain values.
    return new MarkdownCodeBlockView(
        m_element.content, language, m_transparent, m_transparent ? white(0.1) : colors.textBackground,
        m_transparent ? white(0.7) : colors.secondary, m_transparent ? white(0.9) : codeTextColor(colors), this);
}

QWidget *MarkdownElementView::list()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("markdownList"));
    auto *rows = column(box, 4);
    const bool bullets = m_element.type.kind == Kind::bulletList;
    const QColor markerColor = m_transparent ? white(0.7) : markdownColors(this).secondary;
    // An element without children gives an empty list, and so a box without rows.
    const QList<MarkdownElement> children = m_element.children.value_or(QList<MarkdownElement>());
    // In a numbered list the index i = 2 gives the marker "3."; a bullet list shows the same sign
    // in each row.
    for (qsizetype i = 0; i < children.size(); ++i) {
        auto *row = new QWidget(box);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // Rows are numbered by position, whatever numbers the source had.
        QLabel *marker =
            plainLabel(bullets ? text(QStringLiteral("•")) : format(text(QStringLiteral("%lld.")), i + 1), row);
        marker->setObjectName(QStringLiteral("listMarker"));
        marker->setFont(textStyleFont(TextStyle::body));
        // The marker stays at the size of its text, and the stretch of 1 on the text view gives
        // that view the remaining width. Each row has its own layout, so a wide marker such as
        // "10." shifts only its own text.
        marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setTextColor(marker, markerColor);
        // Top alignment keeps the marker beside the first line when the text wraps.
        h->addWidget(marker, 0, Qt::AlignTop);
        h->addWidget(new RichTextView(children[i].content, m_transparent, row), 1);
        rows->addWidget(row);
    }
    return box;
}

QWidget *MarkdownElementView::taskList()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("markdownTaskList"));
    auto *rows = column(box, 4);
    // value_or() returns the list by value and the range-for keeps that temporary alive, so the
    // child references stay valid during the loop.
    for (const MarkdownElement &child : m_element.children.value_or(QList<MarkdownElement>()))
        rows->addWidget(new CheckboxItemView(child.content, m_transparent, box));
    return box;
}

QWidget *MarkdownElementView::quote()
{
    auto *box = new QuoteBox(m_transparent, this);
    box->setObjectName(QStringLiteral("markdownQuote"));
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(12, 4, 12, 4);
    h->setSpacing(12);
    auto *bar = new QWidget(box);
    bar->setFixedWidth(4);
    // Expanding height makes the bar as tall as the quote's text area; its width stays at 4 px.
    bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    box->bar = bar;
    h->addWidget(bar);
    QLabel *label = selectableLabel(m_element.content, m_element.content, box);
    label->setObjectName(QStringLiteral("markdownQuoteText"));
    QFont font = textStyleFont(TextStyle::body);
    font.setItalic(true);
    label->setFont(font);
    label->setWordWrap(true);
    setTextColor(label, m_transparent ? QColor(Qt::white) : markdownColors(this).primary);
    h->addWidget(label, 1);
    return box;
}

QWidget *MarkdownElementView::rule()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("markdownRule"));
    auto *layout = column(box, 0);
    layout->setContentsMargins(0, 8, 0, 8);
    auto *line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain-shadow line is drawn in the palette's WindowText colour, which setTextColor() sets.
    // In normal mode the inherited colour stays.
    if (m_transparent)
        setTextColor(line, white(0.3));
    layout->addWidget(line);
    return box;
}

// Returns a box around the button rather than the button itself, so that the content can fill the
// row while the clickable area stays as wide as the label.
QWidget *MarkdownElementView::linkButton()
{
    const QString label = m_element.type.text;
    const QString url = m_element.type.url;
    auto *button = new QPushButton(this);
    button->setObjectName(QStringLiteral("markdownLink"));
    // A plain button: "&" is not a mnemonic.
    button->setText(menuText(label));
    // The visible text went through menuText(); assistive tools get the label unchanged.
    button->setAccessibleName(label);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QFont font = button->font();
    font.setUnderline(true);
    button->setFont(font);
    // name() gives "#007aff", the form style sheets accept. It drops alpha, which loses nothing
    // because this blue is opaque.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                              .arg(markdownColors(this).blue.name()));
    // A click and the open action take the same path, so both end in the same confirmation. The
    // button is the context object, so the connection ends with it.
    connect(button, &QPushButton::clicked, button, [button, url] { openMarkdownLink(button, url); });
    // Copies the address, not the label, and does so even when the link policy would refuse to
    // open it.
    addMenuAction(button, QStringLiteral("复制链接"), QKeySequence::Copy, [url] { copyPlainText(url); });
    addMenuAction(button, QStringLiteral("打开链接"), QKeySequence(Qt::CTRL | Qt::Key_O),
                  [button, url] { openMarkdownLink(button, url); });
    auto *box = new QWidget(this);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(button);
    h->addStretch(1);
    // content() returns the box, so this property is the way to reach the button from outside. It
    // holds a plain, non-owning pointer.
    box->setProperty("linkButton", QVariant::fromValue<QObject *>(button));
    return box;
}

QWidget *MarkdownElementView::paragraph()
{
    return new RichTextView(m_element.content, m_transparent, this);
}

} // namespace orvelle::ui::markdown
