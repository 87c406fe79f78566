/*
 * Advances Qt's animations on each tick of a phased timer, which runs from Qt's call to start
 * until its call to stop.
 */
#include "frame_animation_driver.h"

namespace qv::engine {

FrameAnimationDriver::FrameAnimationDriver(std::chrono::milliseconds interval, QObject* parent)
    : QAnimationDriver(parent)
    , m_interval(interval)
{
    connect(&m_ticks, &PhasedTimer::timeout, this, &QAnimationDriver::advance);
    install();
}

void FrameAnimationDriver::start()
{
    QAnimationDriver::start();
    m_ticks.start(m_interval);
}

void FrameAnimationDriver::stop()
{
    m_ticks.stop();
    QAnimationDriver::stop();
}

} // namespace qv::engine
