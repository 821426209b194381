#pragma once
// PrivacyAccountActivityMonitor: an invisible widget that reports the user's activity in the
// window it sits in: a mouse press, a key press or a wheel turn inside that window calls the
// callback, at most once a second (on the timing seam's steady clock). Events are only watched,
// never consumed. The watch ends with the widget. Main thread only.
#include <QWidget>
#include <functional>
#include <optional>

namespace orvelle::ui {

class PrivacyAccountActivityMonitor : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 throttleMs = 1000;

    explicit PrivacyAccountActivityMonitor(std::function<void()> onActivity, QWidget *parent = nullptr);
    // The callback for the next events; the throttle keeps its time.
    void setOnActivity(std::function<void()> onActivity) { m_onActivity = std::move(onActivity); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_onActivity;
    std::optional<qint64> m_lastActivityMs;
};

} // namespace orvelle::ui
