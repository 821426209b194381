#pragma once
// IdleStatusBadge: an 18 × 18 dot showing the push (IDLE) state of the account selected in the
// window's view model, with a repeating halo while push is connected and a tooltip naming the
// state. It only reads the view model. The view model must outlive the badge. Main thread only.
#include "viewmodel/idle_push_service.h"

#include <QColor>
#include <QWidget>

class QVariantAnimation;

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
    // The halo's loop (runs only in idle while shown).
    const QVariantAnimation *haloAnimation() const { return m_halo; }

    static QColor colorFor(IdleStatus status, const QPalette &palette);
    // The Part's text, used as the key of its own lookup.
    static QString toolTipFor(IdleStatus status);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void follow();
    void restartHalo();
    IdleStatus currentState() const;

    EmailViewModel &m_viewModel;
    IdleStatus m_state = IdleStatus::stopped;
    bool m_pulse = false;
    bool m_shownOnce = false;
    QVariantAnimation *m_halo = nullptr;
};

} // namespace orvelle::ui
