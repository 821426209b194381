#pragma once
// The layer over the main window's columns that shows one overlay at a time: a dimmed window
// (black at 0.3 for quick search, 0.18 for questions and answers) with the overlay's panel on top,
// the quick-search panel 100 px above the centre. A click on the dimmed part or Escape asks to
// close it (closeRequested). The undo toast is a separate child at the bottom centre and takes
// only its own clicks. Painted fills only, no graphics effect, so web views below stay sharp.
// Main thread only.
#include "ui/mainwindow/main_view_sheets.h"

#include <QPointer>
#include <QWidget>
#include <optional>

namespace orvelle::ui {

class MainViewOverlayHost : public QWidget
{
    Q_OBJECT
public:
    explicit MainViewOverlayHost(EmailView &view, QWidget *parent);

    // Shows the overlay (made by its creator), or closes any (none).
    void present(std::optional<MainViewOverlay> overlay);
    std::optional<MainViewOverlay> presented() const { return m_presented; }
    QWidget *panel() const { return m_panel; }
    double dimOpacity() const;
    QWidget *toast() const { return m_toast; }
    void placeToast();

Q_SIGNALS:
    void closeRequested(orvelle::ui::MainViewOverlay overlay);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void onPanelDismissed();

private:
    void placePanel();

    EmailView &m_view;
    std::optional<MainViewOverlay> m_presented;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_toast;
};

} // namespace orvelle::ui
