/*
 * Assembles the two panels from plain widgets and layouts: a centred busy bar with its caption,
 * and a column of title, message, optional caption and source box. Arguments named as keys go
 * through text(), while message and source reach the labels unchanged. The widgets are created
 * under the returned panel, so whoever owns the panel owns the lot. The given colours are fixed
 * when the panel is built.
 */
#include "ui/markdown/web_block_panels.h"

#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/markdown/markdown_style.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace orvelle::ui::markdown {

namespace {
// A rounded rectangle in one colour, painted by hand, so a translucent fill lets the surroundings
// show through.
class FilledPanel : public QWidget
{
public:
    FilledPanel(const QColor &fill, int radius, QWidget *parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        p.drawRoundedRect(rect(), m_radius, m_radius);
    }

private:
    QColor m_fill;
    int m_radius;
};

// Scales the alpha the colour already has: 0.5 at 0.7 gives 0.35, and an opaque colour gives 0.7.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}
} // namespace

QWidget *loadingPanel(const QString &captionKey, const QColor &fill, const QColor &captionColor, QWidget *parent)
{
    auto *panel = new FilledPanel(fill, 8, parent);
    panel->setObjectName(QStringLiteral("renderLoadingPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(12);
    // This stretch and the one at the end share the spare height equally, which centres the bar
    // and caption.
    layout->addStretch(1);
    auto *busy = new QProgressBar(panel);
    // Equal bounds of 0 make QProgressBar show a busy animation instead of a share done.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(80);
    // The bar draws no text, so the caption becomes its name for screen readers.
    busy->setAccessibleName(text(captionKey));
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    QLabel *caption = plainLabel(text(captionKey), panel);
    caption->setFont(textStyleFont(TextStyle::caption));
    setTextColor(caption, captionColor);
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return panel;
}

QWidget *errorPanel(const QString &titleKey, const QString &message, const QString &sourceCaptionKey,
                    const QString &source, const QColor &textColor, const QColor &fill, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("renderErrorPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    const QColor orange(0xFF, 0x95, 0x00);
    QLabel *symbol = plainLabel(QString(), panel);
    symbol->setPixmap(tintedSymbol(QStringLiteral("exclamationmark.triangle"), orange, 14).pixmap(14, 14));
    row->addWidget(symbol);
    QLabel *title = plainLabel(text(titleKey), panel);
    QFont titleFont = textStyleFont(TextStyle::caption);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    setTextColor(title, orange);
    row->addWidget(title);
    row->addStretch(1);
    layout->addLayout(row);
    QLabel *messageLabel = plainLabel(message, panel);
    messageLabel->setObjectName(QStringLiteral("renderErrorMessage"));
    messageLabel->setWordWrap(true);
    messageLabel->setFont(textStyleFont(TextStyle::caption));
    messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(messageLabel, withAlpha(textColor, 0.7));
    layout->addWidget(messageLabel);
    // An empty key drops the caption row; the source box is added either way.
    if (!sourceCaptionKey.isEmpty()) {
        QLabel *caption = plainLabel(text(sourceCaptionKey), panel);
        QFont f = textStyleFont(TextStyle::caption);
        f.setWeight(QFont::Medium);
        caption->setFont(f);
        setTextColor(caption, withAlpha(textColor, 0.8));
        layout->addWidget(caption);
    }
    auto *box = new FilledPanel(fill, 6, panel);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    QLabel *code = plainLabel(source, box);
    code->setObjectName(QStringLiteral("renderErrorSource"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 on a font sized in points, so the caption style must be sized in pixels
    // for this.
    mono.setPixelSize(textStyleFont(TextStyle::caption).pixelSize());
    code->setFont(mono);
    code->setWordWrap(true);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextColor(code, textColor);
    boxLayout->addWidget(code);
    layout->addWidget(box);
    return panel;
}

} // namespace orvelle::ui::markdown
