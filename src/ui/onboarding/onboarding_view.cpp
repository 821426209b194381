/*
 * Guides a new user through three steps: a welcome, the AI service and the mail account. The
 * constructor builds the header, pages and footer, and the builders store the widgets that later
 * code updates in members. From then on setCurrentStep() is the one way to move between steps, and
 * refresh() rewrites both status rows from the preferences and the account store. Changes
 * signalled by either, or the closing of a sheet opened from here, lead back to refresh(), so the
 * rows hold no state of their own. Skip, done and Return on the last step all end in finish().
 */
#include "ui/onboarding/onboarding_view.h"

#include "model/ai_profile_names.h"
#include "model/ai_protocol_type.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/account_views.h"
#include "ui/settings/settings_view.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// SourceIn keeps the symbol's alpha and replaces its colours, so the result is a flat silhouette
// in the given colour.
QPixmap tinted(const QString &symbol, int size, const QColor &color)
{
    QPixmap pm = symbolIcon(symbol).pixmap(size, size);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

QLabel *pixmapLabel(const QPixmap &pm, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setPixmap(pm);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// Word wrap lets a long text grow downwards inside the fixed-size view. Secondary text takes its
// colour from a palette role, so it follows a palette change.
QLabel *centred(const QString &t, QWidget *parent, TextStyle style, bool bold = false, bool secondary = false)
{
    QLabel *l = plainLabel(t, parent);
    QFont f = textStyleFont(style);
    if (bold)
        f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    if (secondary)
        l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QPushButton *button(const QString &name, const QString &label, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setObjectName(name);
    // Keeps keyboard focus from making a button the default; setCurrentStep() gives that role to
    // next or done.
    b->setAutoDefault(false);
    return b;
}
} // namespace

StepDots::StepDots(int total, QWidget *parent) : QWidget(parent), m_total(total)
{
    // Relies on m_total being set already in the initialiser list.
    setFixedSize(sizeHint());
}

QSize StepDots::sizeHint() const
{
    // Dots 7 wide with gaps of 6: three dots need 3 * 7 + 2 * 6 = 33.
    return {m_total * 7 + (m_total - 1) * 6, 7};
}

// The step is not clamped here; an index outside the range simply leaves no dot highlighted.
void StepDots::setCurrentStep(int step)
{
    m_current = step;
    update();
}

void StepDots::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor other = palette().color(QPalette::WindowText);
    // The two factors give an alpha of 0.15.
    other.setAlphaF(0.25f * 0.6f);
    for (int i = 0; i < m_total; ++i) {
        // The accent is looked up at each paint, so a changed colour shows with the next repaint.
        p.setBrush(i == m_current ? SkinColors::current().accent : other);
        // The stride of 13 is a dot plus its gap; the third dot runs from 26 to 33, the full width
        // from sizeHint().
        p.drawEllipse(QRectF(i * 13, 0, 7, 7));
    }
}

// The preferences and the store are kept by reference and must outlive the view. The dismiss
// callback may be empty.
OnboardingView::OnboardingView(UserPreferences &preferences, EmailStore &store, std::function<void()> dismiss,
                               QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_store(store), m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("OnboardingView"));
    setFixedSize(560, 460);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addLayout(buildHeader());
    addDivider(root);

    // Has to exist before the page builders run, since they make their pages children of it.
    m_pages = new QStackedWidget(this);
    // The order of the pages is the step number: setCurrentStep() uses the step directly as the
    // stack index.
    m_pages->addWidget(buildWelcomePage());
    // The last three arguments are filled in by the builder; refresh() and connectControls() use
    // these members later.
    m_pages->addWidget(buildStepPage({QColor(0, 122, 255), QStringLiteral("cpu"),
                                      text(QStringLiteral("onboarding.ai.headline")),
                                      text(QStringLiteral("onboarding.ai.body")), QStringLiteral("configureAI"),
                                      text(QStringLiteral("onboarding.ai.button.configure")),
                                      QStringLiteral("slider.horizontal.3")},
                                     &m_aiIcon, &m_aiStatus, &m_aiButton));
    m_pages->addWidget(buildStepPage({SkinColors::current().accent, QStringLiteral("envelope.badge.fill"),
                                      text(QStringLiteral("onboarding.email.headline")),
                                      text(QStringLiteral("onboarding.email.body")), QStringLiteral("addMail"),
                                      text(QStringLiteral("onboarding.email.button.add")),
                                      QStringLiteral("plus.circle")},
                                     &m_mailIcon, &m_mailStatus, &m_mailButton));
    // The stretch gives the pages whatever height the header and footer leave of the fixed 460.
    root->addWidget(m_pages, 1);
    addDivider(root);
    root->addLayout(buildFooter());
    connectControls();
    // Comes last because it touches the dots, the footer buttons and both status rows, and it
    // fills those rows for the first time.
    setCurrentStep(0);
}

