#pragma once
// AboutWindowPresenter: at most one About window, made on first show and forgotten when it closes
// (the next show makes a fresh one). Its title is "about.title" filled with "app.name", its content
// the About view at the view's fixed size (700×500), centred; it cannot be resized or maximized.
// Main thread only.
#include <QObject>
#include <QPointer>

class QWidget;

namespace orvelle::ui {

class AboutWindowPresenter : public QObject
{
    Q_OBJECT
public:
    static AboutWindowPresenter &shared();
    explicit AboutWindowPresenter(QObject *parent = nullptr);
    ~AboutWindowPresenter() override;

    // Fronts the open window, or makes one.
    void show();
    QWidget *window() const { return m_window; }

    // "about.title" with "app.name": the About window's and the menu item's title.
    static QString title();

private:
    QPointer<QWidget> m_window;
};

} // namespace orvelle::ui
