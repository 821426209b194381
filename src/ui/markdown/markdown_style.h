#pragma once
// What the Markdown views share: the colours of the two modes (the system's adaptive colours, or
// white texts and translucent white fills over a dark or coloured surface), plain-text copying,
// the one-item copy menus, tinted symbols and the link policy. Main thread only.
#include <QColor>
#include <QIcon>
#include <QKeySequence>
#include <QString>
#include <QUrl>
#include <functional>

class QAction;
class QLabel;
class QWidget;

namespace orvelle::ui::markdown {

struct MarkdownColors {
    QColor primary;   // texts
    QColor secondary; // markers, captions
    QColor blue;      // links, accents (system blue in both modes)
    QColor green;
    QColor purple;
    QColor textBackground;
};

QColor white(double opacity);
// The normal mode's colours come from the widget's palette.
MarkdownColors markdownColors(const QWidget *widget);
// Sets a widget's text colour (its foreground roles) without a style sheet.
void setTextColor(QWidget *widget, const QColor &color);

// Clears the clipboard and writes one plain string.
void copyPlainText(const QString &text);
// Adds a context-menu action (title looked up by key, a shortcut that acts while the widget has
// focus) and shows the widget's actions as its context menu, also from the keyboard menu key.
QAction *addMenuAction(QWidget *widget, const QString &titleKey, const QKeySequence &shortcut,
                       std::function<void()> action);
// A label showing text as written, selectable by mouse and keyboard, with the "复制" menu that
// copies `copied`.
QLabel *selectableLabel(const QString &text, const QString &copied, QWidget *parent = nullptr);

// A symbol drawn in one colour.
QIcon tintedSymbol(const QString &symbol, const QColor &color, int size);

// The link policy of every Markdown view: only http, https and mailto addresses open, after the
// user confirmed (window-modal, the address shown as plain text), with the desktop's handler.
// Addresses that do not parse, relative ones and every other scheme do nothing.
void openMarkdownLink(QWidget *from, const QString &address);
// How a confirmed link is opened; tests install a recorder. Empty puts the desktop's back.
void setMarkdownLinkOpener(std::function<void(const QUrl &)> opener);

} // namespace orvelle::ui::markdown
