#pragma once
// NotificationSettingsView: the notification group of the reading section: the permission row
// (status as the notification service maps it: a server present is authorised, none is denied,
// so the request button shows only for "not determined"), the master switch and, while it is on,
// the options, the quiet hours and the VIP senders. Every control writes its setting at once; a
// stored hour outside 0…23 shows no selection and is not rewritten. Return in the VIP field adds
// nothing. Main thread only; the preferences and the service must outlive the view.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvelle {
class EmailNotificationService;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class NotificationSettingsView : public QWidget
{
    Q_OBJECT
public:
    NotificationSettingsView(UserPreferences &preferences, EmailNotificationService &service,
                             QWidget *parent = nullptr);

    QLabel *statusTitle() const { return m_statusTitle; }
    QLabel *statusDescription() const { return m_statusDescription; }
    QPushButton *requestButton() const { return m_request; }
    QPushButton *openSettingsButton() const { return m_openSettings; }
    QCheckBox *masterSwitch() const { return m_master; }
    QWidget *optionGroups() const { return m_groups; }
    QComboBox *fromHour() const { return m_from; }
    QComboBox *toHour() const { return m_to; }
    QWidget *hoursRow() const { return m_hoursRow; }
    QLineEdit *vipField() const { return m_vipField; }
    QPushButton *vipAddButton() const { return m_vipAdd; }
    QStringList vipRows() const;

    void addVIPSender();
    void removeVIPSender(const QString &address);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    QGroupBox *buildPermissionGroup();
    QGroupBox *buildOptionsGroup();
    QGroupBox *buildDndGroup();
    QGroupBox *buildVipGroup();
    void bindSettings();
    void refreshStatus();
    void rebuildVIPRows();

    UserPreferences &m_preferences;
    EmailNotificationService &m_service;
    bool m_refreshing = false;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusDescription = nullptr;
    QPushButton *m_request = nullptr;
    QPushButton *m_openSettings = nullptr;
    QCheckBox *m_master = nullptr;
    QWidget *m_groups = nullptr;
    QCheckBox *m_sound = nullptr;
    QCheckBox *m_badge = nullptr;
    QCheckBox *m_preview = nullptr;
    QCheckBox *m_vipOnly = nullptr;
    QCheckBox *m_dnd = nullptr;
    QWidget *m_hoursRow = nullptr;
    QComboBox *m_from = nullptr;
    QComboBox *m_to = nullptr;
    QLineEdit *m_vipField = nullptr;
    QPushButton *m_vipAdd = nullptr;
    QVBoxLayout *m_vipRows = nullptr;
};

} // namespace orvelle::ui
