#pragma once

#include <QObject>

class QVariantAnimation;

namespace qv {

// An opacity that falls from 1.0 to a floor and climbs back, ease-in-out, 650 ms each way, for as
// long as it runs. Every step calls the host's repaint, so only the pulsing element is redrawn.
class PulseAnimation : public QObject
{
    Q_OBJECT

public:
    static constexpr int halfPeriodMs = 650;

    PulseAnimation(double floor, QObject* parent);

    void start();
    // Stops and returns to full opacity.
    void stop();

    [[nodiscard]] bool isRunning() const;

    [[nodiscard]] double opacity() const
    {
        return m_opacity;
    }

    // The opacity at a point of one whole cycle (0 to 2 × 650 ms), for tests and painting.
    [[nodiscard]] static double opacityAt(double floor, int elapsedMs);

signals:
    void stepped();

private:
    double m_floor;
    double m_opacity = 1.0;
    QVariantAnimation* m_animation;
};

} // namespace qv
