/*
 * Turns symbol names into icons that follow the desktop theme and the skin's brightness. find()
 * searches the sorted table; symbolIcon wraps the row in an engine that holds the name rather than
 * a finished picture and asks resolve() for the drawing when it is used. resolve() keeps looked-up
 * icons and drops them when iconGeneration, the theme or the fallback theme has changed.
 * useFallbackIconTheme sets darkIcons and raises iconGeneration, which is how icons already handed
 * out learn that their drawing is old. A label holds a finished pixmap instead, so an event filter
 * object draws it again.
 */
#include "ui/common/symbol_icon.h"

#include "platform/log.h"

#include <QEvent>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <algorithm>
#include <array>

// Stands outside the namespaces because Q_INIT_RESOURCE declares a global function and does not
// work inside a namespace. bundledIcon and placeholder call it before they touch a ":/orvelle"
// path, so the drawings are registered even when they are linked in from a static library.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace orvelle::ui {

namespace {

// The rows below spell this mark out, and lookUp and freedesktopIconName compare with it by
// content. A row with a different spelling would be taken for a theme name.
constexpr std::string_view bundled = ":bundled";

// Rows are in byte order, which is not quite dictionary order: "." sorts before digits and
// letters, so "car.fill" comes before "cart.fill", and "person.2" before "person.badge.clock".
// Several symbols may share one theme name, as "trash" and "trash.fill" do; the symbol itself must
// be unique.
constexpr std::array symbols{
    SymbolEntry{"a.circle.fill", ":bundled"},
    SymbolEntry{"a.square.fill", ":bundled"},
    SymbolEntry{"archivebox", ":bundled"},
    SymbolEntry{"archivebox.fill", ":bundled"},
    SymbolEntry{"arrow.clockwise", "view-refresh"},
    SymbolEntry{"arrow.down.circle", ":bundled"},
    SymbolEntry{"arrow.down.circle.fill", ":bundled"},
    SymbolEntry{"arrow.down.left", ":bundled"},
    SymbolEntry{"arrow.right", "go-next"},
    SymbolEntry{"arrow.triangle.branch", "vcs-branch"},
    SymbolEntry{"arrow.up.arrow.down.circle", "view-sort"},
    SymbolEntry{"arrow.up.circle.fill", ":bundled"},
    SymbolEntry{"arrow.up.forward.app", "window-new"},
    SymbolEntry{"arrow.up.right", ":bundled"},
    SymbolEntry{"arrow.up.right.circle", ":bundled"},
    SymbolEntry{"arrow.up.right.square", "document-open-remote"},
    SymbolEntry{"arrow.uturn.backward.circle", "edit-undo"},
    SymbolEntry{"arrow.uturn.forward", "edit-redo"},
    SymbolEntry{"arrowshape.turn.up.left", ":bundled"},
    SymbolEntry{"arrowshape.turn.up.left.2", ":bundled"},
    SymbolEntry{"arrowshape.turn.up.left.circle", ":bundled"},
    SymbolEntry{"arrowshape.turn.up.left.fill", ":bundled"},
    SymbolEntry{"arrowshape.turn.up.right", ":bundled"},
    SymbolEntry{"basketball.fill", ":bundled"},
    SymbolEntry{"bell", "notifications"},
    SymbolEntry{"bell.badge", "notifications"},
    SymbolEntry{"bell.fill", "notifications"},
    SymbolEntry{"bell.slash", "notifications-disabled"},
    SymbolEntry{"bold", "format-text-bold"},
    SymbolEntry{"bolt.fill", ":bundled"},
    SymbolEntry{"bolt.horizontal.circle.fill", ":bundled"},
    SymbolEntry{"bolt.slash.circle", "network-disconnect"},
    SymbolEntry{"book.fill", "document-open"},
    SymbolEntry{"book.pages", "documentation"},
    SymbolEntry{"bookmark.fill", "bookmarks"},
    SymbolEntry{"brain", ":bundled"},
    SymbolEntry{"brain.head.profile", ":bundled"},
    SymbolEntry{"briefcase", ":bundled"},
    SymbolEntry{"briefcase.fill", ":bundled"},
    SymbolEntry{"bubble.left.and.bubble.right", "dialog-messages"},
    SymbolEntry{"building.2.fill", "go-home"},
    SymbolEntry{"calendar", "view-calendar"},
    SymbolEntry{"calendar.badge.clock", ":bundled"},
    SymbolEntry{"calendar.badge.plus", ":bundled"},
    SymbolEntry{"car.fill", "car"},
    SymbolEntry{"cart.fill", "amarok_cart_view"},
    SymbolEntry{"character.bubble", "languages"},
    SymbolEntry{"character.bubble.fill", "languages"},
    SymbolEntry{"chart.bar", "office-chart-bar"},
    SymbolEntry{"chart.bar.fill", "office-chart-bar"},
    SymbolEntry{"chart.line.uptrend.xyaxis", "office-chart-line"},
    SymbolEntry{"chart.line.uptrend.xyaxis.circle.fill", "office-chart-line"},
    SymbolEntry{"chart.xyaxis.line", "office-chart-line"},
    SymbolEntry{"checklist", "view-task"},
    SymbolEntry{"checkmark", "dialog-ok"},
    SymbolEntry{"checkmark.circle", ":bundled"},
    SymbolEntry{"checkmark.circle.fill", ":bundled"},
    SymbolEntry{"checkmark.seal.fill", "security-high"},
    SymbolEntry{"checkmark.square.fill", ":bundled"},
    SymbolEntry{"chevron.down", "go-down"},
    SymbolEntry{"chevron.left", "go-previous"},
    SymbolEntry{"chevron.left.forwardslash.chevron.right", "code-context"},
    SymbolEntry{"chevron.right", "go-next"},
    SymbolEntry{"chevron.up", "go-up"},
    SymbolEntry{"chevron.up.chevron.down", "handle-sort"},
    SymbolEntry{"circle", ":bundled"},
    SymbolEntry{"circle.fill", ":bundled"},
    SymbolEntry{"circle.lefthalf.filled", "contrast"},
    SymbolEntry{"clock", "chronometer"},
    SymbolEntry{"clock.arrow.circlepath", ":bundled"},
    SymbolEntry{"clock.badge.checkmark", ":bundled"},
    SymbolEntry{"clock.fill", "clock"},
    SymbolEntry{"cloud.fill", "cloudstatus"},
    SymbolEntry{"cloud.sun.fill", "cloudstatus"},
    SymbolEntry{"command", "input-keyboard"},
    SymbolEntry{"command.circle", "input-keyboard"},
    SymbolEntry{"cpu", ":bundled"},
    SymbolEntry{"creditcard.fill", "view-financial-account-credit-card"},
    SymbolEntry{"cup.and.saucer.fill", ":bundled"},
    SymbolEntry{"curlybraces", "code-context"},
    SymbolEntry{"doc", "document-new"},
    SymbolEntry{"doc.fill", "document-new"},
    SymbolEntry{"doc.on.clipboard", "edit-paste"},
    SymbolEntry{"doc.on.doc", "edit-copy"},
    SymbolEntry{"doc.richtext", "application-pdf"},
    SymbolEntry{"doc.text", "text-plain"},
    SymbolEntry{"doc.text.fill", "text-x-generic"},
    SymbolEntry{"doc.text.magnifyingglass", "edit-find"},
    SymbolEntry{"drop.fill", "raindrop"},
    SymbolEntry{"dumbbell.fill", ":bundled"},
    SymbolEntry{"ellipsis.circle", ":bundled"},
    SymbolEntry{"envelope", "mail-message"},
    SymbolEntry{"envelope.badge", "mail-unread"},
    SymbolEntry{"envelope.badge.fill", "mail-unread-new"},
    SymbolEntry{"envelope.badge.shield.half.filled", "mail-signed-verified"},
    SymbolEntry{"envelope.fill", "mail-message"},
    SymbolEntry{"envelope.open", "mail-read"},
    SymbolEntry{"envelope.open.fill", "mail-mark-read"},
    SymbolEntry{"exclamationmark.circle", ":bundled"},
    SymbolEntry{"exclamationmark.circle.fill", ":bundled"},
    SymbolEntry{"exclamationmark.shield.fill", "security-low"},
    SymbolEntry{"exclamationmark.triangle", ":bundled"},
    SymbolEntry{"exclamationmark.triangle.fill", "emblem-warning"},
    SymbolEntry{"eye", "view-visible"},
    SymbolEntry{"eye.slash", "view-hidden"},
    SymbolEntry{"eye.slash.fill", "view-hidden"},
    SymbolEntry{"flag.fill", "flag"},
    SymbolEntry{"flame", ":bundled"},
    SymbolEntry{"flame.fill", ":bundled"},
    SymbolEntry{"folder", "folder"},
    SymbolEntry{"folder.badge.plus", "folder-new"},
    SymbolEntry{"folder.badge.questionmark", ":bundled"},
    SymbolEntry{"folder.fill", "folder"},
    SymbolEntry{"gear", ":bundled"},
    SymbolEntry{"gearshape", ":bundled"},
    SymbolEntry{"gearshape.fill", ":bundled"},
    SymbolEntry{"gift.fill", "help-donate"},
    SymbolEntry{"globe", "internet-services"},
    SymbolEntry{"globe.americas.fill", "globe"},
    SymbolEntry{"globe.asia.australia.fill", "globe"},
    SymbolEntry{"graduationcap.fill", ":bundled"},
    SymbolEntry{"heart.fill", ":bundled"},
    SymbolEntry{"hourglass", ":bundled"},
    SymbolEntry{"hourglass.bottomhalf.filled", ":bundled"},
    SymbolEntry{"house.fill", "go-home"},
    SymbolEntry{"icloud.fill", "cloudstatus"},
    SymbolEntry{"info.circle", "help-about"},
    SymbolEntry{"info.circle.fill", "help-about"},
    SymbolEntry{"italic", "format-text-italic"},
    SymbolEntry{"keyboard", "input-keyboard"},
    SymbolEntry{"leaf", ":bundled"},
    SymbolEntry{"leaf.fill", ":bundled"},
    SymbolEntry{"lightbulb.fill", ":bundled"},
    SymbolEntry{"line.3.horizontal.decrease.circle", "view-filter"},
    SymbolEntry{"line.3.horizontal.decrease.circle.fill", "view-filter"},
    SymbolEntry{"link", "link"},
    SymbolEntry{"link.badge.plus", "link"},
    SymbolEntry{"list.bullet", "format-list-unordered"},
    SymbolEntry{"lock.fill", "object-locked"},
    SymbolEntry{"lock.rectangle.stack", ":bundled"},
    SymbolEntry{"lock.shield", ":bundled"},
    SymbolEntry{"lock.shield.fill", ":bundled"},
    SymbolEntry{"m.circle.fill", ":bundled"},
    SymbolEntry{"macwindow", "window"},
    SymbolEntry{"macwindow.badge.plus", "window-new"},
    SymbolEntry{"magnifyingglass", "edit-find"},
    SymbolEntry{"message.fill", "mail-message"},
    SymbolEntry{"mic.fill", "audio-input-microphone"},
    SymbolEntry{"moon.fill", "system-suspend"},
    SymbolEntry{"moon.stars", "system-suspend"},
    SymbolEntry{"moon.stars.fill", "system-suspend"},
    SymbolEntry{"moon.zzz", "system-suspend"},
    SymbolEntry{"music.note", "music-note-16th"},
    SymbolEntry{"network", "network-wired"},
    SymbolEntry{"newspaper", "news-subscribe"},
    SymbolEntry{"nosign", "dialog-cancel"},
    SymbolEntry{"note.text", "note"},
    SymbolEntry{"note.text.badge.plus", "view-pim-notes"},
    SymbolEntry{"paintbrush.pointed", "draw-brush"},
    SymbolEntry{"paperclip", "mail-attachment"},
    SymbolEntry{"paperplane", "mail-send"},
    SymbolEntry{"paperplane.fill", "mail-send"},
    SymbolEntry{"pause.circle", ":bundled"},
    SymbolEntry{"pause.circle.fill", ":bundled"},
    SymbolEntry{"pencil", "document-edit"},
    SymbolEntry{"pencil.circle.fill", "document-edit"},
    SymbolEntry{"person", "user-identity"},
    SymbolEntry{"person.2", "group"},
    SymbolEntry{"person.2.fill", "group"},
    SymbolEntry{"person.3.fill", "group"},
    SymbolEntry{"person.badge.clock", "user-away"},
    SymbolEntry{"person.circle", "user-identity"},
    SymbolEntry{"person.circle.fill", "user-identity"},
    SymbolEntry{"person.crop.circle.badge.checkmark", "user-available"},
    SymbolEntry{"person.crop.circle.badge.exclamationmark", ":bundled"},
    SymbolEntry{"person.crop.circle.badge.plus", ":bundled"},
    SymbolEntry{"person.crop.circle.badge.questionmark", ":bundled"},
    SymbolEntry{"person.fill", "user-identity"},
    SymbolEntry{"person.text.rectangle", "x-office-address-book"},
    SymbolEntry{"photo", ":bundled"},
    SymbolEntry{"photo.fill", "image-x-generic"},
    SymbolEntry{"photo.on.rectangle.angled", "view-preview"},
    SymbolEntry{"play.circle", "media-playback-start"},
    SymbolEntry{"play.circle.fill", "media-playback-start"},
    SymbolEntry{"plus", "list-add"},
    SymbolEntry{"plus.circle", ":bundled"},
    SymbolEntry{"plus.circle.fill", ":bundled"},
    SymbolEntry{"progress.indicator", "content-loading-symbolic"},
    SymbolEntry{"puzzlepiece.fill", ":bundled"},
    SymbolEntry{"q.circle.fill", ":bundled"},
    SymbolEntry{"questionmark.circle", ":bundled"},
    SymbolEntry{"questionmark.circle.fill", ":bundled"},
    SymbolEntry{"safari", "globe"},
    SymbolEntry{"scribble.variable", "draw-freehand"},
    SymbolEntry{"server.rack", "network-server"},
    SymbolEntry{"sidebar.right", "sidebar-expand-right"},
    SymbolEntry{"signature", ":bundled"},
    SymbolEntry{"slider.horizontal.3", "configure"},
    SymbolEntry{"sparkle", "tools-wizard"},
    SymbolEntry{"sparkles", "tools-wizard"},
    SymbolEntry{"sparkles.rectangle.stack", ":bundled"},
    SymbolEntry{"sparkles.rectangle.stack.fill", ":bundled"},
    SymbolEntry{"sparkles.square.filled.on.square", ":bundled"},
    SymbolEntry{"sparkles.tv", "tools-wizard"},
    SymbolEntry{"square", ":bundled"},
    SymbolEntry{"square.and.arrow.down", "document-save"},
    SymbolEntry{"square.and.arrow.up", "document-export"},
    SymbolEntry{"square.and.pencil", ":bundled"},
    SymbolEntry{"square.grid.2x2", ":bundled"},
    SymbolEntry{"stairs", ":bundled"},
    SymbolEntry{"star", "rating-unrated"},
    SymbolEntry{"star.fill", "rating"},
    SymbolEntry{"star.slash", "rating-unrated"},
    SymbolEntry{"stop.fill", "media-playback-stop"},
    SymbolEntry{"sun.max", ":bundled"},
    SymbolEntry{"sun.max.fill", ":bundled"},
    SymbolEntry{"sunrise", ":bundled"},
    SymbolEntry{"sunrise.fill", ":bundled"},
    SymbolEntry{"t.square.fill", ":bundled"},
    SymbolEntry{"tag", "tag"},
    SymbolEntry{"tag.circle.fill", "tag"},
    SymbolEntry{"tag.fill", "tag"},
    SymbolEntry{"tag.slash", "tag-delete"},
    SymbolEntry{"tennisball.fill", ":bundled"},
    SymbolEntry{"terminal.fill", ":bundled"},
    SymbolEntry{"text.alignleft", "format-justify-left"},
    SymbolEntry{"text.bubble", "dialog-messages"},
    SymbolEntry{"text.quote", "format-text-blockquote"},
    SymbolEntry{"textformat.size", "format-font-size-more"},
    SymbolEntry{"touchid", "fingerprint"},
    SymbolEntry{"trash", "edit-delete"},
    SymbolEntry{"trash.fill", "edit-delete"},
    SymbolEntry{"tray", "mail-folder-inbox"},
    SymbolEntry{"tray.and.arrow.down", ":bundled"},
    SymbolEntry{"tray.fill", "mail-folder-inbox"},
    SymbolEntry{"tray.full", ":bundled"},
    SymbolEntry{"video.fill", "camera-video"},
    SymbolEntry{"wand.and.stars", "tools-wizard"},
    SymbolEntry{"water.waves", "raindrop"},
    SymbolEntry{"wave.3.right", "network-wireless"},
    SymbolEntry{"waveform", ":bundled"},
    SymbolEntry{"waveform.path", ":bundled"},
    SymbolEntry{"waveform.path.ecg", "labplot-xy-curve"},
    SymbolEntry{"wind", ":bundled"},
    SymbolEntry{"x.circle.fill", ":bundled"},
    SymbolEntry{"xmark", ":bundled"},
    SymbolEntry{"xmark.circle", "dialog-close"},
    SymbolEntry{"xmark.circle.fill", "dialog-close"},
    SymbolEntry{"xmark.seal.fill", "security-low"},
    SymbolEntry{"y.circle.fill", ":bundled"},
};

// Compares neighbours with a strict "less than", so a repeated symbol fails as well as a misplaced
// one: two rows "bell" give "bell" < "bell", which is false. Being constexpr, it lets the check
// below stop the build instead of letting find() miss rows at run time.
constexpr bool sortedAndUnique()
{
    for (std::size_t i = 1; i < symbols.size(); ++i)
        if (!(symbols[i - 1].symbol < symbols[i].symbol))
            return false;
    return true;
}
static_assert(sortedAndUnique(), "the symbol table must stay sorted by symbol");

// Binary search, which is right only because the table is sorted by the same byte order that
// string_view compares with. The pointer leads into the constant table and stays valid for the
// whole run, which SymbolIconEngine relies on. Null means the name is not in the table.
const SymbolEntry *find(const QString &symbol)
{
    // The view below points into this byte array, so the array must outlive the search.
    const QByteArray key = symbol.toUtf8();
    const std::string_view wanted(key.constData(), std::size_t(key.size()));
    const auto it = std::lower_bound(symbols.begin(), symbols.end(), wanted,
                                     [](const SymbolEntry &e, std::string_view s) { return e.symbol < s; });
    // lower_bound gives the first row not less than the name, which need not be a match. "bells"
    // sorts after "bell.slash" and lands on "bold", so the equality test turns it into null; a
    // name after the last row gives end(), which must not be read.
    return it != symbols.end() && it->symbol == wanted ? &*it : nullptr;
}

QString toQString(std::string_view s)
{
    // The length goes along because a string_view promises no terminating zero.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Set with the fallback theme: the skin's window is dark.
bool darkIcons = false;

// Gives a null icon when no drawing exists for the symbol, which lookUp takes as the sign to use
// the placeholder.
QIcon bundledIcon(const QString &symbol)
{
    initIconResources();
    // Line drawings in the dark text colour have a light twin for dark skins, as the theme's own
    // icons do (breeze-dark).
    if (darkIcons) {
        // With dark icons on, "gear" is looked for as ":/orvelle/icons/dark/gear.svg" first.
        // Drawings without a dark twin fall through to the common one, so a twin is needed just
        // where the colours would not be readable on dark.
        const QString dark = QStringLiteral(":/orvelle/icons/dark/") + symbol + QStringLiteral(".svg");
        if (QFile::exists(dark))
            return QIcon(dark);
    }
    const QString path = QStringLiteral(":/orvelle/icons/") + symbol + QStringLiteral(".svg");
    // The file is checked first because a QIcon made from a missing path is not null; it would
    // draw nothing and hide the failure from lookUp.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

// The last resort for both an unknown name and a table row whose drawing cannot be found.
QIcon placeholder()
{
    initIconResources();
    // Made on the first call, after the resources are registered, and shared from then on. It does
    // not depend on darkIcons, so a skin change need not renew it.
    static const QIcon icon(QStringLiteral(":/orvelle/icons/placeholder.svg"));
    return icon;
}

} // namespace

// A view of the constant table, not a copy; it stays valid for the whole run.
std::span<const SymbolEntry> symbolTable()
{
    return symbols;
}

// Reads the table without asking whether the current theme has the icon: "trash" gives
// "edit-delete", "gear" gives an empty string. Unlike symbolIcon, it does not log an unknown name.
QString freedesktopIconName(const QString &symbol)
{
    const SymbolEntry *entry = find(symbol);
    return entry && entry->themeName != bundled ? toQString(entry->themeName) : QString();
}

namespace {

// Bumped whenever the icon theme or the light or dark drawings change.
int iconGeneration = 0;

// Tries the theme, then the program's own drawing, then the placeholder, so the result is not a
// null icon. This is the costly part, with theme searches and file checks, and is reached through
// the cache in resolve().
QIcon lookUp(const SymbolEntry &entry, const QString &symbol)
{
    if (entry.themeName != bundled) {
        // fromTheme also searches the fallback theme, so Breeze can supply an icon that the
        // desktop's theme lacks.
        const QIcon themed = QIcon::fromTheme(toQString(entry.themeName));
        if (!themed.isNull())
            return themed;
    }
    // Reached for bundled rows and also for a theme name that no theme could supply. In the second
    // case the drawing is sought under the symbol, not the theme name.
    const QIcon own = bundledIcon(symbol);
    return own.isNull() ? placeholder() : own;
}

// One icon per symbol until the drawings or the theme change: painted views ask for a symbol on
// every paint, and an icon made again reads its drawing again and keeps no pictures.
QIcon resolve(const SymbolEntry &entry, const QString &symbol)
{
    static QHash<QString, QIcon> icons;
    // iconGeneration starts at 0 and goes up, so -1 makes the first call take the clearing branch
    // and record the current themes.
    static int iconsGeneration = -1;
    static QString iconsTheme;
    static QString iconsFallback;
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    // The generation covers changes made through useFallbackIconTheme. The two names are compared
    // as well because the theme can change without passing through that function, for instance
    // when the user picks another one in the desktop's settings.
    if (iconsGeneration != iconGeneration || iconsTheme != theme || iconsFallback != fallback) {
        // Everything goes at once: the entries carry no generation of their own, so one kept from
        // before would be handed out as current.
        icons.clear();
        iconsGeneration = iconGeneration;
        iconsTheme = theme;
        iconsFallback = fallback;
    }
    if (const auto found = icons.constFind(symbol); found != icons.cend())
        return *found;
    // The placeholder is stored too, so a symbol without a drawing is not searched for again at
    // every paint. Copies of a QIcon share their data, which makes returning by value cheap.
    return *icons.insert(symbol, lookUp(entry, symbol));
}

// Draws a symbol as the current skin shows it: the icon is looked up again once the theme or the
// skin's brightness changed, so a button or row already on screen follows a skin change at its
// next paint.
class SymbolIconEngine : public QIconEngine
{
public:
    // Does no lookup: m_icon stays null until the first call that needs it, so creating icons for
    // views that are never shown costs little.
    SymbolIconEngine(const SymbolEntry &entry, const QString &symbol) : m_entry(entry), m_symbol(symbol) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Like the other overrides, goes through current() first, so whichever one Qt calls first
        // after a skin change fetches the new drawing.
        current().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return current().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // QIcon takes the scale as its second argument, while this override receives it last.
        return current().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return current().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return current().availableSizes(mode, state);
    }
    QString iconName() override { return current().name(); }
    bool isNull() override { return current().isNull(); }
    // The same key for each symbol: it names the kind of engine, not the picture.
    QString key() const override { return QStringLiteral("orvelle-symbol"); }
    // The copy starts without a looked-up icon and finds its own at first use, normally from the
    // cache in resolve().
    QIconEngine *clone() const override { return new SymbolIconEngine(m_entry, m_symbol); }

private:
    // Returns the icon for the present theme and skin, renewing it when it is out of date. The two
    // comparisons keep the usual paint away from resolve() and its hash.
    const QIcon &current()
    {
        // The fallback theme is not compared here; useFallbackIconTheme raises the generation
        // whenever it sets one.
        if (m_generation != iconGeneration || m_themeName != QIcon::themeName()) {
            m_icon = resolve(m_entry, m_symbol);
            // Recorded together with the theme name after the lookup; without these two lines each
            // paint would go through resolve() again.
            m_generation = iconGeneration;
            m_themeName = QIcon::themeName();
        }
        return m_icon;
    }

    // A reference to a row of the constant table, so it outlives the engine. An entry built on the
    // stack must not be passed in.
    const SymbolEntry &m_entry;
    QString m_symbol;
    QIcon m_icon;
    int m_generation = -1;
    QString m_themeName;
};

} // namespace

// Each call makes a new engine, but engines of the same symbol share the looked-up icon through
// resolve(). An unknown name returns the placeholder directly, without an engine.
QIcon symbolIcon(const QString &symbol)
{
    const SymbolEntry *entry = find(symbol);
    if (!entry) {
        // Remembers the names already logged, since views ask again at every paint and would
        // otherwise flood the log.
        static QSet<QString> reported;
        if (!reported.contains(symbol)) {
            reported.insert(symbol);
            log::warning("⚠️", "Icons", QStringLiteral("unknown symbol name: ") + symbol);
        }
        return placeholder();
    }
    // QIcon takes ownership of the engine and deletes it with its last copy.
    return QIcon(new SymbolIconEngine(*entry, symbol));
}

namespace {

// Keeps a label's symbol picture in the skin's drawing: a palette or style change (the skin
// applier sets both) draws it again.
class SymbolPixmapKeeper : public QObject
{
public:
    // The label is the parent, so the keeper is deleted with it and m_label needs no null check.
    // The first picture is drawn here, without waiting for an event.
    SymbolPixmapKeeper(QLabel *label, const QString &symbol, const QSize &size)
        : QObject(label), m_label(label), m_symbol(symbol), m_size(size)
    {
        label->installEventFilter(this);
        draw();
    }

