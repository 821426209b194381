#pragma once
// The home view's and the dashboard's lists, derived from the view model's loaded messages only
// (no SQL of their own): pure functions of the messages, the present moment and a time zone, and
// HomeDashboardModel, which recomputes them when the view model announces a change so that no view
// derives anything while painting.
//
// Day labels: "今天", "昨天", the weekday name ("dddd" in QLocale(Chinese, China), whatever LANG is)
// for dates later than now − 7 days, else "MM月dd日". Groups are ordered by their newest message,
// newest first (a label's text says nothing about its year); messages in a group newest first,
// equal dates keeping their order. Main thread for the model; the functions are pure.
#include "model/email_message.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>

namespace orvelle {

class EmailViewModel;

namespace home {

constexpr int recentLimit = 50;
constexpr int summaryLimit = 20;
constexpr int importantLimit = 10;
constexpr int todayRows = 5;
constexpr int importantRows = 5;
constexpr int weekRows = 10;
constexpr int homeTagLimit = 5;
constexpr int cardTagLimit = 3;

struct DayGroup {
    QString date; // the label, unique among the groups
    QList<EmailMessage> messages;
};

// The four lists by their sizes, with the rows the sections show (copying thousands of messages
// for a count would cost more than the whole derivation).
struct DashboardLists {
    qsizetype summarizedCount = 0;
    qsizetype todayCount = 0;
    qsizetype weekCount = 0;
    QList<EmailMessage> today;     // the first todayRows, in list order
    QList<EmailMessage> week;      // the first weekRows, in list order
    QList<EmailMessage> important; // newest first, at most importantLimit (its size is its count)
};

bool hasSummary(const EmailMessage &message);
// The first recentLimit messages, in their order.
QList<EmailMessage> recentMessages(const QList<EmailMessage> &messages);
// Those with a non-empty summary, in order, at most summaryLimit.
QList<EmailMessage> recentSummaries(const QList<EmailMessage> &recent);
QString dayLabel(const QDateTime &date, const QDateTime &now, const QTimeZone &zone, const QLocale &locale);
QList<DayGroup> dayGroups(const QList<EmailMessage> &summaries, const QDateTime &now, const QTimeZone &zone,
                          const QLocale &locale);
// Today: the time in the locale's short format; yesterday: "昨天"; else "MM/dd".
QString cardDateText(const QDateTime &date, const QDateTime &now, const QTimeZone &zone, const QLocale &locale);
// The dashboard card's date, by the message list's relative-date rule: today the short time;
// yesterday "昨天 " and the time; within seven days "EEE HH:mm"; this year "MM/dd"; else "yyyy/MM/dd".
QString dashboardDateText(const QDateTime &date, const QDateTime &now, const QTimeZone &zone, const QLocale &locale);
DashboardLists dashboardLists(const QList<EmailMessage> &messages, const QDateTime &now, const QTimeZone &zone);

} // namespace home

class HomeDashboardModel : public QObject
{
    Q_OBJECT
public:
    struct Environment {
        std::function<QDateTime()> now;  // default: clock::now()
        std::function<QTimeZone()> zone; // default: the system zone
        std::function<QLocale()> locale; // default: the application locale
    };
    explicit HomeDashboardModel(Environment environment = {}, QObject *parent = nullptr);

    // Follows the view model: the home lists on a change of the message count or the selection
    // (as the home view reloads), the dashboard lists on every change of the messages; select()
    // goes to EmailViewModel::selectMessage. The view model must outlive the binding.
    void bind(EmailViewModel &viewModel);

    // Without a view model (tests, screenshots): the messages and where a selection goes.
    void setMessages(QList<EmailMessage> messages);
    void setSelectedMessageId(std::optional<QUuid> id);
    void setSelectHandler(std::function<void(const EmailMessage &)> handler) { m_select = std::move(handler); }

    const QList<EmailMessage> &recentMessages() const { return m_recent; }
    const QList<EmailMessage> &recentSummaries() const { return m_summaries; }
    const QList<home::DayGroup> &dayGroups() const { return m_groups; }
    const home::DashboardLists &dashboard() const { return m_dashboard; }
    std::optional<QUuid> selectedMessageId() const { return m_selectedId; }
    // Kept as the Part has it: nothing sets it.
    bool isLoading() const { return m_isLoading; }

    QString cardDateText(const QDateTime &date) const;
    QString dashboardDateText(const QDateTime &date) const;
    void select(const EmailMessage &message);
    // Recomputes everything now (a new day, a test's moved clock).
    void refresh();

Q_SIGNALS:
    void homeChanged();
    void dashboardChanged();

private:
    void loadRecentMessages();
    void recomputeDashboard();

    Environment m_env;
    QList<EmailMessage> m_messages;
    std::optional<QUuid> m_selectedId;
    qsizetype m_lastCount = -1;
    QList<EmailMessage> m_recent;
    QList<EmailMessage> m_summaries;
    QList<home::DayGroup> m_groups;
    home::DashboardLists m_dashboard;
    bool m_isLoading = false;
    std::function<void(const EmailMessage &)> m_select;
};

} // namespace orvelle
