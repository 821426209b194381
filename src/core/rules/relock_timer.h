#pragma once
// RelockTimer: the one timing need of the private-account lock, a single-shot countdown that can
// be cancelled. start() returns the pending countdown; destroying it cancels it, so a countdown
// that was replaced or dropped never fires. due runs on the thread that started it.
// QtRelockTimer is the production form, on the timing layer (platform/timing.h).
#include <QtGlobal>
#include <functional>
#include <memory>

namespace orvelle {

class RelockTimer
{
public:
    class Pending
    {
    public:
        virtual ~Pending() = default;
    };

    virtual ~RelockTimer() = default;
    virtual std::unique_ptr<Pending> start(qint64 milliseconds, std::function<void()> due) = 0;
};

class QtRelockTimer : public RelockTimer
{
public:
    std::unique_ptr<Pending> start(qint64 milliseconds, std::function<void()> due) override;
};

} // namespace orvelle
