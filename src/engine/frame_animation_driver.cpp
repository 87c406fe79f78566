#include "frame_animation_driver.h"

namespace qv::engine {

FrameAnimationDriver::FrameAnimationDriver(std::chrono::milliseconds interval, QObject* parent)
    : QAnimationDriver(parent)
    , m_interval(interval)
{
    m_ticks.setTimerType(Qt::PreciseTimer);
    m_ticks.setInterval(interval);
    connect(&m_ticks, &QTimer::timeout, this, &QAnimationDriver::advance);
    install();
}

void FrameAnimationDriver::start()
{
    QAnimationDriver::start();
    m_ticks.start();
}

void FrameAnimationDriver::frameStarted(bool held)
{
    if (!isRunning()) {
        return;
    }
    if (held) {
        advance();
    }
    // The pacer's hold is timed to the millisecond and may end up to one later than an interval
    // after the frame; a step of their own that came first would take a wake-up of its own.
    m_ticks.start(m_interval + kBehindFrame);
}

void FrameAnimationDriver::stop()
{
    m_ticks.stop();
    QAnimationDriver::stop();
}

} // namespace qv::engine
