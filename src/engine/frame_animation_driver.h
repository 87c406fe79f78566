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

protected:
    void start() override;
    void stop() override;

private:
    QTimer m_ticks;
};

} // namespace qv::engine
