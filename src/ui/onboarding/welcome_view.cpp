/*
 * Builds the welcome sheet as three stacked bands: a tinted header, a scroll area that takes the
 * spare height, and a tinted footer with the start button. The constructor does all the building,
 * so the texts are those looked up at that moment. A click and the Return key both end in
 * startUsing(), which writes the preference before it accepts the dialog. Escape goes through
 * QDialog, which rejects the sheet and leaves the preference as it was.
 */
#include "ui/onboarding/welcome_view.h"

#include "preferences/user_preferences.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/onboarding/card_painting.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvelle::ui {

FeatureSection::FeatureSection(const QString &icon, const QString &title, const QString &description, QWidget *parent)
    : QWidget(parent), m_title(title)
{
    setObjectName(QStringLiteral("welcomeSection"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    auto *symbol = new QLabel(this);
    symbol->setTextFormat(Qt::PlainText);
    // The 24-pixel symbol sits in a fixed 32-pixel column, so the texts of all sections start at
    // the same x whatever the symbol's own width.
    setSymbolPixmap(symbol, icon, 24);
    symbol->setFixedWidth(32);
    symbol->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Keeps the symbol's name readable on the widget, since a pixmap does not tell which symbol it
    // came from.
    symbol->setProperty("symbol", icon);
    h->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *t = plainLabel(title, this);
    t->setFont(textStyleFont(TextStyle::headline));
    texts->addWidget(t);
    QLabel *d = plainLabel(description, this);
    d->setForegroundRole(QPalette::PlaceholderText);
    d->setWordWrap(true);
    texts->addWidget(d);
    h->addLayout(texts, 1);
}

// A null pointer falls back to the shared preferences. The member is a reference, so the choice is
// made once, here.
WelcomeView::WelcomeView(UserPreferences *preferences, QWidget *parent)
    : QDialog(parent), m_preferences(preferences ? *preferences : UserPreferences::shared())
{
    setObjectName(QStringLiteral("welcomeView"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 500);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("welcomeHeader"));
    // Without auto-fill a child widget shows its parent's background and the role set below would
    // have no effect.
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::AlternateBase);
    auto *h = new QVBoxLayout(header);
    h->setContentsMargins(20, 50, 20, 30);
    h->setSpacing(16);
    auto *mic = new QLabel(header);
    mic->setTextFormat(Qt::PlainText);
    setSymbolPixmap(mic, QStringLiteral("mic.fill"), 64);
    mic->setAlignment(Qt::AlignCenter);
    h->addWidget(mic);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    QLabel *title = plainLabel(text(QStringLiteral("welcome.title")), header);
    QFont titleFont = font();
    titleFont.setPixelSize(28);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    titles->addWidget(title);
    QLabel *subtitle = plainLabel(text(QStringLiteral("welcome.subtitle")), header);
    subtitle->setFont(textStyleFont(TextStyle::title3));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setAlignment(Qt::AlignCenter);
    titles->addWidget(subtitle);
    h->addLayout(titles);
    v->addWidget(header);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("welcomeFeatures"));
    // The list follows the viewport's width, so long descriptions wrap instead of running out
    // sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *l = new QVBoxLayout(list);
    l->setContentsMargins(30, 30, 30, 30);
    l->setSpacing(24);
    // The first feature and its tip share an inner layout: 12 pixels apart, while the features
    // stand 24 apart.
    auto *first = new QVBoxLayout;
    first->setSpacing(12);
    first->addWidget(new FeatureSection(QStringLiteral("keyboard"),
                                        text(QStringLiteral("welcome.feature.global.shortcut")),
                                        text(QStringLiteral("welcome.feature.global.shortcut.desc")), list));
    auto *highlight = new QHBoxLayout;
    // 48 is the section's 32-pixel symbol column plus its 16-pixel spacing, which puts the tip
    // under the feature's texts. Change the three together.
    highlight->setContentsMargins(48, 0, 0, 0);
    highlight->setSpacing(12);
    auto *bulb = new QLabel(list);
    bulb->setTextFormat(Qt::PlainText);
    setSymbolPixmap(bulb, QStringLiteral("lightbulb.fill"), 14);
    highlight->addWidget(bulb);
    QLabel *tip = plainLabel(text(QStringLiteral("welcome.feature.global.shortcut.highlight")), list);
    tip->setObjectName(QStringLiteral("welcomeHighlight"));
    tip->setFont(textStyleFont(TextStyle::subheadline));
    tip->setForegroundRole(QPalette::PlaceholderText);
    tip->setWordWrap(true);
    highlight->addWidget(tip, 1);
    first->addLayout(highlight);
    l->addLayout(first);
    l->addWidget(new FeatureSection(QStringLiteral("waveform"), text(QStringLiteral("welcome.feature.real.time")),
                                    text(QStringLiteral("welcome.feature.real.time.desc")), list));
    l->addWidget(new FeatureSection(QStringLiteral("sparkles"), text(QStringLiteral("welcome.feature.ai.optimization")),
                                    text(QStringLiteral("welcome.feature.ai.optimization.desc")), list));
    l->addWidget(new FeatureSection(QStringLiteral("globe"), text(QStringLiteral("welcome.feature.multilanguage")),
                                    text(QStringLiteral("welcome.feature.multilanguage.desc")), list));
    l->addStretch();
    scroll->setWidget(list);
    v->addWidget(scroll, 1);

    auto *footer = new QFrame(this);
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::AlternateBase);
    auto *f = new QHBoxLayout(footer);
    f->setContentsMargins(20, 20, 20, 20);
    f->addStretch();
    m_start = new QPushButton(text(QStringLiteral("welcome.start.using")), footer);
    m_start->setObjectName(QStringLiteral("welcomeStart"));
    // In a QDialog push buttons are auto-default unless told otherwise. With that off the button
    // ignores Return, and the key reaches keyPressEvent() below.
    m_start->setAutoDefault(false);
    m_start->setMinimumHeight(36);
    makeProminent(m_start, m_start->palette().color(QPalette::Highlight));
    f->addWidget(m_start);
    v->addWidget(footer);
    connect(m_start, &QPushButton::clicked, this, &WelcomeView::startUsing);
}

// Searches the object tree instead of a stored list, so a section counts as soon as it has a
// parent inside the sheet.
QList<FeatureSection *> WelcomeView::sections() const
{
    return findChildren<FeatureSection *>();
}

void WelcomeView::startUsing()
{
    // Recorded before accept(), so code that reacts to the closing dialog already finds the
    // welcome marked as shown.
    m_preferences.markWelcomeShown();
    accept();
}

void WelcomeView::keyPressEvent(QKeyEvent *event)
{
    // Start is the Return button (the sheet has no text field).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and the keypad's Enter end here and do not reach QDialog, which would look for a
        // default button to click.
        startUsing();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace orvelle::ui
