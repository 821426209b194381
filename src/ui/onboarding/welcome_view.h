#pragma once
// WelcomeView: the fixed 600×500 welcome sheet: a header (symbol, title, subtitle), a scrolling
// list of four FeatureSections and the start button. Start (also Return, while the focus is not
// in a text field; there is none) records hasShownWelcome through UserPreferences and closes the
// sheet; hasCompletedOnboarding is left alone. Main thread only; the preferences must outlive it.
#include <QDialog>
#include <QWidget>

class QPushButton;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class FeatureSection : public QWidget
{
    Q_OBJECT
public:
    FeatureSection(const QString &icon, const QString &title, const QString &description, QWidget *parent = nullptr);
    QString title() const { return m_title; }

private:
    QString m_title;
};

class WelcomeView : public QDialog
{
    Q_OBJECT
public:
    explicit WelcomeView(UserPreferences *preferences = nullptr, QWidget *parent = nullptr);

    QPushButton *startButton() const { return m_start; }
    QList<FeatureSection *> sections() const;
    void startUsing();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    UserPreferences &m_preferences;
    QPushButton *m_start = nullptr;
};

} // namespace orvelle::ui
