/*
 * Shows a modal tour of features, one card per page, and animates the change between pages.
 * Previous, next and Return go through previous() and advance() to setCurrentIndex(), which
 * switches the stack, brings the controls in line with the new index and then starts the
 * animation. fadeTo() drives opacity and scale together from wherever they stand, so a new call
 * can take over from a running one. Apart from that, each card runs its own endless ring pulse,
 * started and stopped by the show and hide events that come as the stack swaps pages.
 */
#include "ui/onboarding/feature_intro_view.h"

#include "platform/timing.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/onboarding/card_painting.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadialGradient>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvelle::ui {

using namespace dashboard;

namespace {
// An 8-point circle centred in its frame (24 wide for the current page, 8 for the others).
class Dot : public QWidget
{
public:
    using QWidget::QWidget;
    // Written by refreshControls(), which must also call update(), since a plain member write
    // repaints nothing.
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // QRectF gives the true middle: 4 for a width of 8, where QRect would round to 3 and the
        // circle of radius 4 would be cut at the edge.
        p.drawEllipse(QRectF(rect()).center(), 4, 4);
    }
};
} // namespace

// The painted icon stack: glow, pulsing ring, gradient disc with its shadow, and the symbol.
class FeatureCard::Icon : public QWidget
{
public:
    Icon(FeatureCard *card) : QWidget(card), m_card(card)
    {
        setObjectName(QStringLiteral("featureIcon"));
        // Room for the widest layers: the glow reaches 90 from the centre at 100, the ring at most
        // 72 plus half its pen.
        setFixedSize(200, 200);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const QColor tint = m_card->feature().iconColor;
        QRadialGradient glow(c, 90);
        // Before the first stop the colour is constant, so the glow is even out to radius 54 (0.6
        // of 90) and fades to nothing at 90.
        glow.setColorAt(0.6, withAlpha(tint, 0.15));
        glow.setColorAt(1, Qt::transparent);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, 90, 90);
        const qreal t = m_card->pulse();
        // The ring fades as it grows: pulse 0 gives radius 60 at alpha 0.3, 0.5 gives 66 at 0.15,
        // and 1 gives 72 at alpha 0.
        const qreal ring = 60 * (1 + 0.2 * t);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(tint, 0.3 * (1 - t)), 2));
        p.drawEllipse(c, ring, ring);
        const QRectF disc(c.x() - 50, c.y() - 50, 100, 100);
        paintShadow(p, disc, 50, withAlpha(tint, 0.4), 20, QPointF(0, 10));
        QLinearGradient g(disc.topLeft(), disc.bottomLeft());
        g.setColorAt(0, tint.lighter(115));
        g.setColorAt(1, tint.darker(110));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(disc);
        // The empty source rectangle means the whole pixmap, so its device pixels are fitted into
        // 44 logical units at any screen ratio.
        p.drawPixmap(QRectF(c.x() - symbolSize / 2.0, c.y() - symbolSize / 2.0, symbolSize, symbolSize), symbol(),
                     QRectF());
    }

private:
    static constexpr int symbolSize = 44;

    // The symbol at its full size in white. Theme icons drawn for small sizes only are scaled up,
    // not left small in the middle of the disc.
    QPixmap symbol() const
    {
        const qreal ratio = devicePixelRatioF();
        // Device pixels: 44 logical units make 66 at a ratio of 1.5 and 88 at 2.
        const QSize pixels(qRound(symbolSize * ratio), qRound(symbolSize * ratio));
        QPixmap drawn = symbolIcon(m_card->feature().icon).pixmap(QSize(symbolSize, symbolSize), ratio);
        if (drawn.size() != pixels)
            drawn = drawn.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        drawn.setDevicePixelRatio(ratio);
        {
            // The block ends the painter before the pixmap is handed out.
            QPainter tint(&drawn);
            // SourceIn keeps the symbol's alpha and replaces its colour, so only the drawn shape
            // turns white.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            // rect() counts device pixels but the painter works in logical units: at ratio 2 the
            // fill spans 88 units over a surface 44 wide, and the excess is clipped.
            tint.fillRect(drawn.rect(), Qt::white);
        }
        return drawn;
    }

    // The card is also the parent widget and deletes the icon, so the pointer stays valid for the
    // icon's life.
    FeatureCard *m_card;
};

