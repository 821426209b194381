#pragma once
// GlobalShortcutMonitor: a hold-to-act shortcut. Pressing it calls a press callback at once and
// letting it go a release callback. The shortcut is an ordinary key with modifiers, or Control on
// its own (`loneControl`).
// - Inside the application an event filter on the application sees every key: ordinary shortcuts,
//   lone Control, and the swallowing of the shortcut's key-down.
// - Outside it, an ordinary combination is bound through the desktop portal's GlobalShortcuts
//   (Activated = press, Deactivated = release) where the desktop offers it. Lone Control outside our
//   windows and the FN key (`fnKey`) cannot be watched on Linux: they log "not supported" and report
//   nothing. No log line carries the code of a key other than the configured shortcut.
//
// Main thread only.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class QKeyEvent;

namespace orvelle::ui {

enum class ShortcutType { primary, secondary };

class GlobalShortcutMonitor : public QObject
{
    Q_OBJECT
public:
    // Key values besides Qt::Key: Control on its own, and the FN key.
    static constexpr int loneControl = 0xFFFF;
    static constexpr int fnKey = 0x01FFFFFF;
    // The portal's id of our binding.
    static QString portalShortcutId(); // "hold-to-act"

    static GlobalShortcutMonitor &shared();
    // The portal is looked for on `bus` (the session bus; a private one in tests).
    explicit GlobalShortcutMonitor(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~GlobalShortcutMonitor() override;

    std::function<void()> onShortcutPressed;
    std::function<void()> onShortcutReleased;
    std::function<void(bool withControl)> onShortcutPressedWithCtrl;
    std::function<void(bool withControl)> onShortcutReleasedWithCtrl;
    std::function<void(ShortcutType)> onShortcutPressedWithType;
    std::function<void(ShortcutType)> onShortcutReleasedWithType;

    void startMonitoring(int key, Qt::KeyboardModifiers modifiers, std::optional<int> secondaryKey = std::nullopt,
                         std::optional<Qt::KeyboardModifiers> secondaryModifiers = std::nullopt);
    void stopMonitoring();

    bool isMonitoring() const { return m_filtering; }
    bool isKeyPressed() const { return m_keyPressed; }
    // The portal session of the binding, empty when none was asked for.
    const QString &portalSession() const { return m_session; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void portalResponse(uint response, const QVariantMap &results);
    void portalActivated(const QDBusMessage &message);
    void portalDeactivated(const QDBusMessage &message);

private:
    // True when the event is to be swallowed.
    bool handleKey(QKeyEvent *event);
    void handleOrdinary(QKeyEvent *event);
    void handleLoneControl(QKeyEvent *event);
    bool shouldConsume(QKeyEvent *event) const;
    void press(bool withControl);
    void release(bool withControl);
    void bindPortal();

    QDBusConnection m_bus;
    std::optional<int> m_key;
    std::optional<Qt::KeyboardModifiers> m_modifiers;
    std::optional<int> m_secondaryKey;
    std::optional<Qt::KeyboardModifiers> m_secondaryModifiers;
    bool m_filtering = false;
    bool m_portalConnected = false;
    bool m_keyPressed = false;
    bool m_otherKeyPressed = false;
    QString m_session;
    quint64 m_tokenCounter = 0;
};

} // namespace orvelle::ui
