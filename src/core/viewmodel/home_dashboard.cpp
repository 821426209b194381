/*
 * Derives the home and dashboard lists from one copy of the loaded messages. On the home side
 * recentMessages, recentSummaries and dayGroups form a chain, each working on the result of the
 * one before; dashboardLists instead makes a single pass over the whole list. HomeDashboardModel
 * holds the messages, the selection and the finished results, and reruns the two sides separately
 * through loadRecentMessages and recomputeDashboard. Each of these stores its results before it
 * emits its signal, so a slot that reads the getters sees the new lists.
 */
#include "viewmodel/home_dashboard.h"

#include "model/localized_text.h"
#include "platform/clock.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>
#include <algorithm>

namespace orvelle {

namespace home {

namespace {

QDate dayOf(const QDateTime &t, const QTimeZone &zone)
{
    return t.toTimeZone(zone).date();
}

void newestFirst(QList<EmailMessage> &messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
}

} // namespace

bool hasSummary(const EmailMessage &message)
{
    return message.aiSummary && !message.aiSummary->isEmpty();
}

// Cuts by list position and never looks at dates, so which messages count as recent depends on the
// order the caller passes in.
QList<EmailMessage> recentMessages(const QList<EmailMessage> &messages)
{
    return messages.size() > recentLimit ? messages.first(recentLimit) : messages;
}

// The model feeds this the recent messages only, so a summary on the 51st message does not reach
// the home view even when fewer than 20 were found.
QList<EmailMessage> recentSummaries(const QList<EmailMessage> &recent)
{
    QList<EmailMessage> out;
    for (const EmailMessage &m : recent) {
        if (!hasSummary(m))
            continue;
        out.append(m);
        if (out.size() == summaryLimit)
            break;
    }
    return out;
}

QString dayLabel(const QDateTime &date, const QDateTime &now, const QTimeZone &zone, const QLocale &locale)
{
    const QDate day = dayOf(date, zone);
    const QDate today = dayOf(now, zone);
    if (day == today)
        return localized::text(QStringLiteral("今天"));
    if (day == today.addDays(-1))
        return localized::text(QStringLiteral("昨天"));
    // The tests above compare calendar days, this one compares instants. With now at Wednesday
    // 15:00, a message from last Wednesday 16:00 still gets the weekday name and one from 14:00
    // gets month and day. Dates later than today pass this test too.
    if (date > now.addDays(-7))
        return locale.toString(date.toTimeZone(zone), QStringLiteral("dddd"));
    // The month-and-day pattern is the interface language's own.
    return locale.toString(date.toTimeZone(zone), localized::text(QStringLiteral("MM月dd日")));
}

QList<DayGroup> dayGroups(const QList<EmailMessage> &summaries, const QDateTime &now, const QTimeZone &zone,
                          const QLocale &locale)
{
    QList<DayGroup> groups;
    for (const EmailMessage &m : summaries) {
        const QString label = dayLabel(m.date, now, zone, locale);
        // The label is the group's key, so dates that format alike share one group.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const DayGroup &g) { return g.date == label; });
        if (it == groups.end())
            groups.append({label, {m}});
        else
            it->messages.append(m);
    }
    // This must come before the groups are sorted, because that comparison takes first() as a
    // group's newest message. first() is valid there since a group is created with a message in
    // it.
    for (DayGroup &g : groups)
        newestFirst(g.messages);
    // By the newest message of each group: labels alone do not order dates of different years.
    std::stable_sort(groups.begin(), groups.end(), [](const DayGroup &a, const DayGroup &b) {
        return a.messages.first().date > b.messages.first().date;
    });
    return groups;
}

QString cardDateText(const QDateTime &date, const QDateTime &now, const QTimeZone &zone, const QLocale &locale)
{
    const QDate day = dayOf(date, zone);
    const QDate today = dayOf(now, zone);
    const QDateTime local = date.toTimeZone(zone);
    if (day == today)
        return locale.toString(local.time(), QLocale::ShortFormat);
    if (day == today.addDays(-1))
        return localized::text(QStringLiteral("昨天"));
    return local.toString(QStringLiteral("MM/dd"));
}

QString dashboardDateText(const QDateTime &date, const QDateTime &now, const QTimeZone &zone, const QLocale &locale)
{
    const QDate day = dayOf(date, zone);
    const QDate today = dayOf(now, zone);
    const QDateTime local = date.toTimeZone(zone);
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    if (day == today)
        return time;
    // The trailing space belongs to the text that is looked up and keeps the day apart from the
    // time.
    if (day == today.addDays(-1))
        return localized::text(QStringLiteral("昨天 ")) + time;
    // Tested before the year, so on 3 January a message from 30 December shows its weekday and not
    // last year's full date.
    if (date > now.addDays(-7))
        return locale.toString(local, QStringLiteral("ddd HH:mm"));
    if (day.year() == today.year())
        return local.toString(QStringLiteral("MM/dd"));
    return local.toString(QStringLiteral("yyyy/MM/dd"));
}

DashboardLists dashboardLists(const QList<EmailMessage> &messages, const QDateTime &now, const QTimeZone &zone)
{
    DashboardLists out;
    // The day as an interval of instants: no time-zone conversion per message.
    const QDate today = dayOf(now, zone);
    const qint64 dayStart = QDateTime(today, QTime(0, 0), zone).toMSecsSinceEpoch();
    // Taken from the next calendar date instead of adding 24 hours, so a day on which the clocks
    // change, 23 or 25 hours long, is still covered exactly.
    const qint64 dayEnd = QDateTime(today.addDays(1), QTime(0, 0), zone).toMSecsSinceEpoch();
    const qint64 threshold = now.addDays(-7).toMSecsSinceEpoch();
    struct Candidate {
        qint64 date;
        qsizetype index;
    };
    QList<Candidate> important;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const EmailMessage &m = messages.at(i);
        if (!hasSummary(m))
            continue;
        ++out.summarizedCount;
        const qint64 date = m.date.toMSecsSinceEpoch();
        // The increment sits behind the range test, so each of today's messages is counted but
        // only the first five are copied: the sixth raises todayCount to 6 and adds no row.
        if (date >= dayStart && date < dayEnd && out.todayCount++ < todayRows)
            out.today.append(m);
        // There is no upper bound, so today's messages count for the week as well.
        if (date >= threshold && out.weekCount++ < weekRows)
            out.week.append(m);
        if (!m.isRead || m.isStarred || m.isImportant)
            important.append({date, i});
    }
    // Newest first, equal dates in list order; only the first importantLimit are kept.
    const qsizetype keep = std::min<qsizetype>(importantLimit, important.size());
    // partial_sort is not stable; comparing the indexes is what puts equal dates in list order.
    // Candidates carry an index instead of a message, so sorting moves small values and only the
    // kept rows are copied.
    std::partial_sort(
        important.begin(), important.begin() + keep, important.end(),
        [](const Candidate &a, const Candidate &b) { return a.date != b.date ? a.date > b.date : a.index < b.index; });
    for (qsizetype i = 0; i < keep; ++i)
        out.important.append(messages.at(important.at(i).index));
    return out;
}

} // namespace home

