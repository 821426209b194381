#pragma once
// The reads of a window's first All Mail list and its count (EmailStoreFirstReads), started
// before any window exists, in the list's default filter, sort and page.
#include "database/email_database.h"

#include <functional>

namespace orvelle {

// On the shared database unless another is given; returns at once.
void startFirstListReads(std::function<EmailDatabase &()> database = {});
// Waits for them to have run.
void finishFirstListReads();

} // namespace orvelle
