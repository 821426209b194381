/*
 * Builds a scrolling settings page with launch at login, text size, a grid of skin cards and a
 * language picker. The controls write to the preferences; changes to the login, skin or language
 * setting come back through settingChanged to follow(), which sets the widgets from the stored
 * values, and the launch service's signals lead there too. Texts are kept apart from values:
 * retranslate() fills the labels at construction and again on a LanguageChange event. The cards
 * paint themselves, while the grid derives its column count and minimum height from its width.
 */
#include "ui/settings/quick_settings_tab.h"

#include "platform/user_defaults.h"
#include "preferences/app_interface_font_scale.h"
#include "preferences/localization_manager.h"
#include "preferences/string_tables.h"
#include "preferences/supported_language.h"
#include "preferences/user_preferences.h"
#include "ui/app/app_launch_service.h"
#include "ui/common/form_section.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "ui/settings/settings_painting.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvelle::ui {

using namespace settings_painting;

namespace {

// Walks the same list as fontScaleLabels(), so value i and label i belong to the same scale in the
// picker.
QStringList fontScaleValues()
{
    QStringList values;
    for (AppInterfaceFontScale s : allAppInterfaceFontScales())
        values << rawValue(s);
    return values;
}

QStringList fontScaleLabels()
{
    QStringList labels;
    for (AppInterfaceFontScale s : allAppInterfaceFontScales())
        labels << displayName(s);
    return labels;
}

// The height of a description's two lines at a width, as they are drawn: a line takes the height
// of the fonts it really uses (a fallback CJK font is taller than the caption font's own metrics).
double twoLineHeight(const QString &text, const QFont &font, double width)
{
    // Starts from the font's own height and keeps the tallest line found: with 13 from the font
    // and 15.4 from a line in a fallback font, the result is ceil(30.8) = 31. Text that fills only
    // one line still gets the height of two.
    double line = QFontMetricsF(font).height();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        // Must come before height() is read, since setting the width is what lays the line out.
        l.setLineWidth(width);
        line = std::max(line, l.height());
    }
    layout.endLayout();
    return std::ceil(2 * line);
}

} // namespace

// ---- Skin card ----

VisualSkinCard::VisualSkinCard(AppVisualSkin skin, QWidget *parent) : QAbstractButton(parent), m_skin(skin)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("skinCard_") + rawValue(skin));
    setAccessibleName(displayName(skin));
    setAccessibleDescription(localizedDescription(skin));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize VisualSkinCard::sizeHint() const
{
    // Every card is as tall as the one with the tallest description, so the rows stay even.
    double description = 0;
    for (AppVisualSkin skin : allAppVisualSkins())
        description = std::max(description,
                               twoLineHeight(localizedDescription(skin), textStyleFont(TextStyle::caption2),
                                             VisualSkinGrid::minimumColumnWidth - 20));
    const double text = QFontMetricsF(sized(13, QFont::DemiBold)).height() + 3 + description;
    // Padding 10, preview 54, gap 10, the texts and padding 10 mirror the offsets in paintEvent(),
    // so the two must change together. The 0.5 rounds to the nearest integer: texts of 48.6 give
    // 132.6 + 0.5, cut to 133.
    return {VisualSkinGrid::minimumColumnWidth, int(10 + 54 + 10 + text + 10 + 0.5)};
}

