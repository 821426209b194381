/*
 * Shows a piece of code in a rounded box, with a header for language and copy button when a
 * language is given and the background is not transparent. The constructor builds the widgets
 * once; afterwards only the button changes, switched by setShowCopySuccess() between its normal
 * and its copied look. paintEvent() draws fill, header wash and border beneath the child widgets,
 * so the colours it uses and those worked out in the constructor have to agree.
 */
#include "ui/markdown/markdown_code_block_view.h"

#include "platform/timing.h"
#include "ui/common/skin_colors.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/markdown/markdown_style.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui::markdown {

namespace {
constexpr int radius = 8;
constexpr auto feedbackDuration = std::chrono::milliseconds(1500);
} // namespace

// Lowers the whole name, then raises the first letter of each run of letters and digits:
// "objective-c" gives "Objective-C" and "HTML" gives "Html". In "3d" the digit already starts the
// word, so the d stays small.
QString MarkdownCodeBlockView::capitalized(const QString &language)
{
    QString out = language.toLower();
    bool wordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isLetterOrNumber()) {
            if (wordStart)
                out[i] = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

MarkdownCodeBlockView::MarkdownCodeBlockView(const QString &code, std::optional<QString> language,
                                             bool isTransparentBackground, QColor elementBackground,
                                             QColor secondaryTextColor, QColor codeTextColor, QWidget *parent)
    : QWidget(parent), m_code(code), m_language(std::move(language)), m_transparent(isTransparentBackground),
      m_background(elementBackground), m_secondary(secondaryTextColor), m_codeColor(codeTextColor)
{
    setObjectName(QStringLiteral("markdownCodeBlock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const MarkdownColors colors = markdownColors(this);

    // m_header, m_title and m_copyButton are set only in this branch, so the other methods test
    // them before use.
    if (m_language && !m_language->isEmpty() && !m_transparent) {
        // Its fill is painted by the block, inside the rounded corners.
        auto *header = new QWidget(this);
        header->setObjectName(QStringLiteral("codeHeader"));
        auto *row = new QHBoxLayout(header);
        row->setContentsMargins(12, 6, 12, 6);
        const QFont caption = textStyleFont(TextStyle::caption);
        // The header's blue wash lies on the block's fill, which lies on the window.
        QColor wash = colors.blue;
        // Has to match the alpha paintEvent() gives the header, because the title's colour is
        // chosen to be readable on exactly this mixture.
        wash.setAlphaF(0.1f);
        const QColor ground = composited(m_background, palette().color(QPalette::Window));
        const QColor titleColor = readableTint(colors.blue, {composited(wash, ground)});
        QLabel *symbol = plainLabel(QString(), header);
        symbol->setPixmap(
            tintedSymbol(QStringLiteral("chevron.left.forwardslash.chevron.right"), titleColor, 14).pixmap(14, 14));
        row->addWidget(symbol);
        m_title = plainLabel(capitalized(*m_language), header);
        QFont titleFont = caption;
        titleFont.setWeight(QFont::DemiBold);
        m_title->setFont(titleFont);
        setTextColor(m_title, titleColor);
        row->addWidget(m_title);
        row->addStretch(1);
        m_copyButton = new QToolButton(header);
        m_copyButton->setObjectName(QStringLiteral("copyCodeButton"));
        m_copyButton->setAutoRaise(true);
        m_copyButton->setFixedSize(20, 20);
        m_copyButton->setIconSize(QSize(12, 12));
        connect(m_copyButton, &QToolButton::clicked, this, &MarkdownCodeBlockView::copyCode);
        row->addWidget(m_copyButton);
        layout->addWidget(header);
        m_header = header;
        // Gives the button its first icon, tip and style, so it must come after m_copyButton is
        // set.
        setShowCopySuccess(false);
    }

    m_codeLabel = plainLabel(m_code, this);
    m_codeLabel->setObjectName(QStringLiteral("codeText"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size; this replaces it with that of the body text.
    mono.setPixelSize(textStyleFont(TextStyle::body).pixelSize());
    m_codeLabel->setFont(mono);
    m_codeLabel->setWordWrap(true);
    m_codeLabel->setContentsMargins(8, 8, 8, 8);
    m_codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A click lets the label receive keys, while the Tab key passes it by.
    m_codeLabel->setFocusPolicy(Qt::ClickFocus);
    setTextColor(m_codeLabel, m_codeColor);
    // Copies the whole code, even when only a part of it is selected.
    addMenuAction(m_codeLabel, QStringLiteral("复制"), QKeySequence::Copy, [this] { copyPlainText(m_code); });
    layout->addWidget(m_codeLabel);
}

QString MarkdownCodeBlockView::headerTitle() const
{
    // Empty when the block has no header.
    return m_title ? m_title->text() : QString();
}

void MarkdownCodeBlockView::copyCode()
{
    copyPlainText(m_code);
    setShowCopySuccess(true);
    // No cancellation of earlier resets: the first one due ends the feedback.
    timing::Timer::singleShot(feedbackDuration, this, [this] { setShowCopySuccess(false); });
}

void MarkdownCodeBlockView::setShowCopySuccess(bool shown)
{
    // Compared before the flag is overwritten, so the signal marks real changes only. With clicks
    // at 0 and 1000 ms, the reset at 1500 ms sends it and the one at 2500 ms finds nothing to
    // change.
    const bool changed = shown != m_showCopySuccess;
    m_showCopySuccess = shown;
    if (m_copyButton) {
        const MarkdownColors colors = markdownColors(this);
        m_copyButton->setIcon(tintedSymbol(shown ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                                           shown ? colors.green : m_secondary, 12));
        const QString tip = shown ? text(QStringLiteral("已复制")) : text(QStringLiteral("复制代码"));
        m_copyButton->setToolTip(tip);
        // An icon alone says nothing to a screen reader, so the tip is also its name and changes
        // along with it.
        m_copyButton->setAccessibleName(tip);
        QColor wash = colors.green;
        wash.setAlphaF(0.1f);
        // The radius of 10 is half the button's fixed 20, which makes the wash a circle. HexArgb
        // puts the alpha first, the order Qt style sheets read.
        m_copyButton->setStyleSheet(shown ? QStringLiteral("QToolButton { border: none; border-radius: 10px; "
                                                           "background: %1; }")
                                                .arg(wash.name(QColor::HexArgb))
                                          : QStringLiteral("QToolButton { border: none; background: transparent; }"));
    }
    // Sent last, so that a listener finds the flag and the button already changed.
    if (changed)
        Q_EMIT copySuccessChanged(shown);
}

void MarkdownCodeBlockView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The pen is one pixel wide and centred on the path. Moved in by half a pixel, the border of a
    // 200-wide block covers the columns 0 and 199 fully instead of being cut at the edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, m_background);
    if (m_header) {
        // The header's fill inside the block's rounded top corners.
        p.save();
        p.setClipPath(path);
        QColor fill = markdownColors(this).blue;
        fill.setAlphaF(0.1f);
        // QRect::bottom() is the last row inside, so a header 32 high at the top gives 31, and the
        // added 1 fills all 32 rows.
        p.fillRect(QRect(0, 0, width(), m_header->geometry().bottom() + 1), fill);
        // Lifts the clip before the border is drawn, which would otherwise lose the outer half of
        // its line.
        p.restore();
    }
    QColor border = m_secondary;
    // Scales the colour's own alpha instead of replacing it, so a secondary colour that is already
    // translucent gives a fainter border.
    border.setAlphaF(border.alphaF() * 0.3f);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

} // namespace orvelle::ui::markdown
