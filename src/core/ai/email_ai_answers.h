#pragma once
// How the mail AI operations read a provider's free-text answer. Lenient by design: an answer in
// the wrong form gives the neutral result (normal, empty list, false), never an error. Pure
// functions, thread-safe.
#include "model/email_priority.h"

#include <QString>
#include <QStringList>
#include <utility>

namespace orvelle::EmailAIAnswers {

// Lower-cased and trimmed; the first of "urgent", "high", "low" found as a whole ASCII word wins,
// else normal ("below" and "follow up" are normal, "highlight" is not high).
EmailPriority priority(const QString &reply);
// Split at ASCII commas only, pieces trimmed, empty ones dropped, order and repeats kept.
QStringList tags(const QString &reply);
// The JSON object between the first "{" and the last "}": its "tags" (texts only, at most 5) and
// its "priority" read by the priority rule.
std::pair<QStringList, EmailPriority> tagsAndPriority(const QString &reply);
// The JSON array between the first "[" and the last "]" when it holds only texts; at most 5.
QStringList actionItems(const QString &reply);
// Non-empty lines not starting with "-" or "•"; at most 3.
QStringList suggestions(const QString &reply);
// A yes ("是") that is neither "不是" nor accompanied by "否".
bool duplicate(const QString &reply);
// Trimmed, one pair of double quotes then one pair of single quotes around it dropped, trimmed.
QString polished(const QString &reply);
// Trimmed; an opening code fence line and a closing fence dropped.
QString translatedHTML(const QString &reply);
// Trimmed; code fences, DOCTYPE, html, head and body tags removed.
QString beautifiedHTML(const QString &reply);

// The span from the first `open` to the last `close` (inclusive) of the trimmed text when both
// exist in that order; otherwise the trimmed text.
QString jsonSpan(const QString &reply, QChar open, QChar close);

} // namespace orvelle::EmailAIAnswers
