#pragma once

#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>

class QVariantAnimation;

namespace qv {

// The drag handle between the review panel's panes: a pill with a grip that grows and darkens on
// hover and while pressed or dragged. A vertical drag reports each movement and, at its end, the
// release velocity (both positive downwards); a drag that is cancelled ends with velocity 0.
class AlwaysHandleBar : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void(bool active)> onActiveChanged;
        std::function<void(double dy)> onDragUpdate;
        std::function<void(double vy)> onDragEnd;
    };

    explicit AlwaysHandleBar(Callbacks callbacks, double height = 14, QWidget* parent = nullptr);

    void setCollapsed(bool topCollapsed, bool bottomCollapsed);

    [[nodiscard]] bool isHovering() const
    {
        return m_hovering;
    }

    [[nodiscard]] bool isPressing() const
    {
        return m_pressing;
    }

    [[nodiscard]] bool isDragging() const
    {
        return m_dragging;
    }

    // Sizes (logical pixels) and strengths (0..1) of the drawing.
    struct Look
    {
        double trackWidth = 0;
        double trackHeight = 0;
        double gripWidth = 0;
        double gripHeight = 0;
        double gripStrength = 0;
        double trackStrength = 0;
        double borderStrength = 0;
        double shadowStrength = 0;
    };

    // The look the state asks for, and the one drawn now (they differ while it animates).
    [[nodiscard]] Look targetLook() const;

    [[nodiscard]] const Look& currentLook() const
    {
        return m_current;
    }

    // Ends a running drag as cancelled.
    void cancelDrag();

    // Tests shorten the look animation (120 ms).
    void setLookDuration(std::chrono::milliseconds duration);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Sets one of the states the look follows, easing the look towards it when it changed.
    void setLookState(bool& state, bool value);
    void setHovering(bool value);
    void animateLook();
    // The press is over (released with `velocity`, or cancelled with 0): ends a drag it began.
    void endPress(double velocity);
    [[nodiscard]] double releaseVelocity(qint64 releaseTime) const;

    struct MoveSample
    {
        qint64 time;
        double y;
    };

    Callbacks m_callbacks;
    bool m_topCollapsed = false;
    bool m_bottomCollapsed = false;
    bool m_hovering = false;
    bool m_pressing = false;
    bool m_dragging = false;
    bool m_buttonDown = false;
    double m_lastY = 0;
    std::deque<MoveSample> m_samples;
    Look m_from;
    Look m_current;
    QVariantAnimation* m_look;
};

} // namespace qv