void VisualSkinCard::paintEvent(QPaintEvent *)
{
    const SkinColors c = SkinColors::forSkin(m_skin, palette());
    const bool selected = isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is half of the 1.4 pen used for a selected card, so the stroke stays inside the
    // widget instead of being cut at its edge.
    const QRectF card = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
    p.setPen(selected ? QPen(withAlpha(c.accent, 0.55), 1.4) : QPen(c.border, 1));
    p.setBrush(selected ? c.accentWash : withAlpha(c.cardBackground, 0.55));
    p.drawRoundedRect(card, 8, 8);

    const QRectF preview(10, 10, width() - 20, 54);
    QLinearGradient g(preview.topLeft(), preview.bottomRight());
    // Spreads the colours evenly: three of them land at 0, 0.5 and 1. A single colour goes to 0,
    // which avoids a division by zero.
    for (int i = 0; i < c.backgroundGradient.size(); ++i)
        g.setColorAt(c.backgroundGradient.size() == 1 ? 0 : double(i) / (c.backgroundGradient.size() - 1),
                     c.backgroundGradient.at(i));
    p.setPen(QPen(c.border, 1));
    p.setBrush(g);
    p.drawRoundedRect(preview.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawEllipse(QRectF(preview.left() + 9, preview.top() + 9, 8, 8));
    p.setBrush(c.secondaryAccent);
    p.drawEllipse(QRectF(preview.left() + 21, preview.top() + 9, 8, 8));
    p.setBrush(c.cardBackground);
    p.drawRoundedRect(QRectF(preview.left() + 33, preview.top() + 9, 38, 8), 4, 4);
    drawTinted(p, iconName(m_skin), QRectF(preview.right() - 8 - 18, preview.bottom() - 8 - 18, 18, 18), 15, c.accent);

    const QFont titleFont = sized(13, QFont::DemiBold);
    const QFontMetricsF tm(titleFont);
    const double top = preview.bottom() + 10;
    double titleWidth = width() - 20;
    if (selected) {
        drawTinted(p, QStringLiteral("checkmark.circle.fill"), QRectF(width() - 10 - 14, top, 14, tm.height()), 12,
                   c.accent);
        // Room for the mark, 14 wide, and a gap of 6, so a long title is elided before it reaches
        // the mark.
        titleWidth -= 20;
    }
    // The texts take the primary and secondary colours, unless the card's own fill (a light skin's
    // card on a dark window comes out mid-grey) needs the opposite extreme to read.
    const QColor ground =
        composited(selected ? c.accentWash : withAlpha(c.cardBackground, 0.55), palette().color(QPalette::Window));
    QColor primary = palette().color(QPalette::WindowText);
    // A dark text colour is compared with white, a light one with black, and the one with the
    // higher contrast on the card's fill is used.
    const QColor opposite = primary.lightnessF() < 0.5f ? QColor(Qt::white) : QColor(Qt::black);
    if (contrastRatio(opposite, ground) > contrastRatio(primary, ground))
        primary = opposite;
    QColor secondary = withAlpha(primary, 0.6);
    // Starts at an opacity of 0.6 and rises by 0.05 until the blended text reaches a contrast
    // ratio of 4.5. Full opacity ends the loop even if the ratio is not met.
    while (secondary.alphaF() < 1 && contrastRatio(composited(secondary, ground), ground) < 4.5)
        secondary.setAlphaF(std::min(1.0f, secondary.alphaF() + 0.05f));
    p.setFont(titleFont);
    p.setPen(primary);
    p.drawText(QRectF(10, top, titleWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(displayName(m_skin), Qt::ElideRight, titleWidth));
    const QFont descriptionFont = textStyleFont(TextStyle::caption2);
    p.setFont(descriptionFont);
    p.setPen(secondary);
    p.drawText(QRectF(10, top + tm.height() + 3, width() - 20,
                      twoLineHeight(localizedDescription(m_skin), descriptionFont, width() - 20)),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, localizedDescription(m_skin));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 7, 7);
    }
}

// ---- Skin grid ----

VisualSkinGrid::VisualSkinGrid(QWidget *parent) : QWidget(parent)
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 2, 0, 2);
    m_grid->setSpacing(spacing);
    for (AppVisualSkin skin : allAppVisualSkins()) {
        auto *card = new VisualSkinCard(skin, this);
        connect(card, &QAbstractButton::clicked, this, [this, skin] { Q_EMIT skinChosen(skin); });
        m_cards.append(card);
    }
    // Needs the cards to be in m_cards already. Two columns are only a starting layout, which
    // resizeEvent() adapts to the real width.
    relayout(2);
    setMinimumHeight(heightForWidth(2 * minimumColumnWidth + spacing));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int VisualSkinGrid::columnsForWidth(int width)
{
    // n columns need n widths and n - 1 gaps, hence the spacing added on both sides of the
    // division. With columns of 150 and gaps of 10, for example, a width of 310 gives 320 / 160 =
    // 2 and 309 gives 1. The minimum of 1 keeps heightForWidth() and relayout() from dividing by
    // zero.
    return std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
}

int VisualSkinGrid::heightForWidth(int width) const
{
    const int columns = columnsForWidth(width);
    // Rounds up: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows.
    const int rows = int((m_cards.size() + columns - 1) / columns);
    // One card is enough, since sizeHint() takes the tallest description of all skins and so does
    // not depend on the card's own.
    const int card = m_cards.isEmpty() ? 0 : m_cards.constFirst()->sizeHint().height();
    // The 4 stands for the top and bottom margins of 2 set in the constructor; both places must
    // change together.
    return rows * card + (rows - 1) * spacing + 4;
}

