#pragma once
// Summarised sample messages for the home and dashboard screens, around a fixed instant.
#include "model/email_message.h"
#include "viewmodel/home_dashboard.h"

#include <QList>

namespace orvelle::test {

// Wednesday 2026-03-04 15:00 in Asia/Shanghai.
QDateTime homeNow();
QTimeZone homeZone();
HomeDashboardModel::Environment homeEnvironment();
// A message minutesAgo before homeNow() (negative: ahead), with or without a summary.
EmailMessage homeMessage(int minutesAgo, bool withSummary = true, bool read = true, int tags = 0);
// A varied list: today, yesterday, this week and older, some unread, starred, with priorities.
QList<EmailMessage> homeSamples();

} // namespace orvelle::test
