/*
 * Runs idle timers on simulated time, so a test decides when they fire. The factory hands out a
 * handle that shares a slot with the timer list: restarting the handle moves the slot's deadline,
 * destroying it cancels the slot, and advance() fires what is due. Factory and handles refer back
 * to this object, which must outlive their use.
 */
#pragma once

#include "common/services/session_idle_timeout_service.h"
#include "toolkit/clock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qv::test {

// One-shot timers that run on a FakeClock: advance() moves the clock and fires, in deadline order,
// every live timer that comes due, also timers made or restarted while firing.
class FakeTimers
{
public:
    SessionIdleTimeoutService::TimerFactory factory()
    {
        return [this](std::chrono::milliseconds duration, std::function<void()> callback) {
            auto slot = std::make_shared<Slot>(Slot{clock.monotonic() + duration, std::move(callback)});
            m_slots.push_back(slot);
            return std::unique_ptr<IdleTimer>(std::make_unique<Handle>(slot, clock));
        };
    }

    void advance(std::chrono::microseconds by)
    {
        const auto target = clock.monotonic() + by;
        for (;;) {
            std::erase_if(m_slots, [](const auto& slot) { return slot->done; });
            // The earliest deadline wins, and on a tie the timer listed first. With deadlines at
            // 100 and 250 ms, advancing 200 ms from 0 fires one at 100 and ends at 200.
            const auto next = std::ranges::min_element(m_slots, {}, &Slot::deadline);
            if (next == m_slots.end() || (*next)->deadline > target) {
                break;
            }
            // Copies the pointer, since the callback may create timers and so invalidate the
            // iterator.
            const auto slot = *next;
            clock.advance(slot->deadline - clock.monotonic());
            // Set before the callback, so that a restart from inside it can clear the flag and arm
            // the timer again.
            slot->done = true;
            slot->callback();
        }
        clock.advance(target - clock.monotonic());
    }

    [[nodiscard]] std::size_t pending() const
    {
        return std::ranges::count_if(m_slots, [](const auto& slot) { return !slot->done; });
    }

    FakeClock clock;

private:
    struct Slot
    {
        std::chrono::microseconds deadline;
        std::function<void()> callback;
        bool done = false;
    };

    struct Handle : IdleTimer
    {
        Handle(std::shared_ptr<Slot> s, const FakeClock& c)
            : slot(std::move(s))
            , clock(c)
        {
        }

        ~Handle() override
        {
            slot->done = true;
        }

        bool restart(std::chrono::milliseconds delay) override
        {
            slot->deadline = clock.monotonic() + delay;
            slot->done = false;
            return true;
        }

        std::shared_ptr<Slot> slot;
        const FakeClock& clock;
    };

    std::vector<std::shared_ptr<Slot>> m_slots;
};

} // namespace qv::test
