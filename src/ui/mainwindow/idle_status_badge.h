#pragma once
// IdleStatusBadge: an 18 × 18 dot showing the push (IDLE) state of the account selected in the
// window's view model, with a repeating halo while push is connected and a tooltip naming the
// state. It only reads the view model. The view model must outlive the badge. Main thread only.
//
// The halo is the only thing on an idle window that moves, so it costs what a window at rest may
// cost: haloFramesPerSecond frames, each repainting the badge's own 18 × 18 rectangle, and none
// while the badge is hidden, its window minimised or not on screen.
#include "platform/timing.h"
#include "viewmodel/idle_push_service.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QWindow;

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

class IdleStatusBadge : public QWidget
{
    Q_OBJECT
public:
    explicit IdleStatusBadge(EmailViewModel &viewModel, QWidget *parent = nullptr);

    // idleStatusByAccount[selectedAccountId], or stopped.
    IdleStatus state() const { return m_state; }
    bool pulse() const { return m_pulse; }
    // One halo from the old pulse value to the new one, over and over.
    static constexpr int haloMillis = 1400;
    static constexpr int haloFramesPerSecond = 8;
    // The halo's loop runs only in idle while the badge is on screen.
    bool isHaloRunning() const { return m_frames.isActive(); }
    // The halo's phase now, 0 to 1 (eased); the pulse's resting value while it does not run.
    double haloValue() const;
    // Frames painted so far (for observers and tests).
    int haloFrames() const { return m_paintedFrames; }

    static QColor colorFor(IdleStatus status, const QPalette &palette);
    // The Part's text, used as the key of its own lookup.
    static QString toolTipFor(IdleStatus status);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void restartHalo();
    void frame();
    // Shown, its window not minimised and, with exposedYet, on screen.
    bool isOnScreen(bool exposedYet) const;
    IdleStatus currentState() const;

    EmailViewModel &m_viewModel;
    IdleStatus m_state = IdleStatus::stopped;
    bool m_pulse = false;
    bool m_shownOnce = false;
    timing::Timer m_frames;
    qint64 m_haloStartMs = 0;
    int m_paintedFrames = 0;
    // The top-level widget and its window, watched for minimising and exposure.
    QPointer<QWidget> m_watchedWindow;
    QPointer<QWindow> m_watchedHandle;
};

} // namespace orvelle::ui
