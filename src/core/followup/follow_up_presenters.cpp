/*
 * Turns a follow-up segment, and where needed a message, into the texts, symbol and colour names
 * shown for it, and filters the notes list by a search. Most functions are a switch over the
 * segment and keep no state. The current time and the waiting threshold come in as arguments, so a
 * row's status line and its red rule fit together when the caller passes both the same values.
 */
#include "followup/follow_up_presenters.h"

#include "followup/action_item_dates.h"
#include "model/localized_text.h"

namespace orvelle {

// The parser of raw values walks this list, so a new segment that is missing here could be written
// out but not read back.
QList<FollowUpInboxSegment> allFollowUpInboxSegments()
{
    return {FollowUpInboxSegment::replyLater, FollowUpInboxSegment::waitingOn, FollowUpInboxSegment::snoozed};
}

// The switches over the segment have no default, which lets a compiler warn when a new one is not
// handled. The return after the switch covers a value outside the enum.
QString rawValue(FollowUpInboxSegment segment)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return QStringLiteral("replyLater");
    case FollowUpInboxSegment::waitingOn:
        return QStringLiteral("waitingOn");
    case FollowUpInboxSegment::snoozed:
        return QStringLiteral("snoozed");
    }
    return {};
}

// Searching through rawValue keeps the names in one place, so both directions cannot drift apart.
// The match is exact: "replyLater" is found, "replylater" gives none.
std::optional<FollowUpInboxSegment> followUpInboxSegmentFromRawValue(const QString &raw)
{
    for (FollowUpInboxSegment s : allFollowUpInboxSegments())
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QString followUpSegmentTitle(FollowUpInboxSegment segment)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return localized::text(QStringLiteral("followup.tab.reply_later"), QStringLiteral("稍后回复"));
    case FollowUpInboxSegment::waitingOn:
        return localized::text(QStringLiteral("followup.tab.waiting_on"), QStringLiteral("等对方"));
    case FollowUpInboxSegment::snoozed:
        return localized::text(QStringLiteral("followup.tab.snoozed"), QStringLiteral("稍后提醒"));
    }
    return {};
}

QString followUpSegmentSymbol(FollowUpInboxSegment segment)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return QStringLiteral("arrowshape.turn.up.left.circle");
    case FollowUpInboxSegment::waitingOn:
        return QStringLiteral("hourglass");
    case FollowUpInboxSegment::snoozed:
        return QStringLiteral("clock");
    }
    return {};
}

// A name instead of a colour object keeps GUI types out of this code; the caller maps it to a real
// colour.
QString followUpSegmentColorName(FollowUpInboxSegment segment)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return QStringLiteral("blue");
    case FollowUpInboxSegment::waitingOn:
        return QStringLiteral("orange");
    case FollowUpInboxSegment::snoozed:
        return QStringLiteral("purple");
    }
    return {};
}

QString followUpEmptyTitle(FollowUpInboxSegment segment)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return localized::text(QStringLiteral("followup.empty.reply_later"), QStringLiteral("暂无稍后回复"));
    case FollowUpInboxSegment::waitingOn:
        return localized::text(QStringLiteral("followup.empty.waiting_on"), QStringLiteral("暂无等对方回复"));
    case FollowUpInboxSegment::snoozed:
        return localized::text(QStringLiteral("followup.empty.snoozed"), QStringLiteral("暂无稍后提醒"));
    }
    return {};
}

// The hints name the L and W keys, so a change of those shortcuts has to be carried over into
// these texts.
QString followUpEmptyHint(FollowUpInboxSegment segment)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return localized::text(QStringLiteral("followup.empty.reply_later.hint"),
                               QStringLiteral("右键邮件可以选「稍后回复」,或在邮件上按 L 快捷键。"));
    case FollowUpInboxSegment::waitingOn:
        return localized::text(QStringLiteral("followup.empty.waiting_on.hint"),
                               QStringLiteral("回复邮件时会自动标记;或者在邮件上按 W 手动标记。"));
    case FollowUpInboxSegment::snoozed:
        return localized::text(QStringLiteral("followup.empty.snoozed.hint"),
                               QStringLiteral("右键邮件可以选「稍后提醒」,到期会自动浮回收件箱。"));
    }
    return {};
}

