#include "frame_animation_driver.h"

namespace qv::engine {

FrameAnimationDriver::FrameAnimationDriver(std::chrono::milliseconds interval, QObject* parent)
    : QAnimationDriver(parent)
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

void FrameAnimationDriver::stop()
{
    m_ticks.stop();
    QAnimationDriver::stop();
}

} // namespace qv::engine