FeatureCard::FeatureCard(Feature feature, QWidget *parent) : QWidget(parent), m_feature(std::move(feature))
{
    setObjectName(QStringLiteral("featureCard"));
    auto *v = new QVBoxLayout(this);
    v->setSpacing(32);
    m_icon = new Icon(this);
    v->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(60, 0, 60, 0);
    texts->setSpacing(16);
    QLabel *title = plainLabel(m_feature.title, this);
    title->setObjectName(QStringLiteral("featureTitle"));
    QFont titleFont = textStyleFont(TextStyle::title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    texts->addWidget(title);
    QLabel *description = plainLabel(m_feature.description, this);
    description->setForegroundRole(QPalette::PlaceholderText);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    texts->addWidget(description);
    // A feature with an empty highlight gets no pill at all, not an empty one.
    if (!m_feature.highlight.isEmpty()) {
        auto *pill = new QWidget(this);
        pill->setObjectName(QStringLiteral("featureHighlight"));
        auto *h = new QHBoxLayout(pill);
        h->setContentsMargins(20, 12, 20, 12);
        h->setSpacing(8);
        auto *check = new QLabel(pill);
        check->setTextFormat(Qt::PlainText);
        setSymbolPixmap(check, QStringLiteral("checkmark.circle.fill"), 16);
        h->addWidget(check);
        QLabel *text = plainLabel(m_feature.highlight, pill);
        QFont f = textStyleFont(TextStyle::subheadline);
        f.setWeight(QFont::Medium);
        text->setFont(f);
        h->addWidget(text);
        // Without auto-fill the pill would show its parent's background and the Window colour set
        // below would not be painted.
        pill->setAutoFillBackground(true);
        QPalette pal = pill->palette();
        pal.setColor(QPalette::Window, withAlpha(systemGreen(), 0.1));
        pill->setPalette(pal);
        texts->addWidget(pill, 0, Qt::AlignHCenter);
    }
    v->addLayout(texts);
    v->addStretch();
    // Writes through setPulse() by way of the Q_PROPERTY, so the string must match the declared
    // property name.
    m_pulseAnimation = new QPropertyAnimation(this, "pulse", this);
    // Equal start and end values let the loop repeat without a jump.
    m_pulseAnimation->setStartValue(0.0);
    m_pulseAnimation->setKeyValueAt(0.5, 1.0);
    m_pulseAnimation->setEndValue(0.0);
    m_pulseAnimation->setDuration(4000); // 2 s out, 2 s back
    // The curve bends the progress over the whole 4 s, not over each half: at 1 s, 0.25 becomes
    // 0.125, a quarter of the way to the key at 0.5, so the pulse is 0.25 and the ring's radius
    // 63.
    m_pulseAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_pulseAnimation->setLoopCount(-1);
}

bool FeatureCard::isPulsing() const
{
    return m_pulseAnimation->state() == QAbstractAnimation::Running;
}

// Called for each animation step; repaints the icon alone, since the texts do not depend on the
// pulse.
void FeatureCard::setPulse(qreal value)
{
    m_pulse = value;
    m_icon->update();
}

// m_animateIcon stays set once the card has been shown; isPulsing() tells whether the ring moves
// now. After a stop, start() begins again at pulse 0.
void FeatureCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_animateIcon = true;
    m_pulseAnimation->start();
}

void FeatureCard::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only a visible card spends frames on its ring.
    m_pulseAnimation->stop();
}

// The order here is the page order. Each name expands to three text keys: "speed" gives
// feature.intro.speed.title, .description and .highlight.
QList<Feature> FeatureIntroView::features()
{
    auto f = [](const char *icon, QColor color, const QString &name) {
        const QString base = QStringLiteral("feature.intro.") + name;
        return Feature{QString::fromLatin1(icon), color, text(base + QStringLiteral(".title")),
                       text(base + QStringLiteral(".description")), text(base + QStringLiteral(".highlight"))};
    };
    return {f("bolt.fill", systemYellow(), QStringLiteral("speed")),
            f("brain.head.profile", systemPurple(), QStringLiteral("accuracy")),
            f("waveform.path", systemBlue(), QStringLiteral("smart")),
            f("globe", systemGreen(), QStringLiteral("multilang"))};
}

