/*
 * Turns mail correspondents into header text, clickable capsules and a menu of actions. A chip
 * caches its text size and its painted picture; a change of contact or font drops both, and the
 * next paint redraws the picture through a capsule shared by chips that look alike. The chip only
 * signals that a menu is wanted, and contactMenu builds one whose entries call back into the
 * actions object, the contact store or the window's callbacks. The actions object therefore has to
 * outlive the menus it builds, and callbacks must be set before the entries that depend on them
 * have an effect.
 */
#include "ui/reader/detail_contacts.h"

#include "database/contact_store.h"
#include "preferences/user_preferences.h"
#include "rules/email_junk_filter_service.h"
#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace orvelle::ui {

// With 53 contacts the first 50 are spelled out and the last part counts the other 3; with 50 or
// fewer no count is added, and an empty list gives an empty string.
QString joinedAddresses(const QList<EmailContact> &contacts)
{
    QStringList parts;
    const qsizetype shown = std::min<qsizetype>(contacts.size(), shownAddressLimit);
    for (qsizetype i = 0; i < shown; ++i)
        parts << contacts.at(i).displayString();
    if (const qsizetype more = contacts.size() - shown; more > 0)
        parts << format(text(QStringLiteral("email.header.moreAddresses"), QStringLiteral("还有 %lld 个地址")),
                        qint64(more));
    return parts.join(QStringLiteral(", "));
}

namespace {
// Used both when the chip is measured and when its text is placed, so the text rectangle matches
// the measured width and height. Changing the padding in one of the two places alone would clip or
// shift the label.
constexpr int chipPaddingX = 7;
constexpr int chipPaddingY = 3;

void putOnClipboard(const QString &text)
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// The chip's capsule, filled and outlined, drawn in `p` over `size` as the chip paints it.
void drawCapsule(QPainter &p, const QSizeF &size, const QColor &fill, const QPen &pen)
{
    p.setRenderHint(QPainter::Antialiasing);
    // The quarter-unit inset puts the outer edge of a 0.5 wide outline exactly on the edge of
    // `size`, since half the pen lies outside the path.
    const QRectF r = QRectF(QPointF(0, 0), size).adjusted(0.25, 0.25, -0.25, -0.25);
    const double radius = r.height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen);
    p.drawRoundedRect(r, radius, radius);
}

// Qt's raster engine hands an antialiased fill of more than about a hundred spans (a chip's
// capsule is one) to the global thread pool in parts and waits for them; on a busy machine each
// hand-off waits for a pool thread to be scheduled, and a header of fifty chips stood still for
// that a hundred times. Chips of one height and look share one short capsule instead, drawn once:
// its ends are copied and its middle column stretched, pixel for pixel what a full capsule gives
// at a whole-number pixel ratio (at others each chip draws its own).
bool drawCapsuleFromShared(QPainter &p, const QSize &size, qreal ratio, const QColor &fill, const QPen &pen)
{
    // The same radius drawCapsule arrives at after its inset: a height of 20 gives 9.75. With a
    // 0.5 pen `end` is then 10.5 rounded up to 11, and the short capsule is 23 wide. The two
    // formulas must change together, or the copied ends would cut into the curve.
    const double radius = (size.height() - 0.5) / 2.0;
    // Columns from each edge that the end's curve and outline reach.
    const int end = int(std::ceil(radius + 0.25 + pen.widthF()));
    const int shortWidth = 2 * end + 1;
    // At a fractional ratio the ends would not fall on whole pixels. A chip no wider than the
    // short capsule has no middle to stretch. Both cases are left to the caller to draw whole.
    if (ratio != std::floor(ratio) || size.width() <= shortWidth)
        return false;
    struct Shared {
        QSize size;
        qreal ratio = 0;
        QRgb fill = 0;
        QRgb stroke = 0;
        qreal width = 0;
        QPixmap picture;
    };
    // A single slot kept between calls: a chip of another height, ratio, colour or pen width
    // replaces it, so a focused chip among plain ones causes a redraw each time the look switches.
    // Being unguarded, it relies on painting staying on the main thread.
    static Shared shared;
    const QSize pictureSize(shortWidth, size.height());
    if (shared.picture.isNull() || shared.size != pictureSize || shared.ratio != ratio || shared.fill != fill.rgba() ||
        shared.stroke != pen.color().rgba() || shared.width != pen.widthF()) {
        // Every field compared above is stored here along with the new picture. A look property
        // added to the drawing has to join both the struct and the comparison, or chips would
        // reuse a capsule of the wrong look.
        shared = {pictureSize, ratio, fill.rgba(), pen.color().rgba(), pen.widthF(), QPixmap(pictureSize * ratio)};
        shared.picture.setDevicePixelRatio(ratio);
        shared.picture.fill(Qt::transparent);
        QPainter painter(&shared.picture);
        drawCapsule(painter, QSizeF(pictureSize), fill, pen);
    }
    // Exact because the ratio is whole. At ratio 2, a chip of 100 by 20 with `end` 11 has 40 rows,
    // ends of 22 pixels, a total width of 200 and a middle of 156.
    const int rows = int(size.height() * ratio);
    const int endPixels = int(end * ratio);
    const int widthPixels = int(size.width() * ratio);
    // Both ends, then the middle column across what lies between them; sources in the picture's
    // pixels, places in the painter's.
    const auto at = [ratio](int x, int y, int w, int h) { return QRectF(x / ratio, y / ratio, w / ratio, h / ratio); };
    p.save();
    // Without smoothing, the stretched column takes no colour from its neighbours.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Source mode replaces the pixels beneath, alpha included, instead of blending with them,
    // which is why the target has to be a clear picture with nothing drawn there yet.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QPixmap &from = shared.picture;
    p.drawPixmap(at(0, 0, endPixels, rows), from, QRectF(0, 0, endPixels, rows));
    p.drawPixmap(at(widthPixels - endPixels, 0, endPixels, rows), from,
                 QRectF(from.width() - endPixels, 0, endPixels, rows));
    // The source column is the first one after the left end. At ratio 2 the shared picture is 46
    // pixels wide, two ends of 22 and a middle of 2, and column 22 is the one stretched.
    p.drawPixmap(at(endPixels, 0, widthPixels - 2 * endPixels, rows), from, QRectF(endPixels, 0, 1, rows));
    p.restore();
    return true;
}
} // namespace

