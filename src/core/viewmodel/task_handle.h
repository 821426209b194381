#pragma once
// The handle of a view-model task: a cancel flag that the task checks at its checkpoints. Copies
// share one flag; dropping a handle cancels nothing. Any thread.
#include <atomic>
#include <memory>

namespace orvelle {

class TaskHandle
{
public:
    TaskHandle() : m_cancelled(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { m_cancelled->store(true); }
    bool isCancelled() const { return m_cancelled->load(); }
    bool operator==(const TaskHandle &other) const { return m_cancelled == other.m_cancelled; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

} // namespace orvelle
