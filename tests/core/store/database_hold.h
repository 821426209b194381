#pragma once
// Keeps a database's worker busy until released: the jobs queued meanwhile wait behind it. A read
// the worker has already answered does not suspend the coroutine that awaits it, so work started
// by a call can otherwise run to its end before that call returns.
#include "database/email_database.h"

#include <QCoroTask>
#include <future>
#include <optional>

namespace orvelle::test {

class DatabaseHold
{
public:
    explicit DatabaseHold(EmailDatabase &db)
        : m_job(db.readAsync([released = m_release.get_future().share()](SqliteConnection &) { released.wait(); }))
    {}
    ~DatabaseHold() { release(); }
    DatabaseHold(const DatabaseHold &) = delete;
    DatabaseHold &operator=(const DatabaseHold &) = delete;

    // Lets the worker go on; returns once the held job has answered.
    void release()
    {
        if (!m_job)
            return;
        m_release.set_value();
        QCoro::waitFor(std::move(*m_job));
        m_job.reset();
    }

private:
    std::promise<void> m_release;
    std::optional<QCoro::Task<>> m_job;
};

} // namespace orvelle::test