// The copying path restores the painter's state, while the whole drawing leaves its own pen, brush
// and antialiasing set, so a caller has to set what it needs afterwards.
void paintChipCapsule(QPainter &p, const QSize &size, qreal ratio, const QColor &fill, const QPen &pen)
{
    if (!drawCapsuleFromShared(p, size, ratio, fill, pen))
        drawCapsule(p, QSizeF(size), fill, pen);
}

// The preferences are kept by reference and the services as plain pointers: none is owned, and
// each must outlive this object.
ContactActions::ContactActions(UserPreferences &preferences, ContactStore *contacts, EmailJunkFilterService *junkFilter)
    : m_preferences(preferences), m_contacts(contacts), m_junkFilter(junkFilter)
{}

// Passing null goes back to the shared service. A menu already open keeps the contact store it was
// built with.
void ContactActions::setServices(ContactStore *contacts, EmailJunkFilterService *junkFilter)
{
    m_contacts = contacts;
    m_junkFilter = junkFilter;
}

ContactStore &ContactActions::contacts() const
{
    return m_contacts ? *m_contacts : ContactStore::shared();
}

EmailJunkFilterService &ContactActions::junkFilter() const
{
    return m_junkFilter ? *m_junkFilter : EmailJunkFilterService::shared();
}

// The contact handed on keeps its name but carries the trimmed address. A blank address or an
// unset callback makes this do nothing.
void ContactActions::writeTo(const EmailContact &contact) const
{
    const QString address = contact.email.trimmed();
    if (address.isEmpty() || !m_callbacks.writeTo)
        return;
    m_callbacks.writeTo(EmailContact(contact.name, address));
}

void ContactActions::copyAddress(const EmailContact &contact)
{
    putOnClipboard(contact.email);
}

void ContactActions::copyNameAndAddress(const EmailContact &contact)
{
    putOnClipboard(contact.displayString());
}

void ContactActions::addToVIP(const EmailContact &contact) const
{
    const QString address = contact.email.trimmed().toLower();
    if (address.isEmpty())
        return;
    QStringList list = m_preferences.textListValue(Setting::emailVIPSenders);
    for (const QString &entry : std::as_const(list))
        if (entry.toLower() == address)
            return;
    list << address;
    m_preferences.setTextList(Setting::emailVIPSenders, list);
}

// Unlike the VIP list, the address keeps its case here; only the surrounding blanks go.
void ContactActions::blockSender(const EmailContact &contact, const QUuid &accountId) const
{
    const QString address = contact.email.trimmed();
    if (address.isEmpty())
        return;
    junkFilter().blockSender(accountId, address, std::nullopt);
}

