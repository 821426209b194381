#pragma once
// AIModelSettingsTab: whether the AI features can work with the services configured now (the
// five cases of core's aiModelStatus), and two links to the AI management pages (services,
// scenario mapping) with their counts. A page covers the whole settings window, with a back button
// (the pages need more width than the detail column has); coming back refreshes the counts.
// Main thread only; the settings object must outlive the tab.
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvelle {
class UserPreferences;
}

namespace orvelle::ui {

class AIModelSettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit AIModelSettingsTab(QWidget *parent = nullptr);
    explicit AIModelSettingsTab(UserPreferences &preferences, QWidget *parent = nullptr);
    ~AIModelSettingsTab() override;

    int aiServiceCount() const { return m_serviceCount; }
    int scenarioBindingCount() const { return m_bindingCount; }
    QLabel *statusTitleLabel() const { return m_statusTitle; }
    QLabel *statusDetailLabel() const { return m_statusDetail; }
    QLabel *serviceCounterLabel() const { return m_serviceCounter; }
    QLabel *bindingCounterLabel() const { return m_bindingCounter; }
    QPushButton *servicesLink() const { return m_servicesLink; }
    QPushButton *scenariosLink() const { return m_scenariosLink; }
    // The page that covers the window, while one is open.
    QWidget *openPage() const { return m_page; }

    void openServices();
    void openScenarios();
    // Closes the open page and refreshes the counts.
    void closePage();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshCounts();
    void refreshStatus();
    void retranslate();
    void openPage(const QString &title, QWidget *content);

    UserPreferences &m_preferences;
    int m_serviceCount = 0;
    int m_bindingCount = 0;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusDetail = nullptr;
    QLabel *m_serviceCounter = nullptr;
    QLabel *m_bindingCounter = nullptr;
    QPushButton *m_servicesLink = nullptr;
    QPushButton *m_scenariosLink = nullptr;
    QList<class FormSection *> m_sections;
    QPointer<QWidget> m_page;
};

} // namespace orvelle::ui
