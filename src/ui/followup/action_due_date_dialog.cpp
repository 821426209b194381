/*
 * Builds the due-date sheet and turns a calendar and a time field into one result. The constructor
 * fills both widgets from the initial time before it connects their signals, so only later changes
 * raise the edited flag. pickedDate() reads that flag to choose between the untouched initial time
 * and the clamped widget values. The buttons end in finish(), which stores the outcome before the
 * dialog closes, so a handler of the finished signal can already read it.
 */
#include "ui/followup/action_due_date_dialog.h"

#include "platform/clock.h"
#include "ui/common/calendar_weekends.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace orvelle::ui {

ActionDueDateDialog::ActionDueDateDialog(const QDateTime &initial, bool hasDueDate, QWidget *parent)
    : QDialog(parent), m_initial(initial), m_lowerBound(clock::now())
{
    setFixedWidth(360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    QLabel *title = plainLabel(text(QStringLiteral("action.due.picker.title"), QStringLiteral("设定截止时间")), this);
    title->setFont(textStyleFont(TextStyle::headline));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    QLabel *field = plainLabel(text(QStringLiteral("action.due.picker.field"), QStringLiteral("截止于")), this);
    layout->addWidget(field);

    const QDateTime local = initial.toLocalTime();
    m_calendar = new QCalendarWidget(this);
    // The minimum must admit an overdue date, or the calendar would move the selection. With 3 May
    // due and 10 May today the minimum is 3 May until the first edit raises it to 10 May.
    m_calendar->setMinimumDate(std::min(local.date(), m_lowerBound.toLocalTime().date()));
    m_calendar->setSelectedDate(local.date());
    useSkinWeekendColors(m_calendar);
    layout->addWidget(m_calendar);
    m_time = new QTimeEdit(QTime(local.time().hour(), local.time().minute()), this);
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setAccessibleName(field->text());
    layout->addWidget(m_time);
    // From the first edit on, the picked time is kept at or after now.
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] {
        m_edited = true;
        m_calendar->setMinimumDate(m_lowerBound.toLocalTime().date());
    });
    connect(m_time, &QTimeEdit::timeChanged, this, [this] { m_edited = true; });

    auto *buttons = new QHBoxLayout;
    if (hasDueDate) {
        m_clear = new QPushButton(text(QStringLiteral("action.due.clear"), QStringLiteral("清除截止时间")), this);
        // Without this a focused clear button would take Return away from save.
        m_clear->setAutoDefault(false);
        m_clear->setAccessibleName(m_clear->text());
        connect(m_clear, &QPushButton::clicked, this, [this] { finish(cleared); });
        buttons->addWidget(m_clear);
    }
    buttons->addStretch(1);
    m_cancel = new QPushButton(text(QStringLiteral("common.cancel"), QStringLiteral("取消")), this);
    m_cancel->setAutoDefault(false);
    m_cancel->setAccessibleName(m_cancel->text());
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(cancelled); });
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(text(QStringLiteral("action.due.confirm"), QStringLiteral("保存")), this);
    m_save->setDefault(true);
    m_save->setAccessibleName(m_save->text());
    connect(m_save, &QPushButton::clicked, this, [this] { finish(saved); });
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
}

QDateTime ActionDueDateDialog::pickedDate() const
{
    if (!m_edited)
        return m_initial;
    const QDateTime picked(m_calendar->selectedDate(), m_time->time(), Qt::LocalTime);
    // The bound is the clock reading from construction. Opened at 10:00, a pick of 09:15 today
    // yields 10:00, in UTC.
    return std::max(picked.toUTC(), m_lowerBound.toUTC());
}

void ActionDueDateDialog::finish(Outcome outcome)
{
    // Stored first because accept() and reject() emit finished before they return.
    m_outcome = outcome;
    if (outcome == cancelled)
        reject();
    else
        accept();
}

} // namespace orvelle::ui
