#pragma once

#include <QAnimationDriver>
#include <QTimer>

#include <chrono>

namespace qv::engine {

// Steps the thread's animations once per frame interval instead of Qt's 60 Hz. Animations read
// the real time on each step, so their durations, fades and blink rates stay as they are; only
// the steps a paced window could never show are left out, and with them their wake-ups.
// Installed on construction; the default driver takes over again when it is destroyed.
class FrameAnimationDriver : public QAnimationDriver
{
    Q_OBJECT

public:
    FrameAnimationDriver(std::chrono::milliseconds interval, QObject* parent = nullptr);

    // Keeps the steps in phase with a paced window's frames: a frame held for its interval takes
    // the animations' step with it, and the next step of their own comes an interval after the
    // frame. A busy window then wakes once per frame for both, instead of once for each.
    void frameStarted(bool held);

protected:
    void start() override;
    void stop() override;

private:
    static constexpr std::chrono::milliseconds kBehindFrame{2};

    std::chrono::milliseconds m_interval;
    QTimer m_ticks;
};

} // namespace qv::engine