// The entries capture the contact by value, so a chip may be given another contact while its menu
// is open. They capture `this` as a pointer.
QMenu *ContactActions::contactMenu(const EmailContact &contact, const QUuid &accountId, QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("contactMenu"));
    // The menu is the context of each connection, so the effects are disconnected when it is
    // destroyed.
    const auto add = [menu](const QString &label, const QString &symbol, auto &&effect) {
        QAction *action = menu->addAction(symbolIcon(symbol), label);
        QObject::connect(action, &QAction::triggered, menu, std::forward<decltype(effect)>(effect));
        return action;
    };
    add(text(QStringLiteral("email.contact.compose")), QStringLiteral("square.and.pencil"),
        [this, contact] { writeTo(contact); });
    add(text(QStringLiteral("email.contact.copyEmail")), QStringLiteral("doc.on.doc"),
        [contact] { copyAddress(contact); });
    add(text(QStringLiteral("email.contact.copyDisplayName")), QStringLiteral("person.text.rectangle"),
        [contact] { copyNameAndAddress(contact); });
    menu->addSeparator();
    add(text(QStringLiteral("sender.profile.menu.show"), QStringLiteral("查看发件人画像")),
        QStringLiteral("person.crop.circle.badge.questionmark"), [this, contact, accountId] {
            if (m_callbacks.showProfile)
                m_callbacks.showProfile(accountId, contact);
        });

    QMenu *train = menu->addMenu(symbolIcon(QStringLiteral("wand.and.stars")),
                                 text(QStringLiteral("sender.menu.train"), QStringLiteral("以后这类邮件…")));
    train->setObjectName(QStringLiteral("trainingMenu"));
    // Read once: the tick, the effect of each category entry and the presence of the clear entry
    // all follow from this value and do not change while the menu is open.
    const std::optional<SenderCategory> trained = contacts().categoryForEmail(contact.email);
    // Captured so that a choice is written to the same store the tick was read from, even if
    // setServices runs in between.
    ContactStore *store = &contacts();
    for (const SenderCategory category :
         {SenderCategory::newsletter, SenderCategory::paperTrail, SenderCategory::vip, SenderCategory::lowPriority}) {
        // An empty optional equals no category, so an untrained sender gets no tick.
        const bool isTrained = trained == category;
        QAction *entry = train->addAction(symbolIcon(iconName(category)),
                                          displayName(category) + (isTrained ? QStringLiteral("  ✓") : QString()));
        // Choosing the trained category again removes the training.
        const std::optional<SenderCategory> next = isTrained ? std::nullopt : std::optional(category);
        // For a sender trained as newsletter, the newsletter entry passes an empty category and
        // the paper trail entry passes paperTrail, replacing the old one.
        QObject::connect(entry, &QAction::triggered, menu,
                         [store, next, contact] { store->setCategory(next, contact.email, contact.name); });
    }
    if (trained) {
        train->addSeparator();
        QAction *clear =
            train->addAction(symbolIcon(QStringLiteral("xmark.circle")),
                             text(QStringLiteral("sender.profile.training.clear"), QStringLiteral("清除")));
        clear->setObjectName(QStringLiteral("trainingClear"));
        QObject::connect(clear, &QAction::triggered, menu,
                         [store, contact] { store->setCategory(std::nullopt, contact.email, contact.name); });
    }

    add(text(QStringLiteral("rules.create.fromSender"), QStringLiteral("按此发件人创建规则…")),
        QStringLiteral("slider.horizontal.3"), [this, contact, accountId] {
            if (m_callbacks.createRule)
                m_callbacks.createRule(accountId, contact.email);
        });
    menu->addSeparator();
    add(text(QStringLiteral("email.contact.addVIP")), QStringLiteral("star.fill"),
        [this, contact] { addToVIP(contact); });
    add(text(QStringLiteral("email.contact.addBlacklist")), QStringLiteral("nosign"),
        [this, contact, accountId] { blockSender(contact, accountId); });
    return menu;
}

// ---- Chip ----

