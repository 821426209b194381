/*
 * Shows a one-row card that offers a file by name and takes one of two answers. The constructor
 * builds the row and wires both buttons alike: the signal goes to the host first, then hideBanner
 * runs. hideBanner clears the visibility flag and disables both buttons at once, while the widget
 * stays on screen until the fade ends, so flag and screen differ for that time.
 */
#include "ui/followup/last_video_banner_view.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Paints the rounded card behind the banner's row.
class BannerCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = palette().color(QPalette::Window).lighter(104);
        fill.setAlphaF(0.92);
        painter.setBrush(fill);
        // Inset by half a pixel on each side, so the antialiased edge falls inside the widget: a
        // card 100 wide is drawn from 0.5 to 99.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};
} // namespace

LastVideoBannerView::LastVideoBannerView(QUrl lastVideoURL, QWidget *parent)
    : QWidget(parent), m_url(std::move(lastVideoURL))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 8, 20, 0);
    m_card = new BannerCard(this);
    outer->addWidget(m_card);
    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto *icon = plainLabel(QString(), m_card);
    setSymbolPixmap(icon, QStringLiteral("clock.arrow.circlepath"), 18);
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *caption = plainLabel(text(QStringLiteral("上次打开的文件")), m_card);
    caption->setFont(textStyleFont(TextStyle::caption));
    caption->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(caption);
    // The name stays on one line; the label may shrink so the buttons keep their place.
    m_fileName = plainLabel(m_url.fileName(), m_card);
    m_fileName->setFont(textStyleFont(TextStyle::subheadline));
    m_fileName->setMinimumWidth(1);
    m_fileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_fileName);
    row->addLayout(texts, 1);
    m_open = new QPushButton(text(QStringLiteral("打开")), m_card);
    m_open->setDefault(true);
    m_open->setAccessibleName(m_open->text());
    row->addWidget(m_open);
    m_close = new QToolButton(m_card);
    m_close->setAutoRaise(true);
    m_close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill")));
    m_close->setToolTip(text(QStringLiteral("关闭")));
    m_close->setAccessibleName(m_close->toolTip());
    row->addWidget(m_close);

    connect(m_open, &QPushButton::clicked, this, [this] {
        // A directly connected slot of the host runs before the fade starts; the banner must still
        // exist when it returns, as hideBanner then uses its members.
        Q_EMIT openRequested();
        hideBanner();
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        Q_EMIT dismissRequested();
        hideBanner();
    });
}

void LastVideoBannerView::hideBanner()
{
    // A second call returns here, so one fade runs and the effect is set once.
    if (!m_isVisible)
        return;
    m_isVisible = false;
    m_open->setEnabled(false);
    m_close->setEnabled(false);
    auto *effect = new QGraphicsOpacityEffect(this);
    // The widget takes ownership of the effect, which covers the card and its buttons too.
    setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(300);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // Hiding waits for the end, so a layout keeps the banner's space during the fade. With this
    // easing the opacity is 0.875 after 75 ms and 0.5 after 150 ms.
    connect(fade, &QPropertyAnimation::finished, this, [this] { setVisible(false); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LastVideoBannerView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

} // namespace orvelle::ui
