#pragma once
// The sheet in which the user picks when a message is sent: a month calendar and a time field;
// confirm only while the chosen moment lies after now, checked again every second and at confirm.
#include <QDateTime>
#include <QDialog>
#include <functional>

class QCalendarWidget;
class QPushButton;
class QTimeEdit;

namespace orvelle::timing {
class Timer;
}

namespace orvelle::ui {

class SchedulePickerSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 340;

    SchedulePickerSheet(const QDateTime &date, std::function<void(const QDateTime &)> onSchedule,
                        QWidget *parent = nullptr);
    QDateTime date() const;
    void setDate(const QDateTime &date);
    QPushButton *confirmButton() const { return m_confirm; }
    // Re-reads the clock (the second tick calls it).
    void refresh();

private:
    void confirm();

    std::function<void(const QDateTime &)> m_onSchedule;
    QCalendarWidget *m_calendar;
    QTimeEdit *m_time;
    QPushButton *m_confirm;
    timing::Timer *m_tick;
};

} // namespace orvelle::ui
