/*
 * Watches one hold-to-act shortcut and reports its press and release through callbacks.
 * startMonitoring() sets up two sources: an application-wide event filter for key events in our
 * own windows and, where the desktop offers it, a GlobalShortcuts portal session for the rest.
 * Binding the portal is asynchronous: bindPortal() asks for a session, and portalResponse() then
 * binds the shortcut to it. Both sources share m_keyPressed, so one physical press seen by both is
 * reported once. stopMonitoring() clears all of this state and also runs at the start of each
 * startMonitoring().
 */
#include "ui/app/global_shortcut_monitor.h"

#include "platform/log.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

namespace orvelle::ui {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Masking with these four drops flags such as the keypad one, which would otherwise make equal
// shortcuts compare as different.
constexpr Qt::KeyboardModifiers fourModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The portal's trigger form ("CTRL+SHIFT+r").
QString portalTrigger(int key, Qt::KeyboardModifiers modifiers)
{
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    // Only one-character names are lowered: Ctrl+Shift+R gives "CTRL+SHIFT+r", while Alt+F5 keeps
    // its key name and gives "ALT+F5".
    QString name = QKeySequence(key).toString(QKeySequence::PortableText);
    if (name.size() == 1)
        name = name.toLower();
    parts << name;
    return parts.join(QLatin1Char('+'));
}

struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace
} // namespace orvelle::ui

// The macro specialises a Qt template and has to stand at global scope, so both namespaces close
// above it and open again below.
Q_DECLARE_METATYPE(orvelle::ui::PortalShortcut)