void OnboardingView::addDivider(QVBoxLayout *root)
{
    auto *d = new QFrame(this);
    d->setFrameShape(QFrame::HLine);
    d->setFrameShadow(QFrame::Plain);
    root->addWidget(d);
}

// The layout has no parent yet; the caller's addLayout() takes it over, while the widgets already
// belong to the view.
QHBoxLayout *OnboardingView::buildHeader()
{
    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 16, 24, 16);
    header->setSpacing(12);
    header->addWidget(pixmapLabel(QApplication::windowIcon().pixmap(42, 42), this));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel *title = plainLabel(text(QStringLiteral("onboarding.title")), this);
    QFont tf = textStyleFont(TextStyle::body);
    // The pixel size replaces the one the text style brought along.
    tf.setPixelSize(17);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    QLabel *subtitle = plainLabel(text(QStringLiteral("onboarding.subtitle")), this);
    subtitle->setFont(textStyleFont(TextStyle::subheadline));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    m_dots = new StepDots(stepCount, this);
    m_dots->setObjectName(QStringLiteral("stepDots"));
    header->addWidget(m_dots);
    return header;
}

QWidget *OnboardingView::buildWelcomePage()
{
    auto *welcome = new QWidget(m_pages);
    auto *wl = new QVBoxLayout(welcome);
    wl->setContentsMargins(36, 28, 36, 0);
    wl->setSpacing(18);
    wl->addWidget(pixmapLabel(tinted(QStringLiteral("sparkles.rectangle.stack.fill"), 56, SkinColors::current().accent),
                              welcome));
    wl->addWidget(centred(text(QStringLiteral("onboarding.welcome.headline")), welcome, TextStyle::title2, true));
    wl->addWidget(centred(text(QStringLiteral("onboarding.welcome.body")), welcome, TextStyle::body, false, true));
    wl->addStretch(1);
    return welcome;
}

// The page layout has no side margins, so the body text (36) and the status box (24) each bring
// their own.
QWidget *OnboardingView::buildStepPage(const StepPage &spec, QLabel **icon, QLabel **status, QPushButton **action)
{
    auto *page = new QWidget(m_pages);
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 24, 0, 0);
    l->setSpacing(14);
    auto *badge = new QLabel(page);
    badge->setTextFormat(Qt::PlainText);
    badge->setFixedSize(64, 64);
    badge->setAlignment(Qt::AlignCenter);
    QPixmap tile(64, 64);
    // A new pixmap has undefined contents, so it is cleared before the half-transparent wash goes
    // on top.
    tile.fill(Qt::transparent);
    {
        // The painter ends with this block, before the tile is copied into the label.
        QPainter p(&tile);
        p.setRenderHint(QPainter::Antialiasing);
        QColor wash = spec.tint;
        wash.setAlphaF(0.15f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
        // Centres the 28 pixel symbol in the 64 pixel tile: (64 - 28) / 2 = 18.
        p.drawPixmap(18, 18, tinted(spec.symbol, 28, spec.tint));
    }
    badge->setPixmap(tile);
    l->addWidget(badge, 0, Qt::AlignHCenter);
    l->addWidget(centred(spec.headline, page, TextStyle::title3, true));
    QLabel *b = centred(spec.body, page, TextStyle::body, false, true);
    b->setContentsMargins(36, 0, 36, 0);
    l->addWidget(b);
    l->addSpacing(4);
    auto *boxRow = new QHBoxLayout;
    boxRow->setContentsMargins(24, 0, 24, 0);
    boxRow->addWidget(buildStatusBox(spec, page, icon, status, action));
    l->addLayout(boxRow);
    l->addStretch(1);
    return page;
}

