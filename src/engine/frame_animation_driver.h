#pragma once

#include "phase_clock.h"

#include <QAnimationDriver>

#include <chrono>

namespace qv::engine {

// Steps the thread's animations once per frame interval instead of Qt's 60 Hz, on the ticks of the
// thread's PhaseClock: a paced window's held frame comes on the same tick, right after the step.
// Animations read the real time on each step, so their durations, fades and blink rates stay as
// they are; only the steps a paced window could never show are left out, and with them their
// wake-ups.
// Installed on construction; the default driver takes over again when it is destroyed.
class FrameAnimationDriver : public QAnimationDriver
{
    Q_OBJECT

public:
    FrameAnimationDriver(std::chrono::milliseconds interval, QObject* parent = nullptr);

protected:
    void start() override;
    void stop() override;

private:
    std::chrono::milliseconds m_interval;
    PhasedTimer m_ticks{PhasedTimer::kAnimationRank};
};

} // namespace qv::engine
