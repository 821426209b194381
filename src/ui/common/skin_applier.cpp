#include "ui/common/skin_applier.h"

#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "ui/common/skin_colors.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

namespace orvelle::ui {

namespace {
SkinApplier *current = nullptr;

QColor over(const QColor &top, const QColor &bottom)
{
    // The colour a translucent fill shows on an opaque ground.
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

QColor middle(const QList<QColor> &stops, const QColor &otherwise)
{
    return stops.isEmpty() ? otherwise : stops.at(stops.size() / 2);
}

bool isDark(const QColor &c)
{
    return c.lightnessF() < 0.5f;
}
} // namespace

namespace {
// The desktop's palette and font as the process found them, before any skin was applied.
const QPalette &desktopPalette()
{
    static const QPalette palette = QApplication::palette();
    return palette;
}
const QFont &desktopFont()
{
    static const QFont font = QApplication::font();
    return font;
}
} // namespace

SkinApplier::SkinApplier(QApplication &app, UserPreferences &preferences, QObject *parent)
    : QObject(parent), m_app(app), m_preferences(preferences), m_desktopPalette(desktopPalette()),
      m_desktopFont(desktopFont())
{
    QApplication::setStyle(new SkinStyle);
    current = this;
    setAppearanceProvider(this);
    connect(&preferences, &UserPreferences::settingChanged, this, &SkinApplier::onSettingChanged);
    // Han characters take the forms of the interface language.
    connect(&LanguageSwitch::shared(), &LanguageSwitch::languageChanged, this, &SkinApplier::applyFont);
    apply();
}

SkinApplier::~SkinApplier()
{
    if (current == this) {
        current = nullptr;
        setAppearanceProvider(nullptr);
    }
}

SkinApplier *SkinApplier::installed()
{
    return current;
}

void SkinApplier::onSettingChanged(Setting setting)
{
    if (setting == Setting::appVisualSkin || setting == Setting::appInterfaceFontScale)
        apply();
}

QPalette SkinApplier::paletteFor(AppVisualSkin skin, const QPalette &desktop)
{
    const ColorScheme scheme = preferredColorScheme(skin);
    QPalette p = desktop;
    if (scheme != ColorScheme::none) {
        // A forced appearance starts from Fusion's light or dark ground.
        const bool dark = scheme == ColorScheme::dark;
        const QColor window = dark ? QColor(0x1f, 0x22, 0x28) : QColor(0xf4, 0xf5, 0xf7);
        const QColor text = dark ? QColor(0xec, 0xee, 0xf1) : QColor(0x1d, 0x1f, 0x23);
        p = QPalette(text, window, window.lighter(dark ? 150 : 110), window.darker(dark ? 140 : 120),
                     window.darker(dark ? 120 : 110), text, dark ? Qt::white : Qt::black,
                     dark ? window.lighter(115) : Qt::white, window);
        p.setColor(QPalette::PlaceholderText, dark ? QColor(0x8b, 0x90, 0x99) : QColor(0x80, 0x84, 0x8c));
        p.setColor(QPalette::ToolTipBase, dark ? QColor(0x2b, 0x2f, 0x37) : QColor(0xff, 0xff, 0xf0));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::PlaceholderText));
        p.setColor(QPalette::Disabled, QPalette::WindowText, p.color(QPalette::PlaceholderText));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, p.color(QPalette::PlaceholderText));
    }
    // Highlight is the desktop's accent in every skin.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Highlight, desktop.color(group, QPalette::Highlight));
        p.setColor(group, QPalette::HighlightedText, desktop.color(group, QPalette::HighlightedText));
    }
    if (skin == AppVisualSkin::system)
        return p;
    const SkinColors colors = SkinColors::forSkin(skin, p);
    const QColor window = middle(colors.backgroundGradient, p.color(QPalette::Window));
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, over(colors.cardBackground, window));
    p.setColor(QPalette::AlternateBase, over(colors.subtleFill, p.color(QPalette::Base)));
    p.setColor(QPalette::Button, over(colors.panelFill, window));
    p.setColor(QPalette::Link, colors.accent);
    p.setColor(QPalette::LinkVisited, colors.secondaryAccent);
    return p;
}

