#pragma once
// The correspondents of the detail header: ContactChip (a painted capsule button for one address,
// focusable; a click or Enter writes to it, the Menu key or a right click opens the contact menu)
// and ContactActions, the five actions on one address (write to, copy the address, copy name and
// address, add to the VIP senders, block) plus the contact menu of eight entries with its
// sender-training submenu. Write-to, the sender profile and the rule editor belong to the window,
// so the actions report them through callbacks; the rest they do themselves. Main thread only.
#include "database/stored_contact.h"
#include "model/email_contact.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QUuid>
#include <functional>
#include <optional>

class QMenu;
class QPainter;
class QPen;

namespace orvelle {
class ContactStore;
class EmailJunkFilterService;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

// Recipients a reader shows of one list; the rest are counted ("and K more").
inline constexpr qsizetype shownAddressLimit = 50;
// The shown recipients of a list as text, joined by ", ", then how many more there are: a header
// of thousands of addresses would otherwise become one label of megabytes.
QString joinedAddresses(const QList<EmailContact> &contacts);

class ContactActions
{
public:
    struct Callbacks {
        // A new message to the contact (the address already trimmed and not empty).
        std::function<void(const EmailContact &contact)> writeTo;
        // The sender profile sheet for the contact, scoped to the account.
        std::function<void(const QUuid &accountId, const EmailContact &contact)> showProfile;
        // The rule editor prefilled with the address as stored.
        std::function<void(const QUuid &accountId, const QString &fromContains)> createRule;
    };

    // Null services are the shared ones, looked up when first used.
    ContactActions(UserPreferences &preferences, ContactStore *contacts = nullptr,
                   EmailJunkFilterService *junkFilter = nullptr);

    void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    void setServices(ContactStore *contacts, EmailJunkFilterService *junkFilter);

    void writeTo(const EmailContact &contact) const;
    static void copyAddress(const EmailContact &contact);
    static void copyNameAndAddress(const EmailContact &contact);
    void addToVIP(const EmailContact &contact) const;
    void blockSender(const EmailContact &contact, const QUuid &accountId) const;

    // The contact menu, the trained category read now; owned by parent.
    QMenu *contactMenu(const EmailContact &contact, const QUuid &accountId, QWidget *parent) const;

private:
    ContactStore &contacts() const;
    EmailJunkFilterService &junkFilter() const;

    UserPreferences &m_preferences;
    ContactStore *m_contacts;
    EmailJunkFilterService *m_junkFilter;
    Callbacks m_callbacks;
};

class ContactChip : public QAbstractButton
{
    Q_OBJECT
public:
    ContactChip(const EmailContact &contact, QWidget *parent = nullptr);
    // A chip's text: a little smaller than the font around it.
    static QFont chipFont(const QFont &base);
    const EmailContact &contact() const { return m_contact; }
    // Another address in the same place (a header update reuses its chips).
    void setContact(const EmailContact &contact);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The Menu key or a right click, at that point of the chip.
    void menuRequested(const QPoint &localPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void measure();

    EmailContact m_contact;
    QString m_label;
    // The flow asks for it many times per layout: the text is measured once.
    QSize m_size;
    // The drawn capsule, kept until its looks change: a header with hundreds of chips repaints
    // by copying pixels.
    QPixmap m_picture;
    quint64 m_pictureKey = 0;
};

// A chip's capsule, filled and outlined, over `size` of a clear picture at that pixel ratio. At a
// whole-number ratio it is copied from one short capsule shared by the chips of that height and
// look, pixel for pixel what drawing it whole gives.
void paintChipCapsule(QPainter &p, const QSize &size, qreal ratio, const QColor &fill, const QPen &pen);

// Enter clicks the button and the Menu key asks for its context menu (installed on the sender
// button, which is a plain tool button).
void installContactKeys(QAbstractButton *button);

} // namespace orvelle::ui