ContactChip::ContactChip(const EmailContact &contact, QWidget *parent)
    : QAbstractButton(parent), m_contact(contact), m_label(contact.displayString())
{
    setObjectName(QStringLiteral("contactChip"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(ui::text(QStringLiteral("email.contact.compose.help")));
    setAccessibleName(m_label);
    // Has to come before measure(), which reads the widget's own font.
    setFont(chipFont(font()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    measure();
}

QFont ContactChip::chipFont(const QFont &base)
{
    QFont f = base;
    // A base of 10 points gives 9.2.
    f.setPointSizeF(f.pointSizeF() * 0.92);
    return f;
}

void ContactChip::setContact(const EmailContact &contact)
{
    if (contact == m_contact)
        return;
    m_contact = contact;
    m_label = contact.displayString();
    setAccessibleName(m_label);
    // The paint key does not cover the text, so without this reset the chip would go on showing
    // the previous label.
    m_picture = QPixmap();
    measure();
    // The layout has to ask for the new size hint; the repaint below is requested as well because
    // a label of equal width leaves the geometry as it was.
    updateGeometry();
    update();
}

// A label 100 wide in a font 14 high gives a chip of 114 by 20. It must run after each change of
// label or font, since sizeHint only returns the stored result.
void ContactChip::measure()
{
    const QFontMetrics fm(font());
    m_size = QSize(fm.horizontalAdvance(m_label) + 2 * chipPaddingX, fm.height() + 2 * chipPaddingY);
}

QSize ContactChip::sizeHint() const
{
    return m_size;
}

// The font is not part of the paint key either, so the picture is dropped here along with the old
// size.
void ContactChip::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_picture = QPixmap();
        measure();
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

void ContactChip::paintEvent(QPaintEvent *)
{
    // The ratio enters the key in sixty-fourths, so 1.25 counts as 80 and differs from 1, which
    // counts as 64.
    const qreal ratio = devicePixelRatioF();
    // Everything the picture depends on besides the text, which resets it when it changes.
    const quint64 key = (quint64(palette().cacheKey()) << 3) ^ (quint64(hasFocus()) << 1) ^ quint64(isDown()) ^
        (quint64(width()) << 40) ^ (quint64(height()) << 52) ^ quint64(ratio * 64) << 20;
    if (m_picture.isNull() || key != m_pictureKey) {
        m_pictureKey = key;
        // Allocated in device pixels; setting the ratio next lets the painter work in widget units
        // while keeping full sharpness.
        m_picture = QPixmap(size() * ratio);
        m_picture.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, and the corners outside the capsule are never
        // painted, so they must start out transparent.
        m_picture.fill(Qt::transparent);
        QPainter p(&m_picture);
        const SkinColors skin = SkinColors::current();
        QColor fill = skin.cardBackground;
        // Scales the skin's own alpha rather than replacing it: an opaque card colour ends at
        // 0.72, a half transparent one at 0.36.
        fill.setAlphaF(float(fill.alphaF() * 0.72));
        if (isDown())
            fill = fill.darker(110);
        // Keyboard focus shows as a thicker outline in the highlight colour; focus is part of the
        // key, so gaining or losing it redraws the picture.
        const QPen pen(hasFocus() ? palette().color(QPalette::Highlight) : skin.border, hasFocus() ? 1.5 : 0.5);
        paintChipCapsule(p, size(), ratio, fill, pen);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ink = palette().color(QPalette::WindowText);
        ink.setAlphaF(0.75f);
        p.setPen(ink);
        p.setFont(font());
        // Mail-derived: drawn as plain text, on one line.
        p.drawText(rect().adjusted(chipPaddingX, chipPaddingY, -chipPaddingX, -chipPaddingY),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_label);
    }
    QPainter(this).drawPixmap(0, 0, m_picture);
}

// Handled keys return without reaching the base class; the rest, Space among them, keep the usual
// button behaviour.
void ContactChip::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    case Qt::Key_Menu:
        Q_EMIT menuRequested(rect().bottomLeft());
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

// A request from the keyboard has no useful pointer position, so the menu is anchored at the
// chip's lower left corner, as for the Menu key.
void ContactChip::contextMenuEvent(QContextMenuEvent *event)
{
    Q_EMIT menuRequested(event->reason() == QContextMenuEvent::Keyboard ? rect().bottomLeft() : event->pos());
}

namespace {
// Gives a button the chip's key handling without subclassing it. Returning true consumes the key
// press, false lets the button handle it.
class ContactKeys : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        // The cast is unchecked and holds because installContactKeys, which accepts nothing but
        // buttons, is what installs the filter.
        auto *button = static_cast<QAbstractButton *>(watched);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            button->click();
            return true;
        }
        if (key == Qt::Key_Menu) {
            // Sent synchronously, so the event can live on the stack, and the button answers it
            // just as it would a real context menu request.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, button->rect().bottomLeft(),
                                   button->mapToGlobal(button->rect().bottomLeft()));
            QApplication::sendEvent(button, &menu);
            return true;
        }
        return false;
    }
};
} // namespace

void installContactKeys(QAbstractButton *button)
{
    // The filter is a child of the button and is deleted with it.
    button->installEventFilter(new ContactKeys(button));
}

} // namespace orvelle::ui
