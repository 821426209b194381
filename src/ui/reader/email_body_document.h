#pragma once
// The document a mail body is shown as: the reading theme's stylesheet around the HTML, remote
// resources blocked or proxied, optional compaction of blank lines, and the content key that
// decides when the web view reloads. Pure text work over Qt Core and ICU; any thread, except
// that resolving the automatic mode asks the installed appearance provider (main thread).
#include "model/email_reading_theme.h"

#include <QString>

namespace orvelle::ui::EmailBodyDocument {

struct Settings {
    EmailReadingThemeMode themeMode = EmailReadingThemeMode::automatic;
    int fontSize = 16;
    double lineHeight = 1.6;
    bool compactBlankLines = false;
    // Empty: no image proxy (images load directly when shown).
    QString imageProxyBase;
};

extern const QString baseCSS;
extern const QString blockedImageCSS;
extern const QString imageErrorCSS;

QString compactHTMLBlankLines(const QString &html);
// Marks each element that paints a background colour of its own (bgcolor, an inline background)
// with data-orvelle-own-bg: the dark theme leaves the colours inside such content as they are.
QString markOwnBackgrounds(const QString &html);
// Compiles the patterns of the text steps for the process (about 10 ms, most of a first body's
// cost), so the first body shown only clones them. Any thread; meant for start-up, off the main
// thread. Safe to call again.
void prepareTextSteps();
// `theme` is the resolved theme of the mode (dark or classic for the automatic mode). The dark theme
// keeps the content's own colours inside elements that paint their own background.
QString buildHTMLDocument(const QString &html, bool showImages, EmailReadingThemeMode mode, EmailReadingTheme theme,
                          int fontSize, double lineHeight, const QString &imageProxyBase);
// hash _ showImages _ mode _ fontSize _ lineHeight; the automatic mode reads "auto/dark" or
// "auto/classic", so a switch of appearance rebuilds the page. Compaction is not part of it.
QString contentKey(const QString &htmlBody, bool showImages, EmailReadingThemeMode mode, EmailReadingTheme theme,
                   int fontSize, double lineHeight);
// The part of the key after the hash.
QString settingsKey(bool showImages, EmailReadingThemeMode mode, EmailReadingTheme theme, int fontSize,
                    double lineHeight);
// The shortest decimal that reads back the same ("1.6").
QString shortestDecimal(double value);

} // namespace orvelle::ui::EmailBodyDocument