// Creates the icon, status text and button of a row and hands them back through the three
// pointers, which must not be null. Icon and text stay empty until refresh() sets them.
QFrame *OnboardingView::buildStatusBox(const StepPage &spec, QWidget *page, QLabel **icon, QLabel **status,
                                       QPushButton **action)
{
    auto *box = new QFrame(page);
    box->setObjectName(QStringLiteral("onboardingStatus"));
    box->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(10);
    *icon = new QLabel(box);
    (*icon)->setTextFormat(Qt::PlainText);
    row->addWidget(*icon);
    *status = plainLabel(QString(), box);
    (*status)->setFont(textStyleFont(TextStyle::subheadline));
    // A status naming a service can be longer than the row: it takes more lines, never cut.
    (*status)->setWordWrap(true);
    // The text takes the spare width, so the button keeps its size at the right end.
    row->addWidget(*status, 1);
    *action = button(spec.actionName, spec.actionText, box);
    (*action)->setIcon(symbolIcon(spec.actionSymbol));
    row->addWidget(*action);
    return box;
}

// All four buttons are made here; setCurrentStep() decides which of back, next and done show. Skip
// stays on the left at each step.
QHBoxLayout *OnboardingView::buildFooter()
{
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(24, 14, 24, 14);
    footer->setSpacing(10);
    m_skip = button(QStringLiteral("skip"), text(QStringLiteral("onboarding.skip")), this);
    m_skip->setFlat(true);
    footer->addWidget(m_skip);
    footer->addStretch(1);
    m_back = button(QStringLiteral("back"), text(QStringLiteral("onboarding.back")), this);
    footer->addWidget(m_back);
    m_next = button(QStringLiteral("next"), text(QStringLiteral("onboarding.next")), this);
    footer->addWidget(m_next);
    m_done = button(QStringLiteral("done"), text(QStringLiteral("onboarding.done")), this);
    footer->addWidget(m_done);
    return footer;
}

