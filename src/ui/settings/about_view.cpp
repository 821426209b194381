/*
 * Builds a fixed-size about page from a scrolling part with the header and a bar below it, and
 * animates a picture in that header. The constructor creates the widgets through three build
 * functions, and retranslate then fills in the translated texts, as it does again on a language
 * change. The animation follows its own visibility: showing it starts the timer, each tick
 * advances the frame index and asks for a repaint, and hiding it stops the timer. The OK button
 * and the Return and Enter keys meet in closeAction.
 */
#include "ui/settings/about_view.h"

#include "platform/timing.h"
#include "preferences/app_version_manager.h"
#include "ui/app/app_resources.h"
#include "ui/common/external_link.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#ifndef ORVELLE_HOME_PAGE_URL
// Applies when the build has not defined the address itself. The home page button is shown if the
// value is not empty, and opens it when clicked.
#define ORVELLE_HOME_PAGE_URL ""
#endif

namespace orvelle::ui {

namespace {
// The developer's handle in the developer line.
const char kDeveloperHandle[] = "@orvelle";
} // namespace

// ---- Animation ----

AboutAnimationView::AboutAnimationView(QWidget *parent) : QWidget(parent)
{
    setFixedSize(128, 128);
    setFocusPolicy(Qt::NoFocus);
    ensureAppResources();
    m_timer = new timing::Timer(this);
    m_timer->setInterval(timing::Milliseconds(frameMillis));
    connect(m_timer, &timing::Timer::timeout, this, &AboutAnimationView::tick);
}

QString AboutAnimationView::frameName() const
{
    return penguinWalkFrameName(m_frameIndex);
}

bool AboutAnimationView::isTicking() const
{
    return m_timer->isActive();
}

// The remainder wraps the index: after frameCount - 1 comes 0. The picture itself is looked up in
// paintEvent, through frameName.
void AboutAnimationView::tick()
{
    m_frameIndex = (m_frameIndex + 1) % frameCount;
    update();
}

// The walk starts at its first frame on each show, and the timer runs from here until hideEvent,
// so a hidden page causes no ticks.
void AboutAnimationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_frameIndex = 0;
    m_timer->start();
}

void AboutAnimationView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void AboutAnimationView::paintEvent(QPaintEvent *)
{
    // The frame is found and parsed anew on each paint, with no cache. If it has no path or is not
    // a valid SVG, nothing is drawn and the next tick tries the following frame.
    const QString path = assetImagePath(frameName());
    if (path.isEmpty())
        return;
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = renderer.defaultSize();
    // Fits the frame into the widget without distorting it: a drawing of 100 by 200 becomes 64 by
    // 128 and is placed at x 32, y 0. this-> is needed because the local variable hides size().
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    renderer.render(&p, target);
}

// ---- View ----

AboutView::AboutView(std::function<void()> onClose, QWidget *parent) : QWidget(parent), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("AboutView"));
    setFixedSize(windowSize);
    setFocusPolicy(Qt::NoFocus);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    // With no other applications to list, the header sits in the middle of the page instead of
    // over an empty one.
    column->addStretch(0);
    column->addLayout(buildHeader(content));
    column->addWidget(buildOtherApps(content));
    column->addStretch(1);
    // The leading stretch is item 0 of the column. Giving it the same factor as the trailing one
    // splits the spare height evenly. isHidden is asked rather than isVisible, which is false for
    // any child until the window is shown.
    if (m_otherAppsBlock->isHidden())
        column->setStretch(0, 1);

    root->addWidget(buildBar());
    // Comes after the build functions because it writes to labels and buttons from the header, the
    // other block and the bar.
    retranslate();
}