void VisualSkinGrid::relayout(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    // removeWidget() takes the cards out of the layout without deleting them. They are then placed
    // again by index: with 3 columns, card 5 goes to row 1, column 2.
    for (VisualSkinCard *card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    for (int i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards.at(i), i / columns, i % columns);
    // Columns no longer in use are set back to 0: after a change from 3 columns to 2, the empty
    // third one would otherwise still take a share of the width.
    for (int c = 0; c < 8; ++c)
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    updateGeometry();
}

void VisualSkinGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout(columnsForWidth(width()));
    // The number of rows changes with the width, so the height is worked out again after a resize.
    // Setting it as the minimum makes the surrounding layout reserve room for all rows.
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
}

// ---- Tab ----

QuickSettingsTab::QuickSettingsTab(QWidget *parent)
    : QuickSettingsTab(UserPreferences::shared(), AppLaunchService::shared(), parent)
{}

// Both objects are held by reference and must outlive the tab. The sections start with empty
// headers and labels; retranslate() and follow() run last because they reach into the widgets of
// several sections.
QuickSettingsTab::QuickSettingsTab(UserPreferences &preferences, AppLaunchService &launchService, QWidget *parent)
    : QWidget(parent), m_preferences(preferences), m_launch(launchService)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 20, 28, 28);
    layout->setSpacing(20);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);

    // 1. General: launch at login (the Dock-icon row has no meaning here and is left out).
    m_general = new FormSection(QString(), QString(), content);
    m_launchAtLogin = new SwitchToggle(content);
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    // Set before toggled is connected, so loading the value neither writes it back nor calls the
    // launch service.
    m_launchAtLogin->setChecked(preferences.boolValue(Setting::launchAtLogin));
    QWidget *row = m_general->addRow(QString(), m_launchAtLogin);
    // The row was added with an empty label; its QLabel is looked up here so that retranslate()
    // can fill it, and the pointer is null if the row has none.
    m_launchLabel = row->findChild<QLabel *>();
    m_launchError = plainLabel(QString(), content);
    m_launchError->setObjectName(QStringLiteral("launchAtLoginError"));
    m_launchError->setFont(textStyleFont(TextStyle::caption));
    m_launchError->setWordWrap(true);
    QPalette red = m_launchError->palette();
    red.setColor(QPalette::WindowText, QColor(255, 59, 48));
    m_launchError->setPalette(red);
    m_general->addRow(m_launchError);
    connect(m_launchAtLogin, &QAbstractButton::toggled, this, [this](bool on) {
        // Stored before the service is called: a signal from the service runs follow(), which
        // reads the preferences and would otherwise put the switch back to its old state.
        m_preferences.setBool(Setting::launchAtLogin, on);
        m_launch.setLaunchAtLogin(on);
    });
    connect(&m_launch, &AppLaunchService::lastErrorMessageChanged, this, &QuickSettingsTab::follow);
    connect(&m_launch, &AppLaunchService::launchAtLoginEnabledChanged, this, &QuickSettingsTab::follow);
    layout->addWidget(m_general);

    // 2. Interface text size.
    m_fontSection = new FormSection(QString(), QString(), content);
    m_fontScale = new SegmentedPicker(fontScaleValues(), fontScaleLabels(), content);
    m_fontScale->setObjectName(QStringLiteral("fontScalePicker"));
    bindPicker(m_fontScale, preferences, Setting::appInterfaceFontScale);
    m_fontSection->addRow(m_fontScale);
    layout->addWidget(m_fontSection);

    // 3. Skins.
    m_skinSection = new FormSection(QString(), QString(), content);
    m_skins = new VisualSkinGrid(content);
    m_skins->setObjectName(QStringLiteral("skinGrid"));
    connect(m_skins, &VisualSkinGrid::skinChosen, this,
            [this](AppVisualSkin skin) { m_preferences.setText(Setting::appVisualSkin, rawValue(skin)); });
    m_skinSection->addRow(m_skins);
    layout->addWidget(m_skinSection);

    // 4. Language: applied at once (open windows are relabelled).
    m_languageSection = new FormSection(QString(), QString(), content);
    m_language = new QComboBox(content);
    m_language->setObjectName(QStringLiteral("languagePicker"));
    for (SupportedLanguage language : allSupportedLanguages())
        m_language->addItem(displayName(language), rawValue(language));
    QWidget *languageRow = m_languageSection->addRow(QString(), m_language);
    m_languageLabel = languageRow->findChild<QLabel *>();
    // activated reports only choices made by the user, so an index set by follow() does not come
    // back here as a language change.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        const QString code = m_language->itemData(index).toString();
        m_preferences.setText(Setting::defaultLanguage, code);
        LocalizationManager &manager = LocalizationManager::shared();
        LanguageSwitch::shared().follow(manager);
        manager.setCurrentLanguage(code);
    });
    layout->addWidget(m_languageSection);
    layout->addStretch(1);

    connect(&preferences, &UserPreferences::settingChanged, this, [this](Setting s) {
        if (s == Setting::launchAtLogin || s == Setting::appVisualSkin || s == Setting::defaultLanguage)
            follow();
    });
    retranslate();
    follow();
}

