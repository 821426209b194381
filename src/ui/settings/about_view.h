#pragma once
// AboutView: the application's name and full version, a summary, the home-page link, the other
// applications (a block hidden while the list is empty), a developer line with the current year
// and OK. OK and Return call onClose when one was given, else close the sheet (the window) that
// shows the view. AboutAnimationView loops 16 frames, one per 65 ms, only while shown; a newly
// shown view starts at frame 00. Colours follow the current skin. Main thread only.
#include <QDate>
#include <QSize>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace orvelle::timing {
class Timer;
}

namespace orvelle::ui {

class AboutAnimationView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int frameCount = 16;
    static constexpr int frameMillis = 65;
    explicit AboutAnimationView(QWidget *parent = nullptr);
    int frameIndex() const { return m_frameIndex; }
    // "PenguinWalkAbout%02d" of the shown frame.
    QString frameName() const;
    bool isTicking() const;
    QSize sizeHint() const override { return {128, 128}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();
    int m_frameIndex = 0;
    timing::Timer *m_timer = nullptr;
};

class AboutView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize windowSize{700, 500};

    explicit AboutView(std::function<void()> onClose = {}, QWidget *parent = nullptr);

    // "© <year> <developer name> (<handle>)".
    static QString developerLine(const QDate &today = QDate::currentDate());
    QPushButton *okButton() const { return m_ok; }
    AboutAnimationView *animation() const { return m_animation; }
    QLabel *developerLabel() const { return m_developer; }
    // OK's action.
    void closeAction();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    QHBoxLayout *buildHeader(QWidget *content);
    QWidget *buildOtherApps(QWidget *content);
    QWidget *buildBar();

    std::function<void()> m_onClose;
    AboutAnimationView *m_animation = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_homepage = nullptr;
    QLabel *m_otherApps = nullptr;
    QLabel *m_otherAppsSummary = nullptr;
    QWidget *m_otherAppsBlock = nullptr;
    QLabel *m_developer = nullptr;
    QPushButton *m_ok = nullptr;
    QWidget *m_bar = nullptr;
};

} // namespace orvelle::ui