namespace orvelle::ui {
namespace {
// Writes the D-Bus structure (sa{sv}), an id and its properties. The reading operator must take
// the fields in the same order.
QDBusArgument &operator<<(QDBusArgument &arg, const PortalShortcut &s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, PortalShortcut &s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}
} // namespace

QString GlobalShortcutMonitor::portalShortcutId()
{
    return QStringLiteral("hold-to-act");
}

// The instance is never deleted, so its destructor does not run during static destruction, when
// the application object may already be gone.
GlobalShortcutMonitor &GlobalShortcutMonitor::shared()
{
    static auto *monitor = new GlobalShortcutMonitor;
    return *monitor;
}

GlobalShortcutMonitor::GlobalShortcutMonitor(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // QtDBus can only marshal the structure and its list inside a QVariant once both are
    // registered; portalResponse() relies on this for the BindShortcuts call.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

GlobalShortcutMonitor::~GlobalShortcutMonitor()
{
    // The monitor may outlive the application object, so qApp is tested before use.
    if (m_filtering && qApp)
        qApp->removeEventFilter(this);
}

void GlobalShortcutMonitor::startMonitoring(int key, Qt::KeyboardModifiers modifiers, std::optional<int> secondaryKey,
                                            std::optional<Qt::KeyboardModifiers> secondaryModifiers)
{
    log::info("🔧", "GlobalShortcutMonitor", QStringLiteral("開始監聽快捷鍵:"));
    log::info("🔧", "GlobalShortcutMonitor",
              QStringLiteral("  - 主快捷鍵: keyCode=%1, modifiers=%2").arg(key).arg(int(modifiers.toInt())));
    if (secondaryKey && secondaryModifiers) {
        log::info("🔧", "GlobalShortcutMonitor",
                  QStringLiteral("  - AI校正快捷鍵: keyCode=%1, modifiers=%2")
                      .arg(*secondaryKey)
                      .arg(int(secondaryModifiers->toInt())));
    }
    // Must come before the assignments below, since it resets the same members. It also makes a
    // second start replace the first one instead of adding another filter or session.
    stopMonitoring();
    m_key = key;
    m_modifiers = modifiers;
    m_secondaryKey = secondaryKey;
    m_secondaryModifiers = secondaryModifiers;

    if (key == fnKey) {
        // PC keyboards mostly handle FN in their firmware: it never reaches the system.
        log::warning("⚠️", "GlobalShortcutMonitor", QStringLiteral("FN键快捷键在此系统上不受支持 (not supported)"));
        // Neither the filter nor the portal is set up for this key, so no callback will come.
        return;
    }
    if (qApp) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    bool global = false;
    if (key == loneControl) {
        log::warning("⚠️", "GlobalShortcutMonitor",
                     QStringLiteral("应用外的单独Control键监听不受支持 (not supported)，仅在本应用窗口内有效"));
    } else {
        // The tests run from cheap to costly: interface() is used only on a live connection, and
        // the service query waits for the bus. An error reply counts as not registered.
        global = m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(kPortal).value();
        if (global)
            bindPortal();
        else
            log::warning("⚠️", "GlobalShortcutMonitor",
                         QStringLiteral("桌面不提供全局快捷键门户 (not supported)，仅在本应用窗口内有效"));
    }
    // A true global flag means the portal exists and a session was asked for. The binding itself
    // is still pending here and may be declined by the user.
    log::info("✅", "GlobalShortcutMonitor",
              QStringLiteral("快捷键监听已启动（全局: %1, 本地: %2）").arg(flag(global), flag(m_filtering)));
}

void GlobalShortcutMonitor::stopMonitoring()
{
    log::info("🔧", "GlobalShortcutMonitor", QStringLiteral("停止监听快捷键"));
    // Taken before the flags are cleared, so the message below appears only when neither source
    // was active.
    const bool any = m_filtering || m_portalConnected;
    if (m_portalConnected) {
        // Disconnecting needs the same service, path, interface, signal and slot as the connect in
        // bindPortal().
        m_bus.disconnect(kPortal, kPortalPath, kShortcuts, QStringLiteral("Activated"), this,
                         SLOT(portalActivated(QDBusMessage)));
        m_bus.disconnect(kPortal, kPortalPath, kShortcuts, QStringLiteral("Deactivated"), this,
                         SLOT(portalDeactivated(QDBusMessage)));
        // Closing the session makes the portal release its shortcuts. The call does not wait for a
        // reply, and the path must be sent before it is cleared.
        if (!m_session.isEmpty()) {
            m_bus.call(QDBusMessage::createMethodCall(kPortal, m_session,
                                                      QStringLiteral("org.freedesktop.portal.Session"),
                                                      QStringLiteral("Close")),
                       QDBus::NoBlock);
        }
        m_portalConnected = false;
        m_session.clear();
        log::info("✅", "GlobalShortcutMonitor", QStringLiteral("已移除全局事件监听器"));
    }
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
        log::info("✅", "GlobalShortcutMonitor", QStringLiteral("已移除本地事件监听器"));
    }
    if (!any)
        log::info("ℹ️", "GlobalShortcutMonitor", QStringLiteral("没有活动的监听器需要停止"));
    m_key.reset();
    m_modifiers.reset();
    m_secondaryKey.reset();
    m_secondaryModifiers.reset();
    m_keyPressed = false;
    m_otherKeyPressed = false;
}

void GlobalShortcutMonitor::bindPortal()
{
    m_bus.connect(kPortal, kPortalPath, kShortcuts, QStringLiteral("Activated"), this,
                  SLOT(portalActivated(QDBusMessage)));
    m_bus.connect(kPortal, kPortalPath, kShortcuts, QStringLiteral("Deactivated"), this,
                  SLOT(portalDeactivated(QDBusMessage)));
    // Set before any reply arrives: portalResponse() ignores answers while this is false, and
    // stopMonitoring() uses it to know there is something to undo.
    m_portalConnected = true;

    // The portal names the session after our unique name and the token we choose.
    const QString token = QStringLiteral("orvelle%1").arg(++m_tokenCounter);
    // The portal's path rule drops the leading colon and turns dots into underscores: unique name
    // ":1.42" with token "orvelle1" gives the session path ending in "/session/1_42/orvelle1".
    QString sender = m_bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    m_session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(sender, token);
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // The request path is worked out beforehand so that the subscription is in place before
    // CreateSession is sent; a quick Response could otherwise be missed.
    m_bus.connect(kPortal, requestPath, kRequest, QStringLiteral("Response"), this,
                  SLOT(portalResponse(uint, QVariantMap)));
    auto call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, QStringLiteral("CreateSession"));
    // The same token serves for request and session, and has to be the one used in both paths
    // above.
    call << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), token}};
    m_bus.call(call, QDBus::NoBlock);
}