void QuickSettingsTab::follow()
{
    {
        // Without the blocker setChecked() could emit toggled, whose handler writes the setting
        // and calls the launch service again. The inner braces limit the blocking to the switch's
        // own update.
        const QSignalBlocker quiet(m_launchAtLogin);
        m_launchAtLogin->setChecked(m_preferences.boolValue(Setting::launchAtLogin));
        m_launchAtLogin->update();
    }
    const QString error = m_launch.lastErrorMessage().value_or(QString());
    m_launchError->setText(error);
    m_launchError->setVisible(!error.isEmpty());

    const AppVisualSkin skin = m_preferences.visualSkin();
    // The cards are set one by one, so the card of the earlier skin loses its mark in the same
    // pass that marks the new one.
    for (VisualSkinCard *card : m_skins->cards()) {
        card->setChecked(card->skin() == skin);
        card->update();
    }
    const QSignalBlocker quiet(m_language);
    // Until the user picks a language the interface follows the system: the picker shows the
    // language this run uses, not the setting's default.
    const bool chosen = m_preferences.defaults().contains(QStringLiteral("defaultLanguage"));
    // A stored choice wins; with none stored, the installed language is shown; if that is empty
    // too, the setting's own value is used.
    const QString shown = chosen || StringTables::installedLanguage().isEmpty()
        ? m_preferences.textValue(Setting::defaultLanguage)
        : StringTables::installedLanguage();
    // findData() looks for the code stored as item data. A code that is not in the list gives -1,
    // which leaves the picker with nothing selected.
    m_language->setCurrentIndex(m_language->findData(shown));
}

void QuickSettingsTab::retranslate()
{
    m_general->setHeader(text(QStringLiteral("settings.section.general")));
    const QString launch = text(QStringLiteral("settings.launchAtLogin"), QStringLiteral("开机自动启动"));
    if (m_launchLabel)
        m_launchLabel->setText(launch);
    m_launchAtLogin->setAccessibleName(launch);
    m_fontSection->setHeader(text(QStringLiteral("appearance.fontScale.section")));
    m_fontSection->setFooter(text(QStringLiteral("appearance.fontScale.description")));
    m_fontScale->setAccessibleName(text(QStringLiteral("appearance.fontScale")));
    // Only the labels are replaced; they come in the same order as the values given at
    // construction, so the pairs stay intact.
    m_fontScale->setLabels(fontScaleLabels());
    m_skinSection->setHeader(text(QStringLiteral("appearance.skin.section")));
    m_skinSection->setFooter(text(QStringLiteral("appearance.skin.section.description")));
    m_languageSection->setHeader(text(QStringLiteral("language")));
    m_languageSection->setFooter(text(QStringLiteral("language.description")));
    const QString languageLabel = text(QStringLiteral("default.language"));
    if (m_languageLabel)
        m_languageLabel->setText(languageLabel);
    m_language->setAccessibleName(languageLabel);
    for (VisualSkinCard *card : m_skins->cards()) {
        card->setAccessibleName(displayName(card->skin()));
        card->setAccessibleDescription(localizedDescription(card->skin()));
        // The card draws its name and description itself, so it needs a repaint to show them in
        // the new language.
        card->update();
    }
}

void QuickSettingsTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

} // namespace orvelle::ui
