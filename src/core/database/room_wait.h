#pragma once
// Writes that a full disk refused wait for room instead of failing: tried again every few seconds
// until they go in or fail for another reason. Meanwhile the database's writeFault() holds the
// disk-full sentence the window shows, and the work goes on by itself once space is freed, so
// nothing is lost and nothing has to be started again.
#include "database/email_database.h"
#include "platform/log.h"
#include "platform/timing.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace orvelle::roomWait {

// How often a write that a full disk refused is tried again.
inline constexpr std::chrono::seconds retrySpacing{3};

// A write refused for want of room: the database says its disk is full, or the error does.
bool refusedForRoom(const EmailDatabase &database, const QString &description);

// Awaits attempt() (a callable giving a task of a Result or Status whose error has
// localizedDescription()) again and again while its answer is a refusal for want of room; returns
// the first other answer. `what` names the work in the log; `waiting`, when given, is called once
// as the wait for room starts. Empty when `owner` went while waiting; a try is only made while
// `owner` lives.
template<typename Attempt>
auto untilRoom(const EmailDatabase &database, QPointer<QObject> owner, const char *component, QString what,
               Attempt attempt, std::function<void()> waiting = {})
    -> QCoro::Task<std::optional<typename decltype(attempt())::value_type>>
{
    using Answer = typename decltype(attempt())::value_type;
    std::optional<Answer> answer;
    for (bool waited = false;; waited = true) {
        auto trying = attempt();
        answer.emplace(co_await std::move(trying));
        if (*answer || !refusedForRoom(database, answer->error().localizedDescription())) {
            if (waited && *answer)
                log::info("✅", component, QStringLiteral("磁盘已有空间，继续: ") + what);
            co_return answer;
        }
        if (!owner)
            co_return std::nullopt;
        if (!waited) {
            log::warning("⚠️", component,
                         QStringLiteral("磁盘已满，暂停，等待空间: ") + what + QStringLiteral(" (") +
                             answer->error().localizedDescription() + QStringLiteral(")"));
            if (waiting)
                waiting();
        }
        co_await timing::sleepFor(retrySpacing);
        if (!owner)
            co_return std::nullopt;
    }
}

} // namespace orvelle::roomWait