FeatureIntroView::FeatureIntroView(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("featureIntroView"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(700, 550);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *skipRow = new QHBoxLayout;
    skipRow->setContentsMargins(0, 20, 30, 0);
    skipRow->addStretch();
    m_skip = new QPushButton(text(QStringLiteral("feature.intro.skip")), this);
    m_skip->setObjectName(QStringLiteral("featureSkip"));
    m_skip->setFlat(true);
    // Push buttons in a dialog are auto-default, and a focused one then takes Return as a click.
    // With that off, Return can reach keyPressEvent() and move the tour on.
    m_skip->setAutoDefault(false);
    m_skip->setFont(textStyleFont(TextStyle::subheadline));
    skipRow->addWidget(m_skip);
    v->addLayout(skipRow);
    v->addStretch();

    m_pages = new QStackedWidget(this);
    m_pages->setFixedHeight(400);
    // The first card added becomes the stack's current page, which matches m_currentIndex starting
    // at 0.
    for (const Feature &feature : features())
        m_pages->addWidget(new FeatureCard(feature, m_pages));
    m_opacity = new QGraphicsOpacityEffect(m_pages);
    // The pages stay invisible until the first showEvent() fades them in.
    m_opacity->setOpacity(0);
    m_pages->setGraphicsEffect(m_opacity);
    v->addWidget(m_pages);
    m_opacityAnimation = new QPropertyAnimation(m_opacity, "opacity", this);
    m_scaleAnimation = new QPropertyAnimation(this, "scale", this);

    auto *dots = new QHBoxLayout;
    dots->setContentsMargins(0, 40, 0, 0);
    dots->setSpacing(8);
    dots->addStretch();
    // One dot per page, so a dot's position in m_dots is its page index; refreshControls() relies
    // on that and sets the widths.
    for (int i = 0; i < m_pages->count(); ++i) {
        auto *dot = new Dot(this);
        dot->setObjectName(QStringLiteral("featureDot"));
        dot->setFixedHeight(8);
        m_dots.append(dot);
        dots->addWidget(dot);
    }
    dots->addStretch();
    v->addLayout(dots);
    v->addStretch();

    auto *nav = new QHBoxLayout;
    nav->setContentsMargins(40, 0, 40, 40);
    nav->setSpacing(16);
    m_previous = new QPushButton(symbolIcon(QStringLiteral("chevron.left")),
                                 text(QStringLiteral("feature.intro.previous")), this);
    m_previous->setObjectName(QStringLiteral("featurePrevious"));
    m_previous->setAutoDefault(false);
    nav->addWidget(m_previous);
    nav->addStretch();
    m_next = new QPushButton(this);
    m_next->setObjectName(QStringLiteral("featureNext"));
    m_next->setAutoDefault(false);
    m_next->setLayoutDirection(Qt::RightToLeft); // the chevron after the text
    m_next->setMinimumHeight(36);
    makeProminent(m_next, m_next->palette().color(QPalette::Highlight));
    nav->addWidget(m_next);
    v->addLayout(nav);

    // Skip closes with the Rejected result, while advance() on the last page accepts, so the two
    // endings can be told apart.
    connect(m_skip, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_previous, &QPushButton::clicked, this, &FeatureIntroView::previous);
    connect(m_next, &QPushButton::clicked, this, &FeatureIntroView::advance);
    // Must come after the pages, dots and buttons exist; it also gives m_next its first text and
    // icon.
    refreshControls();
}

qreal FeatureIntroView::opacity() const
{
    return m_opacity->opacity();
}

// At 0.95 a stack of 700 by 400 gets margins of 17 (17.5 cut down) and 10. OutBack runs past its
// end value, so the scale can exceed 1 for a moment and the margins turn negative: 1.02 gives -7
// and -4.
void FeatureIntroView::setScale(qreal value)
{
    m_scale = value;
    // The pages shrink about their centre: their margins grow as the scale falls.
    const int dx = int(m_pages->width() * (1 - value) / 2);
    const int dy = int(m_pages->height() * (1 - value) / 2);
    m_pages->setContentsMargins(dx, dy, dx, dy);
}

// Out-of-range values are clamped: with four pages, 9 becomes 3. If the page stays the same
// nothing is redrawn or animated.
void FeatureIntroView::setCurrentIndex(int index)
{
    index = std::clamp(index, 0, int(m_pages->count()) - 1);
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    m_pages->setCurrentIndex(index);
    refreshControls();
    animatePageChange();
}

QList<int> FeatureIntroView::dotWidths() const
{
    QList<int> widths;
    // setFixedWidth() sets the minimum at once, whereas width() may lag until the layout has run.
    for (QWidget *d : m_dots)
        widths.append(d->minimumWidth());
    return widths;
}

bool FeatureIntroView::isAnimating() const
{
    auto running = [](const QPropertyAnimation *a) { return a->state() == QAbstractAnimation::Running; };
    if (running(m_opacityAnimation) || running(m_scaleAnimation))
        return true;
    // The visible card pulses without end, so this is true while a page is on show, not just
    // during a page change. The cast needs each page in the stack to be a FeatureCard.
    for (int i = 0; i < m_pages->count(); ++i)
        if (static_cast<FeatureCard *>(m_pages->widget(i))->isPulsing())
            return true;
    return false;
}

void FeatureIntroView::previous()
{
    if (m_currentIndex > 0)
        setCurrentIndex(m_currentIndex - 1);
}

void FeatureIntroView::advance()
{
    if (m_currentIndex < m_pages->count() - 1)
        setCurrentIndex(m_currentIndex + 1);
    else
        accept();
}

void FeatureIntroView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show plays the entrance, from opacity 0 and scale 0.8; showing the dialog
    // again leaves the pages as they are.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    fadeTo(1, 1, 600, true);
}