void GlobalShortcutMonitor::portalResponse(uint response, const QVariantMap &results)
{
    // Zero is the portal's code for success; any other means the request was cancelled or ended.
    // The remaining tests drop an answer that arrives after stopMonitoring().
    if (response != 0 || !m_portalConnected || !m_key || !m_modifiers)
        return;
    const QString session = results.value(QStringLiteral("session_handle")).toString();
    // After a restart, the answer to the earlier CreateSession may still come in. Its handle
    // carries the old token, so it differs from m_session and is dropped.
    if (!session.isEmpty() && session != m_session)
        return;
    const QList<PortalShortcut> shortcuts{
        {portalShortcutId(),
         {{QStringLiteral("description"), QStringLiteral("按住快捷键")},
          {QStringLiteral("preferred_trigger"), portalTrigger(*m_key, *m_modifiers)}}}};
    auto call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, QStringLiteral("BindShortcuts"));
    // The argument types must match the portal's signature. A plain string would be sent as a
    // string, so the session path is wrapped as an object path.
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("orvellebind%1").arg(++m_tokenCounter)}};
    m_bus.call(call, QDBus::NoBlock);
}

namespace {
// The session and shortcut id of an Activated or Deactivated signal.
std::pair<QString, QString> portalSignalTarget(const QDBusMessage &message)
{
    const auto args = message.arguments();
    // Guards the two reads below. A shorter message gives an empty session, which both callers
    // reject.
    if (args.size() < 2)
        return {};
    return {args.at(0).value<QDBusObjectPath>().path(), args.at(1).toString()};
}
} // namespace

void GlobalShortcutMonitor::portalActivated(const QDBusMessage &message)
{
    const auto [session, id] = portalSignalTarget(message);
    // The empty test is needed because m_session is itself empty after a stop, and two empty
    // strings would match. m_keyPressed drops the signal when the event filter has already
    // reported this press.
    if (session.isEmpty() || session != m_session || id != portalShortcutId() || m_keyPressed)
        return;
    m_keyPressed = true;
    // The Control flag is taken from the configured shortcut here; the event filter takes it from
    // the key event instead.
    press(m_modifiers && m_modifiers->testFlag(Qt::ControlModifier));
}

void GlobalShortcutMonitor::portalDeactivated(const QDBusMessage &message)
{
    const auto [session, id] = portalSignalTarget(message);
    // Requiring m_keyPressed keeps a release from being reported twice, or without a press before
    // it.
    if (session.isEmpty() || session != m_session || id != portalShortcutId() || !m_keyPressed)
        return;
    m_keyPressed = false;
    release(m_modifiers && m_modifiers->testFlag(Qt::ControlModifier));
}