// Runs after all the builders, because it connects buttons that they create.
void OnboardingView::connectControls()
{
    // Skipping and finishing share one slot, so a skipped onboarding is recorded as completed too.
    connect(m_skip, &QPushButton::clicked, this, &OnboardingView::finish);
    connect(m_done, &QPushButton::clicked, this, &OnboardingView::finish);
    // No range check is needed in these two handlers, as setCurrentStep() clamps.
    connect(m_back, &QPushButton::clicked, this, [this] { setCurrentStep(m_step - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { setCurrentStep(m_step + 1); });
    connect(m_aiButton, &QPushButton::clicked, this, &OnboardingView::openAISettings);
    connect(m_mailButton, &QPushButton::clicked, this, &OnboardingView::openAccountManager);
    connect(&m_preferences, &UserPreferences::settingChanged, this, &OnboardingView::refresh);
    connect(&m_store, &EmailStore::accountsChanged, this, &OnboardingView::refresh);
}

void OnboardingView::setCurrentStep(int step)
{
    m_step = std::clamp(step, 0, stepCount - 1);
    m_pages->setCurrentIndex(m_step);
    m_dots->setCurrentStep(m_step);
    m_back->setVisible(m_step > 0);
    // Steps 0 and 1 offer next; step 2 offers done in its place. The default button follows the
    // visible one.
    m_next->setVisible(m_step <= 1);
    m_done->setVisible(m_step > 1);
    m_next->setDefault(m_step <= 1);
    m_done->setDefault(m_step > 1);
    refresh();
}

// Readiness is the absence of a message: whatever readinessMessage() reports means the service
// cannot run yet.
bool OnboardingView::isAIReady() const
{
    // The eight built-in profiles are always there: ready means the translation service can run.
    return !m_preferences.aiServiceProfiles().isEmpty() && !m_preferences.readinessMessage(AIScenario::emailTranslate);
}

bool OnboardingView::isMailReady() const
{
    return !m_store.accounts().isEmpty();
}

// Sets both rows whichever signal arrived, so calling it more often than needed changes nothing.
void OnboardingView::refresh()
{
    const bool ai = isAIReady();
    // A service without a key (a local one) is only set, not known to run: the row says which it is.
    const AIServiceProfile service = m_preferences.resolveProfile(AIScenario::emailTranslate).profile;
    // The AI row has three states: not ready, ready with a key, and ready without needing one. A
    // keyless service that is not ready still falls under the first, since ai is checked before
    // the protocol.
    const bool local = ai && !requiresAPIKey(service.protocolType);
    if (local) {
        m_aiIcon->setPixmap(tinted(QStringLiteral("server.rack"), 16, QColor(0, 122, 255)));
        // Only the local state names the service in its text.
        m_aiStatus->setText(format(text(QStringLiteral("onboarding.ai.status.local")), shownName(service)));
    } else {
        m_aiIcon->setPixmap(tinted(ai ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.circle"),
                                   16, ai ? QColor(52, 199, 89) : QColor(255, 149, 0)));
        m_aiStatus->setText(
            text(ai ? QStringLiteral("onboarding.ai.status.ready") : QStringLiteral("onboarding.ai.status.missing")));
    }
    const bool mail = isMailReady();
    m_mailIcon->setPixmap(
        tinted(mail ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.circle"), 16,
               mail ? QColor(52, 199, 89) : QColor(255, 149, 0)));
    m_mailStatus->setText(text(mail ? QStringLiteral("onboarding.email.status.ready")
                                    : QStringLiteral("onboarding.email.status.missing")));
}

// Both flags are stored before the callback, which may delete this view; nothing may touch a
// member after it.
void OnboardingView::finish()
{
    m_preferences.completeOnboarding();
    m_preferences.markWelcomeShown();
    // Calling an empty std::function would throw.
    if (m_dismiss)
        m_dismiss();
}

void OnboardingView::openAISettings()
{
    SettingsView *view = SettingsView::present(SettingsTab::aiModel, window());
    m_sheet = view;
    // The status is read again once the sheet is destroyed, not merely hidden. With this view as
    // context the lambda is dropped if the view goes first. It must not use the sheet, which is
    // already in its destructor.
    connect(view, &QObject::destroyed, this, [this] {
        m_sheet = nullptr;
        refresh();
    });
}

// Tracks the account sheet the same way as openAISettings(): m_sheet is cleared and the rows are
// read again on its destruction.
void OnboardingView::openAccountManager()
{
    QDialog *sheet = presentAccountManager(window());
    m_sheet = sheet;
    connect(sheet, &QObject::destroyed, this, [this] {
        m_sheet = nullptr;
        refresh();
    });
}

void OnboardingView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Can be null when nothing has focus; the casts then give null and Return counts as
        // outside a field.
        QWidget *focus = QApplication::focusWidget();
        const bool inField = qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) ||
            qobject_cast<QAbstractSpinBox *>(focus);
        if (!inField) {
            // Return does what the visible button would: next on steps 0 and 1, done on step 2.
            if (m_step > 1)
                finish();
            else
                setCurrentStep(m_step + 1);
        }
        // Accepted even when a field has focus, so the key does not travel on to a parent, where a
        // dialog would press its default button.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace orvelle::ui