void FeatureIntroView::keyPressEvent(QKeyEvent *event)
{
    // Return moves on only outside text fields; there are none here, so Return is the next button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        advance();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FeatureIntroView::fadeTo(qreal opacity, qreal scale, int ms, bool spring)
{
    for (QPropertyAnimation *a : {m_opacityAnimation, m_scaleAnimation}) {
        // start() does nothing on a running animation, so both are stopped before they get new
        // values.
        a->stop();
        a->setDuration(ms);
        a->setEasingCurve(spring ? QEasingCurve::OutBack : QEasingCurve::InOutQuad);
    }
    // OutBack would push the opacity past 1, so only the scale overshoots.
    m_opacityAnimation->setEasingCurve(spring ? QEasingCurve::OutCubic : QEasingCurve::InOutQuad);
    m_opacityAnimation->setStartValue(m_opacity->opacity());
    m_opacityAnimation->setEndValue(opacity);
    m_scaleAnimation->setStartValue(m_scale);
    m_scaleAnimation->setEndValue(scale);
    m_opacityAnimation->start();
    m_scaleAnimation->start();
}

// The stack has already switched, so it is the new page that dims and returns. After 100 of 300 ms
// the curve stands at about 0.22, so from rest the way back starts near opacity 0.78 and scale
// 0.99, not at 0 and 0.95.
void FeatureIntroView::animatePageChange()
{
    fadeTo(0, 0.95, 300, false);
    // The spring back starts while the fade-out still runs.
    timing::Timer::singleShot(std::chrono::milliseconds(100), this, [this] { fadeTo(1, 1, 500, true); });
}

void FeatureIntroView::refreshControls()
{
    const bool last = m_currentIndex + 1 == m_pages->count();
    m_previous->setVisible(m_currentIndex > 0);
    m_next->setText(text(last ? QStringLiteral("feature.intro.start") : QStringLiteral("feature.intro.next")));
    m_next->setIcon(last ? QIcon() : symbolIcon(QStringLiteral("chevron.right")));
    for (int i = 0; i < m_dots.size(); ++i) {
        QWidget *dot = m_dots.at(i);
        const bool current = i == m_currentIndex;
        dot->setFixedWidth(current ? 24 : 8);
        // The cast holds because the constructor puts nothing but Dot objects into m_dots.
        static_cast<Dot *>(dot)->color = current ? palette().color(QPalette::Highlight) : withAlpha(systemGray(), 0.3);
        dot->setProperty("isCurrent", current);
        dot->update();
    }
}

} // namespace orvelle::ui