bool GlobalShortcutMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // Only the event's first receiver: a key event travels up the widget chain.
        QWidget *focus = QApplication::focusWidget();
        // Key events also pass through objects that are not widgets, such as the window object;
        // those are skipped. With no focus widget, any widget is accepted as the receiver.
        if (watched->isWidgetType() && (!focus || watched == focus)) {
            // Returning true ends the delivery, so the focused widget does not act on the
            // shortcut's key press.
            if (handleKey(static_cast<QKeyEvent *>(event)))
                return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool GlobalShortcutMonitor::handleKey(QKeyEvent *event)
{
    if (!m_key || !m_modifiers)
        return false;
    if (*m_key == loneControl)
        handleLoneControl(event);
    else
        handleOrdinary(event);
    return shouldConsume(event);
}

void GlobalShortcutMonitor::handleOrdinary(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & fourModifiers;
    const Qt::KeyboardModifiers target = *m_modifiers & fourModifiers;
    const bool control = mods.testFlag(Qt::ControlModifier);
    const Qt::KeyboardModifiers compared = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    // Control is left out of the comparison and passed on as a flag instead. With Ctrl+Shift+R
    // configured, Shift+R matches too and calls press(false), while Ctrl+Shift+R calls
    // press(true).
    if (event->type() == QEvent::KeyPress && event->key() == *m_key && (mods & compared) == (target & compared) &&
        !m_keyPressed && !event->isAutoRepeat()) {
        log::info(
            "✅", "GlobalShortcutMonitor",
            QStringLiteral("快捷键按下匹配！触发 onShortcutPressed（Ctrl: %1, 事件modifiers: %2, 目标modifiers: %3）")
                .arg(flag(control))
                .arg(int(mods.toInt()))
                .arg(int(target.toInt())));
        m_keyPressed = true;
        // The pressed flag is set before the callback runs, so a repeated press from either source
        // is already ignored by then.
        press(control);
    } else if (event->type() == QEvent::KeyRelease && event->key() == *m_key && m_keyPressed &&
               !event->isAutoRepeat()) {
        log::info("✅", "GlobalShortcutMonitor",
                  QStringLiteral("快捷键释放匹配！触发 onShortcutReleased（Ctrl: %1）").arg(flag(control)));
        m_keyPressed = false;
        release(control);
    }
}

void GlobalShortcutMonitor::handleLoneControl(QKeyEvent *event)
{
    const bool isControlKey = event->key() == Qt::Key_Control;
    // For a modifier key Qt reports its own flag differently on press and release: judge the
    // Control key by the event type and the other modifiers only.
    Qt::KeyboardModifiers mods = event->modifiers() & fourModifiers;
    if (isControlKey)
        mods =
            (mods & ~Qt::ControlModifier) | (event->type() == QEvent::KeyPress ? Qt::ControlModifier : Qt::NoModifier);
    if (isControlKey && !event->isAutoRepeat()) {
        const bool down = event->type() == QEvent::KeyPress;
        log::info("🔑", "GlobalShortcutMonitor",
                  QStringLiteral(
                      "Control键 flagsChanged: hasControl=%1, modifiers=%2, isKeyPressed=%3, hasOtherKeyPressed=%4")
                      .arg(flag(down))
                      .arg(int(mods.toInt()))
                      .arg(flag(m_keyPressed), flag(m_otherKeyPressed)));
        if (down) {
            // Control must be the only modifier: if Shift is already down, mods holds both flags
            // and the press is not taken as the shortcut.
            if (mods != Qt::ControlModifier || m_keyPressed)
                return;
            log::info("✅", "GlobalShortcutMonitor", QStringLiteral("Control键按下（单独），立即触发录音"));
            m_keyPressed = true;
            m_otherKeyPressed = false;
            // This mode calls the plain callbacks directly and not through press() and release(),
            // so the variants with a Control flag are not used.
            if (onShortcutPressed)
                onShortcutPressed();
        } else {
            if (!m_keyPressed)
                return;
            log::info("🔑", "GlobalShortcutMonitor", QStringLiteral("Control键释放"));
            // Copied first, because both flags are reset before any callback runs.
            const bool other = m_otherKeyPressed;
            m_keyPressed = false;
            m_otherKeyPressed = false;
            // Pressing Ctrl, then C, then letting go runs onShortcutPressed but not
            // onShortcutReleased. A receiver in this mode must therefore not count on a release
            // for each press.
            if (other) {
                log::info("ℹ️", "GlobalShortcutMonitor",
                          QStringLiteral("Control键释放，但之前按了其他键，不触发释放事件"));
                return;
            }
            log::info("✅", "GlobalShortcutMonitor", QStringLiteral("Control键释放（单独），触发 onShortcutReleased"));
            if (onShortcutReleased)
                onShortcutReleased();
        }
        return;
    }
    // Only the first other key during a hold is noted; the flag then stays set until Control is
    // released.
    if (event->type() == QEvent::KeyPress && m_keyPressed && !m_otherKeyPressed) {
        // The other key's code stays out of the log: it may be part of what the user types.
        log::info("⚠️", "GlobalShortcutMonitor", QStringLiteral("Control键按下时检测到其他键按下，取消录音"));
        m_otherKeyPressed = true;
    }
}

bool GlobalShortcutMonitor::shouldConsume(QKeyEvent *event) const
{
    if (!m_key || !m_modifiers)
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers() & fourModifiers;
    if (*m_key == loneControl) {
        return event->type() == QEvent::KeyPress && event->key() == Qt::Key_Control && !m_keyPressed;
    }
    // All four modifiers must match here, Control included, so this is stricter than the match in
    // handleOrdinary(). Auto-repeated presses are consumed as well, which keeps a held shortcut
    // from typing; releases pass through.
    return event->type() == QEvent::KeyPress && event->key() == *m_key && mods == (*m_modifiers & fourModifiers);
}

void GlobalShortcutMonitor::press(bool withControl)
{
    // The callback with the flag takes precedence, and only one of the two runs. With neither set,
    // the press is dropped silently.
    if (onShortcutPressedWithCtrl)
        onShortcutPressedWithCtrl(withControl);
    else if (onShortcutPressed)
        onShortcutPressed();
}

void GlobalShortcutMonitor::release(bool withControl)
{
    if (onShortcutReleasedWithCtrl)
        onShortcutReleasedWithCtrl(withControl);
    else if (onShortcutReleased)
        onShortcutReleased();
}

} // namespace orvelle::ui