    // Draws at once, because a new symbol or size causes no palette or style event.
    void set(const QString &symbol, const QSize &size)
    {
        m_symbol = symbol;
        m_size = size;
        draw();
    }

protected:
    // Runs before the label handles the event itself. Returning false passes the event on, so the
    // label still takes its new palette or style.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
            draw();
        return false;
    }

private:
    // The pixmap is a finished copy that no longer follows the skin, so symbolIcon is asked afresh
    // each time.
    void draw() { m_label->setPixmap(symbolIcon(m_symbol).pixmap(m_size)); }

    QLabel *m_label;
    QString m_symbol;
    QSize m_size;
};

} // namespace

void setSymbolPixmap(QLabel *label, const QString &symbol, int size)
{
    // A size of 16 means a square of 16 by 16.
    setSymbolPixmap(label, symbol, QSize(size, size));
}

void setSymbolPixmap(QLabel *label, const QString &symbol, const QSize &size)
{
    if (auto *keeper = label->findChild<SymbolPixmapKeeper *>(QString(), Qt::FindDirectChildrenOnly))
        keeper->set(symbol, size);
    else
        new SymbolPixmapKeeper(label, symbol, size);
}

// Can be called again at each skin change: paths already listed are not added twice, and the
// generation goes up even when dark stays the same, so icons are looked up again with the new
// search paths.
void useFallbackIconTheme(bool dark)
{
    const QString fallback = dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze");
    // Bundled drawings follow this flag, theme icons the fallback name; both are set from the same
    // argument so that they match on screen.
    darkIcons = dark;
    // Makes each engine and the cache in resolve() out of date. Without it, bundled drawings would
    // keep their old brightness wherever the desktop's theme name stays the same.
    ++iconGeneration;
    QIcon::setFallbackThemeName(fallback);
    // Platforms without a desktop theme (offscreen, a bare X server) search only the resources:
    // add the XDG icon folders, where the installed themes live.
    QStringList paths = QIcon::themeSearchPaths();
    // Empty parts are skipped, so "/opt/share::/usr/share" gives two folders. An unset or empty
    // variable gives none, and the two standard folders stand in.
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const QString &dir : dataDirs)
        if (!paths.contains(dir + QStringLiteral("/icons")))
            paths << dir + QStringLiteral("/icons");
    // The paths Qt already had stay in front, so they are searched before the added ones.
    QIcon::setThemeSearchPaths(paths);
    // Offscreen, under Xvfb or on a bare window manager Qt finds no desktop theme (or only the
    // generic one); then the fallback is the theme.
    static const QString desktopTheme = QIcon::themeName();
    // desktopTheme is static and read before the first setThemeName below, so later calls judge
    // the desktop's choice and not the name set here. A desktop on "breeze" or "breeze-dark"
    // switches with the skin, while one on "Adwaita" keeps its theme and gets Breeze as the
    // fallback alone.
    if (desktopTheme.isEmpty() || desktopTheme == QLatin1String("hicolor") ||
        desktopTheme.startsWith(QLatin1String("breeze")))
        QIcon::setThemeName(fallback);
}

} // namespace orvelle::ui
