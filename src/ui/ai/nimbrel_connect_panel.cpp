/*
 * Opens web pages through the desktop and shows the state of a login session. The two classes do
 * not call each other here: the panel's button only triggers the session's openInBrowser. The
 * panel keeps no login state of its own; each changed signal makes refresh() read the session
 * again and update the icon, button and message.
 */
#include "ui/ai/nimbrel_connect_panel.h"

#include "aipanels/nimbrel_login_session.h"
#include "ui/common/skin_style.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// Extra room on each side of the button's label.
constexpr int labelRoom = 8;
} // namespace

// One opener for the whole process, constructed on the first call.
DesktopUrlOpener &DesktopUrlOpener::shared()
{
    static DesktopUrlOpener opener;
    return opener;
}

void DesktopUrlOpener::open(const QUrl &url)
{
    // Only web pages are handed to the desktop.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    // The arguments are positional: parent window, address, options. Their order and D-Bus types
    // must match the portal's method, or the call comes back as an error.
    call << QString() << url.toString(QUrl::FullyEncoded) << QVariantMap();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the portal cannot be reached, so the desktop's handler is used at
    // once.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(url);
        return;
    }
    // The watcher has no parent and frees itself after the reply. An error reply, such as no
    // portal service on the bus, leads to the fallback; the address is captured by value because
    // open() has returned by then.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [url](QDBusPendingCallWatcher *w) {
        if (w->isError())
            QDesktopServices::openUrl(url);
        w->deleteLater();
    });
}

// The session is held by reference and is not owned by the panel.
NimbrelConnectPanel::NimbrelConnectPanel(NimbrelLoginSession &session, QWidget *parent)
    : QFrame(parent), m_session(session)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_icon = plainLabel(QString(), this);
    m_icon->setFixedWidth(24);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel *title = plainLabel(text(QStringLiteral("ai.nimbrel.connect.title")), this);
    QFont titleFont = textStyleFont(TextStyle::subheadline);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    texts->addWidget(title);
    QLabel *subtitle = plainLabel(text(QStringLiteral("ai.nimbrel.connect.subtitle")), this);
    subtitle->setFont(textStyleFont(TextStyle::caption));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    m_button = new QPushButton(symbolIcon(QStringLiteral("arrow.up.right.square")), QString(), this);
    makeProminent(m_button);
    connect(m_button, &QPushButton::clicked, &m_session, &NimbrelLoginSession::openInBrowser);
    row->addWidget(m_button, 0, Qt::AlignTop);
    layout->addLayout(row);
    m_message = plainLabel(QString(), this);
    m_message->setFont(textStyleFont(TextStyle::caption2));
    m_message->setForegroundRole(QPalette::PlaceholderText);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    // The signal covers later changes only, so one direct refresh() fills in the state at
    // construction; it needs the icon, button and message label to exist.
    connect(&m_session, &NimbrelLoginSession::changed, this, &NimbrelConnectPanel::refresh);
    refresh();
}

void NimbrelConnectPanel::refresh()
{
    const bool watching = m_session.isWatching();
    setSymbolPixmap(m_icon, watching ? QStringLiteral("person.badge.clock") : QStringLiteral("safari"), 20);
    m_button->setText(
        text(watching ? QStringLiteral("ai.nimbrel.connect.waiting") : QStringLiteral("ai.nimbrel.connect.open")));
    m_button->setAccessibleName(m_button->text());
    // The style's own margins leave the label almost touching the border: a bezel's room.
    m_button->setMinimumWidth(0);
    // The minimum follows the new label each time, so the button can also become narrower again: a
    // hint of 120 gives 120 + 2 × 8 = 136.
    m_button->setMinimumWidth(m_button->sizeHint().width() + 2 * labelRoom);
    m_message->setText(m_session.message());
    // A hidden label takes no room in the layout, so an empty message leaves no gap under the row.
    m_message->setVisible(!m_session.message().isEmpty());
}

void NimbrelConnectPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The palette is read on every paint, so a changed highlight colour shows at the next repaint.
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.08);
    QColor stroke = palette().color(QPalette::Highlight);
    stroke.setAlphaF(0.18);
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(fill);
    // A pen one unit wide lies centred on its path. At a width of 200 the path runs from 0.5 to
    // 199.5 and the stroke covers 0 to 200, so no edge is cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QFrame::paintEvent(event);
}

} // namespace orvelle::ui
