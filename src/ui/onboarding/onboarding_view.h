#pragma once
// OnboardingView: the first-run sheet: welcome, AI service and mail account, with step dots.
// The AI row is ready when a profile exists and the translation scenario needs nothing more; the
// mail row when the store has an account; both follow the settings and store signals. The AI button
// opens the settings window on its AI tab, the mail button the account manager. Skip and Done call
// finish(): both onboarding flags are written, then dismiss runs. Next and Done take Return (not
// from a text field). Fixed 560 × 460. Main thread only; the services must outlive the view.
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace orvelle {
class EmailStore;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class StepDots : public QWidget
{
    Q_OBJECT
public:
    StepDots(int total, QWidget *parent = nullptr);
    void setCurrentStep(int step);
    int currentStep() const { return m_current; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_total;
    int m_current = 0;
};

class OnboardingView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int stepCount = 3;

    OnboardingView(UserPreferences &preferences, EmailStore &store, std::function<void()> dismiss,
                   QWidget *parent = nullptr);

    int currentStep() const { return m_step; }
    void setCurrentStep(int step);
    bool isAIReady() const;
    bool isMailReady() const;
    QPushButton *nextButton() const { return m_next; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *aiButton() const { return m_aiButton; }
    QPushButton *mailButton() const { return m_mailButton; }
    QLabel *aiStatusLabel() const { return m_aiStatus; }
    QLabel *mailStatusLabel() const { return m_mailStatus; }
    // The sheet opened by the AI or mail button, while it is open.
    QWidget *openSheet() const { return m_sheet; }

    void finish();
    void openAISettings();
    void openAccountManager();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // What a step page shows: its badge, texts and the action button of its status row.
    struct StepPage {
        QColor tint;
        QString symbol;
        QString headline;
        QString body;
        QString actionName;
        QString actionText;
        QString actionSymbol;
    };

    void addDivider(QVBoxLayout *root);
    QHBoxLayout *buildHeader();
    QWidget *buildWelcomePage();
    QWidget *buildStepPage(const StepPage &spec, QLabel **icon, QLabel **status, QPushButton **action);
    QFrame *buildStatusBox(const StepPage &spec, QWidget *page, QLabel **icon, QLabel **status,
                           QPushButton **action);
    QHBoxLayout *buildFooter();
    void connectControls();
    void refresh();

    UserPreferences &m_preferences;
    EmailStore &m_store;
    std::function<void()> m_dismiss;
    int m_step = 0;
    StepDots *m_dots = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_aiIcon = nullptr;
    QLabel *m_aiStatus = nullptr;
    QLabel *m_mailIcon = nullptr;
    QLabel *m_mailStatus = nullptr;
    QPushButton *m_aiButton = nullptr;
    QPushButton *m_mailButton = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_done = nullptr;
    QWidget *m_sheet = nullptr;
};

} // namespace orvelle::ui
