/*
 * Drives a looping opacity pulse for a host that repaints on stepped(). While the
 * QVariantAnimation runs, it counts milliseconds through one cycle, and each new value goes
 * through opacityAt() into m_opacity before the signal goes out, so a listener can read opacity()
 * at once.
 */
#include "pulse_animation.h"

#include <QEasingCurve>
#include <QVariantAnimation>

namespace qv {

PulseAnimation::PulseAnimation(double floor, QObject* parent)
    : QObject(parent)
    , m_floor(floor)
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0);
    m_animation->setEndValue(2 * halfPeriodMs);
    m_animation->setDuration(2 * halfPeriodMs);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Only a running animation may change the opacity; otherwise a late value could undo the
        // 1.0 that stop() restores.
        if (m_animation->state() != QAbstractAnimation::Running) {
            return;
        }
        m_opacity = opacityAt(m_floor, value.toInt());
        emit stepped();
    });
}

void PulseAnimation::start()
{
    if (isRunning()) {
        return;
    }
    m_animation->start();
}

void PulseAnimation::stop()
{
    m_animation->stop();
    if (m_opacity != 1.0) {
        m_opacity = 1.0;
        emit stepped();
    }
}

bool PulseAnimation::isRunning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

double PulseAnimation::opacityAt(double floor, int elapsedMs)
{
    const int cycle = 2 * halfPeriodMs;
    const int t = ((elapsedMs % cycle) + cycle) % cycle;
    // Forward on the way down, reversed on the way up, as a controller that repeats in reverse.
    const double half = t <= halfPeriodMs ? t / double(halfPeriodMs) : (cycle - t) / double(halfPeriodMs);
    static const QEasingCurve easeInOut(QEasingCurve::InOutCubic);
    // With a floor of 0.4, 325 ms and 975 ms both give half = 0.5, eased to 0.5, hence 1 − 0.6 ×
    // 0.5 = 0.7.
    return 1.0 + (floor - 1.0) * easeInOut.valueForProgress(half);
}

} // namespace qv
