#pragma once
// SkinApplier is the only writer of the application's palette, style sheet and font. It applies
// the skin and the interface text size of the settings at once, and again whenever either changes:
// the style (Fusion with the skin's own frames, rules and prominent buttons: SkinStyle), a palette
// built from the skin, one style sheet, and the body font (whose CJK family follows the interface
// language). The palette's Highlight stays the desktop's accent. It is also the application's
// AppearanceProvider (dark or light from the applied palette) and resolves the reading themes'
// native colours.
// Main thread only; one applier at a time.
#include "model/appearance_provider.h"
#include "model/email_reading_theme.h"
#include "preferences/app_interface_font_scale.h"
#include "preferences/app_visual_skin.h"
#include "preferences/setting_table.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

class QApplication;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class SkinApplier : public QObject, public AppearanceProvider
{
    Q_OBJECT
public:
    // Takes the desktop's palette and font as they are now, installs itself as the appearance
    // provider and applies the current settings.
    SkinApplier(QApplication &app, UserPreferences &preferences, QObject *parent = nullptr);
    ~SkinApplier() override;

    static SkinApplier *installed();

    AppVisualSkin appliedSkin() const { return m_skin; }
    AppInterfaceFontScale appliedFontScale() const { return m_scale; }
    // Reads both settings again and applies them.
    void apply();

    std::optional<Appearance> effectiveAppearance() const override;
    QColor resolve(const ReadingThemeColor &color) const;

    // The CJK family for the texts of an interface language, among the installed ones; empty
    // when none is installed.
    static QString cjkFamilyFor(const QString &language);
    // The application font's families: the desktop font's, then the CJK family of the language.
    static QStringList interfaceFamilies(const QFont &desktop, const QString &language);

    // The palette of a skin over a desktop palette (whose Highlight is kept).
    static QPalette paletteFor(AppVisualSkin skin, const QPalette &desktop);
    static QString styleSheetFor(AppVisualSkin skin, const QPalette &palette);

Q_SIGNALS:
    // After a new skin or text size was applied.
    void skinApplied(orvelle::AppVisualSkin skin);

private:
    void onSettingChanged(Setting setting);
    // The body font of the text size, with the interface language's CJK family.
    void applyFont();

    QApplication &m_app;
    UserPreferences &m_preferences;
    QPalette m_desktopPalette;
    QFont m_desktopFont;
    AppVisualSkin m_skin = AppVisualSkin::mist;
    AppInterfaceFontScale m_scale = AppInterfaceFontScale::standard;
};

} // namespace orvelle::ui