// Fills in whichever functions the caller left empty, so the other methods can call now, zone and
// locale without checking them.
HomeDashboardModel::HomeDashboardModel(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{
    if (!m_env.now)
        m_env.now = [] { return clock::now(); };
    if (!m_env.zone)
        m_env.zone = [] { return QTimeZone::systemTimeZone(); };
    if (!m_env.locale)
        m_env.locale = [] { return QLocale(); };
}

void HomeDashboardModel::bind(EmailViewModel &viewModel)
{
    QPointer<EmailViewModel> vm(&viewModel);
    // This handler is stored, not connected, so Qt does not drop it along with the view model; the
    // guarded pointer turns a late call into a no-op. It replaces a handler set earlier through
    // setSelectHandler.
    m_select = [vm](const EmailMessage &m) {
        if (vm)
            vm->selectMessage(m);
    };
    m_messages = viewModel.messages();
    m_selectedId = viewModel.selectedMessageId();
    connect(&viewModel, &EmailViewModel::messagesChanged, this, [this, vm] {
        if (!vm)
            return;
        m_messages = vm->messages();
        recomputeDashboard();
        // The home view follows only a change of the count (or of the selection).
        if (m_messages.size() != m_lastCount)
            loadRecentMessages();
    });
    connect(&viewModel, &EmailViewModel::selectedMessageIdChanged, this, [this, vm] {
        if (!vm)
            return;
        m_selectedId = vm->selectedMessageId();
        m_messages = vm->messages();
        // Reloads even when the count is unchanged, so a summary that arrived without altering the
        // count reaches the home lists here at the latest.
        loadRecentMessages();
    });
    refresh();
}

void HomeDashboardModel::setMessages(QList<EmailMessage> messages)
{
    m_messages = std::move(messages);
    recomputeDashboard();
    // m_lastCount starts at -1, which no list size equals, so the first call loads the home lists
    // even for an empty list.
    if (m_messages.size() != m_lastCount)
        loadRecentMessages();
}

void HomeDashboardModel::setSelectedMessageId(std::optional<QUuid> id)
{
    m_selectedId = id;
    loadRecentMessages();
}

void HomeDashboardModel::refresh()
{
    recomputeDashboard();
    loadRecentMessages();
}

void HomeDashboardModel::loadRecentMessages()
{
    // Recorded on every load, since bind's slot and setMessages compare against it to decide
    // whether the home lists need reloading.
    m_lastCount = m_messages.size();
    m_recent = home::recentMessages(m_messages);
    m_summaries = home::recentSummaries(m_recent);
    m_groups = home::dayGroups(m_summaries, m_env.now(), m_env.zone(), m_env.locale());
    Q_EMIT homeChanged();
}

void HomeDashboardModel::recomputeDashboard()
{
    m_dashboard = home::dashboardLists(m_messages, m_env.now(), m_env.zone());
    Q_EMIT dashboardChanged();
}

QString HomeDashboardModel::cardDateText(const QDateTime &date) const
{
    return home::cardDateText(date, m_env.now(), m_env.zone(), m_env.locale());
}

QString HomeDashboardModel::dashboardDateText(const QDateTime &date) const
{
    return home::dashboardDateText(date, m_env.now(), m_env.zone(), m_env.locale());
}

// With a handler m_selectedId is not touched here; when bound, the new id comes back through
// selectedMessageIdChanged.
void HomeDashboardModel::select(const EmailMessage &message)
{
    if (m_select)
        m_select(message);
    else
        setSelectedMessageId(message.id);
}

} // namespace orvelle
