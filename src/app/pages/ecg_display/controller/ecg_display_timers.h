#pragma once

#include "ecg_display_controller.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qv {

// The controller's timers, each at most one pending; dropping a handle cancels it, also from inside
// its own callback.
class EcgDisplayController::Timers
{
public:
    explicit Timers(TimerFactory timerFactory)
        : factory(std::move(timerFactory))
    {
    }

    // Replaces what the slot holds by a new one-shot timer; the slot is empty again when it fires.
    void arm(std::unique_ptr<IdleTimer>& slot, std::chrono::milliseconds delay, std::function<void()> callback)
    {
        m_periodic.erase(&slot);
        armRaw(slot, delay, [&slot, callback = std::move(callback)] {
            const auto run = callback; // the handle owning this callback goes with the reset
            slot.reset();
            run();
        });
    }

    // A periodic timer made of one-shots: each firing arms the next before running the callback,
    // so a callback that stops the timer stays stopped. The next one is the same timer started
    // again where it can be: the frame tick would otherwise make and discard a timer every period.
    void armPeriodic(std::unique_ptr<IdleTimer>& slot, std::chrono::milliseconds period, std::function<void()> callback)
    {
        auto tick = std::make_shared<std::function<void()>>();
        *tick = [this, &slot, period, callback, weak = std::weak_ptr<std::function<void()>>(tick)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!slot || !slot->restart(std::max(period, std::chrono::milliseconds(0)))) {
                armRaw(slot, period, *self);
            }
            callback();
        };
        m_periodic[&slot] = tick;
        armRaw(slot, period, *tick);
    }

    void cancel(std::unique_ptr<IdleTimer>& slot)
    {
        m_periodic.erase(&slot);
        slot.reset();
    }

    [[nodiscard]] static bool isPending(const std::unique_ptr<IdleTimer>& slot)
    {
        return slot != nullptr;
    }

    TimerFactory factory;
    std::unique_ptr<IdleTimer> frameTick;
    std::unique_ptr<IdleTimer> housekeeping;
    std::unique_ptr<IdleTimer> recordReply;
    std::unique_ptr<IdleTimer> startConfirmation;
    std::unique_ptr<IdleTimer> impedance;
    std::unique_ptr<IdleTimer> reconnect;
    std::unique_ptr<IdleTimer> sdkFallback;
    std::unique_ptr<IdleTimer> noFrame;
    std::unique_ptr<IdleTimer> tokenRenewal;

private:
    void armRaw(std::unique_ptr<IdleTimer>& slot, std::chrono::milliseconds delay, std::function<void()> callback)
    {
        slot.reset();
        slot = factory(std::max(delay, std::chrono::milliseconds(0)), std::move(callback));
    }

    std::map<const std::unique_ptr<IdleTimer>*, std::shared_ptr<std::function<void()>>> m_periodic;
};

} // namespace qv
