/*
 * Turns a calendar day and a minute-precise time field into one UTC moment and passes it to a
 * callback. Changes to either field, a one-second timer and setDate() all lead into refresh(),
 * which sets the lower bound of the calendar and the enabled state of the confirm button.
 * confirm() then reads that button state as its verdict, so the rule for an acceptable moment
 * stands in one place. The widgets hold local time; date() converts on the way out and setDate()
 * on the way in.
 */
#include "ui/compose/schedule_picker_sheet.h"

#include "platform/clock.h"
#include "platform/timing.h"
#include "ui/common/calendar_weekends.h"
#include "ui/common/ui_text.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace orvelle::ui {

SchedulePickerSheet::SchedulePickerSheet(const QDateTime &date, std::function<void(const QDateTime &)> onSchedule,
                                         QWidget *parent)
    : QDialog(parent), m_onSchedule(std::move(onSchedule))
{
    setObjectName(QStringLiteral("schedulePickerSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto *title = new QLabel(ui::text(QStringLiteral("schedule.picker.title"), QStringLiteral("定时发送")), this);
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    m_calendar = new QCalendarWidget(this);
    m_calendar->setAccessibleName(ui::text(QStringLiteral("schedule.picker.date"), QStringLiteral("发送时间")));
    m_calendar->setGridVisible(false);
    useSkinWeekendColors(m_calendar);
    column->addWidget(m_calendar);
    m_time = new QTimeEdit(this);
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setAccessibleName(ui::text(QStringLiteral("schedule.picker.date"), QStringLiteral("发送时间")));
    column->addWidget(m_time);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(ui::text(QStringLiteral("common.cancel"), QStringLiteral("取消")), this);
    cancel->setObjectName(QStringLiteral("scheduleCancel"));
    m_confirm = new QPushButton(ui::text(QStringLiteral("schedule.picker.confirm"), QStringLiteral("确定")), this);
    m_confirm->setObjectName(QStringLiteral("scheduleConfirm"));
    m_confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &SchedulePickerSheet::confirm);
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, &SchedulePickerSheet::refresh);
    connect(m_time, &QTimeEdit::timeChanged, this, &SchedulePickerSheet::refresh);
    // Needs the calendar, the time field and the confirm button to exist, since it ends in
    // refresh(), which uses all three.
    setDate(date);
    m_tick = new timing::Timer(this);
    connect(m_tick, &timing::Timer::timeout, this, &SchedulePickerSheet::refresh);
    m_tick->start(timing::Milliseconds(1000));
}

QDateTime SchedulePickerSheet::date() const
{
    // The fields are read as local time: 09:30 picked in a UTC+8 zone comes out as 01:30 UTC on
    // the same day.
    return QDateTime(m_calendar->selectedDate(), m_time->time(), Qt::LocalTime).toUTC();
}

void SchedulePickerSheet::setDate(const QDateTime &date)
{
    // The picker starts at the current moment at the earliest: a past date would otherwise keep
    // its time of day on today's date (the calendar's minimum) and become a moment later today.
    const QDateTime now = clock::now();
    const QDateTime local = (date < now ? now : date).toLocalTime();
    m_calendar->setSelectedDate(local.date());
    // Seconds are cut off. Opened for now at 14:20:35, the field says 14:20 and date() is
    // 14:20:00, already past, so confirm stays disabled until a later time is picked.
    m_time->setTime(QTime(local.time().hour(), local.time().minute()));
    refresh();
}

void SchedulePickerSheet::refresh()
{
    const QDateTime now = clock::now();
    // Raising the minimum past a selected day would move the selection onto today and turn a past
    // time (yesterday 22:30 seen at 00:30) into a future one; a past day stays selected and refused.
    const QDate today = now.toLocalTime().date();
    if (m_calendar->selectedDate() >= today)
        m_calendar->setMinimumDate(today);
    // Strictly later: 14:21 is accepted at 14:20:59 and refused from 14:21:00 on.
    m_confirm->setEnabled(date() > now);
}

void SchedulePickerSheet::confirm()
{
    // The button state can be up to a tick old, so the clock is read again before it is relied on.
    refresh();
    if (!m_confirm->isEnabled())
        return;
    // The callback runs while the dialog is still open; accept() follows it.
    if (m_onSchedule)
        m_onSchedule(date());
    accept();
}

} // namespace orvelle::ui