QString SkinApplier::styleSheetFor(AppVisualSkin skin, const QPalette &palette)
{
    const SkinColors c = SkinColors::forSkin(skin, palette);
    auto rgba = [](const QColor &color) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue())
            .arg(QString::number(color.alphaF(), 'f', 3));
    };
    QString sidebar;
    if (c.sidebarGradient.size() > 1) {
        sidebar = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1");
        for (qsizetype i = 0; i < c.sidebarGradient.size(); ++i)
            sidebar += QStringLiteral(", stop:%1 %2")
                           .arg(QString::number(double(i) / double(c.sidebarGradient.size() - 1), 'f', 3),
                                rgba(c.sidebarGradient.at(i)));
        sidebar += QLatin1Char(')');
    } else {
        sidebar = rgba(c.panelFill);
    }
    // Widgets opt in by the dynamic property orvelleRole; everything else follows the palette.
    // Selected rows take the skin's wash with the ordinary text colour: the palette's Highlight
    // stays the desktop's accent, which is neither the skin's colour nor always readable.
    return QStringLiteral("*[orvelleRole=\"sidebar\"] { background: %1; }\n"
                          "*[orvelleRole=\"panel\"] { background: %2; border: 1px solid %3; border-radius: 8px; }\n"
                          "*[orvelleRole=\"card\"] { background: %4; border: 1px solid %3; border-radius: 8px; }\n"
                          "QAbstractItemView { selection-background-color: %5; selection-color: %6; }\n")
        .arg(sidebar, rgba(c.panelFill), rgba(c.border), rgba(c.cardBackground), rgba(c.selection),
             rgba(palette.color(QPalette::Active, QPalette::Text)));
}

void SkinApplier::apply()
{
    m_skin = m_preferences.visualSkin();
    m_scale = m_preferences.interfaceFontScale();
    const QPalette palette = paletteFor(m_skin, m_desktopPalette);
    useFallbackIconTheme(isDark(palette.color(QPalette::Window)));
    QApplication::setPalette(palette);
    applyFont();
    m_app.setStyleSheet(styleSheetFor(m_skin, palette));
    Q_EMIT skinApplied(m_skin);
}

void SkinApplier::applyFont()
{
    QFont font = textStyleFont(TextStyle::body, m_scale, m_desktopFont);
    font.setFamilies(interfaceFamilies(m_desktopFont, StringTables::installedLanguage()));
    QApplication::setFont(font);
}

QString SkinApplier::cjkFamilyFor(const QString &language)
{
    // One font covers Han, kana and hangul in several regional forms: the interface language picks
    // the region (a Chinese text in a Japanese face reads with odd strokes). Other languages take
    // the simplified Chinese forms, the program's first language.
    QString region = QStringLiteral("SC");
    QFontDatabase::WritingSystem system = QFontDatabase::SimplifiedChinese;
    if (language.startsWith(QLatin1String("ja"))) {
        region = QStringLiteral("JP");
        system = QFontDatabase::Japanese;
    } else if (language.startsWith(QLatin1String("ko"))) {
        region = QStringLiteral("KR");
        system = QFontDatabase::Korean;
    } else if (language.startsWith(QLatin1String("yue")) || language.contains(QLatin1String("Hant"))) {
        region = language.contains(QLatin1String("TW")) ? QStringLiteral("TC") : QStringLiteral("HK");
        system = QFontDatabase::TraditionalChinese;
    }
    // Built as strings first: a braced list of concatenations would hold references to
    // temporaries that end before the loop runs.
    const QStringList candidates{QStringLiteral("Noto Sans CJK ") + region,
                                 QStringLiteral("Source Han Sans ") + region};
    for (const QString &family : candidates)
        if (QFontDatabase::hasFamily(family))
            return family;
    const QStringList any = QFontDatabase::families(system);
    return any.isEmpty() ? QString() : any.first();
}

QStringList SkinApplier::interfaceFamilies(const QFont &desktop, const QString &language)
{
    // The family the desktop's font resolves to ("Sans Serif" is only an alias, which a list of
    // families would pass over), then the CJK face, before the system's own fallbacks.
    QStringList families{QFontInfo(desktop).family()};
    const QString cjk = cjkFamilyFor(language);
    if (!cjk.isEmpty() && !families.contains(cjk))
        families << cjk;
    return families;
}

std::optional<Appearance> SkinApplier::effectiveAppearance() const
{
    return isDark(QApplication::palette().color(QPalette::Window)) ? Appearance::dark : Appearance::light;
}

QColor SkinApplier::resolve(const ReadingThemeColor &color) const
{
    QColor c = QColor::fromRgbF(float(color.color.red), float(color.color.green), float(color.color.blue));
    const QPalette palette = QApplication::palette();
    switch (color.system) {
    case SystemColor::none:
        break;
    case SystemColor::controlBackground:
        c = palette.color(QPalette::Active, QPalette::Base);
        break;
    case SystemColor::secondary:
        c = palette.color(QPalette::Active, QPalette::WindowText);
        c.setAlphaF(0.5f);
        break;
    }
    c.setAlphaF(float(c.alphaF() * color.color.alpha));
    return c;
}

} // namespace orvelle::ui
