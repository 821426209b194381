#pragma once
// NonScrollingWebView: a web view embedded in a larger scrolling view that grows to its page's
// height (the creator sizes it). It never takes the wheel or the keyboard focus from its
// surroundings: wheel events go to the enclosing scroll area, and neither the view nor the widget
// the engine creates later to draw the page (its focus proxy) accepts focus.
// Main thread only.
#include <QPointer>
#include <QWebEngineView>

namespace orvelle::ui {

class NonScrollingWebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit NonScrollingWebView(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void adopt(QObject *child);
    void keepFocus();
    // Sends the wheel on to the nearest enclosing scroll area; true when one took it.
    bool forwardWheel(QWheelEvent *event);

    QPointer<QWidget> m_focusBeforeChange;
    bool m_focusChangePending = false;
};

} // namespace orvelle::ui