// Returns a layout without a parent; the caller's addLayout takes it over. The version text is set
// here once, while the other texts wait for retranslate.
QHBoxLayout *AboutView::buildHeader(QWidget *content)
{
    auto *header = new QHBoxLayout;
    header->setSpacing(18);
    m_animation = new AboutAnimationView(content);
    header->addWidget(m_animation, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    m_name = plainLabel(QString(), content);
    QFont title = textStyleFont(TextStyle::title2);
    title.setWeight(QFont::DemiBold);
    m_name->setFont(title);
    m_name->setObjectName(QStringLiteral("aboutName"));
    m_version = plainLabel(AppVersionManager::fullVersionString(), content);
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    m_version->setFont(textStyleFont(TextStyle::caption));
    m_version->setForegroundRole(QPalette::PlaceholderText);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The two texts share their first baseline: both hang from the row's top, the smaller one
    // lowered by the difference of the ascents.
    m_name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_version->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Needs both fonts to be set already. Ascents of 21 and 12.4 differ by 8.6, which rounds to a
    // top margin of 9 px. Should the version's font have the larger ascent, the negative result is
    // clamped to 0.
    const double lower = QFontMetricsF(m_name->font()).ascent() - QFontMetricsF(m_version->font()).ascent();
    m_version->setContentsMargins(0, std::max(0, int(std::lround(lower))), 0, 0);
    nameRow->addWidget(m_name, 0, Qt::AlignTop);
    nameRow->addWidget(m_version, 0, Qt::AlignTop);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    m_summary = plainLabel(QString(), content);
    m_summary->setObjectName(QStringLiteral("aboutSummary"));
    m_summary->setFont(textStyleFont(TextStyle::callout));
    m_summary->setWordWrap(true);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(m_summary);
    m_homepage = new QPushButton(content);
    m_homepage->setObjectName(QStringLiteral("aboutHomepage"));
    m_homepage->setFlat(true);
    m_homepage->setAutoDefault(false);
    m_homepage->setCursor(Qt::PointingHandCursor);
    m_homepage->setIcon(symbolIcon(QStringLiteral("link")));
    QFont link = textStyleFont(TextStyle::subheadline);
    link.setWeight(QFont::Medium);
    m_homepage->setFont(link);
    m_homepage->setVisible(!QStringLiteral(ORVELLE_HOME_PAGE_URL).isEmpty());
    connect(m_homepage, &QPushButton::clicked, this,
            [] { openExternalLink(QUrl(QStringLiteral(ORVELLE_HOME_PAGE_URL))); });
    texts->addWidget(m_homepage);
    // The row centres the column beside the animation at its own height; the layout would
    // otherwise hand the column's spare height to the summary and float its text away.
    texts->insertStretch(0, 1);
    // Counterpart of the stretch inserted at the top. With equal factors the spare height is
    // halved: a column of 100 px beside the 128 px animation gets 14 px above and below.
    texts->addStretch(1);
    header->addLayout(texts, 1);
    return header;
}

// The list of other applications ships empty: the block stays hidden.
QWidget *AboutView::buildOtherApps(QWidget *content)
{
    m_otherAppsBlock = new QWidget(content);
    m_otherAppsBlock->setObjectName(QStringLiteral("aboutOtherApps"));
    auto *apps = new QVBoxLayout(m_otherAppsBlock);
    apps->setContentsMargins(0, 0, 0, 0);
    apps->setSpacing(10);
    auto *divider = new QFrame(m_otherAppsBlock);
    divider->setFrameShape(QFrame::HLine);
    apps->addWidget(divider);
    m_otherApps = plainLabel(QString(), m_otherAppsBlock);
    m_otherApps->setFont(textStyleFont(TextStyle::headline));
    apps->addWidget(m_otherApps);
    m_otherAppsSummary = plainLabel(QString(), m_otherAppsBlock);
    m_otherAppsSummary->setFont(textStyleFont(TextStyle::caption));
    m_otherAppsSummary->setWordWrap(true);
    apps->addWidget(m_otherAppsSummary);
    // Hidden explicitly, because the constructor tests for this when it positions the header. The
    // labels exist all the same, as retranslate sets their texts without a check.
    m_otherAppsBlock->setVisible(false);
    return m_otherAppsBlock;
}

QWidget *AboutView::buildBar()
{
    // A child of the page and not of the scrolled content, so it stays in place while the content
    // scrolls. It is kept as a member because paintEvent draws its background from its geometry.
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("aboutBar"));
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(20, 14, 20, 14);
    bar->setSpacing(12);
    m_developer = plainLabel(QString(), m_bar);
    m_developer->setObjectName(QStringLiteral("aboutDeveloper"));
    m_developer->setFont(textStyleFont(TextStyle::caption));
    m_developer->setForegroundRole(QPalette::PlaceholderText);
    bar->addWidget(m_developer);
    bar->addStretch(1);
    m_ok = new QPushButton(m_bar);
    m_ok->setObjectName(QStringLiteral("aboutOk"));
    m_ok->setAutoDefault(false);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &AboutView::closeAction);
    bar->addWidget(m_ok);
    return m_bar;
}

// For a date in 2031 the line reads "© 2031", then the translated name, then the handle in
// parentheses.
QString AboutView::developerLine(const QDate &today)
{
    return QStringLiteral("© ") + QString::number(today.year()) + u' ' + text(QStringLiteral("about.developer.name")) +
        QStringLiteral(" (") + QString::fromLatin1(kDeveloperHandle) + u')';
}

void AboutView::closeAction()
{
    // A callback replaces the closing altogether: it has to close or remove the page itself.
    // Without one, the enclosing window is closed, or this widget if it is its own window.
    if (m_onClose) {
        m_onClose();
        return;
    }
    if (QWidget *w = window(); w != this)
        w->close();
    else
        close();
}

void AboutView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        closeAction();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AboutView::paintEvent(QPaintEvent *)
{
    const SkinColors c = SkinColors::current();
    QPainter p(this);
    // The order matters: the bar's fill goes over the panel's, and the border line over the bar's
    // top edge. The colours are fetched on each paint, so a repaint is enough to pick up another
    // skin.
    p.fillRect(rect(), c.panelFill);
    const QRect bar = m_bar->geometry();
    p.fillRect(bar, c.cardBackground);
    p.setPen(QPen(c.border, 1));
    p.drawLine(bar.topLeft(), bar.topRight());
}

void AboutView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Built again on each show, so a page kept over the turn of the year gets the new year.
    m_developer->setText(developerLine());
}

void AboutView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void AboutView::retranslate()
{
    m_name->setText(text(QStringLiteral("app.name")));
    m_summary->setText(text(QStringLiteral("about.summary")));
    m_homepage->setText(text(QStringLiteral("about.author_homepage")));
    // Reads back the text set just before, so it has to follow it.
    m_homepage->setAccessibleName(m_homepage->text());
    m_otherApps->setText(text(QStringLiteral("about.other_apps")));
    m_otherAppsSummary->setText(text(QStringLiteral("about.other_apps.summary")));
    m_developer->setText(developerLine());
    m_ok->setText(text(QStringLiteral("common.ok")));
}

} // namespace orvelle::ui