QString followUpUnmarkText(FollowUpInboxSegment segment)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return localized::text(QStringLiteral("followup.reply_later.cancel"), QStringLiteral("取消「稍后回复」"));
    case FollowUpInboxSegment::waitingOn:
        return localized::text(QStringLiteral("followup.waiting_on.cancel"), QStringLiteral("取消「等对方回复」"));
    case FollowUpInboxSegment::snoozed:
        return localized::text(QStringLiteral("snooze.cancel"));
    }
    return {};
}

qint64 followUpWaitingElapsedDays(const QDateTime &since, const QDateTime &now)
{
    // 172799 seconds, one second short of two days, give 1. A mark in the future gives a negative
    // span and reads as 0, as does an invalid date, for which secsTo returns 0.
    const qint64 seconds = since.secsTo(now);
    return seconds <= 0 ? 0 : seconds / 86400;
}

QString followUpStatusText(const EmailMessage &message, FollowUpInboxSegment segment, qint64 waitingDays,
                           const QDateTime &now)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        // A message without the mark of its segment has no status line; the test also guards the
        // dereference below. The other segments do the same.
        if (!message.replyLaterUntil)
            return {};
        // The exact due moment already counts as due, as in isFollowUpRowOverdue.
        if (*message.replyLaterUntil <= now)
            return localized::text(QStringLiteral("followup.row.due"), QStringLiteral("已到时间"));
        return localized::format(localized::text(QStringLiteral("followup.row.due_at"), QStringLiteral("%@ 提醒回复")),
                                 {inboxShortDateText(*message.replyLaterUntil, now)});
    case FollowUpInboxSegment::waitingOn: {
        if (!message.waitingSince)
            return {};
        // With a threshold of 3 days, 259199 seconds give 2 days and the plain text, 259200 give 3
        // and the overdue text. The number is used twice: counted returns a format for it, and
        // format then fills it in.
        const qint64 days = followUpWaitingElapsedDays(*message.waitingSince, now);
        const QString format = days >= waitingDays
            ? localized::counted(QStringLiteral("followup.row.waiting_overdue"), days,
                                 QStringLiteral("已等 %d 天,超过设定"))
            : localized::counted(QStringLiteral("followup.row.waiting_days"), days, QStringLiteral("已等 %d 天"));
        return localized::format(format, {QString::number(days)});
    }
    case FollowUpInboxSegment::snoozed:
        if (!message.snoozedUntil)
            return {};
        // This text stays the same once the time has passed; only isFollowUpRowOverdue then tells
        // such a row apart.
        return localized::format(
            localized::text(QStringLiteral("followup.row.snoozed_until"), QStringLiteral("稍后提醒于 %@")),
            {inboxShortDateText(*message.snoozedUntil, now)});
    }
    return {};
}

bool isFollowUpRowOverdue(const EmailMessage &message, FollowUpInboxSegment segment, qint64 waitingDays,
                          const QDateTime &now)
{
    switch (segment) {
    case FollowUpInboxSegment::replyLater:
        return message.replyLaterUntil && *message.replyLaterUntil <= now;
    case FollowUpInboxSegment::waitingOn:
        // Comparing seconds with whole days agrees with the truncated day count of the status text
        // for any threshold of at least 1: reaching 3 * 86400 = 259200 seconds is the moment the
        // count becomes 3. waitingDays is 64 bits wide, so the product is not computed in int.
        return message.waitingSince && message.waitingSince->secsTo(now) >= waitingDays * 86400;
    case FollowUpInboxSegment::snoozed:
        return message.snoozedUntil && *message.snoozedUntil <= now;
    }
    return false;
}

QList<NotedMessageSummary> filteredNoteSummaries(const QList<NotedMessageSummary> &summaries, const QString &query,
                                                 const std::function<bool(const QUuid &)> &isLocked)
{
    // This return comes before the lock test, so without a query the rows of locked accounts stay
    // in the list too.
    if (query.isEmpty())
        return summaries;
    const QString q = query.toLower();
    QList<NotedMessageSummary> out;
    for (const NotedMessageSummary &s : summaries) {
        // isLocked is empty by default, and calling an empty std::function throws, hence the test
        // before the call. The lock is checked ahead of the texts, so a locked row cannot show by
        // its presence that it matched.
        if (isLocked && isLocked(s.accountId))
            continue;
        // Each field is searched on its own: a query made of a sender's name followed by a word of
        // the subject finds nothing, even if both belong to the same row.
        if (s.subject.toLower().contains(q) || s.senderName.toLower().contains(q) ||
            s.senderEmail.toLower().contains(q) || s.note.toLower().contains(q))
            out.append(s);
    }
    return out;
}

} // namespace orvelle
