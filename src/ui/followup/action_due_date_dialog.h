#pragma once
// The due-date sheet of the action card: a calendar and an hour/minute field, limited to times
// from now on while the user edits. A due date already in the past that the user leaves untouched
// is handed back unchanged. Buttons: clear (only when the item has a due date), cancel, save (the
// default, pressed by Return). Main thread.
#include <QDateTime>
#include <QDialog>

class QCalendarWidget;
class QPushButton;
class QTimeEdit;

namespace orvelle::ui {

class ActionDueDateDialog : public QDialog
{
    Q_OBJECT
public:
    enum Outcome { cancelled, saved, cleared };

    ActionDueDateDialog(const QDateTime &initial, bool hasDueDate, QWidget *parent = nullptr);

    // The picked time: the initial one until the user edits, then never before now.
    QDateTime pickedDate() const;
    Outcome outcome() const { return m_outcome; }

    QCalendarWidget *calendar() const { return m_calendar; }
    QTimeEdit *timeEdit() const { return m_time; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void finish(Outcome outcome);

    QDateTime m_initial;
    QDateTime m_lowerBound;
    bool m_edited = false;
    Outcome m_outcome = cancelled;
    QCalendarWidget *m_calendar = nullptr;
    QTimeEdit *m_time = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace orvelle::ui
